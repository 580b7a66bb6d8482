// The keys built from the model's reading against libcrypto's generic
// decoder: the same key where it decodes one, none where it refuses.

#include "public_key_decoder.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>
#include <thread>
#include <vector>

#include "cert_factory.h"
#include "certificate.h"

namespace {

using factory::algorithmIdentifier;
using factory::bitsOf;
using factory::ecAlgorithm;
using factory::tlv;

// An uncompressed point is one form byte, then x and y at equal length, so a 65-byte P-256 point
// gives half = 32 and a 33-byte result. The low bit of y picks the new form byte: 0x02 when y is
// even, 0x03 when it is odd.
std::string compressed(const std::string& point) {
    const std::size_t half = (point.size() - 1) / 2;
    return static_cast<char>(0x02 | (point.back() & 1)) + point.substr(1, half);
}

std::string spkiOf(const crypto::KeyPtr& key) { return factory::publicKeyInfoOf(key.get()); }

struct Case {
    const char* name;
    std::string spki;
    // What both decoders are expected to do; the test checks it against libcrypto before it looks
    // at decodePublicKey.
    bool decodes;
};
// gtest finds this by argument-dependent lookup, so it has to stay in Case's namespace; a failure
// then shows the name instead of raw key bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    const std::string p256 = bitsOf(spkiOf(factory::ecKey()));
    std::string offCurve = p256;
    // Flipping the low bit moves y by one while x stays, so the length and form byte remain valid
    // and just the curve equation fails.
    offCurve.back() = static_cast<char>(offCurve.back() ^ 1);
    const std::string rsa = bitsOf(spkiOf(factory::rsaKey(0)));
    // The verdicts follow libcrypto, not checkPublicKeyDecodes: trailing bytes after an RSA key
    // and the point at infinity decode here, though that check refuses both.
    return {
        {"Rsa", spkiOf(factory::rsaKey(0)), true},
        {"RsaWithoutNullParameters", factory::publicKeyInfo(algorithmIdentifier(NID_rsaEncryption), rsa), true},
        {"RsaTrailingBytes", factory::publicKeyInfo(algorithmIdentifier(NID_rsaEncryption, tlv(0x05, "")),
                                                    rsa + std::string(2, '\0')), true},
        {"RsaPss", factory::publicKeyInfo(algorithmIdentifier(NID_rsassaPss), rsa), true},
        {"P256", spkiOf(factory::ecKey(NID_X9_62_prime256v1)), true},
        {"P384", spkiOf(factory::ecKey(NID_secp384r1)), true},
        {"P521", spkiOf(factory::ecKey(NID_secp521r1)), true},
        {"P256Compressed", factory::publicKeyInfo(ecAlgorithm(NID_X9_62_prime256v1), compressed(p256)), true},
        {"Secp256k1", spkiOf(factory::ecKey(NID_secp256k1)), true},
        {"P256OffTheCurve", factory::publicKeyInfo(ecAlgorithm(NID_X9_62_prime256v1), offCurve), false},
        {"P256OnP384", factory::publicKeyInfo(ecAlgorithm(NID_secp384r1), p256), false},
        {"P256PointAtInfinity", factory::publicKeyInfo(ecAlgorithm(NID_X9_62_prime256v1), std::string(1, '\0')),
         true},
        {"EcUnknownCurve",
         factory::publicKeyInfo(algorithmIdentifier(NID_X9_62_id_ecPublicKey, factory::oidDer("1.3.6.1.4.1.55555.7")),
                                p256),
         false},
        {"Ed25519", spkiOf(factory::ed25519Key()), true},
        {"Ed25519Short", factory::publicKeyInfo(algorithmIdentifier(NID_ED25519), std::string(31, '\x01')), false},
        {"Ed25519WithParameters",
         factory::publicKeyInfo(algorithmIdentifier(NID_ED25519, tlv(0x05, "")), bitsOf(spkiOf(factory::ed25519Key()))),
         false},
    };
}

// Swaps the key info into a freshly minted certificate and signs it again with the issuer's key. A
// parse failure is recorded and gives null, so callers assert on the result before using it.
CertificatePtr carrying(const std::string& spki) {
    static const crypto::KeyPtr issuer = factory::rsaKey(1);
    const crypto::X509Ptr minted = factory::CertBuilder("www.example.test").key(factory::rsaKey(2).get()).selfSigned();
    Result<CertificatePtr> cert =
        Certificate::parse(factory::withPublicKeyInfo(factory::der(minted.get()), spki, issuer.get()));
    // EXPECT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(cert.ok()) << cert.error().message();
    return cert.ok() ? cert.take() : nullptr;
}

