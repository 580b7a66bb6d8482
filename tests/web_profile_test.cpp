// The web profile's rules one certificate at a time, where the chain table
// cannot show them: the leaf's warnings, signature parameters, directory
// name constraints and the self-issued exemption, the comparison budget.

#include "web_profile.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "public_suffix_list.h"
#include "web_names.h"

namespace {

using factory::CertBuilder;
using factory::kDay;

// Most certificates here carry this host as common name and alternative name alike, so that the
// names agree and a test sees just the finding it provokes.
const std::string kHost = "www.example.com";

// Collects the ids in the order reported, duplicates included, so a comparison with an expected
// vector also fails on an extra warning. The severity check is not fatal: a wrong severity is
// recorded and the ids are still returned.
std::vector<std::string> warningIds(const Certificate& leaf) {
    std::vector<std::string> ids;
    for (const Finding& finding : webLeafWarnings(leaf)) {
        EXPECT_EQ(finding.severity, Severity::warning);
        ids.emplace_back(finding.id);
    }
    return ids;
}

struct WarningCase {
    const char* name;
    std::string commonName;
    // Written in OpenSSL's extension syntax, with a DNS: or IP: prefix on each entry, and handed
    // unchanged to the builder.
    std::string altNames;
    bool warned;
};

// A common name must be one of the alternative names exactly: as text for
// a DNS name, in canonical text for an address.
TEST(WebLeafWarnings, CommonNameAmongTheAlternativeNames) {
    // The U-label literal is split after \xbc because a hex escape takes in as many hex digits as
    // follow, and the c of "cher" is one. In the "IPv6 canonical" row it is the alternative name
    // that is written out in full: it is stored as 16 octets, so its spelling is lost and the
    // compressed common name still matches.
    const std::vector<WarningCase> cases = {
        {"equal", kHost, "DNS:" + kHost, false},
        {"other case", "WWW.example.com", "DNS:" + kHost, true},
        {"U-label against A-label", "b\xc3\xbc" "cher.example.com", "DNS:xn--bcher-kva.example.com", true},
        {"IPv4 canonical", "192.0.2.1", "IP:192.0.2.1", false},
        {"IPv4 with leading zeros", "192.000.002.001", "IP:192.0.2.1", true},
        {"IPv6 canonical", "2001:db8::1", "IP:2001:db8:0:0:0:0:0:1", false},
        {"IPv6 in upper case", "2001:DB8::1", "IP:2001:db8::1", true},
        {"IPv6 uncompressed", "2001:db8:0:0:0:0:0:1", "IP:2001:db8::1", true},
    };
    crypto::KeyPtr key = factory::rsaKey(2);
    for (const WarningCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A validity of about 41 days stays below 47, the shortest limit tested in this file, so
        // no validity warning joins the expected list whatever the date of the run.
        CertificatePtr leaf =
            factory::model(CertBuilder(test.commonName).key(key.get()).extension("subjectAltName", test.altNames).validity(-factory::kDay, 40 * factory::kDay).selfSigned());
        EXPECT_EQ(warningIds(*leaf), test.warned ? std::vector<std::string>{"web.cn-not-in-san"} : std::vector<std::string>{});
    }
}

// 398 days counted with both ends included; leaves issued before
// 2020-09-01 are not bound.
TEST(WebLeafWarnings, ValidityOfAtMost398Days) {
    struct Case {
        const char* notBefore;
        const char* notAfter;
        bool warned;
    };
    // From 2026-01-01, 365 days lead to 2027-01-01 and 33 more to 2027-02-03 00:00:00. The last
    // second of 398 days is therefore 2027-02-02 23:59:59, and one second later is too long. The
    // 2020 row spans 730 days, which passes because the limit follows the date of issue.
    const Case cases[] = {
        {"20260101000000Z", "20270202235959Z", false},
        {"20260101000000Z", "20270203000000Z", true},
        {"20200801000000Z", "20220801000000Z", false},
    };
    crypto::KeyPtr key = factory::rsaKey(2);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.notAfter);
        CertificatePtr leaf =
            factory::model(CertBuilder(kHost).key(key.get()).dnsNames({kHost}).validityText(test.notBefore, test.notAfter).selfSigned());
        EXPECT_EQ(warningIds(*leaf), test.warned ? std::vector<std::string>{"web.validity-too-long"} : std::vector<std::string>{});
    }
}

