#include "name_constraints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert_factory.h"

namespace {

struct SubtreeCase {
    std::string subtree;
    std::string host;
    bool admits;
};

class DnsSubtreeTest : public testing::TestWithParam<SubtreeCase> {};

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
    IpAddress v6(16, 0);
    v6[0] = 0xc0;
    EXPECT_FALSE(ipSubtreeAdmits(net24, v6));
    EXPECT_FALSE(ipSubtreeAdmits(std::string(5, '\0'), IpAddress{0, 0, 0, 0}));  // malformed subtree
}

ConstrainedHost ipHost(IpAddress address, std::string text) {
    ConstrainedHost host;
    host.text = std::move(text);
    host.ip = std::move(address);
    return host;
}

struct CertCase {
    const char* name;
    std::string constraints;  // nameConstraints configuration
    ConstrainedHost host;
    std::string expected;  // fragment of the error; empty when admitted
};

void PrintTo(const CertCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckNameConstraintsTest : public testing::TestWithParam<CertCase> {};

TEST_P(CheckNameConstraintsTest, JudgesTheHostOnly) {
    crypto::X509Ptr ca = factory::CertBuilder("Constrained CA")
                             .key(factory::ecKey().get())
                             .asCA()
                             .extension("nameConstraints", GetParam().constraints)
                             .selfSigned();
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
                 ipHost(kOutside, "198.51.100.7"), ""}),
    [](const testing::TestParamInfo<CertCase>& info) { return info.param.name; });

}  // namespace
