// The one view of the names a certificate is issued for: its subject
// alternative names, in order, and its subject's common names.

#include "certificate_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cert_factory.h"

namespace {

using factory::tlv;
using namespace std::string_literals;

using Entry = std::pair<int, std::string>;  // choice number, contents

// Builds one type-and-value pair of a Name. The OID is passed as bare content bytes, and the tag
// picks the string type, such as 0x0c for UTF8String or 0x1e for BMPString.
std::string attribute(const std::string& oid, unsigned char tag, const std::string& value) {
    return tlv(0x30, tlv(0x06, oid) + tlv(tag, value));
}
const std::string kCn = "\x55\x04\x03";
const std::string kOrganization = "\x55\x04\x0a";

struct NamesCase {
    const char* name;
    CertificatePtr cert;
    bool hasAltNames;
    std::vector<Entry> altNames;
    std::vector<std::string> commonNames;
    std::optional<std::string> lastCommonName;
};
void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.name; }

// Gives null when the edited certificate does not parse. The case list is built outside a running
// test, so the test body reports the failure.
CertificatePtr withSubject(const std::string& subject) {
    const std::string der = factory::der(factory::CertBuilder("unused").selfSigned().get());
    Result<CertificatePtr> cert = Certificate::parse(factory::withTbsField(der, factory::kSubject, subject));
    return cert.ok() ? cert.take() : nullptr;
}

std::vector<NamesCase> cases() {
    // One SET with two attributes; the organization must not turn up among the common names.
    const std::string multiValued = tlv(0x31, attribute(kCn, 0x0c, "first.example.com") + attribute(kOrganization, 0x0c, "Example"));
    // The `s` suffix keeps the zero bytes, which would otherwise end the literal at once. The
    // eight bytes are four UTF-16 units.
    const std::string bmp = tlv(0x31, attribute(kCn, 0x1e, "\0l\0a\0s\0t"s));
    return {
        {"AltNamesInOrder",
         factory::model(factory::CertBuilder("www.example.com")
                            .extension("subjectAltName", "DNS:www.example.com,IP:192.0.2.1,email:a@example.com,DNS:*.example.com")
                            .selfSigned()),
         true,
         {{2, "www.example.com"}, {7, "\xc0\x00\x02\x01"s}, {1, "a@example.com"}, {2, "*.example.com"}},
         {"www.example.com"},
         "www.example.com"},
        {"NoAltNamesTwoCommonNames",
         factory::model(factory::CertBuilder("last.example.com").subjectEntry("CN", "first.example.com").selfSigned()),
         false,
         {},
         {"first.example.com", "last.example.com"},
         "last.example.com"},
        {"NoCommonName",
         factory::model(factory::CertBuilder("unused").noCommonName().dnsNames({"www.example.com"}).selfSigned()),
         true,
         {{2, "www.example.com"}},
         {},
         std::nullopt},
        // A multi-valued RDN holds one; a BMPString reads as UTF-8.
        {"CommonNamesOfEveryRdnAndType", withSubject(tlv(0x30, multiValued + bmp)), false, {},
         {"first.example.com", "last"}, "last"},
    };
}

class CertificateNamesTest : public testing::TestWithParam<NamesCase> {};

TEST_P(CertificateNamesTest, GivesTheEntriesAndCommonNames) {
    const NamesCase& c = GetParam();
    // Stops before the dereference when withSubject gave null.
    ASSERT_TRUE(c.cert);
    const CertificateNames names(*c.cert);
    EXPECT_EQ(names.hasAltNames(), c.hasAltNames);
    EXPECT_EQ(names.altNameExtension() != nullptr, c.hasAltNames);
    std::vector<Entry> visited;
    // The walk must report success even with no entries, as in NoAltNamesTwoCommonNames. The
    // kind's integer value is the GeneralName choice number: 2 for a DNS name, 7 for an address.
    EXPECT_TRUE(names.forEachAltName([&](const GeneralName& name) {
        visited.emplace_back(static_cast<int>(name.kind), std::string(name.contents));
    }));
    EXPECT_EQ(visited, c.altNames);
    EXPECT_EQ(names.commonNames(), c.commonNames);
    EXPECT_EQ(names.lastCommonName(), c.lastCommonName);
}

// Case names become part of the test names, so they may hold just letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Certificates, CertificateNamesTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

}  // namespace