// The ids of the leaf's rules and its warnings, in one set.
std::set<std::string> leafFindingIds(const Certificate& leaf) {
    // As a set, an id reported by both functions counts once and the order of the reports does not
    // matter.
    std::set<std::string> ids;
    for (const Finding& finding : webCertificateFindings(leaf, WebRole::leaf)) ids.emplace(finding.id);
    for (const Finding& finding : webLeafWarnings(leaf)) ids.emplace(finding.id);
    return ids;
}

// "YYYYMMDDHHMMSSZ" for a date and time, and the notAfter of a validity of
// `days` from it, both seconds counted.
std::string timeText(std::time_t at) {
    std::tm parts{};
    // UTC, as the final Z in the text states; local time would move the dates that the rules are
    // tested against.
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
    return text;
}

// The inverse of timeText: timegm reads the fields as UTC, so the result does not depend on the
// machine's time zone. struct tm counts years from 1900 and months from 0, hence the two
// subtractions.
std::time_t atTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timegm(&parts);
}

// The leaf's rules that depend on when it was issued (its notBefore), on
// both sides of each date they take effect: at each limit, and one second
// past it.
TEST(WebLeafFindings, ByTheDateOfIssue) {
    struct Case {
        const char* name;
        std::time_t notBefore;
        long seconds;  // the validity, both ends counted
        bool withUsage;  // an extended key usage with serverAuth
        // The complete set expected from leafFindingIds; an id too many fails the case just as a
        // missing one does.
        std::set<std::string> ids;
    };
    constexpr long kSecond = 1;
    // 86,399 seconds: added to a day's midnight it gives 23:59:59, the last moment before the next
    // day's rule applies.
    const std::time_t lastSecond = 23 * 3600 + 59 * 60 + 59;
    // Rows come in pairs around each date: the same length that passes one second before it is too
    // long from the date on, since the limit is chosen by notBefore. From 2019-07-01, exceeding
    // 825 days yields web.validity-refused besides the warning, while 825 days exactly from
    // 2020-09-01 breaks just the newer, shorter limit. The rows without the usage last 366 days,
    // within the limit of their time, so the one id expected is about the usage.
    const std::vector<Case> cases = {
        {"no EKU, the second before Safari's rule", atTime(2019, 6, 30) + lastSecond, 366 * kDay, false, {"web.leaf-eku-missing"}},
        {"no EKU, from Safari's rule", atTime(2019, 7, 1), 366 * kDay, false, {"web.leaf-eku-absent"}},
        {"serverAuth, from Safari's rule", atTime(2019, 7, 1), 366 * kDay, true, {}},
        {"no limit before 2015-04-01", atTime(2015, 3, 31) + lastSecond, 1500 * kDay, true, {}},
        {"1,187 days from 2015-04-01", atTime(2015, 4, 1), 1187 * kDay, true, {}},
        {"1,187 days and a second", atTime(2015, 4, 1), 1187 * kDay + kSecond, true, {"web.validity-too-long"}},
        {"1,187 days the second before 2018-03-01", atTime(2018, 2, 28) + lastSecond, 1187 * kDay, true, {}},
        {"1,187 days from 2018-03-01", atTime(2018, 3, 1), 1187 * kDay, true, {"web.validity-too-long"}},
        {"825 days from 2018-03-01", atTime(2018, 3, 1), 825 * kDay, true, {}},
        {"825 days and a second", atTime(2018, 3, 1), 825 * kDay + kSecond, true, {"web.validity-too-long"}},
        {"826 days the second before Safari's rule", atTime(2019, 6, 30) + lastSecond, 826 * kDay, true, {"web.validity-too-long"}},
        {"825 days from Safari's rule", atTime(2019, 7, 1), 825 * kDay, true, {}},
        {"825 days and a second from Safari's rule", atTime(2019, 7, 1), 825 * kDay + kSecond, true,
         {"web.validity-too-long", "web.validity-refused"}},
        {"825 days the second before 2020-09-01", atTime(2020, 8, 31) + lastSecond, 825 * kDay, true, {}},
        {"825 days from 2020-09-01", atTime(2020, 9, 1), 825 * kDay, true, {"web.validity-too-long"}},
        {"398 days from 2020-09-01", atTime(2020, 9, 1), 398 * kDay, true, {}},
        {"398 days and a second", atTime(2020, 9, 1), 398 * kDay + kSecond, true, {"web.validity-too-long"}},
        {"398 days the second before 2026-03-15", atTime(2026, 3, 14) + lastSecond, 398 * kDay, true, {}},
        {"398 days from 2026-03-15", atTime(2026, 3, 15), 398 * kDay, true, {"web.validity-too-long"}},
        {"200 days from 2026-03-15", atTime(2026, 3, 15), 200 * kDay, true, {}},
        {"200 days and a second", atTime(2026, 3, 15), 200 * kDay + kSecond, true, {"web.validity-too-long"}},
        {"200 days the second before 2027-03-15", atTime(2027, 3, 14) + lastSecond, 200 * kDay, true, {}},
        {"200 days from 2027-03-15", atTime(2027, 3, 15), 200 * kDay, true, {"web.validity-too-long"}},
        {"100 days from 2027-03-15", atTime(2027, 3, 15), 100 * kDay, true, {}},
        {"100 days and a second", atTime(2027, 3, 15), 100 * kDay + kSecond, true, {"web.validity-too-long"}},
        {"100 days the second before 2029-03-15", atTime(2029, 3, 14) + lastSecond, 100 * kDay, true, {}},
        {"100 days from 2029-03-15", atTime(2029, 3, 15), 100 * kDay, true, {"web.validity-too-long"}},
        {"47 days from 2029-03-15", atTime(2029, 3, 15), 47 * kDay, true, {}},
        {"47 days and a second", atTime(2029, 3, 15), 47 * kDay + kSecond, true, {"web.validity-too-long"}},
    };
    crypto::KeyPtr key = factory::rsaKey(2);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CertBuilder builder(kHost);
        // Both end seconds belong to the validity, so notAfter lies one second short of the full
        // length. 47 days from 2029-03-15 00:00:00 end at 2029-04-30 23:59:59; without the
        // subtraction each row at its exact limit would be a second over it.
        builder.key(key.get()).dnsNames({kHost}).validityText(timeText(test.notBefore), timeText(test.notBefore + test.seconds - 1));
        if (test.withUsage) builder.extension("extendedKeyUsage", "serverAuth");
        CertificatePtr leaf = factory::model(builder.selfSigned());
        // Fatal, because the next line dereferences the pointer.
        ASSERT_TRUE(leaf);
        EXPECT_EQ(leafFindingIds(*leaf), test.ids);
    }
}

