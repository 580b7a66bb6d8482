#include "general_names.h"

#include <cstddef>

namespace {

constexpr unsigned char kContext = 0x80;
constexpr unsigned char kConstructed = 0x20;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kObjectId = 0x06;

unsigned char byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// As libcrypto reads an identifier: not empty, the last byte ends a
// component, no component starts with a redundant 0x80.
bool isObjectId(std::string_view contents) {
    if (contents.empty() || (byteAt(contents, contents.size() - 1) & 0x80) != 0) return false;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (byteAt(contents, i) == 0x80 && (i == 0 || (byteAt(contents, i - 1) & 0x80) == 0)) return false;
    }
    return true;
}

// Contents made of whole elements, each readable.
bool isElementList(std::string_view contents) {
    while (!contents.empty()) {
        if (!takeDerElement(contents)) return false;
    }
    return true;
}

// AttributeTypeAndValue: an identifier and one value.
bool isAttribute(std::string_view contents) {
    std::optional<DerElement> type = takeDerElement(contents);
    if (!type || type->tag != kObjectId || !isObjectId(type->contents)) return false;
    return takeDerElement(contents) && contents.empty();
}

// A relative distinguished name: a non-empty SET of attributes.
bool isRelativeName(std::string_view contents) {
    if (contents.empty()) return false;
    while (!contents.empty()) {
        std::optional<DerElement> attribute = takeDerElement(contents);
        if (!attribute || attribute->tag != kSequence || !isAttribute(attribute->contents)) return false;
    }
    return true;
}

// A Name, explicitly tagged: one SEQUENCE of relative distinguished names.
bool isDirectoryName(std::string_view contents) {
    std::optional<DerElement> name = takeDerElement(contents);
    if (!name || name->tag != kSequence || !contents.empty()) return false;
    std::string_view names = name->contents;
    while (!names.empty()) {
        std::optional<DerElement> relative = takeDerElement(names);
        if (!relative || relative->tag != kSet || !isRelativeName(relative->contents)) return false;
    }
    return true;
}

// AnotherName: an identifier, then the value in an explicit [0].
bool isOtherName(std::string_view contents) {
    std::optional<DerElement> type = takeDerElement(contents);
    if (!type || type->tag != kObjectId || !isObjectId(type->contents)) return false;
    std::optional<DerElement> value = takeDerElement(contents);
    if (!value || value->tag != (kContext | kConstructed) || !contents.empty()) return false;
    std::string_view inner = value->contents;
    return takeDerElement(inner) && inner.empty();
}

bool contentsFit(GeneralNameKind kind, std::string_view contents) {
    switch (kind) {
        case GeneralNameKind::otherName: return isOtherName(contents);
        case GeneralNameKind::directoryName: return isDirectoryName(contents);
        case GeneralNameKind::x400Address:
        case GeneralNameKind::ediPartyName: return isElementList(contents);
        case GeneralNameKind::registeredId: return isObjectId(contents);
        default: return true;  // strings and addresses: any bytes
    }
}

bool isConstructedKind(GeneralNameKind kind) {
    return kind == GeneralNameKind::otherName || kind == GeneralNameKind::x400Address ||
           kind == GeneralNameKind::directoryName || kind == GeneralNameKind::ediPartyName;
}

}  // namespace

std::optional<DerElement> takeDerElement(std::string_view& input) {
    if (input.size() < 2) return std::nullopt;
    const unsigned char tag = byteAt(input, 0);
    if ((tag & 0x1f) == 0x1f) return std::nullopt;  // a tag number past 30 never occurs here
    std::size_t length = byteAt(input, 1);
    std::size_t header = 2;
    if (length >= 0x80) {
        const std::size_t digits = length & 0x7f;  // 0: indefinite, not DER
        if (digits == 0 || digits > sizeof(std::size_t) || input.size() < 2 + digits || byteAt(input, 2) == 0) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < digits; ++i) length = length << 8 | byteAt(input, 2 + i);
        if (length < 0x80) return std::nullopt;
        header += digits;
    }
    if (input.size() - header < length) return std::nullopt;
    DerElement element{tag, input.substr(header, length)};
    input.remove_prefix(header + length);
    return element;
}

std::optional<GeneralName> takeGeneralName(std::string_view& input) {
    // The entries of a large extension are almost all short strings or
    // addresses: read those at once.
    if (input.size() >= 2 && byteAt(input, 1) < 0x80 && input.size() - 2 >= byteAt(input, 1)) {
        const unsigned char tag = byteAt(input, 0);
        if (tag == (kContext | 2) || tag == (kContext | 7) || tag == (kContext | 1) || tag == (kContext | 6)) {
            const GeneralName name{static_cast<GeneralNameKind>(tag & 0x1f), input.substr(2, byteAt(input, 1))};
            input.remove_prefix(2 + name.contents.size());
            return name;
        }
    }
    std::string_view rest = input;
    std::optional<DerElement> element = takeDerElement(rest);
    if (!element || (element->tag & 0xc0) != kContext) return std::nullopt;
    const int number = element->tag & 0x1f;
    if (number > static_cast<int>(GeneralNameKind::registeredId)) return std::nullopt;
    const auto kind = static_cast<GeneralNameKind>(number);
    const bool constructed = (element->tag & kConstructed) != 0;
    if (constructed != isConstructedKind(kind) || !contentsFit(kind, element->contents)) return std::nullopt;
    input = rest;
    return GeneralName{kind, element->contents};
}

bool forEachGeneralName(std::string_view der, const std::function<void(const GeneralName&)>& visit) {
    std::optional<DerElement> sequence = takeDerElement(der);
    if (!sequence || sequence->tag != kSequence || !der.empty()) return false;
    std::string_view entries = sequence->contents;
    while (!entries.empty()) {
        std::optional<GeneralName> name = takeGeneralName(entries);
        if (!name) return false;
        visit(*name);
    }
    return true;
}
