/*
 * Checks how a certificate is matched against a host, from string rules up to the finished
 * program. The lowest tests feed tables of strings to matchesDnsPattern and parseIpAddress. The
 * middle ones have certificateWith mint a certificate from a Names value, then pass its model and
 * a host to verifyHostname. The last ones write PEM files to a temporary directory and run the
 * tool on them through runBoth. Error texts and tool output are compared whole, so a change of
 * wording must be carried through several tables here.
 */
#include "hostname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using namespace std::string_literals;

// Most rules stand next to a near miss. "*.example.com" takes "shop.example.com" but neither
// "example.com" nor "a.shop.example.com", because the asterisk stands for exactly one whole label
// at the left end. Letter case is ignored, and one trailing dot may be present on either side.
TEST(MatchesDnsPattern, FollowsTheLabelRules) {
    struct Case {
        std::string pattern, host;
        bool matches;
    };
    // The last row needs its s suffix. A plain literal would be cut at the NUL when the string is
    // built, leaving a pattern equal to the host, and the row would then expect no match from two
    // equal names.
    const std::vector<Case> cases = {
        {"www.example.com", "www.example.com", true},
        {"www.example.com", "shop.example.com", false},
        {"example.com", "www.example.com", false},
        {"WWW.Example.COM", "www.example.com.", true},
        {"www.example.com.", "WWW.EXAMPLE.COM", true},
        {"www.example.com.", "www.example.com.", true},
        {"www.example.com", "www.example.com..", false},  // only one dot goes
        {"www.example.com.", "www.example.com..", false},  // and what is left is no host name
        {"a..b", "a..b", false},
        {".example.com", ".example.com", false},
        {"*.example.com", "..example.com", false},
        {"*", ".", false},
        {"*.example.com", "shop.example.com", true},
        {"*.example.com", "SHOP.Example.com.", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.shop.example.com", false},
        {"*.shop.example.com", "a.shop.example.com", true},
        {"*.com", "example.com", true},
        {"*", "localhost", true},
        {"*.example.com", ".example.com", false},  // the wildcard stands for a label, not for nothing
        {"*.example.com", "*.example.com", true},
        {"w*.example.com", "www.example.com", false},  // mixed asterisk is plain text
        {"w*.example.com", "W*.example.com", true},
        {"www.*.com", "www.example.com", false},
        {"", "", false},
        {"", "example.com", false},
        {"example.com", "", false},
        {".", ".", false},
        {"www.example.com\0.evil.com"s, "www.example.com", false},
    };
    for (const Case& c : cases) {
        // Names the pair in a failure. The check below is an EXPECT, so one wrong row does not
        // hide the rows after it.
        SCOPED_TRACE(c.pattern + " vs " + c.host);
        EXPECT_EQ(matchesDnsPattern(c.pattern, c.host), c.matches);
    }
}

// Brackets must come as one matching pair or not at all: a lone bracket on either side, a doubled
// pair and an empty pair are all refused. So are a zone suffix such as "%eth0" and text after an
// embedded NUL.
TEST(ParseIpAddress, AcceptsLiteralsWithAndWithoutBrackets) {
    // An address is its bytes in network order, 4 for IPv4 and 16 for IPv6. In 2001:db8::1 the
    // "::" stands for the run of zeros between 0xb8 and the last byte, so differently written
    // forms of one address must give equal values.
    const IpAddress v4 = {192, 0, 2, 1};
    const IpAddress v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        std::string host;
        std::optional<IpAddress> address;
    };
    const std::vector<Case> cases = {
        {"192.0.2.1", v4},
        {"[192.0.2.1]", v4},
        {"2001:db8::1", v6},
        {"[2001:DB8:0000:0:0::0001]", v6},
        {"www.example.com", std::nullopt},
        {"192.0.2", std::nullopt},
        {"256.0.2.1", std::nullopt},
        {"[192.0.2.1", std::nullopt},
        {"192.0.2.1]", std::nullopt},
        {"[[::1]]", std::nullopt},
        {"[]", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"192.0.2.1\0.example.com"s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Comparing optionals covers both questions at once: whether the text is an address at all
        // and, if so, which bytes it has.
        EXPECT_EQ(parseIpAddress(c.host), c.address);
    }
}

// A certificate with these names. `san` is in libcrypto's configuration
// syntax; `rawSan` is the extension's DER when the syntax cannot say it.
struct Names {
    std::string commonName;  // empty: none
    // Empty means that no extension is added from this field; the same goes for rawSan. The rows
    // set at most one of the two, since certificateWith would add an extension for each.
    std::string san;
    std::string rawSan;
    std::string earlierCommonName;  // empty: none
};

// Builds a self-signed certificate, which is enough here because verifyHostname looks at the names
// and not at a chain. The common name goes in through the constructor, so leaving it out takes the
// extra call to noCommonName().
crypto::X509Ptr certificateWith(const Names& names) {
    factory::CertBuilder builder(names.commonName);
    if (names.commonName.empty()) builder.noCommonName();
    // Gives the subject two CN entries. The rows with "first.example.com" here expect only
    // commonName, the last one, to count.
    if (!names.earlierCommonName.empty()) builder.subjectEntry("CN", names.earlierCommonName);
    if (!names.san.empty()) builder.extension("subjectAltName", names.san);
    if (!names.rawSan.empty()) builder.rawExtension("2.5.29.17", names.rawSan, false);
    return builder.selfSigned();
}

// n0.example.test to n<count - 1>.example.test, as configuration and as a message lists them.
std::string dnsNames(int count) {
    std::string san;
    // A count of 2 gives "DNS:n0.example.test,DNS:n1.example.test". A count of 0 gives an empty
    // string, which certificateWith takes as no extension.
    for (int i = 0; i < count; ++i) san += (i == 0 ? "DNS:n" : ",DNS:n") + std::to_string(i) + ".example.test";
    return san;
}

// The message's side of dnsNames: the same names in the same order, without the "DNS:" prefix and
// with a space after each comma. A certificate from dnsNames(12) is thus expected to show
// firstNames(10) and then " and 2 more".
std::string firstNames(int count) {
    std::string shown;
    for (int i = 0; i < count; ++i) shown += (i == 0 ? "n" : ", n") + std::to_string(i) + ".example.test";
    return shown;
}

// A subject alternative name extension of `count` DNS names "a".
std::string manyOneByteNames(int count) {
    std::string entries;
    // 0x82 is the context tag of a DNS name in a subject alternative name. Each entry takes three
    // bytes (tag, length 1, "a"), so 200,000 names come to 600,000 bytes before the outer header.
    for (int i = 0; i < count; ++i) entries += factory::tlv(0x82, "a");
    return factory::tlv(0x30, entries);
}

// A host that parses as an address is compared with IP entries only, any other host with DNS
// names, and with the common name only if there is no alternative name extension. The failure text
// depends on what there is to show: a list of names, "has no IP addresses" for an address when the
// certificate holds none, or "has no names".
TEST(VerifyHostname, MatchesTheNamesOfTheCertificate) {
    // The common name repeats the first alternative name, yet the expected message lists it once:
    // with the extension present, the common name is not added to the list.
    const Names two = {"www.example.com", "DNS:www.example.com,DNS:example.com", "", ""};
    const Names addresses = {"www.example.com", "DNS:www.example.com,IP:192.0.2.1,IP:2001:db8::1", "", ""};
    const Names commonNameOnly = {"www.example.com", "", "", ""};
    struct Case {
        Names names;
        std::string host;
        std::string error;  // empty: valid for the host
    };
    // Names and addresses share the limit of ten. With eight names and four addresses, the message
    // shows the eight, then two addresses, then "and 2 more". The row with "\x30\x00"s is an
    // extension holding an empty sequence; without the suffix its zero length byte would be lost.
    const std::vector<Case> cases = {
        {two, "example.com", ""},
        {two, "EXAMPLE.com.", ""},
        {two, "shop.example.com", "certificate is valid for www.example.com, example.com, not shop.example.com"},
        {{"x", "DNS:*.example.com", "", ""}, "shop.example.com", ""},
        {{"x", "DNS:*.example.com", "", ""}, "example.com", "certificate is valid for *.example.com, not example.com"},
        // With alternative names the common name is no pattern, whatever they hold.
        {{"www.example.com", "DNS:other.example.com", "", ""}, "www.example.com",
         "certificate is valid for other.example.com, not www.example.com"},
        {{"www.example.com", "IP:192.0.2.1", "", ""}, "www.example.com",
         "certificate is valid for 192.0.2.1, not www.example.com"},
        {{"www.example.com", "", "\x30\x00"s, ""}, "www.example.com",
         "certificate has no names, not valid for www.example.com"},
        {commonNameOnly, "WWW.example.com.", ""},
        {commonNameOnly, "shop.example.com", "certificate is valid for www.example.com, not shop.example.com"},
        {{"last.example.com", "", "", "first.example.com"}, "last.example.com", ""},
        {{"last.example.com", "", "", "first.example.com"}, "first.example.com",
         "certificate is valid for last.example.com, not first.example.com"},
        {{"", "", "", ""}, "www.example.com", "certificate has no names, not valid for www.example.com"},
        {addresses, "192.0.2.1", ""},
        {addresses, "[192.0.2.1]", ""},
        {addresses, "2001:DB8:0:0::1", ""},
        {addresses, "[2001:db8::0001]", ""},
        {addresses, "192.0.2.7", "certificate is valid for 192.0.2.1, 2001:db8::1, not 192.0.2.7"},
        {addresses, "[www.example.com]",
         "certificate is valid for www.example.com, 192.0.2.1, 2001:db8::1, not [www.example.com]"},
        {{"www.example.com", "IP:::ffff:192.0.2.1", "", ""}, "192.0.2.1",
         "certificate is valid for ::ffff:192.0.2.1, not 192.0.2.1"},
        // An address is matched against addresses only, never against names.
        // The names are shown: the operator may have given an address where a name was meant.
        {{"x", "DNS:192.0.2.1", "", ""}, "[192.0.2.1]",
         "certificate has no IP addresses (names: 192.0.2.1), not valid for [192.0.2.1]"},
        {{"192.0.2.1", "", "", ""}, "192.0.2.1", "certificate has no IP addresses (names: 192.0.2.1), not valid for 192.0.2.1"},
        {{"x", "DNS:www.example.test,DNS:example.test", "", ""}, "192.0.2.1",
         "certificate has no IP addresses (names: www.example.test, example.test), not valid for 192.0.2.1"},
        {{"x", "email:a@example.test", "", ""}, "192.0.2.1", "certificate has no IP addresses, not valid for 192.0.2.1"},
        {{"x", dnsNames(12), "", ""}, "192.0.2.1",
         "certificate has no IP addresses (names: " + firstNames(10) + " and 2 more), not valid for 192.0.2.1"},
        // A host with an empty label is no host: it matches nothing, not even itself.
        {{"x", "DNS:www.evil.test..", "", ""}, "www.evil.test..",
         "certificate is valid for www.evil.test.., not www.evil.test.. (a host name with an empty label matches nothing)"},
        {{"x", "DNS:a..b", "", ""}, "a..b",
         "certificate is valid for a..b, not a..b (a host name with an empty label matches nothing)"},
        {{"x", "DNS:.example.test,DNS:*.example.test", "", ""}, ".example.test",
         "certificate is valid for .example.test, *.example.test, not .example.test (a host name with an empty label matches nothing)"},
        {{"www.example.test.", "", "", ""}, "www.example.test..",
         "certificate is valid for www.example.test., not www.example.test.. (a host name with an empty label matches nothing)"},
        // Ten names at most, then a count; no value quoted past 200 bytes.
        {{"x", dnsNames(25), "", ""}, "www.example.com",
         "certificate is valid for " + firstNames(10) + " and 15 more, not www.example.com"},
        {{"x", dnsNames(8) + ",IP:192.0.2.1,IP:192.0.2.2,IP:192.0.2.3,IP:192.0.2.4", "", ""}, "www.example.com",
         "certificate is valid for " + firstNames(8) + ", 192.0.2.1, 192.0.2.2 and 2 more, not www.example.com"},
        {{"x", "", manyOneByteNames(200'000), ""}, "www.example.com",
         "certificate is valid for a, a, a, a, a, a, a, a, a, a and 199,990 more, not www.example.com"},
        {{"x", "", factory::tlv(0x30, factory::tlv(0x82, std::string(300, 'a'))), ""}, "www.example.com",
         "certificate is valid for " + std::string(200, 'a') + "... (300 bytes), not www.example.com"},
        {{"x", "DNS:www.example.com", "", ""}, std::string(300, 'h'),
         "certificate is valid for www.example.com, not " + std::string(200, 'h') + "... (300 bytes)"},
        {{"x", "DNS:www.example.com", "", ""}, "www.\x1b[2J.com",
         "certificate is valid for www.example.com, not www.\\x1b[2J.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.commonName + " / " + c.names.san + " vs " + c.host);
        crypto::X509Ptr cert = certificateWith(c.names);
        Error error = verifyHostname(*factory::model(cert), c.host);
        // An empty expected text stands for success. In that case the id and the message must be
        // empty too, so the same three checks serve rows that match and rows that fail.
        EXPECT_EQ(error.failed(), !c.error.empty());
        EXPECT_EQ(error.id(), c.error.empty() ? "" : "host.mismatch");  // every name read, none fits
        EXPECT_EQ(error.message(), c.error);
    }
}

// Here the escape byte comes from the certificate, where the table above has one in the host.
// Printed raw, the sequence would clear a terminal; the message must hold the four characters \x1b
// instead.
TEST(VerifyHostname, ShowsControlBytesOfNamesEscaped) {
    crypto::X509Ptr cert = certificateWith({"bad\x1b[2Jname", "", "", ""});
    EXPECT_EQ(verifyHostname(*factory::model(cert), "www.example.com").message(),
              "certificate is valid for bad\\x1b[2Jname, not www.example.com");
}

// Runs the tool on a chain whose only expected fault is the name. Exit status 4 and outcome 401
// stay the same with and without -debug; the flag only adds the reason on the line before the
// outcome.
TEST(CheckHostname, EndToEndFailureIsOutcome401) {
    factory::Chain chain = factory::typicalChain({"www.example.test"});
    factory::TempDir dir;
    const std::string ca = dir.write("ca.pem", factory::pem(chain.root.get()));
    // The bundle holds the leaf first and then the intermediate. The root is passed separately
    // through -ca.
    const std::string bundle =
        dir.write("bundle.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));

    ToolRun debug = runBoth({"-ca", ca, "-cert", bundle, "-host", "shop.example.test", "-debug"});
    EXPECT_EQ(debug.exitStatus, 4);
    EXPECT_EQ(debug.out, "certificate is valid for www.example.test, not shop.example.test\n401\n");

    ToolRun quiet = runBoth({"-ca", ca, "-cert", bundle, "-host", "192.0.2.1"});
    EXPECT_EQ(quiet.exitStatus, 4);
    EXPECT_EQ(quiet.out, "401\n");
}

// The whole tool on a leaf with these names, signed by a root given as the CA.
struct ToolCase {
    // Becomes the last part of the gtest name through the lambda at the end, so it must be unique
    // in the list and made of letters and digits.
    const char* name;
    std::string rawSan;  // the leaf's subject alternative names, as DER
    std::string host;
    std::string out;  // the whole standard output under -debug
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ToolCase.
// Without it a failure would print the bytes of the struct.
void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

class CheckHostnameTest : public testing::TestWithParam<ToolCase> {};

// The leaf is signed directly by the root that is passed as the CA, and it allows server
// authentication, so the names are what the run is expected to fail on. Its common name "leaf"
// plays no part, as the alternative names replace it.
TEST_P(CheckHostnameTest, FailsWith401AndAShortMessage) {
    crypto::KeyPtr rootKey = factory::rsaKey(0);
    crypto::X509Ptr root = factory::CertBuilder("Root").key(rootKey.get()).asCA().selfSigned();
    // The temporary from rsaKey(2) lives until the end of this whole expression, which includes
    // signedBy(). The root's key is used in two statements and therefore has a variable of its
    // own.
    crypto::X509Ptr leaf = factory::CertBuilder("leaf")
                               .key(factory::rsaKey(2).get())
                               .rawExtension("2.5.29.17", GetParam().rawSan, false)
                               .extension("extendedKeyUsage", "serverAuth")
                               .signedBy(root.get(), rootKey.get());
    factory::TempDir dir;
    const std::string ca = dir.write("ca.pem", factory::pem(root.get()));
    const std::string bundle = dir.write("bundle.pem", factory::pem(leaf.get()));
    ToolRun run = runBoth({"-ca", ca, "-cert", bundle, "-host", GetParam().host, "-debug"});
    EXPECT_EQ(run.exitStatus, 4);
    // Compares the complete standard output, so one extra line from the tool would fail the test.
    EXPECT_EQ(run.out, GetParam().out);
}

// One DNS name entry. The caller wraps one or more of them in a 0x30 sequence to get the
// extension's value.
std::string dnsName(const std::string& name) { return factory::tlv(0x82, name); }

// The first value holds 400,000 entries of three bytes, or 1,200,000 bytes against the 1,048,576
// of a mebibyte. Its message still shows ten names and counts the other 399,990.
INSTANTIATE_TEST_SUITE_P(
    Tool, CheckHostnameTest,
    testing::Values(
        // Over 1 MiB of one-byte names: one pass over the encoding, ten of them shown.
        ToolCase{"OverAMebibyteOfNames", manyOneByteNames(400'000), "www.example.test",
                 "certificate is valid for a, a, a, a, a, a, a, a, a, a and 399,990 more, not www.example.test\n401\n"},
        ToolCase{"TwoTrailingDots", factory::tlv(0x30, dnsName("www.example.test.")), "www.example.test..",
                 "certificate is valid for www.example.test., not www.example.test.. "
                 "(a host name with an empty label matches nothing)\n401\n"},
        ToolCase{"AddressAgainstNames", factory::tlv(0x30, dnsName("www.example.test") + dnsName("example.test")),
                 "192.0.2.1",
                 "certificate has no IP addresses (names: www.example.test, example.test), not valid for "
                 "192.0.2.1\n401\n"}),
    [](const testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

}  // namespace