// Without the list, the names it judges are not judged and one warning
// says so; addresses and single labels need no list.
TEST(WebLeafNames, WithoutTheSuffixList) {
    // A path with no file behind it leaves the list unloaded, which is the state the rest of the
    // test depends on.
    const PublicSuffixList missing("/nonexistent/public_suffix_list.dafsa");
    ASSERT_FALSE(missing.loaded());
    const std::optional<Finding> notice = suffixListWarning(missing);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->id, "web.suffix-list-missing");
    EXPECT_EQ(notice->severity, Severity::warning);
    // The warning has to name the path that was tried, so that a user can tell which file to
    // install.
    EXPECT_NE(notice->text.find("/nonexistent/public_suffix_list.dafsa"), std::string::npos) << notice->text;
    crypto::KeyPtr key = factory::rsaKey(2);
    // Each call builds a new certificate whose pointer is a temporary: it lives until the
    // expression that checks it has been evaluated, so nothing may keep a reference to it.
    auto leafNaming = [&key](const std::string& altNames) {
        return factory::model(CertBuilder(kHost).key(key.get()).extension("subjectAltName", altNames).selfSigned());
    };
    // These three names need the list to be judged. Without it they pass in silence, and the
    // notice from suffixListWarning is what tells the user so.
    EXPECT_FALSE(checkWildcardSuffixes(*leafNaming("DNS:*.co.uk"), missing));
    EXPECT_FALSE(wildcardPrivateSuffixWarning(*leafNaming("DNS:*.github.io"), missing));
    EXPECT_FALSE(internalNameWarning(*leafNaming("DNS:host.local"), missing));
    // host.local is still not judged here; the private address beside it is enough for a warning.
    // The single label on the next line needs no list either.
    EXPECT_TRUE(internalNameWarning(*leafNaming("DNS:host.local,IP:10.0.0.1"), missing));
    EXPECT_TRUE(internalNameWarning(*leafNaming("DNS:intranet"), missing));
}

