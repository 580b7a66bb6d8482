/*
 * Exercises the expiry check at three depths: directly on certificate sets held in memory with a
 * chosen clock value, through the command-line tool on files whose notAfter text is not an
 * accepted form, and through the tool on chains dated relative to the present. The direct cases
 * fix both the end date and the current time, so their verdict does not depend on the day they
 * run. The tool cases write PEM files into a temporary directory, run with `-debug`, and look at
 * the exit status and at the output, whose last line is the outcome code.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "certificates.h"
#include "run_tool.h"

namespace {

// The same instant as kNotAfterText below. The two must change together, since the cases build
// certificates from the text and compute `now` from the number.
constexpr std::time_t kNotAfter = 2208988800;  // 2040-01-01 00:00:00 UTC
// Read from the class, so the boundary cases move along if the margin changes.
constexpr std::time_t kMargin = Certificates::kExpiryMarginSeconds;
const std::string kNotAfterText = "20400101000000Z";

// The end is given as text so that a case can pick the form: 13 characters for UTCTime, 15 for
// GeneralizedTime. Self-signing is enough here, because checkExpiration is called directly and no
// chain is built.
CertificatePtr expiringAt(const std::string& notAfter, const std::string& commonName = "www.example.test") {
    return factory::model(factory::CertBuilder(commonName).validityText("20200101000000Z", notAfter).selfSigned());
}

// The last passing moment is exactly notAfter minus the margin. One second later the certificate
// counts as "soon", and after notAfter itself as "expired".
TEST(CheckExpiration, AppliesTheMarginToTheCaFirstThenTheServer) {
    struct Case {
        std::string name;
        std::string caNotAfter;  // empty: no CA, as in pair check
        std::string serverNotAfter;
        std::time_t now;
        std::string error;         // empty: passes
        // The default is also what a passing case expects, as the id of an empty error is empty.
        std::string_view id = {};  // "expiry.soon" with time left, else "expiry.expired"
    };
    const std::string root = "Root certificate is expired or soon";
    const std::string server = "Server certificate is expired or soon";
    // Ten years past kNotAfter, which keeps the other certificate of the pair out of the verdict.
    const std::string fine = "20500101000000Z";
    // At `now` equal to notAfter the id is still "expiry.soon", so a certificate is good through
    // its last second. The UTCTime year 40 means 2040, the same instant as the long form. The
    // years 1700 and 9999 do not fit a signed 32-bit count of seconds, so a narrowed conversion
    // would show up here.
    const std::vector<Case> cases = {
        {"server exactly at the margin", fine, kNotAfterText, kNotAfter - kMargin, ""},
        {"server a second inside the margin", fine, kNotAfterText, kNotAfter - kMargin + 1, server, "expiry.soon"},
        {"server expired", fine, kNotAfterText, kNotAfter + 1, server, "expiry.expired"},
        {"CA exactly at the margin", kNotAfterText, fine, kNotAfter - kMargin, ""},
        {"CA a second inside the margin", kNotAfterText, fine, kNotAfter - kMargin + 1, root, "expiry.soon"},
        {"CA reported before the server", kNotAfterText, kNotAfterText, kNotAfter, root, "expiry.soon"},
        {"no CA: server passes", "", kNotAfterText, kNotAfter - kMargin, ""},
        {"no CA: server inside the margin", "", kNotAfterText, kNotAfter - kMargin + 1, server, "expiry.soon"},
        {"UTCTime notAfter, at the margin", fine, "400101000000Z", kNotAfter - kMargin, ""},
        {"UTCTime notAfter, inside", fine, "400101000000Z", kNotAfter - kMargin + 1, server, "expiry.soon"},
        {"notAfter in 9999", "99991231235959Z", "99991231235959Z", kNotAfter, ""},
        {"server notAfter in 1700", fine, "17000101000000Z", kNotAfter, server, "expiry.expired"},
        {"CA notAfter in 1700", "17000101000000Z", fine, kNotAfter, root, "expiry.expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Certificates set;
        // With an empty text caCert stays unset, and the server certificate alone decides.
        if (!c.caNotAfter.empty()) set.caCert = expiringAt(c.caNotAfter, "Test Root CA");
        set.serverCert = expiringAt(c.serverNotAfter);
        Error error = set.checkExpiration(c.now);
        EXPECT_EQ(error.failed(), !c.error.empty());
        EXPECT_EQ(error.message(), c.error);
        EXPECT_EQ(error.id(), c.id);
    }
}

// A time outside RFC 5280's two fixed forms, or of a day that does not
// exist, makes the certificate malformed: it does not load, so it never
// reaches the expiry check.
TEST(CheckExpiration, TimesOutsideTheFixedFormsDoNotLoad) {
    // `code` is 201 when the CA file is refused and 202 when the server file is.
    struct Case {
        std::string name;
        std::string caNotAfter, serverNotAfter;
        std::string code;
        std::string field;
    };
    // Goes into the file that is not under test. The CA is loaded first, so a server case needs a
    // CA that loads in order to reach 202.
    const std::string fine = "20500101000000Z";
    const std::vector<Case> cases = {
        {"server fractional seconds", fine, "20400101000000.5Z", "202", "notAfter"},
        {"server zone offset", fine, "20400101010000+0100", "202", "notAfter"},
        {"server GeneralizedTime without Z", fine, "20400101000000", "202", "notAfter"},
        {"server month 13", fine, "20401301000000Z", "202", "notAfter"},
        {"CA UTCTime without seconds", "4001010000Z", fine, "201", "notAfter"},
        {"CA zone offset", "400101000000-0800", fine, "201", "notAfter"},
    };
    crypto::KeyPtr key = factory::rsaKey(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The certificate is first built with an acceptable end, then patched and signed again.
        // The tag is chosen by the first two characters: "20400101000000" becomes GeneralizedTime
        // and "4001010000Z" UTCTime, so a UTCTime case must not begin with 20.
        auto minted = [&](const std::string& name, const std::string& notAfter) {
            crypto::X509Ptr cert = factory::CertBuilder(name).key(key.get()).asCA().validityText("20200101000000Z", fine).selfSigned();
            // Written as given: libcrypto's setters refuse some of these forms.
            const int type = notAfter.rfind("20", 0) == 0 ? V_ASN1_GENERALIZEDTIME : V_ASN1_UTCTIME;
            // Points into the certificate, which keeps ownership, so it is changed in place and
            // not freed.
            ASN1_STRING* time = X509_getm_notAfter(cert.get());
            EXPECT_EQ(ASN1_STRING_set(time, notAfter.data(), static_cast<int>(notAfter.size())), 1);
            // Setting the bytes leaves the tag alone, so it has to be set separately.
            time->type = type;
            // Signing again encodes the changed body anew; without it the patched time would not
            // match the signature.
            EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
            return factory::pem(cert.get());
        };
        factory::TempDir dir;
        ToolRun run = runBoth({"-ca", dir.write("ca.pem", minted("www.example.test", c.caNotAfter)), "-cert",
                                    dir.write("cert.pem", minted("www.example.test", c.serverNotAfter)), "-host",
                                    "www.example.test", "-debug"});
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.out.find("is not a valid X.509 certificate: the " + c.field + " time is neither"), std::string::npos)
            << run.out;
        // The newline before the code demands a message line ahead of it.
        EXPECT_TRUE(run.out.ends_with("\n" + c.code + "\n")) << run.out;
    }
}

// Both ends are offsets in seconds, and `out` is the complete expected output.
struct EndToEndCase {
    std::string name;
    long caNotAfter, serverNotAfter;  // from now
    std::string out;
};

// The tool uses its own clock here, so the offsets are whole days and the time a run takes cannot
// tip a verdict. The 29-day case needs a margin longer than 29 days.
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
        // Starting 400 days back keeps the period well-formed even when it ended yesterday: it
        // then spans 399 days.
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
        ToolRun run = runBoth({"-ca", dir.write("ca.pem", factory::pem(root.get())), "-cert",
                                    dir.write("cert.pem", factory::pem(leaf.get())), "-host", "www.example.test",
                                    "-debug"});
        // Exit status 3 goes with code 301, whichever certificate caused it; only the message
        // tells them apart.
        EXPECT_EQ(run.exitStatus, 3);
        EXPECT_EQ(run.out, c.out);
    }
}

}  // namespace
