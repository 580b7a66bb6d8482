#include "signature.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cert_factory.h"

namespace {

struct SignatureCase {
    const char* name;
    crypto::KeyPtr (*issuerKey)();
    crypto::KeyPtr (*otherKey)();
    const EVP_MD* (*digest)();
    bool valid;
};

crypto::KeyPtr rsa() { return factory::rsaKey(3); }
crypto::KeyPtr otherRsa() { return factory::rsaKey(5); }
crypto::KeyPtr ec() { return factory::ecKey(); }
crypto::KeyPtr ed25519() { return factory::ed25519Key(); }

void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

class SignatureTest : public testing::TestWithParam<SignatureCase> {};

// The verdict for a genuine signature, and for the same certificate with one
// bit of its signature flipped, or checked against another key.
TEST_P(SignatureTest, AgreesWithTheSigner) {
    const SignatureCase& c = GetParam();
    crypto::KeyPtr issuerKey = c.issuerKey();
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(issuerKey.get()).asCA().selfSigned();
    crypto::X509Ptr child = factory::CertBuilder("child").key(factory::rsaKey(4).get()).digest(c.digest()).signedBy(
        issuer.get(), issuerKey.get());
    Error verdict = verifySignature(*factory::model(child), *factory::model(issuer));
    EXPECT_EQ(verdict.failed(), !c.valid) << verdict.message();
    if (!c.valid) return;

    crypto::KeyPtr otherKey = c.otherKey();
    crypto::X509Ptr impostor = factory::CertBuilder("Issuer").key(otherKey.get()).asCA().selfSigned();
    EXPECT_EQ(verifySignature(*factory::model(child), *factory::model(impostor)).message(),
              mismatchedSignature().message());

    ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(const_cast<const ASN1_BIT_STRING**>(&signature), nullptr, child.get());
    signature->data[signature->length / 2] ^= 0x01;
    EXPECT_EQ(verifySignature(*factory::model(child), *factory::model(issuer)).message(),
              mismatchedSignature().message());
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, SignatureTest,
    testing::Values(SignatureCase{"RsaSha256", rsa, otherRsa, EVP_sha256, true},
                    SignatureCase{"RsaSha384", rsa, otherRsa, EVP_sha384, true},
                    SignatureCase{"RsaSha512", rsa, otherRsa, EVP_sha512, true},
                    SignatureCase{"RsaSha224", rsa, otherRsa, EVP_sha224, true},
                    SignatureCase{"EcdsaSha256", ec, ec, EVP_sha256, true},
                    SignatureCase{"EcdsaSha384", ec, ec, EVP_sha384, true},
                    SignatureCase{"Ed25519", ed25519, ed25519, EVP_sha256, true},
                    SignatureCase{"RsaSha1Refused", rsa, otherRsa, EVP_sha1, false},
                    SignatureCase{"RsaMd5Refused", rsa, otherRsa, EVP_md5, false},
                    SignatureCase{"EcdsaSha1Refused", ec, ec, EVP_sha1, false}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

TEST(Signature, NamesTheForgeableDigest) {
    crypto::KeyPtr key = factory::rsaKey(3);
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(key.get()).asCA().selfSigned();
    crypto::X509Ptr child = factory::CertBuilder("child").digest(EVP_sha1()).signedBy(issuer.get(), key.get());
    EXPECT_EQ(verifySignature(*factory::model(child), *factory::model(issuer)).message(),
              "CN=child is signed with SHA-1, which is refused: such signatures can be forged");
}

// A signature that cannot be checked at all is no mismatch: the failure
// says why.
TEST(Signature, TellsAnUncheckableSignatureFromAMismatch) {
    crypto::KeyPtr key = factory::rsaKey(3);
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(key.get()).asCA().selfSigned();
    const std::vector<std::string> parts =
        factory::childrenOf(factory::der(factory::CertBuilder("child").signedBy(issuer.get(), key.get()).get()));
    const std::string sha384WithRsa = factory::tlv(
        0x30, factory::tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c") + factory::tlv(0x05, ""));
    Result<CertificatePtr> relabelled = Certificate::parse(factory::tlv(0x30, parts[0] + sha384WithRsa + parts[2]));
    ASSERT_TRUE(relabelled.ok());
    EXPECT_EQ(verifySignature(*relabelled.value(), *factory::model(issuer)).message(),
              "signature algorithm differs from the one the certificate names");
}

}  // namespace