// The installed list is the one a warning names, with its date.
TEST(WebLeafNames, TheWarningNamesTheList) {
    const PublicSuffixList& installed = PublicSuffixList::installed();
    // Depends on the machine: the test stops here, showing the description, if no list is
    // installed.
    ASSERT_TRUE(installed.loaded()) << installed.description();
    EXPECT_FALSE(suffixListWarning(installed));
    crypto::KeyPtr key = factory::rsaKey(2);
    CertificatePtr leaf = factory::model(CertBuilder(kHost).key(key.get()).extension("subjectAltName", "DNS:host.local").selfSigned());
    const std::optional<Finding> warned = internalNameWarning(*leaf, installed);
    ASSERT_TRUE(warned);
    // The description has to appear whole in the warning, so a change to the wording of either one
    // must keep them together.
    EXPECT_NE(warned->text.find(installed.description()), std::string::npos) << warned->text;
    EXPECT_NE(installed.description().find("/usr/share/publicsuffix/"), std::string::npos);
}

// Re-signs the certificate with RSASSA-PSS of these parameters.
crypto::X509Ptr signedPss(crypto::X509Ptr cert, EVP_PKEY* key, const EVP_MD* digest, const EVP_MD* mask, int saltLength) {
    crypto::Owner<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    // Set by EVP_DigestSignInit and owned by the digest context, so it must not be freed
    // separately.
    EVP_PKEY_CTX* keyContext = nullptr;
    EXPECT_EQ(EVP_DigestSignInit(context.get(), &keyContext, digest, nullptr, key), 1);
    // The padding comes first, because OpenSSL accepts a PSS salt length only once PSS padding is
    // set. All parameters must be in place before X509_sign_ctx, which writes them into the
    // certificate's algorithm identifiers as it signs.
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, mask), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, saltLength), 1);
    // X509_sign_ctx returns the length of the signature, not 1, and 0 on failure.
    EXPECT_GT(X509_sign_ctx(cert.get(), context.get()), 0);
    return cert;
}

TEST(WebCertificateRules, PssWithTheDigestsMaskAndSaltLengthOnly) {
    struct Case {
        const char* name;
        const EVP_MD* digest;
        const EVP_MD* mask;
        int salt;
        bool accepted;
    };
    // The accepted salts are as long as the digest: 32 octets for SHA-256 and 64 for SHA-512. The
    // SHA-224 row has its own mask and a matching salt of 28 octets, so its refusal is due to the
    // digest itself.
    const Case cases[] = {
        {"SHA-256, its mask and salt", EVP_sha256(), EVP_sha256(), 32, true},
        {"SHA-512, its mask and salt", EVP_sha512(), EVP_sha512(), 64, true},
        {"a salt of 20", EVP_sha256(), EVP_sha256(), 20, false},
        {"a SHA-1 mask", EVP_sha256(), EVP_sha1(), 32, false},
        {"SHA-224", EVP_sha224(), EVP_sha224(), 28, false},
    };
    crypto::KeyPtr issuerKey = factory::rsaKey(1);
    crypto::KeyPtr key = factory::rsaKey(2);
    crypto::X509Ptr issuer = CertBuilder("Example Intermediate").key(issuerKey.get()).asCA().selfSigned();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        crypto::X509Ptr leaf = CertBuilder(kHost).key(key.get()).dnsNames({kHost}).extension("extendedKeyUsage", "serverAuth").signedBy(issuer.get(), issuerKey.get());
        // signedBy has already signed the leaf; signedPss replaces that signature with the same
        // issuer key. The leaf otherwise meets the rules for its place, so the parameters alone
        // decide the result.
        CertificatePtr model = factory::model(signedPss(std::move(leaf), issuerKey.get(), test.digest, test.mask, test.salt));
        ASSERT_TRUE(model);
        // An Error without a failure has an empty id, so "" stands for accepted here and in the
        // tests below.
        EXPECT_EQ(checkWebCertificate(*model, WebRole::leaf).id(), test.accepted ? "" : "web.signature-algorithm");
    }
}

