#include "general_names.h"

#include <cstddef>

#include "der.h"

namespace {

using der::Reader;

constexpr unsigned char kOtherNameValue = der::kContext | der::kConstructed;  // [0] EXPLICIT

unsigned char byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// One element of a GeneralName's inside. A tag number above 30 never occurs
// there, so one is refused rather than read.
bool readElement(Reader& in, der::Element& element) {
    return !in.readAny(element) && (element.tag & 0x1f) != 0x1f;
}

bool readElement(Reader& in, unsigned char tag, std::string_view& contents) {
    der::Element element;
    if (!readElement(in, element) || element.tag != tag) return false;
    contents = element.contents;
    return true;
}

bool isObjectId(Reader& in) {
    std::string_view contents;
    return readElement(in, der::kOid, contents) && !der::checkOid(contents);
}

// Contents made of whole elements, each readable.
bool isElementList(std::string_view contents) {
    der::Element element;
    for (Reader in(contents); !in.empty();) {
        if (!readElement(in, element)) return false;
    }
    return true;
}

// AttributeTypeAndValue: an identifier and one value.
bool isAttribute(std::string_view contents) {
    Reader in(contents);
    der::Element value;
    return isObjectId(in) && readElement(in, value) && in.empty();
}

// A relative distinguished name: a non-empty SET of attributes.
bool isRelativeName(std::string_view contents) {
    if (contents.empty()) return false;
    std::string_view attribute;
    for (Reader in(contents); !in.empty();) {
        if (!readElement(in, der::kSequence, attribute) || !isAttribute(attribute)) return false;
    }
    return true;
}

// A Name, explicitly tagged: one SEQUENCE of relative distinguished names.
bool isDirectoryName(std::string_view contents) {
    Reader in(contents);
    std::string_view names;
    if (!readElement(in, der::kSequence, names) || !in.empty()) return false;
    std::string_view relative;
    for (Reader each(names); !each.empty();) {
        if (!readElement(each, der::kSet, relative) || !isRelativeName(relative)) return false;
    }
    return true;
}

// AnotherName: an identifier, then the value in an explicit [0].
bool isOtherName(std::string_view contents) {
    Reader in(contents);
    std::string_view value;
    if (!isObjectId(in) || !readElement(in, kOtherNameValue, value) || !in.empty()) {
        return false;
    }
    Reader inner(value);
    der::Element any;
    return readElement(inner, any) && inner.empty();
}

bool contentsFit(GeneralNameKind kind, std::string_view contents) {
    switch (kind) {
        case GeneralNameKind::otherName: return isOtherName(contents);
        case GeneralNameKind::directoryName: return isDirectoryName(contents);
        case GeneralNameKind::x400Address:
        case GeneralNameKind::ediPartyName: return isElementList(contents);
        case GeneralNameKind::registeredId: return !der::checkOid(contents);
        default: return true;  // strings and addresses: any bytes
    }
}

bool isConstructedKind(GeneralNameKind kind) {
    return kind == GeneralNameKind::otherName || kind == GeneralNameKind::x400Address ||
           kind == GeneralNameKind::directoryName || kind == GeneralNameKind::ediPartyName;
}

}  // namespace

std::optional<GeneralName> takeGeneralName(std::string_view& input) {
    // The entries of a large extension are almost all short strings or
    // addresses: read those at once.
    if (input.size() >= 2 && byteAt(input, 1) < 0x80 && input.size() - 2 >= byteAt(input, 1)) {
        const unsigned char tag = byteAt(input, 0);
        if (tag == (der::kContext | 2) || tag == (der::kContext | 7) || tag == (der::kContext | 1) ||
            tag == (der::kContext | 6)) {
            const GeneralName name{static_cast<GeneralNameKind>(tag & 0x1f), input.substr(2, byteAt(input, 1))};
            input.remove_prefix(2 + name.contents.size());
            return name;
        }
    }
    Reader rest(input);
    der::Element element;
    if (!readElement(rest, element) || (element.tag & 0xc0) != der::kContext) return std::nullopt;
    const int number = element.tag & 0x1f;
    if (number > static_cast<int>(GeneralNameKind::registeredId)) return std::nullopt;
    const auto kind = static_cast<GeneralNameKind>(number);
    if (element.constructed() != isConstructedKind(kind) || !contentsFit(kind, element.contents)) return std::nullopt;
    input = rest.rest();
    return GeneralName{kind, element.contents};
}

bool forEachGeneralName(std::string_view der, const std::function<void(const GeneralName&)>& visit) {
    Reader in(der);
    std::string_view entries;
    if (!readElement(in, der::kSequence, entries) || !in.empty()) return false;
    while (!entries.empty()) {
        std::optional<GeneralName> name = takeGeneralName(entries);
        if (!name) return false;
        visit(*name);
    }
    return true;
}
