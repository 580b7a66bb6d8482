#include "private_key.h"

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include "cert_factory.h"
#include "pem.h"
#include "run_tool.h"

namespace {

const std::string kInconsistent = "Server certificate is inconsistent with server key";
const std::string kPass = "correct horse";
const std::string kDesVectorPass = "des-vector-pass";  // rsa2048-3-des.pem, made with the openssl command line

PemBlock rawBlock(std::string label, std::string der) {
    PemBlock block;
    block.label = std::move(label);
    block.body = std::move(der);
    return block;
}

crypto::X509Ptr certFor(EVP_PKEY* key) {
    return factory::CertBuilder("www.example.test").key(key).selfSigned();
}

// The whole private key must come through, not just its public half.
void expectSameKey(EVP_PKEY* loaded, EVP_PKEY* original) {
    EXPECT_EQ(EVP_PKEY_eq(loaded, original), 1);
    EXPECT_EQ(factory::traditionalDer(loaded), factory::traditionalDer(original));
}

TEST(LoadPrivateKey, EveryAcceptedFormLoadsTheKey) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr ed = factory::ed25519Key();
    const struct {
        const char* name;
        EVP_PKEY* key;
        std::string pemText;
        std::string pass;
    } cases[] = {
        {"RSA PRIVATE KEY", rsa.get(), factory::traditionalPem(rsa.get()), ""},
        {"RSA PRIVATE KEY ignores -pass", rsa.get(), factory::traditionalPem(rsa.get()), kPass},
        {"PRIVATE KEY holding RSA", rsa.get(), factory::pkcs8Pem(rsa.get()), ""},
        {"PRIVATE KEY ignores -pass", rsa.get(), factory::pkcs8Pem(rsa.get()), kPass},
        {"RSA PRIVATE KEY under DEK-Info", rsa.get(),
         factory::legacyEncryptedPem(rsa.get(), EVP_aes_256_cbc(), kPass), kPass},
        {"ENCRYPTED PRIVATE KEY", rsa.get(), factory::encryptedPkcs8Pem(rsa.get(), kPass), kPass},
        {"EC PRIVATE KEY", ec.get(), factory::traditionalPem(ec.get()), kPass},
        {"EC PRIVATE KEY under DEK-Info", ec.get(),
         factory::legacyEncryptedPem(ec.get(), EVP_des_ede3_cbc(), kPass), kPass},
        {"PRIVATE KEY holding EC", ec.get(), factory::pkcs8Pem(ec.get()), ""},
        {"ENCRYPTED PRIVATE KEY holding EC", ec.get(), factory::encryptedPkcs8Pem(ec.get(), kPass), kPass},
        {"PRIVATE KEY holding Ed25519", ed.get(), factory::pkcs8Pem(ed.get()), ""},
        // 256 MiB of scrypt memory, the most allowed: above libcrypto's default cap.
        {"ENCRYPTED PRIVATE KEY, scrypt N = 2^18, r = 8, p = 1", ec.get(),
         factory::scryptPkcs8Pem(ec.get(), kPass, 1 << 18, 8, 1), kPass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<crypto::KeyPtr> loaded = loadPrivateKey(factory::firstBlock(c.pemText), c.pass);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message();
        expectSameKey(loaded.value().get(), c.key);
    }
}

TEST(LoadPrivateKey, SingleDesVectorMadeElsewhereLoads) {
    crypto::KeyPtr original = factory::rsaKey(3);
    Result<crypto::KeyPtr> loaded = loadPrivateKey(factory::firstBlock(factory::keyFile("rsa2048-3-des.pem")), kDesVectorPass);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    expectSameKey(loaded.value().get(), original.get());
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
}

TEST(LoadPrivateKey, UnusableBlocksAreRefusedWithTheirReason) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    crypto::KeyPtr ed448(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"));
    const std::string pkcs1 = factory::traditionalDer(rsa.get());
    const std::string pkcs8 = factory::firstBlock(factory::pkcs8Pem(rsa.get())).body;
    const std::string sec1 = factory::traditionalDer(ec.get());
    PemBlock legacy = factory::firstBlock(factory::legacyEncryptedPem(rsa.get(), EVP_aes_128_cbc(), kPass));
    // Damage in the first cipher block garbles the DER header but leaves the padding intact.
    PemBlock legacyDamaged = legacy;
    legacyDamaged.body = flipped(legacy.body, 3);
    PemBlock badDekInfo = legacy;
    badDekInfo.headers["DEK-Info"] = "AES-128-CBC";
    // The ciphertext read as plain DER, its first octet fixed to one that
    // starts no SEQUENCE: random bytes sometimes do, and then read as a key
    // followed by unexpected data.
    std::string notDer = legacy.body;
    notDer[0] = '\0';
    PemBlock otherHeadersOnly = rawBlock("RSA PRIVATE KEY", notDer);
    otherHeadersOnly.headers["Proc-Type"] = "4,ENCRYPTED";
    otherHeadersOnly.headers["dek-info"] = legacy.headers.at("DEK-Info");
    const std::string sealed = factory::encryptedPkcs8Pem(rsa.get(), kPass);
    const std::string certPem = factory::pem(certFor(rsa.get()).get()) + factory::traditionalPem(rsa.get());

    const struct {
        const char* name;
        PemBlock block;
        std::string pass;
        const char* expected;
    } cases[] = {
        {"PKCS #1 damaged", rawBlock("RSA PRIVATE KEY", flipped(pkcs1, 0)), "", "damaged"},
        {"PKCS #1 cut short", rawBlock("RSA PRIVATE KEY", pkcs1.substr(0, pkcs1.size() - 1)), "", "damaged"},
        {"PKCS #1 with trailing data", rawBlock("RSA PRIVATE KEY", pkcs1 + '\0'), "", "unexpected data"},
        {"PKCS #8 damaged", rawBlock("PRIVATE KEY", pkcs8.substr(0, pkcs8.size() - 1)), "", "damaged"},
        {"PKCS #8 with trailing data", rawBlock("PRIVATE KEY", pkcs8 + "\x30\x00"), "", "unexpected data"},
        {"PKCS #8 labelled PKCS #1", rawBlock("RSA PRIVATE KEY", pkcs8), "", "damaged"},
        {"SEC 1 damaged", rawBlock("EC PRIVATE KEY", sec1.substr(0, 20)), "", "damaged"},
        // A fixed file: with a random IV, a wrong pass phrase yields valid-looking
        // padding about once in 256 files.
        {"legacy wrong pass phrase", factory::firstBlock(factory::keyFile("rsa2048-3-aes128.pem")), "wrong",
         "incorrect pass phrase"},
        {"legacy missing pass phrase", factory::firstBlock(factory::keyFile("rsa2048-3-des.pem")), "", "incorrect pass phrase"},
        {"legacy body damaged", legacyDamaged, kPass, "damaged"},
        {"legacy malformed DEK-Info", badDekInfo, kPass, "malformed DEK-Info"},
        {"only \"DEK-Info\" marks encryption", otherHeadersOnly, kPass, "damaged"},
        {"ENCRYPTED PRIVATE KEY wrong pass phrase", factory::firstBlock(sealed), "correct horse ", "incorrect pass phrase"},
        {"ENCRYPTED PRIVATE KEY missing pass phrase", factory::firstBlock(sealed), "", "(none was given)"},
        {"ENCRYPTED PRIVATE KEY under scrypt, wrong pass phrase",
         factory::firstBlock(factory::scryptPkcs8Pem(rsa.get(), kPass, 1 << 10, 8, 1)), "correct horse ",
         "incorrect pass phrase"},
        {"certificate block first", factory::firstBlock(certPem), "", "\"CERTIFICATE\" block, not a private key"},
        {"labels compare exactly", rawBlock("rsa private key", pkcs1), "", "\"rsa private key\""},
        {"X25519", factory::firstBlock(factory::pkcs8Pem(x25519.get())), "", "algorithm X25519"},
        {"Ed448", factory::firstBlock(factory::pkcs8Pem(ed448.get())), "", "algorithm ED448"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<crypto::KeyPtr> loaded = loadPrivateKey(c.block, c.pass);
        ASSERT_FALSE(loaded.ok());
        EXPECT_NE(loaded.error().message().find(c.expected), std::string::npos) << loaded.error().message();
    }
}

// Hand-made key structures: an element of a DER structure replaced.
std::string withChild(const std::string& element, std::size_t index, const std::string& child) {
    std::vector<std::string> children = factory::childrenOf(element);
    children.at(index) = child;
    std::string contents;
    for (const std::string& each : children) contents += each;
    return factory::tlv(static_cast<unsigned char>(element[0]), contents);
}

// The same INTEGER, its value changed in the lowest bits (sign and size kept).
std::string altered(const std::string& integer) {
    std::string changed = integer;
    changed.back() = static_cast<char>(changed.back() ^ 0x02);
    return changed;
}

std::string child(const std::string& element, std::size_t index) { return factory::childrenOf(element).at(index); }

// Indices of PKCS #1 RSAPrivateKey's fields.
constexpr std::size_t kD = 3, kP = 4, kDp = 6, kQinv = 8, kOtherPrimes = 9;
// Of SEC 1 ECPrivateKey's.
constexpr std::size_t kCurve = 2, kPoint = 3;

crypto::KeyPtr threePrimeKey() {
    crypto::KeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 1024), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 3), 1);
    EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &key), 1);
    return crypto::KeyPtr(key);
}