TEST(WebCertificateRules, EcdsaAlgorithmsWithoutParametersOnly) {
    struct Case {
        const char* name;
        int nid;
        const EVP_MD* digest;
        // The DER that follows the algorithm's object identifier; empty means that the field is
        // absent, which is different from an encoded NULL.
        std::string parameters;
        bool accepted;
    };
    // 05 00 is the DER encoding of NULL. Its length is passed explicitly, since a string made from
    // the bare literal would end before the zero octet. Each digest matches its nid, which leaves
    // the parameters as the one difference that counts.
    const Case cases[] = {
        {"SHA-256, absent", NID_ecdsa_with_SHA256, EVP_sha256(), "", true},
        {"SHA-384, absent", NID_ecdsa_with_SHA384, EVP_sha384(), "", true},
        {"SHA-256, NULL", NID_ecdsa_with_SHA256, EVP_sha256(), std::string("\x05\x00", 2), false},
        {"SHA-512, NULL", NID_ecdsa_with_SHA512, EVP_sha512(), std::string("\x05\x00", 2), false},
    };
    crypto::KeyPtr issuerKey = factory::ecKey();
    crypto::KeyPtr key = factory::ecKey();
    crypto::X509Ptr issuer = CertBuilder("Example Intermediate").key(issuerKey.get()).asCA().selfSigned();
    // Built and encoded once; each case then exchanges the algorithm identifier and signs again,
    // working on the bytes because the builder's normal signing would choose the parameters
    // itself.
    const std::string leaf =
        factory::der(CertBuilder(kHost).key(key.get()).dnsNames({kHost}).extension("extendedKeyUsage", "serverAuth").signedBy(issuer.get(), issuerKey.get()).get());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string algorithm = factory::algorithmIdentifier(test.nid, test.parameters);
        Result<CertificatePtr> model = Certificate::parse(factory::resigned(leaf, algorithm, issuerKey.get(), test.digest));
        ASSERT_TRUE(model.ok()) << model.error().message();
        EXPECT_EQ(checkWebCertificate(*model.value(), WebRole::leaf).id(), test.accepted ? "" : "web.signature-algorithm");
    }
}

// Makes a public key from a random odd number with its top bit set, so the length is exactly
// `bits`. Its factors are not known and there is no private key: a certificate for it has to be
// signed by another key.
crypto::KeyPtr rsaModulusOf(int bits) {
    crypto::BignumPtr n(BN_new());
    crypto::BignumPtr e(BN_new());
    BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    BN_set_word(e.get(), 65537);
    return factory::rsaPublicKey(n.get(), e.get());
}

// The rules of one certificate for its place on the path.
TEST(WebCertificateRules, EachPlaceItsOwnRules) {
    crypto::KeyPtr issuerKey = factory::rsaKey(1);
    crypto::X509Ptr issuer = CertBuilder("Example Intermediate").key(issuerKey.get()).asCA().selfSigned();
    // Signs whatever the builder holds, CA certificates included, with the one issuer.
    auto leaf = [&](CertBuilder& builder) { return factory::model(builder.signedBy(issuer.get(), issuerKey.get())); };
    // Both moduli exceed 2048 bits. 2049 is refused because it is not a multiple of 8, while 2056
    // is 257 * 8 and passes.
    crypto::KeyPtr odd = rsaModulusOf(2049);
    crypto::KeyPtr even = rsaModulusOf(2056);
    CertBuilder oddModulus(kHost);
    oddModulus.extension("extendedKeyUsage", "serverAuth").key(odd.get()).dnsNames({kHost});
    CertBuilder evenModulus(kHost);
    evenModulus.extension("extendedKeyUsage", "serverAuth").key(even.get()).dnsNames({kHost});
    CertBuilder emptyAccess(kHost);
    // An authority information access extension that is an empty SEQUENCE, so it is present but
    // lists nothing. The explicit length keeps the zero octet.
    emptyAccess.extension("extendedKeyUsage", "serverAuth").dnsNames({kHost}).rawExtension("1.3.6.1.5.5.7.1.1", std::string("\x30\x00", 2), false);
    CertBuilder criticalAuthorityId(kHost);
    // The identifier is there but marked critical, which RFC 5280 does not allow; the leaf's rules
    // then treat it as the required one missing.
    criticalAuthorityId.extension("extendedKeyUsage", "serverAuth").dnsNames({kHost}).noKeyIdentifiers().extension("authorityKeyIdentifier", "critical,keyid:always");
    CertBuilder noSubjectId("Example Sub CA");
    // Just the authority's identifier is added back, which leaves the CA without a subject key
    // identifier.
    noSubjectId.asCA().noKeyIdentifiers().extension("authorityKeyIdentifier", "keyid:always");
    CertBuilder emptySubject("unused");
    // Drops the common name given to the constructor and adds no other entry, so the subject is
    // empty.
    emptySubject.noCommonName().asCA();

    EXPECT_EQ(checkWebCertificate(*leaf(oddModulus), WebRole::leaf).id(), "web.key-strength");
    EXPECT_EQ(checkWebCertificate(*leaf(evenModulus), WebRole::leaf).id(), "");
    EXPECT_EQ(checkWebCertificate(*leaf(emptyAccess), WebRole::leaf).id(), "web.aia-malformed");
    EXPECT_EQ(checkWebCertificate(*leaf(criticalAuthorityId), WebRole::leaf).id(), "web.aki-required");
    EXPECT_EQ(checkWebCertificate(*leaf(noSubjectId), WebRole::intermediate).id(), "web.ca-profile");
    EXPECT_EQ(checkWebCertificate(*leaf(emptySubject), WebRole::intermediate).id(), "web.ca-profile");
    // The anchor and a chain of one are not asked for what these lack.
    EXPECT_EQ(checkWebCertificate(*leaf(noSubjectId), WebRole::anchor).id(), "");
    EXPECT_EQ(checkWebCertificate(*leaf(criticalAuthorityId), WebRole::leafAlone).id(), "");
}

