/*
 * Checks the rules applied to a certificate that has already parsed: its validity period,
 * signature digest, critical extensions, fitness as an issuer and fitness for server
 * authentication. Each test mints a certificate with one property of interest, turns it into the
 * model and hands it to one rule. The rules answer with an error that tests false when the
 * certificate passes, and several tests pin the exact message.
 */
#include "certificate_rules.h"
#include "signature.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "cert_factory.h"

namespace {

using factory::CertBuilder;

// Midnight UTC of a calendar day. struct tm counts years from 1900 and months from 0, so
// 2030-01-01 becomes 130, 0, 1. timegm reads the fields as UTC, where mktime would shift them by
// the machine's time zone.
std::time_t utc(int year, int month, int day) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    return timegm(&parts);
}

TEST(CheckValidityTest, BothEndsAreInsideThePeriod) {
    crypto::X509Ptr cert = CertBuilder("Dated")
                               .key(factory::ecKey().get())
                               .validityText("20300101000000Z", "20310101000000Z")
                               .selfSigned();
    const std::time_t start = utc(2030, 1, 1);
    const std::time_t end = utc(2031, 1, 1);
    // The two boundary seconds pass; one second further out on either side fails with its own
    // message.
    EXPECT_FALSE(checkValidity(*factory::model(cert), start));
    EXPECT_FALSE(checkValidity(*factory::model(cert), end));
    EXPECT_EQ(checkValidity(*factory::model(cert), start - 1).message(), "CN=Dated is not valid before 2030-01-01T00:00:00Z");
    EXPECT_EQ(checkValidity(*factory::model(cert), end + 1).message(), "CN=Dated is not valid after 2031-01-01T00:00:00Z");
}

// Signs with RSA-PSS, whose digest sits in the algorithm's parameters.
crypto::X509Ptr pssSigned(const EVP_MD* md) {
    // The certificate is first signed the usual way, then signed again below, which replaces both
    // the algorithm and the signature.
    crypto::KeyPtr key = factory::rsaKey(0);
    crypto::X509Ptr cert = CertBuilder("PSS").key(key.get()).selfSigned();
    crypto::MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyCtx = nullptr;
    // The init call creates keyCtx, so the padding can be set just after it. ctx owns keyCtx,
    // which must not be freed here. X509_sign_ctx returns the signature's size, hence the test for
    // a positive result.
    if (EVP_DigestSignInit(ctx.get(), &keyCtx, md, nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PSS_PADDING) != 1 || X509_sign_ctx(cert.get(), ctx.get()) <= 0) {
        return nullptr;
    }
    return cert;
}

TEST(CheckSignatureDigestTest, RefusesForgeableDigestsWhateverTheKey) {
    crypto::KeyPtr ec = factory::ecKey();
    EXPECT_FALSE(checkSignatureDigest(*factory::model(CertBuilder("Modern").key(ec.get()).selfSigned())));
    EXPECT_FALSE(checkSignatureDigest(*factory::model(pssSigned(EVP_sha256()))));
    // Here a true result means refused: SHA-1 fails both with ECDSA, where the algorithm names it,
    // and with PSS, where the parameters do.
    EXPECT_TRUE(checkSignatureDigest(*factory::model(CertBuilder("Old").key(ec.get()).digest(EVP_sha1()).selfSigned())));
    EXPECT_TRUE(checkSignatureDigest(*factory::model(pssSigned(EVP_sha1()))));
    Error md5 = checkSignatureDigest(*factory::model(CertBuilder("Older").digest(EVP_md5()).selfSigned()));
    EXPECT_EQ(md5.message(), "CN=Older is signed with MD5, which is refused: such signatures can be forged");
}

struct ExtensionCase {
    const char* name;
    std::string oid;
    std::string der;
    bool passes;
};

class CriticalExtensionTest : public testing::TestWithParam<ExtensionCase> {};

// The extension is added as critical, and the model must parse first. That is why the bodies of
// handled extensions below are well formed.
TEST_P(CriticalExtensionTest, OnlyHandledOnesMayBeCritical) {
    crypto::X509Ptr cert = CertBuilder("Marked")
                               .key(factory::ecKey().get())
                               .rawExtension(GetParam().oid, GetParam().der, true)
                               .selfSigned();
    Error error = checkCriticalExtensions(*factory::model(cert));
    EXPECT_EQ(error.failed(), !GetParam().passes) << error.message();
}

// DER bodies: a null, an empty sequence, one DNS name, one URI access point.
const std::string kNull("\x05\x00", 2);
// The length is passed because the zero byte would otherwise end the string after one byte.
const std::string kEmpty("\x30\x00", 2);
// A SEQUENCE of 6 bytes holding choice 2, a DNS name, of 4 bytes: "a.bc".
const std::string kSan("\x30\x06\x82\x04\x61\x2e\x62\x63", 8);
// The inner SEQUENCE has 2 + 8 bytes of OID and 2 + 1 of URI, 13 or 0x0d; the outer adds 2 for
// 0x0f.
const std::string kAia("\x30\x0f\x30\x0d\x06\x08\x2b\x06\x01\x05\x05\x07\x30\x01\x86\x01\x78", 17);