// The third prime's field (0 the prime, 1 its exponent, 2 its coefficient) altered.
std::string withThirdPrimeField(const std::string& pkcs1, std::size_t field) {
    const std::string others = child(pkcs1, kOtherPrimes);
    const std::string third = child(others, 0);
    return withChild(pkcs1, kOtherPrimes, withChild(others, 0, withChild(third, field, altered(child(third, field)))));
}

std::string curveParameters(int nid, bool explicitForm) {
    crypto::Owner<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(nid));
    EC_GROUP_set_asn1_flag(group.get(), explicitForm ? OPENSSL_EC_EXPLICIT_CURVE : OPENSSL_EC_NAMED_CURVE);
    unsigned char* der = nullptr;
    const int size = i2d_ECPKParameters(group.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size > 0 ? size : 0));
    OPENSSL_free(der);
    return bytes;
}

std::string rawPublicKey(EVP_PKEY* key) {
    std::string bytes(32, '\0');
    std::size_t size = bytes.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(bytes.data()), &size), 1);
    return bytes;
}

std::string rawPrivateKey(EVP_PKEY* key) {
    std::string bytes(32, '\0');
    std::size_t size = bytes.size();
    EXPECT_EQ(EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(bytes.data()), &size), 1);
    return bytes;
}

// PKCS #8 version 2's [1] publicKey: the bits of the key's BIT STRING.
std::string storedPublicKey(const std::string& bits) { return factory::tlv(0x81, '\0' + bits); }