// The anchor's key is judged too, though its own signature is not: an
// even exponent, which no RSA key has, fails wherever it stands.
TEST(WebCertificateRules, RsaNumbersOfEveryPlace) {
    crypto::BignumPtr n(BN_new());
    crypto::BignumPtr e(BN_new());
    BN_rand(n.get(), 2048, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    // 65536 instead of the usual 65537. An RSA exponent must share no factor with (p-1)(q-1),
    // which is even, so an even exponent cannot work.
    BN_set_word(e.get(), 65536);
    crypto::KeyPtr evenExponent = factory::rsaPublicKey(n.get(), e.get());
    crypto::KeyPtr signer = factory::rsaKey(1);
    // The key under test has no private half, so another certificate with the same name signs for
    // it. Subject and issuer are then equal, as they are in a root.
    crypto::X509Ptr issuer = CertBuilder("Example Root").key(signer.get()).asCA().selfSigned();
    CertificatePtr anchor =
        factory::model(CertBuilder("Example Root").key(evenExponent.get()).asCA().signedBy(issuer.get(), signer.get()));
    ASSERT_TRUE(anchor);
    EXPECT_EQ(checkWebCertificate(*anchor, WebRole::anchor).id(), "web.key-strength");
    // The same certificate as an intermediate gives the same id: the place on the path does not
    // soften the rule about the key.
    EXPECT_EQ(checkWebCertificate(*anchor, WebRole::intermediate).id(), "web.key-strength");
}

// A P-256 key written with its curve's parameters in place of its name:
// browsers take named curves only.
TEST(WebCertificateRules, ExplicitCurveParametersRefused) {
    crypto::KeyPtr issuerKey = factory::rsaKey(1);
    crypto::X509Ptr issuer = CertBuilder("Example Intermediate").key(issuerKey.get()).asCA().selfSigned();
    crypto::KeyPtr named = factory::ecKey();
    crypto::KeyPtr explicitKey = factory::ecKey();
    // Changes how the key is written, not the key itself, and so must happen before the builder
    // encodes it into the certificate.
    ASSERT_EQ(EVP_PKEY_set_utf8_string_param(explicitKey.get(), OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_EXPLICIT), 1);
    CertificatePtr namedLeaf =
        factory::model(CertBuilder(kHost).key(named.get()).dnsNames({kHost}).signedBy(issuer.get(), issuerKey.get()));
    CertificatePtr explicitLeaf =
        factory::model(CertBuilder(kHost).key(explicitKey.get()).dnsNames({kHost}).signedBy(issuer.get(), issuerKey.get()));
    ASSERT_TRUE(namedLeaf && explicitLeaf);
    // Asks about the key alone: these leaves have no extended key usage, which checkWebCertificate
    // would also look at. The named curve is the control that shows the encoding makes the
    // difference.
    EXPECT_EQ(checkWebKey(*namedLeaf).id(), "");
    EXPECT_EQ(checkWebKey(*explicitLeaf).id(), "web.key-strength");
}

// NameConstraints with one permitted directoryName subtree.
std::string permittedDirectory(const X509_NAME* name) {
    using factory::tlv;
    // From the outside in: the NameConstraints SEQUENCE, permittedSubtrees as [0], one
    // GeneralSubtree, and directoryName as [4]. The last tag wraps the name's own SEQUENCE rather
    // than replacing it, because Name is a CHOICE and such a tag is explicit.
    return tlv(0x30, tlv(0xa0, tlv(0x30, tlv(0xa4, factory::nameDer(name)))));
}

TEST(WebNameConstraints, DirectorySubtreesAsPrefixSelfIssuedExempt) {
    crypto::KeyPtr caKey = factory::rsaKey(1);
    // Serves for its subject, O=Example: the CA's permitted subtree is made from it, and certNamed
    // uses it as the issuer of the certificates that are not self-issued.
    crypto::X509Ptr example = CertBuilder("unused").noCommonName().subjectEntry("O", "Example").selfSigned();
    CertificatePtr ca = factory::model(CertBuilder("Example CA")
                                           .key(caKey.get())
                                           .asCA()
                                           .rawExtension("2.5.29.30", permittedDirectory(X509_get_subject_name(example.get())), true)
                                           .selfSigned());
    auto certNamed = [&](const std::string& organisation, bool selfIssued) {
        // Each subject has a common name besides its organisation, so one inside the subtree
        // cannot simply equal O=Example; it has to match as a longer name.
        CertBuilder builder(kHost);
        builder.subjectEntry("O", organisation).dnsNames({kHost});
        // Signing itself makes issuer and subject the same name, which is what self-issued means.
        // Being a CA, it stands for an intermediate above the leaf.
        if (selfIssued) return factory::model(builder.asCA().selfSigned());
        return factory::model(builder.signedBy(example.get(), caKey.get()));
    };
    CertificatePtr inside = certNamed("Example", false);
    CertificatePtr outside = certNamed("Other", false);
    CertificatePtr selfIssuedOutside = certNamed("Other", true);
    // One budget serves the four calls below and is used up as they compare, so it must cover
    // their sum.
    ComparisonBudget budget{1000, 1000};
    EXPECT_FALSE(checkWebNameConstraints(*ca, {inside.get()}, budget));
    EXPECT_EQ(checkWebNameConstraints(*ca, {outside.get()}, budget).id(), "web.nc-all-names");
    // The certificate inside comes first in both two-element lists. The last check therefore shows
    // that later certificates are judged too, and this one that the self-issued CA is passed over.
    EXPECT_FALSE(checkWebNameConstraints(*ca, {inside.get(), selfIssuedOutside.get()}, budget));
    EXPECT_EQ(checkWebNameConstraints(*ca, {inside.get(), outside.get()}, budget).id(), "web.nc-all-names");
}

// The alternative names' entries by their encodings: an address of 4 or 16
// octets; a name of at most 253 octets.
TEST(WebLeafNames, EntriesWellFormed) {
    using factory::tlv;
    const std::string label(61, 'a');
    // The string has 4 * 61 + 3 + 8 = 255 octets, and the cases cut it to 253, ending in ".abcde".
    // Adding an x makes 254 while each label stays under the limit of 63, so it is the total
    // length that is refused.
    const std::string name253 = label + "." + label + "." + label + "." + label + ".abcdefg";  // 4 * 62 + 7 - 2
    struct Case {
        const char* name;
        std::string entries;
        std::string id;
    };
    // Tag 0x87 is an iPAddress and 0x82 a dNSName. The IPv4 row gives its length because the
    // address contains a zero octet, and the empty row leaves a SEQUENCE with nothing in it.
    const std::vector<Case> cases = {
        {"an IPv4 address", tlv(0x87, std::string("\xc0\x00\x02\x01", 4)), ""},
        {"an IPv6 address", tlv(0x87, std::string(16, '\x01')), ""},
        {"five octets", tlv(0x87, std::string(5, '\x01')), "web.san-malformed"},
        {"253 octets", tlv(0x82, name253.substr(0, 253)), ""},
        {"254 octets", tlv(0x82, name253.substr(0, 253) + "x"), "web.san-malformed"},
        {"a leading dot", tlv(0x82, ".example.com"), "web.san-malformed"},
        {"no entries", "", "web.san-malformed"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Written as raw DER, since OpenSSL's text form cannot express entries such as an address
        // of five octets.
        CertificatePtr leaf = factory::model(CertBuilder(kHost).rawExtension("2.5.29.17", tlv(0x30, test.entries), false).selfSigned());
        ASSERT_TRUE(leaf);
        EXPECT_EQ(checkWebLeafNames(*leaf).id(), test.id) << checkWebLeafNames(*leaf).message();
    }
}

// An extension without subtrees, or with an empty list, constrains nothing
// a CA could mean.
TEST(WebCertificateRules, ConstraintsWithoutSubtrees) {
    using factory::tlv;
    // The two values are 30 00, with neither kind of subtree, and 30 02 a0 00, with a permitted
    // list that is empty.
    for (const std::string& value : {tlv(0x30, ""), tlv(0x30, tlv(0xa0, ""))}) {
        CertificatePtr ca = factory::model(CertBuilder("Example CA").asCA().rawExtension("2.5.29.30", value, true).selfSigned());
        ASSERT_TRUE(ca);
        // Judged as an anchor, the place that is asked for less elsewhere in these tests, and
        // refused even there.
        EXPECT_EQ(checkWebCertificate(*ca, WebRole::anchor).id(), "web.nc-malformed");
    }
}

// Without alternative names, the leaf's common name stands for them.
TEST(WebNameConstraints, CommonNameOfALeafWithoutAlternativeNames) {
    crypto::KeyPtr key = factory::rsaKey(1);
    CertificatePtr ca = factory::model(
        CertBuilder("Example CA").key(key.get()).asCA().extension("nameConstraints", "critical,permitted;DNS:example.com").selfSigned());
    CertificatePtr inside = factory::model(CertBuilder(kHost).selfSigned());
    // This leaf is self-signed and so self-issued, yet it is expected to fail: the exemption given
    // to the self-issued CA in the directory test does not reach the leaf.
    CertificatePtr outside = factory::model(CertBuilder("www.other.test").selfSigned());
    CertificatePtr notAName = factory::model(CertBuilder("Example Server").selfSigned());
    ComparisonBudget budget{1000, 1000};
    EXPECT_FALSE(checkWebNameConstraints(*ca, {inside.get()}, budget));
    EXPECT_EQ(checkWebNameConstraints(*ca, {outside.get()}, budget).id(), "web.nc-all-names");
    // "Example Server" contains a space and cannot be a DNS name, so there is no host to hold
    // against the DNS subtree.
    EXPECT_FALSE(checkWebNameConstraints(*ca, {notAName.get()}, budget));
}

// Thousands of names against thousands of subtrees end at the budget.
TEST(WebNameConstraints, HostileSizesEndAtTheBudget) {
    std::string subtrees = "critical";
    std::string names = "DNS:" + kHost;
    // With the entries outside the loop this makes 3,001 subtrees and 3,001 names, about nine
    // million pairs if nothing stops the comparison.
    for (int i = 0; i < 3000; ++i) {
        subtrees += ",permitted;DNS:s" + std::to_string(i) + ".test";
        names += ",DNS:n" + std::to_string(i) + ".example.com";
    }
    subtrees += ",permitted;DNS:example.com";  // holds every name, after all the others
    crypto::KeyPtr key = factory::rsaKey(1);
    CertificatePtr ca = factory::model(CertBuilder("Example CA").key(key.get()).asCA().extension("nameConstraints", subtrees).selfSigned());
    CertificatePtr leaf = factory::model(CertBuilder(kHost).extension("subjectAltName", names).selfSigned());
    // Taken in order, each name meets 3,000 subtrees that do not hold it before the one that does.
    // At 3,001 comparisons a name, 250,000 last for about 83 names.
    ComparisonBudget budget{250000, 250000};
    Error spent = checkWebNameConstraints(*ca, {leaf.get()}, budget);
    // Running out is an error and not a pass, although each name here would be permitted in the
    // end.
    EXPECT_EQ(spent.id(), "web.nc-budget");
    EXPECT_NE(spent.message().find("250,000 comparisons"), std::string::npos) << spent.message();
    // Spent to exactly zero. The counter is compared as unsigned, so one decrement too many would
    // show as a huge number.
    EXPECT_EQ(budget.left, 0u);
}

}  // namespace
