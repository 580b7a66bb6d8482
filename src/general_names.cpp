/*
 * Walks DER GeneralName entries and checks each one's contents against its choice before a caller
 * sees it. readGeneralName picks the check by the entry's tag byte; takeGeneralName and
 * readGeneralNames build on it, and forEachGeneralName strips the outer SEQUENCE first. An Error
 * that tests true is a failure, so the checks run in turn and the first fault ends the reading.
 * The names handed out are views into the input, which must outlive them.
 */
#include "general_names.h"

#include <algorithm>

#include "x509_name.h"

namespace {

using der::Reader;

// The cast matters where char is signed: byte E9 would be negative there and pass the comparison.
Error checkIa5(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? Error() : Error::failure("IA5String with a byte above 7F");
}

// AnotherName { type-id OBJECT IDENTIFIER, value [0] EXPLICIT ANY }.
Error checkOtherName(std::string_view contents) {
    Reader fields(contents);
    std::string_view type;
    std::string_view value;
    if (Error bad = fields.read(der::kOid, type)) return bad;
    if (Error bad = der::checkOid(type)) return bad;
    if (Error bad = fields.read(der::kContext | der::kConstructed, value)) return bad;
    if (Error bad = fields.finish()) return bad;
    // EXPLICIT means the [0] wraps one whole element, tag and length included, so the value is
    // read again and may hold nothing after it.
    Reader inner(value);
    der::Element any;
    if (Error bad = inner.readAny(any)) return bad;
    if (Error bad = inner.finish()) return bad;
    return der::checkAny(any.whole);
}

// The CHOICE of a Name is explicit, even under the implicit [4].
Error checkDirectoryName(std::string_view contents) {
    Reader inner(contents);
    der::Element directory;
    if (Error bad = inner.readAny(directory)) return bad;
    if (Error bad = inner.finish()) return bad;
    return checkName(directory.whole);
}

// The whole tag byte is matched, so class and form count too: a dNSName must be primitive 82, and
// A2 is a wrong tag.
Error checkContents(const der::Element& name) {
    switch (name.tag) {
        case 0xa0: return checkOtherName(name.contents);
        case 0x81:  // rfc822Name
        case 0x82:  // dNSName
        case 0x86:  // uniformResourceIdentifier
            return checkIa5(name.contents);
        case 0xa3:  // x400Address
        case 0xa5:  // ediPartyName
            return der::checkAny(name.whole);
        case 0xa4: return checkDirectoryName(name.contents);
        case 0x87: return {};  // iPAddress: its length is the matcher's to judge
        case 0x88: return der::checkOid(name.contents);
        default: return Error::failure("wrong tag");
    }
}

bool isIa5Name(unsigned char tag) { return tag == 0x81 || tag == 0x82 || tag == 0x86; }

}  // namespace

Error readGeneralName(Reader& in, GeneralName& name) {
    der::Element element;
    if (Error bad = in.readAny(element)) return bad;
    if (Error bad = checkContents(element)) return bad;
    name = GeneralName{static_cast<GeneralNameKind>(element.tag & 0x1f), element.contents};
    return {};
}

Error readGeneralNames(std::string_view entries, const std::function<void(const GeneralName&)>& visit) {
    // A list may hold millions of names; the usual ones, short IA5 strings
    // and addresses, are read here without the general reader's bookkeeping.
    while (!entries.empty()) {
        const auto tag = static_cast<unsigned char>(entries[0]);
        // A lone tag byte gets 80 as its length, which fails the test below before size() - 2
        // could wrap around.
        const std::size_t length = entries.size() >= 2 ? static_cast<unsigned char>(entries[1]) : 0x80;
        // Only short-form lengths that fit in the input pass; a longer or truncated entry falls
        // through to the general reader, which gives the failure.
        if ((isIa5Name(tag) || tag == 0x87) && length < 0x80 && entries.size() - 2 >= length) {
            const GeneralName name{static_cast<GeneralNameKind>(tag & 0x1f), entries.substr(2, length)};
            if (tag != 0x87) {
                if (Error bad = checkIa5(name.contents)) return bad;
            }
            visit(name);
            entries.remove_prefix(2 + length);
            continue;
        }
        Reader in(entries);
        GeneralName name{};
        if (Error bad = readGeneralName(in, name)) return bad;
        visit(name);
        entries = in.rest();
    }
    return {};
}

std::optional<GeneralName> takeGeneralName(std::string_view& input) {
    Reader in(input);
    GeneralName name{};
    if (readGeneralName(in, name)) return std::nullopt;
    input = in.rest();
    return name;
}

bool forEachGeneralName(std::string_view der, const std::function<void(const GeneralName&)>& visit) {
    Reader in(der);
    std::string_view entries;
    // Bytes after the SEQUENCE fail here, before any entry is visited.
    if (in.read(der::kSequence, entries) || in.finish()) return false;
    return !readGeneralNames(entries, visit);
}
