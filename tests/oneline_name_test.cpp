// A Name's one-line text written from its encoding, held byte for byte to
// libcrypto's printing of the same encoding.

#include "oneline_name.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "crypto.h"
#include "message_text.h"
#include "x509_name.h"

namespace {

using factory::tlv;
using namespace std::string_literals;

const std::string kCn = "\x55\x04\x03";
const std::string kOrganization = "\x55\x04\x0a";
// 1.2.840.113549.1.9.1, the e-mail address type. Arcs above 127 take several bytes of seven bits
// each: 0x86 0x48 is 6 * 128 + 72 = 840.
const std::string kEmail = "\x2a\x86\x48\x86\xf7\x0d\x01\x09\x01";
const std::string kUnknown = "\x2a\x03\x04\x05\x06\x07";  // 1.2.3.4.5.6.7
// ASN.1 tags of the string types. The tag decides how the value is read: a BMPString has two bytes
// to a character and a UniversalString four, the high byte first.
constexpr unsigned char kUtf8 = 0x0c;
constexpr unsigned char kPrintable = 0x13;
constexpr unsigned char kT61 = 0x14;
constexpr unsigned char kIa5 = 0x16;
constexpr unsigned char kUniversal = 0x1c;
constexpr unsigned char kBmp = 0x1e;

// One type and value pair. The value is not checked against the tag, which lets the cases below
// build malformed strings.
std::string attribute(const std::string& oid, unsigned char tag, const std::string& value) {
    return tlv(0x30, tlv(0x06, oid) + tlv(tag, value));
}
// Keeps the attributes in the order given, although DER sorts a SET. The case on encoded order
// relies on this.
std::string rdn(const std::vector<std::string>& attributes) {
    std::string set;
    for (const std::string& a : attributes) set += a;
    return tlv(0x31, set);
}
std::string name(const std::vector<std::string>& rdns) {
    std::string sequence;
    for (const std::string& r : rdns) sequence += r;
    return tlv(0x30, sequence);
}
std::string cn(unsigned char tag, const std::string& value) { return name({rdn({attribute(kCn, tag, value)})}); }

// A long identifier: more arcs than libcrypto's 80-character buffer holds.
std::string longOid() {
    // Each 0x81 0x00 is one arc, 1 * 128 + 0 = 128, so the text is 1.2 followed by forty times
    // .128, 3 + 160 = 163 characters. The s suffix keeps the zero byte, which a plain literal
    // would lose.
    std::string oid = "\x2a";
    for (int i = 0; i < 40; ++i) oid += "\x81\x00"s;
    return oid;
}

// Gives the reference text, or nothing when libcrypto cannot decode the bytes. Bytes after the
// Name are no failure here, because d2i stops at the end of the first value.
std::optional<std::string> libcryptoLine(const std::string& der) {
    // d2i moves the pointer it is given, so it gets one of its own.
    const unsigned char* cursor = crypto::bytes(der);
    crypto::NamePtr decoded(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size())));
    if (!decoded) return std::nullopt;
    return crypto::nameLine(decoded.get());
}

// Returns nothing because ASSERT_TRUE needs a void function. A failed assertion leaves only this
// helper, and the caller's loop goes on to the next case.
void expectLibcryptosLine(const std::string& der) {
    const std::optional<std::string> expected = libcryptoLine(der);
    ASSERT_TRUE(expected);
    const std::optional<std::string> line = onelineName(der);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, *expected);
}