crypto::KeyPtr genericDecode(const std::string& spki) {
    const unsigned char* cursor = crypto::bytes(spki);
    // d2i_PUBKEY advances the pointer it is given, hence the separate cursor. A refused key comes
    // back as null.
    crypto::KeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())));
    // Empties the thread's error queue, so that the test's later look at the queue sees just what
    // decodePublicKey left.
    ERR_clear_error();
    return key;
}

std::string encodingOf(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer itself, and it must go back through
    // OPENSSL_free. A failed encoding yields an empty string.
    const int size = i2d_PUBKEY(key, &der);
    std::string encoding = size > 0 ? std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)) : "";
    OPENSSL_free(der);
    return encoding;
}

class PublicKeyDecoder : public testing::TestWithParam<Case> {};

TEST_P(PublicKeyDecoder, GivesTheKeyLibcryptosDecoderGives) {
    const Case& c = GetParam();
    const CertificatePtr cert = carrying(c.spki);
    ASSERT_TRUE(cert);
    const crypto::KeyPtr expected = genericDecode(c.spki);
    ASSERT_EQ(expected != nullptr, c.decodes) << "the case's own premise";
    const SharedPublicKey decoded =
        decodePublicKey(cert->spkiDer(), cert->keyFacts(), cert->keyParametersDer(), cert->publicKeyBits());
    EXPECT_EQ(ERR_peek_error(), 0u) << "nothing left in libcrypto's error queue";
    ASSERT_EQ(decoded != nullptr, c.decodes);
    if (!c.decodes) return;
    // Compared with 1 because EVP_PKEY_eq reports some mismatches as negative numbers, which would
    // pass as true.
    EXPECT_EQ(EVP_PKEY_eq(decoded.get(), expected.get()), 1);
    EXPECT_EQ(EVP_PKEY_get_id(decoded.get()), EVP_PKEY_get_id(expected.get()));
    EXPECT_EQ(EVP_PKEY_get_bits(decoded.get()), EVP_PKEY_get_bits(expected.get()));
    // Encoded again, both give the same bytes: the same curve by name, the
    // point in the form it came in.
    EXPECT_EQ(encodingOf(decoded.get()), encodingOf(expected.get()));
    // The certificate's own key is the same, and shared by its twins.
    EXPECT_EQ(EVP_PKEY_eq(cert->publicKey(), expected.get()), 1);
    // Compares addresses, not contents: a second certificate parsed from the same key info must
    // hand out the very same EVP_PKEY while the first is still alive.
    EXPECT_EQ(carrying(c.spki)->publicKey(), cert->publicKey());
}

INSTANTIATE_TEST_SUITE_P(Keys, PublicKeyDecoder, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The keys one verification after another takes: a kept key verifies for
// each thread that shares it.
TEST(SharedPublicKey, VerifiesFromSeveralThreadsAtOnce) {
    const crypto::KeyPtr signer = factory::ecKey();
    const std::string message = "signed bytes";
    const std::string signature = factory::signatureOf(message, signer.get(), EVP_sha256());
    const CertificatePtr cert = carrying(spkiOf(signer));
    ASSERT_TRUE(cert);
    // Sized before any thread starts and not resized after, so the references stay valid. Each
    // thread writes its own int; a vector<bool> would pack neighbours into shared bytes.
    std::vector<int> verdicts(4, 0);
    std::vector<std::thread> threads;
    for (int& verdict : verdicts) {
        threads.emplace_back([&] {
            // The digest context is changed by verifying, so each thread has its own and shares
            // just the key.
            crypto::MdCtxPtr context(EVP_MD_CTX_new());
            verdict = EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, cert->publicKey()) == 1 &&
                      EVP_DigestVerify(context.get(), crypto::bytes(signature), signature.size(),
                                       crypto::bytes(message), message.size()) == 1;
        });
    }
    // Joining comes before the verdicts are read and before the locals captured by reference go
    // out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(verdicts, std::vector<int>(4, 1));
}

}  // namespace
