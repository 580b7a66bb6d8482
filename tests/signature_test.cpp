/*
 * Checks which certificate signatures verifySignature accepts, what it says when it refuses one,
 * and how much work a check is counted as. The tests mint an issuer and a child, turn them into
 * the program's own certificates with factory::model or Certificate::parse, and compare the
 * verdict. Most refusals are compared by message, which tells a signature that does not fit the
 * key from a key or form that is turned down for a stated reason. The tables hold plain function
 * pointers, so keys are made when a test runs. The last two tests work with CertificateSignature
 * directly, whose cost adds to the key's share that of the message where the algorithm calls for
 * it.
 */
#include "signature.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include "cert_factory.h"

namespace {

// One algorithm to sign with. Where `valid` is false the digest is refused, and otherKey is then
// not used.
struct SignatureCase {
    const char* name;
    crypto::KeyPtr (*issuerKey)();
    // Must give a different key from issuerKey. Rows that name one function twice rely on it
    // making a new key at each call.
    crypto::KeyPtr (*otherKey)();
    const EVP_MD* (*digest)();
    bool valid;
};

// Wrapped to take no arguments, so that the table can hold it as a function pointer.
crypto::KeyPtr rsa() { return factory::rsaKey(3); }
crypto::KeyPtr otherRsa() { return factory::rsaKey(5); }
crypto::KeyPtr ec() { return factory::ecKey(); }
crypto::KeyPtr ed25519() { return factory::ed25519Key(); }

// DSA keys over one set of 2048-bit domain parameters, made once: making
// them is slow.
crypto::KeyPtr dsa() {
    static const crypto::KeyPtr params = [] {
        crypto::KeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
        EVP_PKEY* made = nullptr;
        // Each step needs the one before, and the first failure stops the chain with `made` still
        // null. ADD_FAILURE records it without returning, since ASSERT cannot be used in a
        // function that returns a value.
        if (!context || EVP_PKEY_paramgen_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_dsa_paramgen_bits(context.get(), 2048) != 1 ||
            EVP_PKEY_paramgen(context.get(), &made) != 1) {
            ADD_FAILURE() << "cannot make DSA parameters";
        }
        return crypto::KeyPtr(made);
    }();
    // A context made from the parameters generates a fresh key over them, so two calls give two
    // keys of one group.
    crypto::KeyCtxPtr context(EVP_PKEY_CTX_new(params.get(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) {
        ADD_FAILURE() << "cannot make a DSA key";
    }
    return crypto::KeyPtr(key);
}

// Names the row in GoogleTest's output in place of its bytes.
void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

class SignatureTest : public testing::TestWithParam<SignatureCase> {};

// The verdict for a genuine signature, and for the same certificate with one
// bit of its signature flipped, or checked against another key.
TEST_P(SignatureTest, AgreesWithTheSigner) {
    const SignatureCase& c = GetParam();
    crypto::KeyPtr issuerKey = c.issuerKey();
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(issuerKey.get()).asCA().selfSigned();
    // The child's own key plays no part in the verdict; the signature is made with the issuer's.
    // The temporary key lives until the whole expression, signing included, is done.
    crypto::X509Ptr child = factory::CertBuilder("child").key(factory::rsaKey(4).get()).digest(c.digest()).signedBy(
        issuer.get(), issuerKey.get());
    Error verdict = verifySignature(*factory::model(child), *factory::model(issuer));
    EXPECT_EQ(verdict.failed(), !c.valid) << verdict.message();
    // With a refused digest there is no accepted signature for the steps below to spoil.
    if (!c.valid) return;

    crypto::KeyPtr otherKey = c.otherKey();
    // Bears the issuer's name with another key, so nothing but the signature check can tell the
    // two apart.
    crypto::X509Ptr impostor = factory::CertBuilder("Issuer").key(otherKey.get()).asCA().selfSigned();
    EXPECT_EQ(verifySignature(*factory::model(child), *factory::model(impostor)).message(),
              mismatchedSignature().message());

    ASN1_BIT_STRING* signature = nullptr;
    // Hands out a pointer into the child itself; the cast allows the signature to be changed in
    // place.
    X509_get0_signature(const_cast<const ASN1_BIT_STRING**>(&signature), nullptr, child.get());
    // The signed part stays as it was, so the failure below can come from the signature alone.
    signature->data[signature->length / 2] ^= 0x01;
    EXPECT_EQ(verifySignature(*factory::model(child), *factory::model(issuer)).message(),
              mismatchedSignature().message());
}

// The last three rows carry signatures the issuer really made, over SHA-1 or MD5: they are refused
// for the digest, not for a mismatch.
INSTANTIATE_TEST_SUITE_P(
    Algorithms, SignatureTest,
    testing::Values(SignatureCase{"RsaSha256", rsa, otherRsa, EVP_sha256, true},
                    SignatureCase{"RsaSha384", rsa, otherRsa, EVP_sha384, true},
                    SignatureCase{"RsaSha512", rsa, otherRsa, EVP_sha512, true},
                    SignatureCase{"RsaSha224", rsa, otherRsa, EVP_sha224, true},
                    SignatureCase{"EcdsaSha256", ec, ec, EVP_sha256, true},
                    SignatureCase{"EcdsaSha384", ec, ec, EVP_sha384, true},
                    SignatureCase{"Ed25519", ed25519, ed25519, EVP_sha256, true},
                    SignatureCase{"DsaSha256", dsa, dsa, EVP_sha256, true},
                    SignatureCase{"RsaSha1Refused", rsa, otherRsa, EVP_sha1, false},
                    SignatureCase{"RsaMd5Refused", rsa, otherRsa, EVP_md5, false},
                    SignatureCase{"EcdsaSha1Refused", ec, ec, EVP_sha1, false}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

TEST(Signature, NamesTheForgeableDigest) {
    crypto::KeyPtr key = factory::rsaKey(3);
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(key.get()).asCA().selfSigned();
    crypto::X509Ptr child = factory::CertBuilder("child").digest(EVP_sha1()).signedBy(issuer.get(), key.get());
    // The whole text is compared, so a change of wording in verifySignature has to be made here
    // too.
    EXPECT_EQ(verifySignature(*factory::model(child), *factory::model(issuer)).message(),
              "CN=child is signed with SHA-1, which is refused: such signatures can be forged");
}

// A signature that cannot be checked at all is no mismatch: the failure
// says why.
TEST(Signature, TellsAnUncheckableSignatureFromAMismatch) {
    crypto::KeyPtr key = factory::rsaKey(3);
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(key.get()).asCA().selfSigned();
    // A certificate is a sequence of three parts: the signed body, the signature algorithm and the
    // signature.
    const std::vector<std::string> parts =
        factory::childrenOf(factory::der(factory::CertBuilder("child").signedBy(issuer.get(), key.get()).get()));
    // An algorithm identifier: a sequence of an object identifier and NULL parameters.
    const std::string sha384WithRsa = factory::tlv(
        0x30, factory::tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c") + factory::tlv(0x05, ""));
    // Only the outer algorithm is exchanged. The body still names the one it was signed with, and
    // X.509 requires the two to be equal.
    Result<CertificatePtr> relabelled = Certificate::parse(factory::tlv(0x30, parts[0] + sha384WithRsa + parts[2]));
    // Parsing must let the disagreement through, as it is verifySignature that is expected to
    // report it.
    ASSERT_TRUE(relabelled.ok());
    EXPECT_EQ(verifySignature(*relabelled.value(), *factory::model(issuer)).message(),
              "signature algorithm differs from the one the certificate names");
}

}  // namespace

namespace {

// A complete DER element of 11 bytes, two of tag and length and nine of contents, ready to be
// placed in an algorithm identifier.
const std::string kSha256WithRsa("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 11);

// A child of an RSA issuer whose signature's last bit is clear, so that it
// can be claimed unused without changing a byte the key signed.
std::string childWithEvenSignature(const crypto::X509Ptr& issuer, EVP_PKEY* key) {
    // The number in the name changes the signed body and with it the signature. About half the
    // signatures end in a clear bit, so a few tries do; after 65 the last one is returned as it
    // is, which keeps the loop finite.
    for (int i = 0;; ++i) {
        const std::string der = factory::der(
            factory::CertBuilder("child " + std::to_string(i)).key(key).signedBy(issuer.get(), key).get());
        // The signature is the last field of a certificate, so the last byte of the DER is the
        // signature's last byte.
        if ((static_cast<unsigned char>(der.back()) & 1) == 0 || i == 64) return der;
    }
}

// The contents of a DER element, its tag and length dropped.
std::string contentsOf(const std::string& element) {
    // With the high bit set, the low seven bits count the length bytes that follow. Contents of
    // 257 bytes have the octet 0x82, so 2 + 2 bytes are dropped; contents under 128 bytes lose
    // just the two. Tags are taken to be one byte long.
    const auto lengthOctet = static_cast<unsigned char>(element[1]);
    return element.substr(2 + ((lengthOctet & 0x80) != 0 ? lengthOctet & 0x7f : 0));
}

// The same signature bytes, the last bit claimed unused.
std::string withUnusedBit(const std::string& der) {
    const std::vector<std::string> parts = factory::childrenOf(der);
    // The contents of a bit string begin with a count of the unused bits at its end, here 0, and
    // the signature's bytes follow.
    std::string bits = contentsOf(parts[2]);
    // DER wants unused bits to be zero, which is why the signature had to end in a clear bit.
    bits[0] = 1;
    return factory::assembled(parts[0], parts[1], bits);
}

// `make` returns the DER of a child that the given key signed but whose form is to be refused.
struct GuardCase {
    const char* name;
    std::string (*make)(const crypto::X509Ptr& issuer, EVP_PKEY* key);
    std::string expected;  // the message
};

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class SignatureGuardTest : public testing::TestWithParam<GuardCase> {};

// Signatures the issuer's key did make, in a form that is refused.
TEST_P(SignatureGuardTest, RefusesTheForm) {
    crypto::KeyPtr key = factory::rsaKey(3);
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(key.get()).asCA().selfSigned();
    Result<CertificatePtr> child = Certificate::parse(GetParam().make(issuer, key.get()));
    // The odd form must get past the parser, or the refusal would not be verifySignature's.
    ASSERT_TRUE(child.ok()) << child.error().message();
    EXPECT_EQ(verifySignature(*child.value(), *factory::model(issuer)).message(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    RsaPkcs1, SignatureGuardTest,
    testing::Values(
        GuardCase{"UnusedBitsInTheSignature",
                  [](const crypto::X509Ptr& issuer, EVP_PKEY* key) {
                      return withUnusedBit(childWithEvenSignature(issuer, key));
                  },
                  mismatchedSignature().message()},
        GuardCase{"ParametersThatAreNotNull",
                  [](const crypto::X509Ptr& issuer, EVP_PKEY* key) {
                      // An ordinary child, whose body is then signed again under the altered
                      // algorithm.
                      const std::string child = factory::der(
                          factory::CertBuilder("child").key(key).signedBy(issuer.get(), key).get());
                      // An object identifier stands where NULL, or nothing, belongs as the
                      // parameters.
                      const std::string algorithm = factory::tlv(0x30, kSha256WithRsa + factory::tlv(0x06, "\x2a\x03"));
                      // The algorithm is also named inside the signed body, so a new signature is
                      // needed; with the old one the check could fail for a reason other than the
                      // parameters.
                      return factory::resigned(child, algorithm, key, EVP_sha256());
                  },
                  "the RSA signature algorithm has parameters, where only NULL or none are allowed"}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Exponents of 34 bits pass through here, so BN_ULONG must be 64 bits wide.
crypto::BignumPtr number(unsigned long long value) {
    crypto::BignumPtr n(BN_new());
    BN_set_word(n.get(), value);
    return n;
}

// An odd number of exactly `bits` bits.
crypto::BignumPtr oddOfBits(int bits) {
    // The top bit is set to make the length exact. The number need not be prime, as the keys built
    // from it are measured and tried but never sign.
    crypto::BignumPtr n(BN_new());
    BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    return n;
}

// A real modulus under a chosen exponent. There is no private half, so such a key can stand in an
// issuer's certificate but sign nothing.
crypto::KeyPtr rsaWithExponent(unsigned long long exponent) {
    crypto::KeyPtr real = factory::rsaKey(0);
    BIGNUM* modulus = nullptr;
    EVP_PKEY_get_bn_param(real.get(), "n", &modulus);
    // OpenSSL allocated the number because `modulus` was null, so it has to be freed here, after
    // the new key has been made from it.
    crypto::BignumPtr owned(modulus);
    return factory::rsaPublicKey(modulus, number(exponent).get());
}

// p and q are random odd numbers without the structure of a DSA group; the sizes are what the cost
// and the limits depend on.
crypto::KeyPtr dsaOfBits(int primeBits, int subgroupBits) {
    return factory::dsaPublicKey(oddOfBits(primeBits).get(), oddOfBits(subgroupBits).get());
}

struct KeyCase {
    const char* name;
    crypto::KeyPtr (*key)();
    // The expected cost, where 1 is a check with a 2048-bit RSA key and a 17-bit exponent.
    double units;
    std::string message;  // of a check of a signature this key did not make
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeyCostTest : public testing::TestWithParam<KeyCase> {};

// What a check costs, and whether the key is tried at all: a key passed
// over says why, one tried merely fails to verify.
TEST_P(KeyCostTest, CountsTheWorkOrPassesTheKeyOver) {
    // Signs both certificates below, since many of the keys under test have no private half.
    crypto::KeyPtr signer = factory::rsaKey(4);
    crypto::X509Ptr signerCa = factory::CertBuilder("Signer").key(signer.get()).asCA().selfSigned();
    crypto::KeyPtr key = GetParam().key();
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(key.get()).asCA().signedBy(signerCa.get(), signer.get());
    CertificatePtr held = factory::model(issuer);
    // The cost is counted for keys that are passed over too. The tolerance allows for rounding in
    // the divisions.
    EXPECT_NEAR(keyCost(*held).units, GetParam().units, 0.01);
    // Names the issuer but is signed by another key, so the key under test cannot verify it: the
    // message shows whether it was tried or turned down beforehand.
    crypto::X509Ptr child = factory::CertBuilder("child").key(signer.get()).signedBy(issuer.get(), signer.get());
    EXPECT_EQ(verifySignature(*factory::model(child), *held).message(), GetParam().message);
}

// Despite its name, the message for a key that was tried and did not fit; keys turned down untried
// have the longer texts in the table.
const std::string kPassedOver = "signature does not verify with the issuer's key";

// The expected RSA cost grows with the square of the modulus length and with the exponent's bits:
// 4096 bits give (4096/2048)² = 4, a 33-bit exponent 33/17. It does not fall below 1, as the
// exponent 1 shows. For DSA, q takes the exponent's place: 3072 and 256 bits give 2.25 × 256/17,
// about 33.9. Rows one bit apart stand on either side of a limit.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyCostTest,
    testing::Values(
        KeyCase{"Rsa2048", [] { return factory::rsaKey(1); }, 1, kPassedOver},
        KeyCase{"Rsa4096", [] { return factory::rsaPublicKey(oddOfBits(4096).get(), number(65537).get()); }, 4,
                kPassedOver},
        KeyCase{"RsaExponentOf33Bits", [] { return rsaWithExponent((1ULL << 32) + 1); }, 33.0 / 17, kPassedOver},
        KeyCase{"RsaExponentOf34Bits", [] { return rsaWithExponent((1ULL << 33) + 1); }, 2,
                "the issuer's RSA key has a 34-bit public exponent, more than the 33 bits of any key a CA issues"},
        KeyCase{"RsaEvenExponent", [] { return rsaWithExponent(65536); }, 1,
                "the issuer's RSA key has an even public exponent, which no CA's key has"},
        KeyCase{"RsaExponentOne", [] { return rsaWithExponent(1); }, 1,
                "the issuer's RSA key has the public exponent 1, which no CA's key has"},
        KeyCase{"Ecdsa", [] { return factory::ecKey(); }, 1, kPassedOver},
        KeyCase{"Ed25519", [] { return factory::ed25519Key(); }, 1, kPassedOver},
        KeyCase{"Dsa3072", [] { return dsaOfBits(3072, 256); }, 2.25 * 256 / 17, kPassedOver},
        KeyCase{"DsaPrimeOf3073Bits", [] { return dsaOfBits(3073, 256); }, (3073.0 / 2048) * (3073.0 / 2048) * 256 / 17,
                "the issuer's DSA key (p of 3073 bits, q of 256) is larger than the 3072 and 256 bits of any key a "
                "CA issues"},
        KeyCase{"DsaSubgroupOf257Bits", [] { return dsaOfBits(2048, 257); }, 257.0 / 17,
                "the issuer's DSA key (p of 2048 bits, q of 257) is larger than the 3072 and 256 bits of any key a "
                "CA issues"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The digest and the mask's digest are chosen separately; the salt length is in bytes, and 0 means
// no salt.
struct PssCase {
    const char* name;
    const EVP_MD* (*digest)();
    const EVP_MD* (*maskDigest)();
    int saltLength;
};

void PrintTo(const PssCase& c, std::ostream* out) { *out << c.name; }

class PssSignatureTest : public testing::TestWithParam<PssCase> {};

// RSA-PSS with the parameters the signer chose: the digest, the mask's
// digest and the salt length all come from the algorithm's parameters.
TEST_P(PssSignatureTest, VerifiesWhatTheParametersSay) {
    const PssCase& c = GetParam();
    crypto::KeyPtr key = factory::rsaKey(3);
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(key.get()).asCA().selfSigned();
    // Signed the ordinary way first; X509_sign_ctx below replaces that signature and the algorithm
    // named with it.
    crypto::X509Ptr child = factory::CertBuilder("child").key(key.get()).signedBy(issuer.get(), key.get());
    crypto::MdCtxPtr context(EVP_MD_CTX_new());
    // Belongs to `context`, which frees it.
    EVP_PKEY_CTX* keyContext = nullptr;
    ASSERT_EQ(EVP_DigestSignInit(context.get(), &keyContext, c.digest(), nullptr, key.get()), 1);
    // Has to come before the next two settings, which OpenSSL accepts only once the padding is
    // PSS.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, c.maskDigest()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, c.saltLength), 1);
    // Returns the length of the signature, not 1, on success.
    ASSERT_GT(X509_sign_ctx(child.get(), context.get()), 0);
    Error verdict = verifySignature(*factory::model(child), *factory::model(issuer));
    EXPECT_FALSE(verdict) << verdict.message();
    crypto::KeyPtr other = factory::rsaKey(5);
    crypto::X509Ptr impostor = factory::CertBuilder("Issuer").key(other.get()).asCA().selfSigned();
    EXPECT_EQ(verifySignature(*factory::model(child), *factory::model(impostor)).message(),
              mismatchedSignature().message());
}

// Salts of 32, 0 and 20 bytes and a mask digest unlike the main one: a check that assumed fixed
// values would fail at least one row.
INSTANTIATE_TEST_SUITE_P(Parameters, PssSignatureTest,
                         testing::Values(PssCase{"Sha256", EVP_sha256, EVP_sha256, 32},
                                         PssCase{"Sha384WithoutSalt", EVP_sha384, EVP_sha384, 0},
                                         PssCase{"Sha512MaskSha256", EVP_sha512, EVP_sha256, 20}),
                         [](const testing::TestParamInfo<PssCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Ed25519 hashes the key with the message, so its checks cannot share a
// digest: each one counts the message, a unit per whole 64 KiB.
TEST(SignatureCost, Ed25519CountsItsMessage) {
    crypto::KeyPtr key = factory::ed25519Key();
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(key.get()).asCA().selfSigned();
    // Each name is 65 characters, its first label within the 63 that DNS allows, so 3,300 of them
    // make 214,500 bytes before encoding.
    const std::vector<std::string> names(3'300, std::string(60, 'a') + ".test");  // about 215 KB
    crypto::X509Ptr child = factory::CertBuilder("child").key(key.get()).dnsNames(names).signedBy(issuer.get(), key.get());
    CertificatePtr held = factory::model(child);
    // The expected cost depends on the encoded size: between 196,608 and 262,144 bytes there are
    // exactly three whole units of 64 KiB.
    ASSERT_GT(held->tbsDer().size(), 3u * 65536);
    ASSERT_LT(held->tbsDer().size(), 4u * 65536);
    Result<CertificateSignature> signature = CertificateSignature::of(*held);
    ASSERT_TRUE(signature.ok()) << signature.error().message();
    // One unit for the key and three for the message.
    EXPECT_DOUBLE_EQ(signature.value().cost(keyCost(*factory::model(issuer))), 4);
    // An Error is false when there is none, so the long message does verify.
    EXPECT_FALSE(signature.value().verifyWith(*factory::model(issuer)));
}

// The same long message under an ECDSA key: its digest does not depend on the key, so it can be
// computed once for several issuers and is not counted, leaving the key's single unit.
TEST(SignatureCost, OtherAlgorithmsCountOnlyTheKey) {
    crypto::KeyPtr key = factory::ecKey();
    crypto::X509Ptr issuer = factory::CertBuilder("Issuer").key(key.get()).asCA().selfSigned();
    const std::vector<std::string> names(3'300, std::string(60, 'a') + ".test");
    crypto::X509Ptr child = factory::CertBuilder("child").key(key.get()).dnsNames(names).signedBy(issuer.get(), key.get());
    CertificatePtr held = factory::model(child);
    Result<CertificateSignature> signature = CertificateSignature::of(*held);
    ASSERT_TRUE(signature.ok()) << signature.error().message();
    EXPECT_DOUBLE_EQ(signature.value().cost(keyCost(*factory::model(issuer))), 1);
}

}  // namespace
