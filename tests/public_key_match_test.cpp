// A loaded private key against a certificate's key, compared from the
// certificate's encoding: each kind of key matching, not matching, and in
// the other forms a certificate may carry it in.

#include "public_key_match.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <string>
#include <vector>

#include "cert_factory.h"
#include "private_key.h"

namespace {

using factory::algorithmIdentifier;
using factory::bitsOf;
using factory::ecAlgorithm;
using factory::tlv;

// The certificate's key as its SubjectPublicKeyInfo.
using Spki = std::string (*)(EVP_PKEY* key);

std::string plain(EVP_PKEY* key) { return factory::publicKeyInfoOf(key); }

// Builds the compressed form of a P-256 point from its uncompressed one, which is a form byte
// followed by X and Y. The new form byte is 02 when Y is even and 03 when it is odd, which is
// enough to tell apart the two Y values that X allows.
std::string compressed(EVP_PKEY* key) {
    const std::string point = bitsOf(plain(key));
    // An uncompressed P-256 point has 65 bytes, so half is (65 - 1) / 2 = 32, the length of X.
    const std::size_t half = (point.size() - 1) / 2;
    return factory::publicKeyInfo(ecAlgorithm(NID_X9_62_prime256v1),
                                  static_cast<char>(0x02 | (point.back() & 1)) + point.substr(1, half));
}

// Keeps both coordinates and changes the form byte to 06 or 07. That byte repeats the parity of Y,
// so it has to agree with the last byte of the point.
std::string hybrid(EVP_PKEY* key) {
    std::string point = bitsOf(plain(key));
    point[0] = static_cast<char>(0x06 | (point.back() & 1));
    return factory::publicKeyInfo(ecAlgorithm(NID_X9_62_prime256v1), point);
}

// X is kept and Y moves by one. A given X has at most two Y values on the curve, so the changed
// point is, but for a vanishingly rare Y, on none.
std::string offCurve(EVP_PKEY* key) {
    std::string point = bitsOf(plain(key));
    point.back() = static_cast<char>(point.back() ^ 1);
    return factory::publicKeyInfo(ecAlgorithm(NID_X9_62_prime256v1), point);
}

// The same RSA modulus with another exponent: the exponent plays no part.
std::string otherExponent(EVP_PKEY* key) {
    // The first child is the modulus, still in its DER encoding, so it can go unchanged into the
    // new SEQUENCE beside exponent 3.
    const std::string numbers = factory::childrenOf(bitsOf(plain(key))).at(0);
    return factory::publicKeyInfo(algorithmIdentifier(NID_rsaEncryption, tlv(0x05, "")),
                                  tlv(0x30, numbers + factory::derInteger(3)));
}

// The key bits stay as they were; the algorithm identifier alone now says RSASSA-PSS.
std::string asPss(EVP_PKEY* key) { return factory::publicKeyInfo(algorithmIdentifier(NID_rsassaPss), bitsOf(plain(key))); }

// The table holds functions, not keys, so keys are made when a case runs. The test calls certKey,
// encodes its key with spki, and passes that same key to privateKey.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores.
    const char* name;
    crypto::KeyPtr (*certKey)();
    Spki spki;
    crypto::KeyPtr (*privateKey)(EVP_PKEY* certKey);  // made of the certificate's key, or another
    KeyMatch expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Keys 0 and 1 are the two compared; the test body takes 2 and 3 for the certificate it mints and
// for its issuer.
crypto::KeyPtr rsa0() { return factory::rsaKey(0); }
crypto::KeyPtr rsa1() { return factory::rsaKey(1); }
// P256Other needs two calls to give two different keys.
crypto::KeyPtr p256() { return factory::ecKey(); }
crypto::KeyPtr p384() { return factory::ecKey(NID_secp384r1); }
crypto::KeyPtr p521() { return factory::ecKey(NID_secp521r1); }
crypto::KeyPtr ed25519() { return factory::ed25519Key(); }

// The key as the loader gives it, from its file.
crypto::KeyPtr loaded(EVP_PKEY* key) {
    // Ed25519 has no traditional PEM form, so it goes through PKCS#8 instead.
    const bool ed = EVP_PKEY_is_a(key, "ED25519") == 1;
    const std::string pem = ed ? factory::pkcs8Pem(key) : factory::traditionalPem(key);
    Result<crypto::KeyPtr> read = loadPrivateKey(factory::firstBlock(pem), "");
    // A failed load is recorded here, and the null returned below then stops the test at its
    // ASSERT_TRUE(key).
    EXPECT_TRUE(read.ok()) << read.error().message();
    return read.ok() ? read.take() : nullptr;
}

crypto::KeyPtr self(EVP_PKEY* certKey) { return loaded(certKey); }
// The generator is a template argument so that each instance is a plain function of the type
// Case::privateKey wants. The certificate's key is ignored.
template <crypto::KeyPtr (*Make)()>
crypto::KeyPtr another(EVP_PKEY*) {
    return loaded(Make().get());
}

const Case kCases[] = {
    {"RsaSame", rsa0, plain, self, KeyMatch::same},
    {"RsaOther", rsa0, plain, another<rsa1>, KeyMatch::different},
    {"RsaOtherExponent", rsa0, otherExponent, self, KeyMatch::same},
    {"RsaPssCertificate", rsa0, asPss, self, KeyMatch::same},
    {"P256Same", p256, plain, self, KeyMatch::same},
    {"P256Other", p256, plain, another<p256>, KeyMatch::different},
    {"P256CompressedSame", p256, compressed, self, KeyMatch::same},
    {"P256CompressedOther", p256, compressed, another<p256>, KeyMatch::different},
    {"P256HybridSame", p256, hybrid, self, KeyMatch::same},
    {"P256OffTheCurve", p256, offCurve, self, KeyMatch::unreadable},
    {"P384Same", p384, plain, self, KeyMatch::same},
    {"P521Same", p521, plain, self, KeyMatch::same},
    {"P256AgainstP384", p256, plain, another<p384>, KeyMatch::different},
    {"Ed25519Same", ed25519, plain, self, KeyMatch::same},
    {"Ed25519Other", ed25519, plain, another<ed25519>, KeyMatch::different},
    // Kinds apart are the generic comparison's, which names both.
    {"RsaAgainstP256", rsa0, plain, another<p256>, KeyMatch::undecided},
    {"P256AgainstEd25519", p256, plain, another<ed25519>, KeyMatch::undecided},
};

// Null when libcrypto cannot decode the encoding. The queue is cleared because that failure is an
// expected answer for the off-curve point.
crypto::KeyPtr genericDecode(const std::string& spki) {
    const unsigned char* cursor = crypto::bytes(spki);
    crypto::KeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())));
    ERR_clear_error();
    return key;
}

