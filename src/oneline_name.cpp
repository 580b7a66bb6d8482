#include "oneline_name.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <map>
#include <mutex>

#include "crypto.h"
#include "der.h"
#include "x509_name.h"

namespace {

// An OBJECT IDENTIFIER's encoding around its contents.
std::string oidElement(std::string_view contents) {
    std::string length;
    for (std::size_t left = contents.size(); left > 0; left >>= 8) length.insert(length.begin(), static_cast<char>(left & 0xff));
    std::string element(1, static_cast<char>(der::kOid));
    if (contents.size() < 0x80) {
        element += static_cast<char>(contents.size());
    } else {
        element += static_cast<char>(0x80 | length.size());
        element += length;
    }
    return element + std::string(contents);
}

// An attribute type as libcrypto names it: its short name, else its dotted
// form cut to the 79 characters of libcrypto's buffer.
std::optional<std::string> typeNameOf(std::string_view oid) {
    const std::string encoded = oidElement(oid);
    const unsigned char* cursor = crypto::bytes(encoded);
    ERR_set_mark();
    crypto::ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(encoded.size())));
    ERR_pop_to_mark();
    if (!object) return std::nullopt;
    const int nid = OBJ_obj2nid(object.get());
    if (nid != NID_undef) {
        const char* shortName = OBJ_nid2sn(nid);
        if (shortName == nullptr) return std::nullopt;
        return std::string(shortName);
    }
    char dotted[80] = {};
    if (OBJ_obj2txt(dotted, sizeof dotted, object.get(), 1) < 0) return std::nullopt;
    return std::string(dotted);
}

// Kept for the process: a run meets a handful of attribute types. Beyond
// the bound (a hostile Name of many identifiers) each is looked up again.
std::optional<std::string> typeName(std::string_view oid) {
    constexpr std::size_t kKept = 256;
    static std::mutex guard;
    static std::map<std::string, std::string, std::less<>> names;
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (auto found = names.find(oid); found != names.end()) return found->second;
    }
    std::optional<std::string> name = typeNameOf(oid);
    if (name) {
        const std::lock_guard<std::mutex> lock(guard);
        if (names.size() < kKept) names.emplace(std::string(oid), *name);
    }
    return name;
}

enum class Place { inside, first, last };

// One character below 0x80 by RFC 2253's rules as libcrypto applies them:
// controls as \XX, a quote and a backslash after a backslash, and the
// separators (and a space or '#' where they would be read as part of the
// syntax) left as they are but the whole value put in quotes. A value of
// one character is its last, not its first.
void writeAscii(unsigned char c, Place place, std::string& out, bool& quoted) {
    constexpr unsigned char kDelete = 0x7f;
    constexpr char kHex[] = "0123456789ABCDEF";
    if (c < 0x20 || c == kDelete) {
        out += '\\';
        out += kHex[c >> 4];
        out += kHex[c & 0x0f];
        return;
    }
    switch (c) {
        case '"':
        case '\\': out += '\\'; break;
        case '+':
        case ',':
        case ';':
        case '<':
        case '>': quoted = true; break;
        case ' ': quoted = quoted || place != Place::inside; break;
        case '#': quoted = quoted || place == Place::first; break;
        default: break;
    }
    out += static_cast<char>(c);
}

void writeUtf8(unsigned long c, std::string& out) {
    if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    }
    out += static_cast<char>(0x80 | (c & 0x3f));
}

// The width of a character of this string type, libcrypto's reading:
// UTF-8's bytes are written as they are, one at a time; the other one-byte
// types are Latin-1, written as UTF-8. 0 for a type not printed here.
std::size_t widthOf(unsigned char tag) {
    switch (tag) {
        case der::kUtf8String:
        case 0x12:  // NumericString
        case 0x13:  // PrintableString
        case 0x14:  // TeletexString
        case 0x16: return 1;  // IA5String
        case 0x1e: return 2;  // BMPString
        case 0x1c: return 4;  // UniversalString
        default: return 0;
    }
}

bool writeValue(const der::Element& value, std::string& out) {
    const std::size_t width = widthOf(value.tag);
    const std::string_view text = value.contents;
    if (width == 0 || text.size() % width != 0) return false;
    const bool asIs = value.tag == der::kUtf8String;
    std::string written;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); at += width) {
        unsigned long c = 0;
        for (std::size_t i = 0; i < width; ++i) c = (c << 8) | static_cast<unsigned char>(text[at + i]);
        const Place place = at + width == text.size() ? Place::last : at == 0 ? Place::first : Place::inside;
        if (c < 0x80) {
            writeAscii(static_cast<unsigned char>(c), place, written, quoted);
        } else if (asIs) {
            written += static_cast<char>(c);
        } else {
            if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
            writeUtf8(c, written);
        }
    }
    if (quoted) out += '"';
    out += written;
    if (quoted) out += '"';
    return true;
}

}  // namespace

std::optional<std::string> onelineName(std::string_view name) {
    if (checkName(name)) return std::nullopt;
    std::string line;
    bool known = true;
    bool firstRdn = true;
    der::Reader outer(name);
    std::string_view rdns;
    if (outer.read(der::kSequence, rdns)) return std::nullopt;
    for (der::Reader rdnList(rdns); known && !rdnList.empty();) {
        std::string_view rdn;
        if (rdnList.read(der::kSet, rdn)) return std::nullopt;
        bool firstInRdn = true;
        for (der::Reader entries(rdn); known && !entries.empty();) {
            std::string_view entry;
            std::string_view type;
            der::Element value;
            if (entries.read(der::kSequence, entry)) return std::nullopt;
            der::Reader fields(entry);
            if (fields.read(der::kOid, type) || fields.readAny(value)) return std::nullopt;
            const std::optional<std::string> typeText = typeName(type);
            if (!typeText) return std::nullopt;
            if (!firstInRdn) {
                line += " + ";
            } else if (!firstRdn) {
                line += ", ";
            }
            firstInRdn = firstRdn = false;
            line += *typeText;
            line += '=';
            known = writeValue(value, line);
        }
    }
    if (!known) return std::nullopt;
    return line.empty() ? std::string("(empty name)") : line;
}
