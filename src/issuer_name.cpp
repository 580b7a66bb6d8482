#include "issuer_name.h"

#include <cstddef>

namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kOid = 0x06;

// One element of low tag number with a definite length of up to four
// octets, taken off the front of `input`.
bool takeElement(std::string_view& input, unsigned char& tag, std::string_view& contents) {
    if (input.size() < 2) return false;
    tag = static_cast<unsigned char>(input[0]);
    std::size_t length = static_cast<unsigned char>(input[1]);
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t octets = length & 0x7f;
        if (octets == 0 || octets > 4 || input.size() < 2 + octets) return false;
        length = 0;
        for (std::size_t at = 0; at < octets; ++at) length = length << 8 | static_cast<unsigned char>(input[2 + at]);
        header += octets;
    }
    if (input.size() - header < length) return false;
    contents = input.substr(header, length);
    input.remove_prefix(header + length);
    return true;
}

// UTF8String, PrintableString, TeletexString, IA5String: their ASCII reads
// alike.
bool isFoldedString(unsigned char tag) { return tag == 0x0c || tag == 0x13 || tag == 0x14 || tag == 0x16; }

void appendFolded(std::string& out, std::string_view text) {
    bool pendingSpace = false;
    bool any = false;
    for (char c : text) {
        if (c == ' ') {
            pendingSpace = any;
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        any = true;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

void appendCounted(std::string& out, std::string_view bytes) {
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
}

bool appendAttribute(std::string& out, std::string_view attribute) {
    unsigned char tag = 0;
    std::string_view oid, value;
    if (!takeElement(attribute, tag, oid) || tag != kOid || !takeElement(attribute, tag, value) || !attribute.empty()) {
        return false;
    }
    appendCounted(out, oid);
    std::string text;
    if (isFoldedString(tag)) {
        appendFolded(text, value);
    } else {
        text = static_cast<char>(tag);
        text += value;
    }
    appendCounted(out, text);
    return true;
}

}  // namespace

std::optional<std::string> foldedName(std::string_view der) {
    unsigned char tag = 0;
    std::string_view rdns;
    if (!takeElement(der, tag, rdns) || tag != kSequence || !der.empty()) return std::nullopt;
    std::string out;
    while (!rdns.empty()) {
        std::string_view rdn;
        if (!takeElement(rdns, tag, rdn) || tag != kSet) return std::nullopt;
        out += '{';
        while (!rdn.empty()) {
            std::string_view attribute;
            if (!takeElement(rdn, tag, attribute) || tag != kSequence || !appendAttribute(out, attribute)) {
                return std::nullopt;
            }
        }
        out += '}';
    }
    return out;
}

const Certificate* findNamesake(std::string_view nameDer, const CertPool& pool) {
    const std::optional<std::string> wanted = foldedName(nameDer);
    if (!wanted) return nullptr;
    for (const CertificatePtr& held : pool.certificates()) {
        if (foldedName(held->subjectDer()) == wanted) return held.get();
    }
    return nullptr;
}