class PublicKeyMatch : public testing::TestWithParam<Case> {};

TEST_P(PublicKeyMatch, ComparesWhatLibcryptoCompares) {
    const Case& c = GetParam();
    const crypto::KeyPtr certKey = c.certKey();
    const std::string spki = c.spki(certKey.get());
    const crypto::KeyPtr issuer = factory::rsaKey(3);
    // The certificate is built around an unrelated key and spki is then put in its place, so a
    // match cannot come from the key it was built with.
    const crypto::X509Ptr minted = factory::CertBuilder("www.example.test").key(factory::rsaKey(2).get()).selfSigned();
    Result<CertificatePtr> cert =
        Certificate::parse(factory::withPublicKeyInfo(factory::der(minted.get()), spki, issuer.get()));
    ASSERT_TRUE(cert.ok()) << cert.error().message();
    const crypto::KeyPtr key = c.privateKey(certKey.get());
    ASSERT_TRUE(key);
    EXPECT_EQ(matchPublicKey(*cert.value(), key.get()), c.expected);
    // Has to come before genericDecode, which clears the queue and would hide an error left by the
    // comparison.
    EXPECT_EQ(ERR_peek_error(), 0u) << "nothing left in libcrypto's error queue";
    // Held to libcrypto's own comparison of the decoded keys, but for RSA,
    // where only the modulus counts.
    const crypto::KeyPtr decoded = genericDecode(spki);
    if (c.expected == KeyMatch::unreadable) {
        EXPECT_FALSE(decoded);
    } else if (c.expected != KeyMatch::undecided && EVP_PKEY_is_a(key.get(), "RSA") != 1) {
        ASSERT_TRUE(decoded);
        // EVP_PKEY_eq has negative results too, for keys it cannot compare, so anything but 1
        // counts as not the same.
        EXPECT_EQ(EVP_PKEY_eq(decoded.get(), key.get()) == 1, c.expected == KeyMatch::same);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, PublicKeyMatch, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