// The point of an EC key, from its SEC 1 [1] publicKey.
std::string ecPoint(EVP_PKEY* key) {
    const std::string bitString = child(child(factory::traditionalDer(key), kPoint), 0);
    return factory::childrenOf(factory::tlv(0x30, bitString)).at(0).substr(3);
}

std::string rsaPublicKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int size = i2d_PublicKey(key, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size > 0 ? size : 0));
    OPENSSL_free(der);
    return bytes;
}

const std::string kP256Oid = factory::tlv(0x06, std::string(crypto::oidBytes(NID_X9_62_prime256v1)));

std::string ecPkcs8(const std::string& sec1, const std::string& after = "", int version = 0) {
    return factory::privateKeyInfo(version, factory::algorithmIdentifier(NID_X9_62_id_ecPublicKey, kP256Oid), sec1,
                                   after);
}

std::string ed25519Pkcs8(EVP_PKEY* key, const std::string& after = "", int version = 0) {
    return factory::privateKeyInfo(version, factory::algorithmIdentifier(NID_ED25519),
                                   factory::tlv(0x04, rawPrivateKey(key)), after);
}

std::string rsaPkcs8(EVP_PKEY* key, int algorithm, const std::string& after = "", int version = 0) {
    return factory::privateKeyInfo(version, factory::algorithmIdentifier(algorithm, algorithm == NID_rsaEncryption
                                                                                         ? factory::tlv(0x05, "")
                                                                                         : ""),
                                   factory::traditionalDer(key), after);
}

// An attribute set nothing reads, of `count` NULLs.
std::string attributesOfNulls(std::size_t count) {
    std::string nulls;
    nulls.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) nulls += std::string("\x05\x00", 2);
    return factory::tlv(0xa0, nulls);
}

