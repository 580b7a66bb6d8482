#include "general_names.h"

#include <cstddef>

namespace {

constexpr unsigned char kContext = 0x80;
constexpr unsigned char kConstructed = 0x20;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kObjectId = 0x06;

unsigned char byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

struct Element {
    unsigned char tag;
    std::string_view contents;
};

// One element with a single-byte tag and a definite length in the fewest
// bytes that hold it; `input` loses it only when it reads.
std::optional<Element> takeElement(std::string_view& input) {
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
    Element element{tag, input.substr(header, length)};
    input.remove_prefix(header + length);
    return element;
}

// Contents made of whole elements, each readable, optionally all of one tag.
bool isElementList(std::string_view contents, std::optional<unsigned char> onlyTag = std::nullopt) {
    while (!contents.empty()) {
        std::optional<Element> element = takeElement(contents);
        if (!element || (onlyTag && element->tag != *onlyTag)) return false;
    }
    return true;
}

// As libcrypto reads an identifier: not empty, the last byte ends a
// component, no component starts with a redundant 0x80.
bool isObjectId(std::string_view contents) {
    if (contents.empty() || (byteAt(contents, contents.size() - 1) & 0x80) != 0) return false;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (byteAt(contents, i) == 0x80 && (i == 0 || (byteAt(contents, i - 1) & 0x80) == 0)) return false;
    }
    return true;
}

// AnotherName: an identifier, then the value in an explicit [0].
bool isOtherName(std::string_view contents) {
    std::optional<Element> type = takeElement(contents);
    if (!type || type->tag != kObjectId || !isObjectId(type->contents)) return false;
    std::optional<Element> value = takeElement(contents);
    if (!value || value->tag != (kContext | kConstructed) || !contents.empty()) return false;
    std::string_view inner = value->contents;
    return takeElement(inner) && inner.empty();
}

// A Name, explicitly tagged: one SEQUENCE of relative distinguished names.
bool isDirectoryName(std::string_view contents) {
    std::optional<Element> name = takeElement(contents);
    return name && name->tag == kSequence && contents.empty() && isElementList(name->contents, kSet);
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

std::optional<GeneralName> takeGeneralName(std::string_view& input) {
    std::string_view rest = input;
    std::optional<Element> element = takeElement(rest);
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
    std::optional<Element> sequence = takeElement(der);
    if (!sequence || sequence->tag != kSequence || !der.empty()) return false;
    std::string_view entries = sequence->contents;
    while (!entries.empty()) {
        std::optional<GeneralName> name = takeGeneralName(entries);
        if (!name) return false;
        visit(*name);
    }
    return true;
}
