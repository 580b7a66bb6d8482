#include "x509_name.h"

#include <openssl/err.h>

#include <optional>

#include "crypto.h"
#include "lru_cache.h"
#include "message_text.h"
#include "oneline_name.h"

namespace {

// Calls `visit` with the type and value of each attribute of one RDN's SET;
// stops at the first fault, which it returns.
template <class Visit>
Error forEachInRdn(std::string_view rdn, Visit& visit) {
    if (rdn.empty()) return Error::failure("empty RDN");
    for (der::Reader entries(rdn); !entries.empty();) {
        std::string_view entry;
        if (Error bad = entries.read(der::kSequence, entry)) return bad;
        der::Reader fields(entry);
        std::string_view type;
        der::Element value;
        if (Error bad = fields.read(der::kOid, type)) return bad;
        if (Error bad = fields.readAny(value)) return bad;
        if (Error bad = fields.finish()) return bad;
        if (Error bad = visit(type, value)) return bad;
    }
    return {};
}

// The same over every RDN of a Name, in order.
template <class Visit>
Error forEachAttribute(std::string_view name, Visit visit) {
    der::Reader outer(name);
    std::string_view rdns;
    if (Error bad = outer.read(der::kSequence, rdns)) return bad;
    if (Error bad = outer.finish()) return bad;
    for (der::Reader rdnList(rdns); !rdnList.empty();) {
        std::string_view rdn;
        if (Error bad = rdnList.read(der::kSet, rdn)) return bad;
        if (Error bad = forEachInRdn(rdn, visit)) return bad;
    }
    return {};
}

// The string types of X.520's attributes and of the PKCS #9 e-mail address
// (VisibleString, which no CA writes in a Name, is one libcrypto refuses).
// Servers' TLS stacks build every name they load and refuse a certificate
// whose name holds a value of another type: it would load here and nowhere
// else. der::checkAny has checked the characters of the wide types.
Error checkAttributeString(const der::Element& value) {
    switch (value.tag) {
        case 0x12:  // NumericString
        case 0x13:  // PrintableString
        case 0x14:  // TeletexString
        case 0x16:  // IA5String
        case 0x1c:  // UniversalString
        case 0x1e:  // BMPString
        case der::kUtf8String: return {};
        default: return Error::failure("attribute value that is not a string");
    }
}

Error checkAttribute(std::string_view type, const der::Element& value) {
    if (Error bad = der::checkOid(type)) return bad;
    if (Error bad = der::checkAny(value.whole)) return Error::failure("malformed attribute value (" + bad.message() + ")");
    return checkAttributeString(value);
}

}  // namespace

// The longest Name that servers' TLS stacks build; no CA issues one near it.
constexpr std::size_t kLongestName = std::size_t{1} << 20;

Error checkName(std::string_view name) {
    if (name.size() > kLongestName) return Error::failure("a Name of more than 1 MiB");
    return forEachAttribute(name, checkAttribute);
}

Error checkRelativeName(std::string_view contents) { return forEachInRdn(contents, checkAttribute); }

std::optional<der::Element> lastAttribute(std::string_view name, std::string_view type) {
    std::optional<der::Element> last;
    (void)forEachAttribute(name, [&](std::string_view seen, const der::Element& value) {
        if (seen == type) last = value;
        return Error();
    });
    return last;
}

std::vector<der::Element> attributeValues(std::string_view name, std::string_view type) {
    std::vector<der::Element> values;
    (void)forEachAttribute(name, [&](std::string_view seen, const der::Element& value) {
        if (seen == type) values.push_back(value);
        return Error();
    });
    return values;
}

std::optional<std::string> attributeText(const der::Element& value) {
    if ((value.tag & 0xe0) != 0 || (value.tag & 0x1f) == 0x1f) return std::nullopt;
    crypto::Owner<ASN1_STRING, ASN1_STRING_free> text(ASN1_STRING_type_new(value.tag));
    if (!text || ASN1_STRING_set(text.get(), value.contents.data(), static_cast<int>(value.contents.size())) != 1) {
        return std::nullopt;
    }
    unsigned char* utf8 = nullptr;
    ERR_set_mark();
    const int length = ASN1_STRING_to_UTF8(&utf8, text.get());
    ERR_pop_to_mark();
    if (length < 0) return std::nullopt;
    std::string converted(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return converted;
}

namespace {

// libcrypto escapes the line's ASCII controls and RFC 2253's specials, the
// backslash among them, but writes C1 controls (a T61String's 0x9b is
// U+009B, a terminal's CSI), bidi controls and separators as they are.
// onelineName writes the same line for the Names it knows, without
// decoding them.
std::string decodedNameLine(std::string_view name) {
    if (std::optional<std::string> line = onelineName(name)) return escapedPrintedText(*line);
    const unsigned char* cursor = crypto::bytes(name);
    ERR_set_mark();
    crypto::NamePtr decoded(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(name.size())));
    ERR_pop_to_mark();
    return decoded ? escapedPrintedText(crypto::nameLine(decoded.get())) : "(unprintable name)";
}

}  // namespace

// The runs of a batch print the same names again and again (every set's
// root and intermediate), and libcrypto's decoding and printing of one
// costs some 30,000 instructions: the lines of names up to 1 KiB are kept
// for the process, the least recently used forgotten beyond the bound.
std::string nameLine(std::string_view name) {
    constexpr std::size_t kLongestKept = 1024;
    if (name.size() > kLongestKept) return decodedNameLine(name);
    static SharedLruCache<std::string, std::string> lines(1024);
    return lines.get(std::string(name), [name] { return decodedNameLine(name); }, [](const std::string&) { return true; });
}