TEST(LoadPrivateKey, HandMadeFormsWhosePartsAgreeLoad) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::KeyPtr threePrimes = threePrimeKey();
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr ed = factory::ed25519Key();
    crypto::KeyPtr p384 = factory::ecKey(NID_secp384r1);
    crypto::KeyPtr p521 = factory::ecKey(NID_secp521r1);
    crypto::KeyPtr k256 = factory::ecKey(NID_secp256k1);
    const std::string sec1 = factory::traditionalDer(ec.get());
    const struct {
        const char* name;
        EVP_PKEY* key;
        PemBlock block;
    } cases[] = {
        // Each curve's group is shared by the keys on it: keys on other
        // curves, one after the other, must each keep their own.
        {"SEC 1 on P-384", p384.get(), rawBlock("EC PRIVATE KEY", factory::traditionalDer(p384.get()))},
        {"SEC 1 on P-521", p521.get(), rawBlock("EC PRIVATE KEY", factory::traditionalDer(p521.get()))},
        {"SEC 1 on secp256k1", k256.get(), rawBlock("EC PRIVATE KEY", factory::traditionalDer(k256.get()))},
        {"SEC 1 on P-256 after the others", ec.get(), rawBlock("EC PRIVATE KEY", sec1)},
        {"three-prime RSA PRIVATE KEY", threePrimes.get(),
         rawBlock("RSA PRIVATE KEY", factory::traditionalDer(threePrimes.get()))},
        {"three-prime RSA in PKCS #8", threePrimes.get(),
         rawBlock("PRIVATE KEY", factory::pkcs8Der(threePrimes.get()))},
        {"PKCS #8 of RSASSA-PSS loads as RSA", rsa.get(), rawBlock("PRIVATE KEY", rsaPkcs8(rsa.get(), NID_rsassaPss))},
        {"PKCS #8 with 100,000 attributes", rsa.get(),
         rawBlock("PRIVATE KEY", rsaPkcs8(rsa.get(), NID_rsaEncryption, attributesOfNulls(100'000)))},
        {"SEC 1 on P-256 in explicit parameters", ec.get(),
         rawBlock("EC PRIVATE KEY",
                  withChild(sec1, kCurve, factory::tlv(0xa0, curveParameters(NID_X9_62_prime256v1, true))))},
        {"PKCS #8 whose SEC 1 names the same curve", ec.get(), rawBlock("PRIVATE KEY", ecPkcs8(sec1))},
        {"PKCS #8 version 2 with its own EC point", ec.get(),
         rawBlock("PRIVATE KEY", ecPkcs8(sec1, storedPublicKey(ecPoint(ec.get())), 1))},
        {"PKCS #8 version 2 with its own Ed25519 key", ed.get(),
         rawBlock("PRIVATE KEY", ed25519Pkcs8(ed.get(), storedPublicKey(rawPublicKey(ed.get())), 1))},
        {"PKCS #8 version 2 with its own RSA key", rsa.get(),
         rawBlock("PRIVATE KEY",
                  rsaPkcs8(rsa.get(), NID_rsaEncryption, storedPublicKey(rsaPublicKeyDer(rsa.get())), 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<crypto::KeyPtr> loaded = loadPrivateKey(c.block, "");
        ASSERT_TRUE(loaded.ok()) << loaded.error().message();
        expectSameKey(loaded.value().get(), c.key);
    }
}

// A key file that pairs someone else's private part with the certificate's
// public key, or whose numbers do not make one key, is damaged.
TEST(LoadPrivateKey, KeysWhosePartsDisagreeAreDamaged) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::KeyPtr otherRsa = factory::rsaKey(3);
    crypto::KeyPtr threePrimes = threePrimeKey();
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr certificateEc = factory::ecKey();
    crypto::KeyPtr ed = factory::ed25519Key();
    crypto::KeyPtr certificateEd = factory::ed25519Key();
    const std::string pkcs1 = factory::traditionalDer(rsa.get());
    const std::string multiPrime = factory::traditionalDer(threePrimes.get());
    const std::string forgedSec1 = factory::sec1WithPublicKeyOf(ec.get(), certificateEc.get());
    const std::string sec1 = factory::traditionalDer(ec.get());
    const std::string onP384 = factory::tlv(0xa0, curveParameters(NID_secp384r1, false));
    const std::string explicitP384 = factory::tlv(0xa0, curveParameters(NID_secp384r1, true));
    const std::string prime1 = factory::tlv(0x30, factory::derInteger(0) + child(pkcs1, 1) + child(pkcs1, 2) +
                                                      child(pkcs1, 3) + factory::derInteger(1) + child(pkcs1, 1) +
                                                      child(pkcs1, 6) + child(pkcs1, 7) + child(pkcs1, 8));
    const std::string kStored = "its stored public key is not the one its private key gives";
    const struct {
        const char* name;
        PemBlock block;
        std::string expected;
    } cases[] = {
        {"SEC 1 with the certificate's point", rawBlock("EC PRIVATE KEY", forgedSec1), kStored},
        {"the same inside PKCS #8", rawBlock("PRIVATE KEY", ecPkcs8(forgedSec1)), kStored},
        {"PKCS #8 version 2 with the certificate's EC point", rawBlock("PRIVATE KEY",
         ecPkcs8(sec1, storedPublicKey(ecPoint(certificateEc.get())), 1)), kStored},
        {"PKCS #8 version 2 with the certificate's Ed25519 key",
         rawBlock("PRIVATE KEY", ed25519Pkcs8(ed.get(), storedPublicKey(rawPublicKey(certificateEd.get())), 1)),
         kStored},
        {"PKCS #8 version 2 with another RSA public key",
         rawBlock("PRIVATE KEY",
                  rsaPkcs8(rsa.get(), NID_rsaEncryption, storedPublicKey(rsaPublicKeyDer(otherRsa.get())), 1)),
         kStored},
        {"PKCS #8 on P-256 whose SEC 1 names P-384", rawBlock("PRIVATE KEY", ecPkcs8(withChild(sec1, kCurve, onP384))),
         "it names two different curves"},
        {"PKCS #8 on P-256 whose SEC 1 holds P-384's explicit parameters",
         rawBlock("PRIVATE KEY", ecPkcs8(withChild(sec1, kCurve, explicitP384))), "it names two different curves"},
        {"SEC 1 P-256 key under P-384's parameters", rawBlock("EC PRIVATE KEY", withChild(sec1, kCurve, onP384)),
         kStored},
        {"RSA with a wrong prime", rawBlock("RSA PRIVATE KEY", withChild(pkcs1, kP, altered(child(pkcs1, kP)))),
         "the modulus is not the product of the primes"},
        {"RSA with primes 1 and n", rawBlock("RSA PRIVATE KEY", prime1), "a prime is 1"},
        {"RSA with a wrong private exponent",
         rawBlock("RSA PRIVATE KEY", withChild(pkcs1, kD, altered(child(pkcs1, kD)))),
         "e*d is not 1 modulo prime 1 minus one"},
        {"RSA with a wrong CRT exponent",
         rawBlock("RSA PRIVATE KEY", withChild(pkcs1, kDp, altered(child(pkcs1, kDp)))),
         "the CRT exponent of prime 1 is wrong"},
        {"RSA with a wrong CRT coefficient",
         rawBlock("RSA PRIVATE KEY", withChild(pkcs1, kQinv, altered(child(pkcs1, kQinv)))),
         "the CRT coefficient of prime 2 is wrong"},
        {"three-prime RSA with a wrong third prime", rawBlock("RSA PRIVATE KEY", withThirdPrimeField(multiPrime, 0)),
         "the modulus is not the product of the primes"},
        {"three-prime RSA with a wrong third exponent", rawBlock("RSA PRIVATE KEY", withThirdPrimeField(multiPrime, 1)),
         "the CRT exponent of prime 3 is wrong"},
        {"three-prime RSA with a wrong third coefficient",
         rawBlock("RSA PRIVATE KEY", withThirdPrimeField(multiPrime, 2)), "the CRT coefficient of prime 3 is wrong"},
        {"three-prime RSA in PKCS #8 with a wrong third prime",
         rawBlock("PRIVATE KEY", factory::privateKeyInfo(0, factory::algorithmIdentifier(NID_rsaEncryption),
                                                         withThirdPrimeField(multiPrime, 0))),
         "the modulus is not the product of the primes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<crypto::KeyPtr> loaded = loadPrivateKey(c.block, "");
        ASSERT_FALSE(loaded.ok());
        EXPECT_NE(loaded.error().message().find("is damaged: its parts disagree (" + c.expected + ")"),
                  std::string::npos)
            << loaded.error().message();
    }
}

// A two-prime RSAPrivateKey of tiny numbers around this modulus.
std::string rsaDerWithModulus(const std::string& modulus) {
    std::string numbers = factory::derInteger(0) + modulus;
    for (int i = 0; i < 7; ++i) numbers += factory::derInteger(3);
    return factory::tlv(0x30, numbers);
}

// What would cost libcrypto seconds, minutes or gigabytes is refused (or
// passed over) before it runs; none of these rows may derive anything.
TEST(LoadPrivateKey, WorkBeyondTheBoundsIsRefusedFirst) {
    auto sealed = [](const std::string& algorithm) {
        return rawBlock("ENCRYPTED PRIVATE KEY", factory::encryptedPrivateKeyInfo(algorithm));
    };
    const std::string over64Bits = factory::tlv(0x02, std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9));
    const std::string negative = factory::tlv(0x02, std::string("\xff", 1));
    // One arc of a megabyte: its decimal form would take minutes.
    const std::string hugeOid = "\x2a" + std::string(1 << 20, '\xff') + "\x7f";
    const std::string unknownDerivation = factory::algorithmIdentifier(
        NID_pbes2, factory::tlv(0x30, factory::algorithmIdentifier(NID_sha256) +
                                          factory::algorithmIdentifier(NID_aes_256_cbc,
                                                                       factory::tlv(0x04, std::string(16, '\0')))));
    const struct {
        const char* name;
        PemBlock block;
        std::string expected;
    } cases[] = {
        {"PBKDF2 with 2^31 - 1 iterations", sealed(factory::pbkdf2Algorithm(factory::derInteger(0x7fffffff))),
         "PBKDF2 iteration count of 2147483647, above the limit of 1000000: refused before deriving the key"},
        {"PBKDF2 with one iteration too many", sealed(factory::pbkdf2Algorithm(factory::derInteger(1'000'001))),
         "PBKDF2 iteration count of 1000001, above the limit of 1000000"},
        {"PBKDF2 count past 64 bits", sealed(factory::pbkdf2Algorithm(over64Bits)),
         "PBKDF2 iteration count of more than 64 bits"},
        {"PBKDF2 count negative", sealed(factory::pbkdf2Algorithm(negative)), "PBKDF2 parameters do not parse"},
        {"PKCS #12 triple DES with 2^31 - 1 iterations", sealed(factory::pkcs12TripleDesAlgorithm(0x7fffffff)),
         "pbeWithSHA1And3-KeyTripleDES-CBC iteration count of 2147483647, above the limit of 1000000"},
        {"scrypt N = 2^14, r = 8, p = 16,000", sealed(factory::scryptAlgorithm(1 << 14, 8, 16'000)),
         "scrypt work N*r*p of 2097152000, above the limit of 2097152"},
        {"scrypt N*r*p one past the limit", sealed(factory::scryptAlgorithm(1 << 14, 8, 17)),
         "N*r*p of 2228224, above the limit of 2097152"},
        {"scrypt memory past 256 MiB", sealed(factory::scryptAlgorithm(1 << 22, 1, 0)),
         "scrypt memory 128*N*r of 536870912 bytes, above the limit of 268435456 bytes (256 MiB)"},
        {"scrypt numbers past 64 bits", sealed(factory::scryptAlgorithm(UINT64_MAX, UINT64_MAX, 2)),
         "N*r*p of more than 64 bits"},
        {"PBES2 with an unknown derivation", sealed(unknownDerivation), "unsupported encryption algorithm sha256"},
        {"an encryption identifier of a megabyte", sealed(factory::tlv(0x30, factory::tlv(0x06, hugeOid))),
         "unsupported encryption algorithm of an identifier 1048578 bytes long"},
        {"a key algorithm identifier of a megabyte",
         rawBlock("PRIVATE KEY", factory::privateKeyInfo(0, factory::tlv(0x30, factory::tlv(0x06, hugeOid)), "")),
         "unsupported private key algorithm of an identifier 1048578 bytes long"},
        {"RSA PRIVATE KEY of six primes", rawBlock("RSA PRIVATE KEY", factory::rsaDerOfPrimes(6)),
         "has 6 primes, above the limit of 5"},
        {"RSA PRIVATE KEY of 10,000 primes", rawBlock("RSA PRIVATE KEY", factory::rsaDerOfPrimes(10'000)),
         "has 10000 primes, above the limit of 5"},
        {"RSA PRIVATE KEY with a number of 65,537 bits",
         rawBlock("RSA PRIVATE KEY", rsaDerWithModulus(factory::tlv(0x02, '\x01' + std::string(8192, '\0')))),
         "holds a number of 65537 bits, above the limit of 65536 bits"},
        {"PKCS #8 RSA of 10,000 primes",
         rawBlock("PRIVATE KEY", factory::privateKeyInfo(0, factory::algorithmIdentifier(NID_rsaEncryption),
                                                         factory::rsaDerOfPrimes(10'000))),
         "has 10000 primes, above the limit of 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<crypto::KeyPtr> loaded = loadPrivateKey(c.block, kPass);
        ASSERT_FALSE(loaded.ok());
        EXPECT_NE(loaded.error().message().find(c.expected), std::string::npos) << loaded.error().message();
    }
}

// Indices of explicit ECParameters' fields.
constexpr std::size_t kOrder = 4, kCofactor = 5;

// P-256's explicit parameters with one field changed.
std::string p256ParametersWith(std::size_t field, const std::string& value) {
    return withChild(curveParameters(NID_X9_62_prime256v1, true), field, value);
}

TEST(LoadPrivateKey, CurvesAndLabelsOfNoUseAreNamedInTheRefusal) {
    crypto::KeyPtr ec = factory::ecKey();
    const std::string sec1 = factory::traditionalDer(ec.get());
    const std::string otherOrder = altered(child(curveParameters(NID_X9_62_prime256v1, true), kOrder));
    const std::string sha256Oid(crypto::oidBytes(NID_sha256));
    const struct {
        const char* name;
        PemBlock block;
        std::string expected;
    } cases[] = {
        {"SEC 1 on an explicit curve of no name",
         rawBlock("EC PRIVATE KEY",
                  withChild(sec1, kCurve, factory::tlv(0xa0, p256ParametersWith(kOrder, otherOrder)))),
         "explicit parameters that are no named curve's"},
        {"SEC 1 on P-256's explicit parameters with cofactor 2",
         rawBlock("EC PRIVATE KEY",
                  withChild(sec1, kCurve, factory::tlv(0xa0, p256ParametersWith(kCofactor, factory::derInteger(2))))),
         "its parts disagree (its explicit curve parameters are P-256's with another cofactor)"},
        {"SEC 1 naming no curve", rawBlock("EC PRIVATE KEY", factory::tlv(0x30, child(sec1, 0) + child(sec1, 1))),
         "it names no curve"},
        {"SEC 1 naming an identifier of no curve",
         rawBlock("EC PRIVATE KEY", withChild(sec1, kCurve, factory::tlv(0xa0, factory::tlv(0x06, sha256Oid)))),
         "its curve parameters do not parse"},
        {"a label of 100,000 bytes", rawBlock(std::string(100'000, 'L'), factory::traditionalDer(ec.get())),
         "LLL\"... (100000 bytes) block, not a private key"},
        {"a label with control bytes", rawBlock("EC\x01KEY\xff", sec1), "\"EC\\x01KEY\\xff\" block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<crypto::KeyPtr> loaded = loadPrivateKey(c.block, "");
        ASSERT_FALSE(loaded.ok());
        EXPECT_NE(loaded.error().message().find(c.expected), std::string::npos) << loaded.error().message();
        EXPECT_LT(loaded.error().message().size(), 400U);
    }
}

// rsaKey(2)'s modulus with another public exponent: still the certificate's key.
crypto::KeyPtr sameModulusOtherExponent(EVP_PKEY* rsa) {
    BIGNUM* n = nullptr;
    BIGNUM* d = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(rsa, OSSL_PKEY_PARAM_RSA_N, &n), 1);
    EXPECT_EQ(EVP_PKEY_get_bn_param(rsa, OSSL_PKEY_PARAM_RSA_D, &d), 1);
    crypto::BignumPtr modulus(n), privateExponent(d), exponent(BN_new());
    BN_set_word(exponent.get(), 3);
    crypto::Owner<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, privateExponent.get());
    crypto::Owner<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    crypto::KeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params.get()), 1);
    return crypto::KeyPtr(made);
}

// The RSA key as an RSASSA-PSS key, as libcrypto decodes one.
crypto::KeyPtr pssKeyOf(EVP_PKEY* rsa) {
    const std::string der = rsaPkcs8(rsa, NID_rsassaPss);
    const unsigned char* cursor = crypto::bytes(der);
    crypto::Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    crypto::KeyPtr key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    EXPECT_TRUE(key && EVP_PKEY_is_a(key.get(), "RSA-PSS"));
    return key;
}

// The certificate's public key is of an algorithm libcrypto cannot read.
crypto::X509Ptr certWithUnreadableKey() {
    crypto::KeyPtr key = factory::rsaKey(2);
    crypto::X509Ptr cert = certFor(key.get());
    unsigned char* der = nullptr;
    int size = i2d_X509(cert.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    const std::string rsaEncryption("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 11);
    bytes[bytes.find(rsaEncryption) + rsaEncryption.size() - 1] = '\x7f';
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    return crypto::X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size())));
}

TEST(CheckKeyBelongsTo, ComparesModuliForRsaAndPublicKeysOtherwise) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::KeyPtr otherRsa = factory::rsaKey(3);
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr otherEc = factory::ecKey();
    crypto::KeyPtr ecP384 = factory::ecKey(NID_secp384r1);
    crypto::KeyPtr ed = factory::ed25519Key();
    crypto::KeyPtr otherEd = factory::ed25519Key();
    crypto::KeyPtr rsaOtherExponent = sameModulusOtherExponent(rsa.get());
    crypto::X509Ptr unreadable = certWithUnreadableKey();
    ASSERT_TRUE(unreadable);
    crypto::KeyPtr pss = pssKeyOf(rsa.get());
    ASSERT_TRUE(pss);
    const struct {
        const char* name;
        crypto::X509Ptr cert;
        EVP_PKEY* key;
        std::string expected;  // empty: the key belongs
    } cases[] = {
        {"RSA match", certFor(rsa.get()), rsa.get(), ""},
        {"RSA, same modulus, other exponent", certFor(rsa.get()), rsaOtherExponent.get(), ""},
        {"RSA, another key", certFor(rsa.get()), otherRsa.get(), kInconsistent},
        {"RSA-PSS certificate, RSA key of its modulus", certFor(pss.get()), rsa.get(), ""},
        {"RSA-PSS certificate, another RSA key", certFor(pss.get()), otherRsa.get(), kInconsistent},
        {"RSA-PSS certificate, EC key", certFor(pss.get()), ec.get(),
         "certificate key is RSA 2048, private key is EC P-256"},
        {"EC match", certFor(ec.get()), ec.get(), ""},
        {"EC, another key", certFor(ec.get()), otherEc.get(), kInconsistent},
        {"EC, another curve", certFor(ec.get()), ecP384.get(), kInconsistent},
        {"Ed25519 match", certFor(ed.get()), ed.get(), ""},
        {"Ed25519, another key", certFor(ed.get()), otherEd.get(), kInconsistent},
        {"EC certificate, RSA key", certFor(ec.get()), rsa.get(),
         "certificate key is EC P-256, private key is RSA 2048"},
        {"RSA certificate, Ed25519 key", certFor(rsa.get()), ed.get(),
         "certificate key is RSA 2048, private key is Ed25519"},
        {"unreadable certificate key", std::move(unreadable), rsa.get(),
         "the server certificate's public key cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error = checkKeyBelongsTo(*factory::model(c.cert), c.key);
        EXPECT_EQ(error.message(), c.expected);
        EXPECT_EQ(error.failed(), !c.expected.empty());
    }
}

TEST(CheckKeyBelongsTo, KeysLoadedFromEitherRsaFormMatch) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::X509Ptr cert = certFor(rsa.get());
    for (const std::string& pemText : {factory::traditionalPem(rsa.get()), factory::pkcs8Pem(rsa.get())}) {
        Result<crypto::KeyPtr> loaded = loadPrivateKey(factory::firstBlock(pemText), "");
        ASSERT_TRUE(loaded.ok()) << loaded.error().message();
        EXPECT_FALSE(checkKeyBelongsTo(*factory::model(cert), loaded.value().get()).failed());
    }
}

// Pair mode end to end: the key stage's outcomes as the operator sees them.
TEST(PairCheckRun, ReportsKeyOutcomes) {
    factory::Chain chain = factory::typicalChain();
    factory::TempDir dir;
    const std::string bundle =
        dir.write("bundle.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
    crypto::KeyPtr otherRsa = factory::rsaKey(3);
    crypto::KeyPtr ec = factory::ecKey();
    const struct {
        const char* name;
        std::string keyText;
        std::string pass;
        int exitStatus;
        std::string out;
    } cases[] = {
        {"matching key", factory::traditionalPem(chain.leafKey.get()), "", 0, "success\n0\n"},
        {"matching key, encrypted", factory::legacyEncryptedPem(chain.leafKey.get(), EVP_aes_192_cbc(), kPass), kPass,
         0, "success\n0\n"},
        {"key of another certificate", factory::pkcs8Pem(otherRsa.get()), "", 5, kInconsistent + "\n501\n"},
        {"key of another type", factory::traditionalPem(ec.get()), "", 5,
         "certificate key is RSA 2048, private key is EC P-256\n501\n"},
        {"wrong pass phrase", factory::keyFile("rsa2048-3-des.pem"), "nope", 2,
         "cannot decrypt the private key: incorrect pass phrase\n203\n"},
        {"certificate first", factory::pem(chain.leaf.get()) + factory::traditionalPem(chain.leafKey.get()), "", 2,
         "the key file's first block is a \"CERTIFICATE\" block, not a private key\n203\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string keyPath = dir.write("key.pem", c.keyText);
        std::vector<std::string> args = {"-cert", bundle, "-key", keyPath, "-host", "www.example.test", "-debug"};
        if (!c.pass.empty()) args.insert(args.end(), {"-pass", c.pass});
        ToolRun run = runBoth(args);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

// An RSASSA-PSS certificate key and an RSA private key of its modulus, in
// either form, belong together.
TEST(PairCheckRun, RsaPssCertificateTakesTheRsaKeyOfItsModulus) {
    factory::Chain chain = factory::typicalChain();
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::KeyPtr pss = pssKeyOf(rsa.get());
    ASSERT_TRUE(pss);
    factory::TempDir dir;
    const std::string bundle = dir.write(
        "pss.pem", factory::pem(factory::CertBuilder("www.example.test")
                                    .key(pss.get())
                                    .dnsNames({"www.example.test"})
                                    .signedBy(chain.root.get(), chain.rootKey.get())
                                    .get()));
    const std::string pssPkcs8 = rsaPkcs8(rsa.get(), NID_rsassaPss);
    std::string base64(4 * ((pssPkcs8.size() + 2) / 3) + 1, '\0');
    const int encoded = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), crypto::bytes(pssPkcs8),
                                        static_cast<int>(pssPkcs8.size()));
    base64.resize(static_cast<std::size_t>(encoded));
    const std::string pssKeyText = "-----BEGIN PRIVATE KEY-----\n" + base64 + "\n-----END PRIVATE KEY-----\n";
    for (const std::string& keyText : {factory::traditionalPem(rsa.get()), pssKeyText}) {
        const std::string keyPath = dir.write("key.pem", keyText);
        ToolRun run = runBoth({"-cert", bundle, "-key", keyPath, "-host", "www.example.test", "-debug"});
        EXPECT_EQ(run.exitStatus, 0) << run.out;
        EXPECT_EQ(run.out, "success\n0\n");
    }
}

// The CA file is read first: when it fails, a bad key file is never looked at.
TEST(PairCheckRun, UnreadableCaInFullCheckStopsBeforeTheKey) {
    factory::Chain chain = factory::typicalChain();
    factory::TempDir dir;
    const std::string bundle = dir.write("bundle.pem", factory::pem(chain.leaf.get()));
    const std::string key = dir.write("key.pem", factory::pem(chain.leaf.get()));
    ToolRun run = runBoth({"-ca", dir.path() + "/missing.pem", "-cert", bundle, "-key", key, "-host",
                                "www.example.test"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "201\n");
}

}  // namespace