INSTANTIATE_TEST_SUITE_P(Extensions, CriticalExtensionTest,
                         testing::Values(ExtensionCase{"SubjectAltName", "2.5.29.17", kSan, true},
                                         ExtensionCase{"AuthorityInfoAccess", "1.3.6.1.5.5.7.1.1", kAia, true},
                                         ExtensionCase{"CrlDistributionPoints", "2.5.29.31", kEmpty, true},
                                         ExtensionCase{"PolicyConstraints", "2.5.29.36", kEmpty, false},
                                         ExtensionCase{"InhibitAnyPolicy", "2.5.29.54", kNull, false},
                                         ExtensionCase{"PrivateOid", "1.3.6.1.4.1.55555.9", kNull, false}),
                         [](const testing::TestParamInfo<ExtensionCase>& info) { return info.param.name; });

TEST(ReadIssuerTraitsTest, PathLengthOnlyCountsOnACA) {
    crypto::KeyPtr key = factory::ecKey();
    // A limit of -1 means none was set. The last certificate states pathlen:0 but is no CA, so its
    // limit is ignored and reads as -1 as well.
    EXPECT_EQ(readIssuerTraits(*factory::model(CertBuilder("CA").key(key.get()).asCA(2).selfSigned())).maxPathLength, 2);
    EXPECT_EQ(readIssuerTraits(*factory::model(CertBuilder("CA").key(key.get()).asCA().selfSigned())).maxPathLength, -1);
    IssuerTraits notCA = readIssuerTraits(*factory::model(CertBuilder("EE").key(key.get()).extension("basicConstraints", "CA:FALSE,pathlen:0").selfSigned()));
    EXPECT_EQ(notCA.maxPathLength, -1);
    EXPECT_EQ(notCA.asIntermediate.message(), "CN=EE is not a CA");
}

// RFC 5280 sets no upper bound on pathLenConstraint: one larger than we
// count (here 2^64) allows any path.
TEST(ReadIssuerTraitsTest, HugePathLengthIsUnlimited) {
    // The content is 3 bytes of cA TRUE, 2 of INTEGER header and 9 of value, 14 or 0x0e. The value
    // is 01 followed by eight zero bytes.
    const std::string twoTo64 = std::string("\x30\x0e\x01\x01\xff\x02\x09\x01", 8) + std::string(8, '\0');
    IssuerTraits traits = readIssuerTraits(*factory::model(
        CertBuilder("Wide").key(factory::ecKey().get()).rawExtension("2.5.29.19", twoTo64, true).selfSigned()));
    EXPECT_FALSE(traits.asIntermediate) << traits.asIntermediate.message();
    EXPECT_EQ(traits.maxPathLength, -1);
}

// Whether an extension's value decodes is the parser's to judge: a malformed
// one never reaches these rules.
TEST(ReadIssuerTraitsTest, MalformedExtensionsDoNotParse) {
    // A NULL stands where a SEQUENCE is due, which gives the "wrong tag" below.
    crypto::X509Ptr broken = CertBuilder("Broken").key(factory::ecKey().get()).rawExtension("2.5.29.19", kNull, true).selfSigned();
    Result<CertificatePtr> parsed = Certificate::parse(factory::der(broken.get()));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), "the basicConstraints (2.5.29.19) extension does not decode: wrong tag");
}

TEST(CheckServerAuthenticationTest, NamesWhatTheUsagesAllow) {
    crypto::KeyPtr key = factory::ecKey();
    // Without an extendedKeyUsage extension nothing is restricted, whereas the empty list at the
    // end allows no usage and is refused. An OID without a known name is shown in dotted form.
    EXPECT_FALSE(checkServerAuthentication(*factory::model(CertBuilder("Any").key(key.get()).selfSigned())));
    EXPECT_FALSE(checkServerAuthentication(
        *factory::model(CertBuilder("S").key(key.get()).extension("extendedKeyUsage", "clientAuth,serverAuth").selfSigned())));
    EXPECT_EQ(checkServerAuthentication(*factory::model(
                  CertBuilder("C").key(key.get()).extension("extendedKeyUsage", "clientAuth,1.3.6.1.4.1.99999.7").selfSigned()))
                  .message(),
              "CN=C allows only TLS client authentication, 1.3.6.1.4.1.99999.7");
    EXPECT_EQ(checkServerAuthentication(
                  *factory::model(CertBuilder("E").key(key.get()).rawExtension("2.5.29.37", std::string("\x30\x00", 2), false).selfSigned()))
                  .message(),
              "CN=E allows no extended key usage");
}

}  // namespace