// Some literals are split, as in "\x00" "a", because a hex escape would take a following a, b or c
// as one more digit.
TEST(OnelineName, WritesWhatLibcryptoPrints) {
    const struct {
        const char* name;
        std::string der;
    } cases[] = {
        {"one attribute", cn(kUtf8, "www.example.test")},
        {"two RDNs", name({rdn({attribute(kOrganization, kPrintable, "Example")}), rdn({attribute(kCn, kUtf8, "a")})})},
        {"a multi-valued RDN, in its encoded order", name({rdn({attribute(kCn, kUtf8, "b"), attribute(kOrganization, kUtf8, "a")})})},
        {"a multi-valued RDN between two others",
         name({rdn({attribute(kCn, kUtf8, "x")}),
               rdn({attribute(kOrganization, kUtf8, "y"), attribute(kCn, kUtf8, "z"), attribute(kEmail, kIa5, "e@x")}),
               rdn({attribute(kCn, kUtf8, "w")})})},
        {"an unknown attribute type", name({rdn({attribute(kUnknown, kUtf8, "v")})})},
        {"a type longer than libcrypto's buffer", name({rdn({attribute(longOid(), kUtf8, "v")})})},
        {"an empty value", cn(kUtf8, "")},
        {"RFC 2253's specials", cn(kUtf8, "a,b+c;d<e>f\"g\\h=i#j")},
        {"a quote and a backslash within quotes", cn(kUtf8, " \"\\, ")},
        {"a space first, last, alone", name({rdn({attribute(kCn, kUtf8, " a")}), rdn({attribute(kCn, kUtf8, "a ")}),
                                            rdn({attribute(kCn, kUtf8, " ")})})},
        {"'#' first, inside, alone", name({rdn({attribute(kCn, kUtf8, "#a")}), rdn({attribute(kCn, kUtf8, "a#")}),
                                          rdn({attribute(kCn, kUtf8, "#")})})},
        {"UTF-8 as its bytes", cn(kUtf8, "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80")},
        {"bidi and line separators in UTF-8", cn(kUtf8, "a\xe2\x80\xae" "b\xe2\x80\xa8" "c")},
        {"Latin-1 of a TeletexString as UTF-8", cn(kT61, "caf\xe9 \x9b[31m \xff")},
        {"a BMPString", cn(kBmp, "\x00" "a\x00\xe9\x4e\x2d\x00,\x00 "s)},
        {"a UniversalString", cn(kUniversal, "\x00\x00\x00" "a\x00\x01\xf6\x00\x00\x00\x00#"s)},
        {"controls of a BMPString", cn(kBmp, "\x00\x00\x00\x1b\x00\x7f"s)},
        {"an empty Name", name({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectLibcryptosLine(c.der);
    }
}

// Each ASCII byte alone, first, inside and last, and each Latin-1 byte of a
// TeletexString: where an escape or the quotes depend on the place.
TEST(OnelineName, EachByteInEachPlace) {
    // The counter is an int because an unsigned char could never reach 0x100, and the loop would
    // not end.
    for (int c = 0; c < 0x100; ++c) {
        const std::string ch(1, static_cast<char>(c));
        // A lone byte from 0x80 up is not valid UTF-8. In a TeletexString each byte is read as one
        // Latin-1 character, so every value can be tried.
        const unsigned char tag = c < 0x80 ? kUtf8 : kT61;
        for (const std::string& value : {ch, ch + "b", "a" + ch, "a" + ch + "b"}) {
            SCOPED_TRACE(testing::Message() << "byte " << c << " in \"" << value << "\"");
            expectLibcryptosLine(cn(tag, value));
        }
    }
}

// What this printer leaves to libcrypto: nameLine's text is the same.
TEST(OnelineName, LeavesToLibcryptoWhatItDoesNotKnow) {
    // The malformed values sit just past a limit: 0xd800 is the first surrogate, and 0x110000 is
    // one more than the last Unicode code point.
    const struct {
        const char* name;
        std::string der;
    } cases[] = {
        {"a value of no string type", name({rdn({attribute(kCn, 0x04, "octets")})})},
        {"a BMPString of odd length", cn(kBmp, "\x00"s)},
        {"a surrogate in a BMPString", cn(kBmp, "\xd8\x00"s)},
        {"a UniversalString beyond Unicode", cn(kUniversal, "\x00\x11\x00\x00"s)},
        {"an empty RDN", name({tlv(0x31, "")})},
        {"bytes after the Name", cn(kUtf8, "a") + "\x00"s},
        {"not a Name", "\x04\x01x"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(onelineName(c.der));
        const std::optional<std::string> expected = libcryptoLine(c.der);
        // When libcrypto can decode the bytes, its line is expected with unsafe characters
        // escaped. When it cannot, as with the OCTET STRING of the last case, a fixed placeholder
        // stands in.
        EXPECT_EQ(nameLine(c.der), expected ? escapedPrintedText(*expected) : "(unprintable name)");
    }
}

}  // namespace
