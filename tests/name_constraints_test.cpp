/*
 * Checks whether a CA's nameConstraints admit a host, from single subtrees up to a full run of the
 * tool. The first tests call dnsSubtreeAdmits and ipSubtreeAdmits directly. The next two groups
 * build a self-signed CA, one from configuration text and one from raw DER, and hand its model to
 * checkNameConstraints with nothing but the host, so no leaf takes part. In these two groups an
 * empty expected text means the host is admitted, and other text must occur in the error. The last
 * group signs a leaf under a constrained root, writes both as PEM files and checks the exit status
 * and output of the tool.
 */
#include "name_constraints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

struct SubtreeCase {
    std::string subtree;
    std::string host;
    bool admits;
};

class DnsSubtreeTest : public testing::TestWithParam<SubtreeCase> {};

// The subtree and the host are streamed on failure because this suite has no name generator, so
// its cases are only numbered.
TEST_P(DnsSubtreeTest, Admits) {
    EXPECT_EQ(dnsSubtreeAdmits(GetParam().subtree, GetParam().host), GetParam().admits)
        << GetParam().subtree << " / " << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(Subtrees, DnsSubtreeTest,
                         testing::Values(SubtreeCase{"example.com", "example.com", true},
                                         SubtreeCase{"example.com", "www.example.com", true},
                                         SubtreeCase{"example.com", "a.b.example.com", true},
                                         SubtreeCase{"Example.COM", "www.example.com", true},
                                         SubtreeCase{"example.com", "www.notexample.com", false},
                                         SubtreeCase{"example.com", "example.com.evil.test", false},
                                         SubtreeCase{"www.example.com", "example.com", false},
                                         SubtreeCase{".example.com", "www.example.com", true},
                                         SubtreeCase{".example.com", "example.com", false},
                                         SubtreeCase{".example.com", "notexample.com", false},
                                         SubtreeCase{"example.com.", "www.example.com", true},
                                         SubtreeCase{"", "anything.test", true}));

TEST(IpSubtreeTest, MatchesUnderTheMaskInItsFamilyOnly) {
    const std::string net24("\xc0\x00\x02\x00\xff\xff\xff\x00", 8);  // 192.0.2.0/24
    EXPECT_TRUE(ipSubtreeAdmits(net24, IpAddress{192, 0, 2, 77}));
    EXPECT_FALSE(ipSubtreeAdmits(net24, IpAddress{192, 0, 3, 1}));
    // Sixteen bytes make this an IPv6 address, while an eight-byte subtree speaks of IPv4 only.
    // The parentheses matter: braces would list the two bytes 16 and 0.
    IpAddress v6(16, 0);
    v6[0] = 0xc0;
    EXPECT_FALSE(ipSubtreeAdmits(net24, v6));
    // Five bytes are neither the 8 of an IPv4 subtree nor the 32 of an IPv6 one. All bytes are
    // zero on both sides, so a comparison that skipped the length check could find a match.
    EXPECT_FALSE(ipSubtreeAdmits(std::string(5, '\0'), IpAddress{0, 0, 0, 0}));  // malformed subtree
}

// Fills in the host by hand, without ConstrainedHost::from, so these cases do not depend on how a
// text is parsed into an address. The text is what the error message shows, the bytes are what is
// compared, and the caller must keep the two in agreement.
ConstrainedHost ipHost(IpAddress address, std::string text) {
    ConstrainedHost host;
    host.text = std::move(text);
    host.ip = std::move(address);
    return host;
}

struct CertCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and use only
    // letters and digits.
    const char* name;
    std::string constraints;  // nameConstraints configuration
    ConstrainedHost host;
    std::string expected;  // fragment of the error; empty when admitted
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// CertCase. Without it a parameter is printed as the raw bytes of the struct.
void PrintTo(const CertCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckNameConstraintsTest : public testing::TestWithParam<CertCase> {};

TEST_P(CheckNameConstraintsTest, JudgesTheHostOnly) {
    // The configuration text is turned into the extension while the certificate is built, so a
    // case can only use what that syntax can express. RawCase below covers the rest.
    crypto::X509Ptr ca = factory::CertBuilder("Constrained CA")
                             .key(factory::ecKey().get())
                             .asCA()
                             .extension("nameConstraints", GetParam().constraints)
                             .selfSigned();
    // An Error that tests true carries a refusal, and one that tests false means the host is
    // admitted.
    Error error = checkNameConstraints(*factory::model(ca), GetParam().host);
    if (GetParam().expected.empty()) {
        EXPECT_FALSE(error) << error.message();
    } else {
        EXPECT_NE(error.message().find(GetParam().expected), std::string::npos) << error.message();
    }
}

const IpAddress kInside{192, 0, 2, 7};
const IpAddress kOutside{198, 51, 100, 7};

INSTANTIATE_TEST_SUITE_P(
    Certificates, CheckNameConstraintsTest,
    testing::Values(
        CertCase{"PermittedDns", "critical,permitted;DNS:example.test", ConstrainedHost::from("WWW.Example.Test."), ""},
        CertCase{"OutsidePermittedDns", "critical,permitted;DNS:example.test", ConstrainedHost::from("www.other.test"),
                 "the name constraints of CN=Constrained CA do not permit www.other.test"},
        CertCase{"ExcludedInsidePermitted", "critical,permitted;DNS:example.test,excluded;DNS:.bad.example.test",
                 ConstrainedHost::from("www.bad.example.test"),
                 "exclude www.bad.example.test (excluded subtree .bad.example.test)"},
        CertCase{"OnePermittedOfSeveral", "permitted;DNS:other.test,permitted;DNS:example.test",
                 ConstrainedHost::from("www.example.test"), ""},
        CertCase{"DnsHostIgnoresIpSubtrees", "critical,permitted;IP:192.0.2.0/255.255.255.0",
                 ConstrainedHost::from("www.example.test"), ""},
        CertCase{"DnsHostIgnoresEmailSubtrees", "critical,permitted;email:example.test",
                 ConstrainedHost::from("www.other.test"), ""},
        CertCase{"PermittedIp", "critical,permitted;IP:192.0.2.0/255.255.255.0", ipHost(kInside, "192.0.2.7"), ""},
        CertCase{"OutsidePermittedIp", "critical,permitted;IP:192.0.2.0/255.255.255.0",
                 ipHost(kOutside, "198.51.100.7"), "do not permit 198.51.100.7"},
        CertCase{"ExcludedIp", "critical,excluded;IP:192.0.2.0/255.255.255.0", ipHost(kInside, "192.0.2.7"),
                 "exclude 192.0.2.7 (excluded subtree 192.0.2.0/255.255.255.0)"},
        CertCase{"IpHostIgnoresDnsSubtrees", "critical,permitted;DNS:example.test,excluded;DNS:test",
                 ipHost(kOutside, "198.51.100.7"), ""},
        // One trailing dot goes, as in the match; a name left with an empty label is refused.
        CertCase{"ExcludedWithOneTrailingDot", "critical,excluded;DNS:evil.test", ConstrainedHost::from("www.evil.test."),
                 "exclude www.evil.test. (excluded subtree evil.test)"},
        CertCase{"EmptyLabelUnderExcludedSubtree", "critical,excluded;DNS:evil.test",
                 ConstrainedHost::from("www.evil.test.."), "do not permit www.evil.test.. (a name with an empty label)"},
        CertCase{"EmptyLabelUnderPermittedSubtree", "critical,permitted;DNS:evil.test", ConstrainedHost::from("a..evil.test"),
                 "do not permit a..evil.test (a name with an empty label)"},
        CertCase{"EmptyLabelIgnoresIpSubtrees", "critical,permitted;IP:192.0.2.0/255.255.255.0", ConstrainedHost::from("a..b"),
                 ""},
        // An IPv4-mapped address is judged as itself and as the IPv4 address it reaches.
        CertCase{"MappedExcludedAsIpv4", "critical,excluded;IP:10.0.0.0/255.0.0.0", ConstrainedHost::from("::ffff:10.1.2.3"),
                 "exclude ::ffff:10.1.2.3, the IPv4 address 10.1.2.3 (excluded subtree 10.0.0.0/255.0.0.0)"},
        CertCase{"BracketedMappedExcludedAsIpv4", "critical,excluded;IP:10.0.0.0/255.0.0.0",
                 ConstrainedHost::from("[::ffff:a01:203]"), "exclude [::ffff:a01:203], the IPv4 address 10.1.2.3"},
        CertCase{"MappedExcludedAsIpv6", "critical,excluded;IP:::ffff:10.0.0.0/ffff:ffff:ffff:ffff:ffff:ffff:ff00:0",
                 ConstrainedHost::from("::ffff:10.1.2.3"), "exclude ::ffff:10.1.2.3 (excluded subtree 0:0:0:0:0:ffff:a00:0/"},
        CertCase{"MappedOutsidePermittedIpv4", "critical,permitted;IP:192.168.0.0/255.255.0.0",
                 ConstrainedHost::from("::ffff:10.1.2.3"), "do not permit ::ffff:10.1.2.3, the IPv4 address 10.1.2.3"},
        CertCase{"MappedOutsidePermittedIpv6", "critical,permitted;IP:2001:db8::/ffff:ffff::",
                 ConstrainedHost::from("::ffff:10.1.2.3"), "do not permit ::ffff:10.1.2.3"},
        CertCase{"MappedInsidePermittedIpv4", "critical,permitted;IP:10.0.0.0/255.0.0.0",
                 ConstrainedHost::from("::ffff:10.1.2.3"), ""},
        CertCase{"MappedInsidePermittedIpv6", "critical,permitted;IP:::ffff:0.0.0.0/ffff:ffff:ffff:ffff:ffff:ffff::",
                 ConstrainedHost::from("::ffff:10.1.2.3"), ""},
        CertCase{"MappedInsideBothFamilies",
                 "critical,permitted;IP:10.0.0.0/255.0.0.0,permitted;IP:::ffff:0.0.0.0/ffff:ffff:ffff:ffff:ffff:ffff::",
                 ConstrainedHost::from("::ffff:10.1.2.3"), ""},
        CertCase{"MappedInsideOneFamilyOnly",
                 "critical,permitted;IP:192.168.0.0/255.255.0.0,permitted;IP:::ffff:0.0.0.0/ffff:ffff:ffff:ffff:ffff:ffff::",
                 ConstrainedHost::from("::ffff:10.1.2.3"), "do not permit ::ffff:10.1.2.3, the IPv4 address 10.1.2.3"},
        // Other addresses meet every iPAddress subtree: one of the other family never holds them.
        CertCase{"Ipv4OutsideIpv6PermittedOnly", "critical,permitted;IP:2001:db8::/ffff:ffff::",
                 ConstrainedHost::from("192.0.2.7"), "do not permit 192.0.2.7"},
        CertCase{"LongHostCutInMessage", "critical,excluded;DNS:bad.test",
                 ConstrainedHost::from(std::string(300, 'a') + ".bad.test"),
                 "exclude " + std::string(200, 'a') + "... (309 bytes) (excluded subtree bad.test)"}),
    [](const testing::TestParamInfo<CertCase>& info) { return info.param.name; });

// Constraints written as DER, for shapes the configuration syntax cannot say.
struct RawCase {
    const char* name;
    // The whole DER value, outer SEQUENCE included. It goes into the certificate as it stands.
    std::string constraints;  // the extension's value
    std::string host;
    std::string expected;  // fragment of the error; empty when admitted
};

// The same hook as for CertCase, needed again because GoogleTest picks the overload by parameter
// type.
void PrintTo(const RawCase& c, std::ostream* out) { *out << c.name; }

// Wraps one GeneralName, already tagged by the caller, in the SEQUENCE of a GeneralSubtree. The
// optional minimum and maximum are left out, which means their defaults.
std::string subtree(const std::string& base) { return factory::tlv(0x30, base); }

// Joins count copies without an outer tag, so the caller can add more subtrees before wrapping the
// list. For x.test a name takes 2 + 6 = 8 bytes and its subtree 10, so 200,000 copies make
// 2,000,000 bytes.
std::string repeatedSubtree(const std::string& base, int count) {
    std::string subtrees;
    for (int i = 0; i < count; ++i) subtrees += subtree(base);
    return subtrees;
}

class RawNameConstraintsTest : public testing::TestWithParam<RawCase> {};

TEST_P(RawNameConstraintsTest, JudgesTheHost) {
    crypto::X509Ptr ca = factory::CertBuilder("Constrained CA")
                             .key(factory::ecKey().get())
                             .asCA()
                             .rawExtension("2.5.29.30", GetParam().constraints, true)
                             .selfSigned();
    // The host is given as text here, so one field serves for names and for addresses such as
    // 192.0.2.7.
    Error error = checkNameConstraints(*factory::model(ca), ConstrainedHost::from(GetParam().host));
    if (GetParam().expected.empty()) {
        EXPECT_FALSE(error) << error.message();
    } else {
        EXPECT_NE(error.message().find(GetParam().expected), std::string::npos) << error.message();
    }
}

// GeneralName choices other than dNSName and iPAddress: 0x86 is a URI, 0xa4 a directoryName
// holding an empty Name, and 0x81 an e-mail address. As permitted subtrees they restrict only
// names of their own kind, so neither a DNS host nor an address is refused because of them.
const std::string kOtherChoices = subtree(factory::tlv(0x86, "example.test")) +
                                  subtree(factory::tlv(0xa4, factory::tlv(0x30, ""))) +
                                  subtree(factory::tlv(0x81, "example.test"));

// Within the outer SEQUENCE, 0xa0 tags the permitted list and 0xa1 the excluded one, and 0x82 is a
// dNSName. The first case puts the one matching subtree after 200,000 others, so it is found only
// if the list is read to its end. The second has no match at all, which for a permitted list is a
// refusal. An empty SEQUENCE constrains nothing.
INSTANTIATE_TEST_SUITE_P(
    Encodings, RawNameConstraintsTest,
    testing::Values(
        // Read in one pass, without an object per subtree.
        RawCase{"ManySubtrees",
                factory::tlv(0x30, factory::tlv(0xa1, repeatedSubtree(factory::tlv(0x82, "x.test"), 200'000) +
                                                          subtree(factory::tlv(0x82, "example.test")))),
                "www.example.test", "exclude www.example.test (excluded subtree example.test)"},
        RawCase{"ManySubtreesNoneHolds",
                factory::tlv(0x30, factory::tlv(0xa0, repeatedSubtree(factory::tlv(0x82, "x.test"), 200'000))),
                "www.example.test", "do not permit www.example.test"},
        RawCase{"OtherChoicesJudgeNoName", factory::tlv(0x30, factory::tlv(0xa0, kOtherChoices)), "www.other.test", ""},
        RawCase{"OtherChoicesJudgeNoAddress", factory::tlv(0x30, factory::tlv(0xa0, kOtherChoices)), "192.0.2.7", ""},
        RawCase{"EmptyConstraints", factory::tlv(0x30, ""), "www.example.test", ""}),
    [](const testing::TestParamInfo<RawCase>& info) { return info.param.name; });

// The whole tool: the host and the leaf as the issue shapes them, under a
// constrained root.
struct ToolCase {
    const char* name;
    std::string constraints;  // the root's nameConstraints configuration
    // The cases give the leaf the same name or address as the host, so that a plain mismatch
    // between the two does not hide what the constraints do.
    std::string san;          // the leaf's subjectAltName configuration
    std::string host;
    // 0 is success. In these cases 4 goes with a host that the leaf does not match and 6 with a
    // refusal by the name constraints.
    int exitStatus;
    // Some fragments run on into the next output line, such as 601 after exit status 6, and so pin
    // that number too.
    std::string message;  // fragment of the first line under -debug
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

class ConstrainedChainTest : public testing::TestWithParam<ToolCase> {};

// Runs the path that the direct calls above leave out: reading files, matching the host against
// the leaf, and then the constraints of the root.
TEST_P(ConstrainedChainTest, GivesTheOutcome) {
    crypto::KeyPtr rootKey = factory::rsaKey(0);
    crypto::KeyPtr leafKey = factory::rsaKey(2);
    crypto::X509Ptr root = factory::CertBuilder("Constrained Root")
                               .key(rootKey.get())
                               .asCA()
                               .extension("nameConstraints", GetParam().constraints)
                               .selfSigned();
    // Signed with the root's key, so the chain is sound and the outcome depends on the host and
    // the constraints.
    crypto::X509Ptr leaf = factory::CertBuilder("leaf")
                               .key(leafKey.get())
                               .extension("subjectAltName", GetParam().san)
                               .extension("extendedKeyUsage", "serverAuth")
                               .signedBy(root.get(), rootKey.get());
    // Declared before the run and alive until the end of the test, since the tool is given paths
    // inside it.
    factory::TempDir dir;
    const std::string ca = dir.write("ca.pem", factory::pem(root.get()));
    // The bundle holds the leaf alone. The root reaches the tool only through -ca.
    const std::string bundle = dir.write("bundle.pem", factory::pem(leaf.get()));
    ToolRun run = runBoth({"-ca", ca, "-cert", bundle, "-host", GetParam().host, "-debug"});
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << run.out;
    EXPECT_NE(run.out.find(GetParam().message), std::string::npos) << run.out;
}

// With two trailing dots, host and leaf carry the same text, yet the status is 4: a name with an
// empty label matches nothing, and that is reported rather than the excluded subtree. With one dot
// the leaf matches, so the constraints decide and the status is 6.
INSTANTIATE_TEST_SUITE_P(
    Tool, ConstrainedChainTest,
    testing::Values(
        ToolCase{"TwoTrailingDotsUnderExcludedSubtree", "critical,excluded;DNS:evil.test", "DNS:www.evil.test..",
                 "www.evil.test..", 4, "not www.evil.test.. (a host name with an empty label matches nothing)\n401\n"},
        ToolCase{"OneTrailingDotUnderExcludedSubtree", "critical,excluded;DNS:evil.test", "DNS:www.evil.test.",
                 "www.evil.test.", 6, "exclude www.evil.test. (excluded subtree evil.test)\n601\n"},
        ToolCase{"MappedAddressUnderExcludedIpv4", "critical,excluded;IP:10.0.0.0/255.0.0.0", "IP:::ffff:10.1.2.3",
                 "::ffff:10.1.2.3", 6, "exclude ::ffff:10.1.2.3, the IPv4 address 10.1.2.3"},
        ToolCase{"BracketedMappedAddressUnderExcludedIpv4", "critical,excluded;IP:10.0.0.0/255.0.0.0",
                 "IP:::ffff:10.1.2.3", "[::ffff:10.1.2.3]", 6, "the IPv4 address 10.1.2.3 (excluded subtree"},
        ToolCase{"MappedAddressInsidePermittedIpv4", "critical,permitted;IP:10.0.0.0/255.0.0.0", "IP:::ffff:10.1.2.3",
                 "::ffff:10.1.2.3", 0, "success\n0\n"}),
    [](const testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

}  // namespace
