#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "certificates.h"
#include "run_tool.h"

namespace {

constexpr std::time_t kNotAfter = 2208988800;  // 2040-01-01 00:00:00 UTC
constexpr std::time_t kMargin = Certificates::kExpiryMarginSeconds;
const std::string kNotAfterText = "20400101000000Z";

CertificatePtr expiringAt(const std::string& notAfter, const std::string& commonName = "www.example.test") {
    return factory::model(factory::CertBuilder(commonName).validityText("20200101000000Z", notAfter).selfSigned());
}

TEST(CheckExpiration, AppliesTheMarginToTheCaFirstThenTheServer) {
    struct Case {
        std::string name;
        std::string caNotAfter;  // empty: no CA, as in pair check
        std::string serverNotAfter;
        std::time_t now;
        std::string error;  // empty: passes
    };
    const std::string root = "Root certificate is expired or soon";
    const std::string server = "Server certificate is expired or soon";
    const std::string fine = "20500101000000Z";
    const std::vector<Case> cases = {
        {"server exactly at the margin", fine, kNotAfterText, kNotAfter - kMargin, ""},
        {"server a second inside the margin", fine, kNotAfterText, kNotAfter - kMargin + 1, server},
        {"server expired", fine, kNotAfterText, kNotAfter + 1, server},
        {"CA exactly at the margin", kNotAfterText, fine, kNotAfter - kMargin, ""},
        {"CA a second inside the margin", kNotAfterText, fine, kNotAfter - kMargin + 1, root},
        {"CA reported before the server", kNotAfterText, kNotAfterText, kNotAfter, root},
        {"no CA: server passes", "", kNotAfterText, kNotAfter - kMargin, ""},
        {"no CA: server inside the margin", "", kNotAfterText, kNotAfter - kMargin + 1, server},
        {"UTCTime notAfter, at the margin", fine, "400101000000Z", kNotAfter - kMargin, ""},
        {"UTCTime notAfter, inside", fine, "400101000000Z", kNotAfter - kMargin + 1, server},
        {"fractional seconds, at the margin", fine, "20400101000000.5Z", kNotAfter - kMargin, ""},
        {"fractional seconds, inside", fine, "20400101000000.5Z", kNotAfter - kMargin + 1, server},
        {"zone offset, at the margin", fine, "20400101010000+0100", kNotAfter - kMargin, ""},
        {"zone offset, inside", fine, "20400101010000+0100", kNotAfter - kMargin + 1, server},
        {"notAfter in 9999", "99991231235959Z", "99991231235959Z", kNotAfter, ""},
        {"server notAfter in 1700", fine, "17000101000000Z", kNotAfter, server},
        {"CA notAfter in 1700", "17000101000000Z", fine, kNotAfter, root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Certificates set;
        if (!c.caNotAfter.empty()) set.caCert = expiringAt(c.caNotAfter, "Test Root CA");
        set.serverCert = expiringAt(c.serverNotAfter);
        Error error = set.checkExpiration(c.now);
        EXPECT_EQ(error.failed(), !c.error.empty());
        EXPECT_EQ(error.message(), c.error);
    }
}

TEST(CheckExpiration, UnreadableNotAfterCountsAsExpiring) {
    crypto::X509Ptr cert = factory::CertBuilder("www.example.test").validityText("20200101000000Z", kNotAfterText).selfSigned();
    ASSERT_EQ(ASN1_STRING_set(X509_getm_notAfter(cert.get()), "20401301000000Z", -1), 1);
    ASSERT_GT(X509_sign(cert.get(), factory::rsaKey(0).get(), EVP_sha256()), 0);
    Certificates set;
    set.serverCert = factory::model(cert);
    EXPECT_EQ(set.checkExpiration(kNotAfter - 2 * kMargin).message(), "Server certificate is expired or soon");
}

struct EndToEndCase {
    std::string name;
    long caNotAfter, serverNotAfter;  // from now
    std::string out;
};

TEST(CheckExpiration, EndToEndFailureIsOutcome301) {
    const std::vector<EndToEndCase> cases = {
        {"expired CA", -factory::kDay, 365 * factory::kDay, "Root certificate is expired or soon\n301\n"},
        {"server 29 days from its end", 365 * factory::kDay, 29 * factory::kDay,
         "Server certificate is expired or soon\n301\n"},
        {"both expired", -factory::kDay, -factory::kDay, "Root certificate is expired or soon\n301\n"},
    };
    crypto::KeyPtr rootKey = factory::rsaKey(0);
    crypto::KeyPtr leafKey = factory::rsaKey(2);
    for (const EndToEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        crypto::X509Ptr root = factory::CertBuilder("Test Root CA")
                                   .key(rootKey.get())
                                   .asCA()
                                   .validity(-400 * factory::kDay, c.caNotAfter)
                                   .selfSigned();
        crypto::X509Ptr leaf = factory::CertBuilder("www.example.test")
                                   .key(leafKey.get())
                                   .dnsNames({"www.example.test"})
                                   .validity(-400 * factory::kDay, c.serverNotAfter)
                                   .signedBy(root.get(), rootKey.get());
        factory::TempDir dir;
        ToolRun run = runCertcheck({"-ca", dir.write("ca.pem", factory::pem(root.get())), "-cert",
                                    dir.write("cert.pem", factory::pem(leaf.get())), "-host", "www.example.test",
                                    "-debug"});
        EXPECT_EQ(run.exitStatus, 3);
        EXPECT_EQ(run.out, c.out);
    }
}

}  // namespace
