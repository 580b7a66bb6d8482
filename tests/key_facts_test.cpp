// A certificate's key facts as its parse reads them from the
// SubjectPublicKeyInfo: the algorithm, size, curve and RSA numbers, held
// against libcrypto's own decoding of the same key where it has one.

#include "key_facts.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>

#include <optional>
#include <string>
#include <vector>

#include "cert_factory.h"

namespace {

using factory::algorithmIdentifier;
using factory::derInteger;
using factory::tlv;

// An odd number of exactly `bits` bits: a modulus as far as a key's reader
// can tell (nothing checks that it is a product of two primes).
crypto::BignumPtr oddNumberOf(int bits) {
    crypto::BignumPtr n(BN_new());
    // BN_RAND_TOP_ONE sets the highest bit, which makes the length exact. Without it a number
    // could come out shorter, and rows such as Rsa2047 would fail now and then.
    BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    return n;
}

// BN_hex2bn allocates the number only if the pointer starts out null; the returned owner then
// frees it. "10001" gives 65537, which has 17 bits.
crypto::BignumPtr numberOf(const std::string& hex) {
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, hex.c_str());
    return crypto::BignumPtr(n);
}

// Both numbers are temporaries that live until the end of the full expression, so they outlast the
// calls that use their raw pointers. The exponent is taken as it is, even or very large, which the
// rows below make use of.
std::string rsaInfo(int bits, const std::string& exponentHex) {
    return factory::publicKeyInfoOf(factory::rsaPublicKey(oddNumberOf(bits).get(), numberOf(exponentHex).get()).get());
}

// The bytes of a SubjectPublicKeyInfo's BIT STRING, after the unused-bit count.
std::string bitsOf(const std::string& spki) {
    const std::string bitString = factory::childrenOf(spki).at(1);
    // The length is one octet below 0x80; otherwise its low seven bits say how many length octets
    // follow. A 2048-bit key with exponent 65537 starts 03 82 01 0f, so the header is 2 + 2 = 4
    // bytes and the key starts at offset 5. The cast matters where char is signed: 0x82 would be
    // negative and pass for a short length.
    const std::size_t header = static_cast<unsigned char>(bitString[1]) < 0x80 ? 2 : 2 + (bitString[1] & 0x7f);
    return bitString.substr(header + 1);
}

// One key and the facts expected from it. The defaults describe a key without curve, RSA figures
// or subgroup, so many rows can stop early.
struct Case {
    const char* name;
    std::string spki;
    int algorithm;
    // Empty when no size is reported, as for a malformed RSA key, an unknown curve or Ed25519.
    std::optional<int> bits;
    int curve = NID_undef;
    int exponentBits = 0;
    // Zero and empty differ: a key without a readable exponent has the value 0, while an empty
    // optional means an exponent wider than 64 bits, such as the 73-bit one.
    std::optional<std::uint64_t> exponent = 0;  // the value, when it fits 64 bits
    std::optional<int> subgroupBits = std::nullopt;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    const std::string rsa = algorithmIdentifier(NID_rsaEncryption, tlv(0x05, ""));
    // The prime p is a zero octet, 0xc5 and 127 more octets: 128 octets with the top bit set, so
    // 1,024 bits. The 20 octets of q start with 0x7f, whose top bit is clear, which gives 159. The
    // explicit length 2 keeps the leading zero from ending the string.
    const std::string dssParms = tlv(0x30, tlv(0x02, std::string("\x00\xc5", 2) + std::string(127, '\x01')) +
                                               tlv(0x02, std::string(20, '\x7f')) + derInteger(2));
    // The first octet 0xc5 has its top bit set and no zero octet before it, so DER reads the
    // number as negative. A reader that ignored the sign would report 2048 bits.
    const std::string negativeModulus = tlv(0x30, tlv(0x02, std::string(256, '\xc5')) + derInteger(65537));
    // Exponent widths follow from the hex digits: "100000001" has a leading 1 and eight more
    // digits, so 1 + 8 * 4 = 33 bits. The Pss row puts the bits of an ordinary RSA key under the
    // other algorithm, as both carry the same key structure.
    return {
        {"Rsa2048", rsaInfo(2048, "10001"), NID_rsaEncryption, 2048, NID_undef, 17, 65537},
        {"Rsa3072ExponentThree", rsaInfo(3072, "3"), NID_rsaEncryption, 3072, NID_undef, 2, 3},
        {"Rsa4096", rsaInfo(4096, "10001"), NID_rsaEncryption, 4096, NID_undef, 17, 65537},
        {"Rsa2047", rsaInfo(2047, "10001"), NID_rsaEncryption, 2047, NID_undef, 17, 65537},
        {"RsaExponentOf33Bits", rsaInfo(2048, "100000001"), NID_rsaEncryption, 2048, NID_undef, 33, 0x100000001},
        {"RsaExponentBeyond64Bits", rsaInfo(2048, "1000000000000000001"), NID_rsaEncryption, 2048, NID_undef, 73,
         std::nullopt},
        {"RsaEvenExponent", rsaInfo(2048, "4"), NID_rsaEncryption, 2048, NID_undef, 3, 4},
        {"Pss", factory::publicKeyInfo(algorithmIdentifier(NID_rsassaPss), bitsOf(rsaInfo(2048, "10001"))),
         NID_rsassaPss, 2048, NID_undef, 17, 65537},
        // No figures from a modulus that is no non-negative INTEGER.
        {"RsaNegativeModulus", factory::publicKeyInfo(rsa, negativeModulus), NID_rsaEncryption, std::nullopt},
        {"RsaOneInteger", factory::publicKeyInfo(rsa, tlv(0x30, derInteger(65537))), NID_rsaEncryption, std::nullopt},
        {"P256", factory::publicKeyInfoOf(factory::ecKey(NID_X9_62_prime256v1).get()), NID_X9_62_id_ecPublicKey, 256,
         NID_X9_62_prime256v1},
        {"P384", factory::publicKeyInfoOf(factory::ecKey(NID_secp384r1).get()), NID_X9_62_id_ecPublicKey, 384,
         NID_secp384r1},
        {"P521", factory::publicKeyInfoOf(factory::ecKey(NID_secp521r1).get()), NID_X9_62_id_ecPublicKey, 521,
         NID_secp521r1},
        // Sized from its group: no table holds it.
        {"Secp256k1", factory::publicKeyInfoOf(factory::ecKey(NID_secp256k1).get()), NID_X9_62_id_ecPublicKey, 256,
         NID_secp256k1},
        {"EcExplicitParameters",
         factory::publicKeyInfo(algorithmIdentifier(NID_X9_62_id_ecPublicKey, tlv(0x30, derInteger(1))), "\x04\x01"),
         NID_X9_62_id_ecPublicKey, std::nullopt},
        {"EcUnknownCurve",
         factory::publicKeyInfo(algorithmIdentifier(NID_X9_62_id_ecPublicKey, factory::oidDer("1.3.6.1.4.1.55555.7")),
                                "\x04\x01"),
         NID_X9_62_id_ecPublicKey, std::nullopt},
        {"Ed25519", factory::publicKeyInfoOf(factory::ed25519Key().get()), NID_ED25519, std::nullopt},
        // p of 1,024 bits under its leading zero octet, q of 159.
        {"Dsa", factory::publicKeyInfo(algorithmIdentifier(NID_dsa, dssParms), derInteger(3)), NID_dsa, 1024,
         NID_undef, 0, 0, 159},
        {"DsaParametersInherited", factory::publicKeyInfo(algorithmIdentifier(NID_dsa), derInteger(3)), NID_dsa,
         std::nullopt},
        {"UnknownAlgorithm", factory::publicKeyInfo(tlv(0x30, factory::oidDer("1.3.6.1.4.1.55555.8")), "\x01"),
         NID_undef, std::nullopt},
    };
}

class KeyFactsAtParse : public testing::TestWithParam<Case> {};

// Mints an ordinary certificate and swaps its key information at the DER level, because some rows
// hold keys libcrypto could not put into a certificate itself. A failed parse is recorded here and
// gives null, so callers must check the pointer before using it.
CertificatePtr carrying(const std::string& spki) {
    const crypto::KeyPtr issuer = factory::rsaKey(1);
    const crypto::X509Ptr minted = factory::CertBuilder("www.example.test").key(factory::rsaKey(2).get()).selfSigned();
    Result<CertificatePtr> cert = Certificate::parse(factory::withPublicKeyInfo(factory::der(minted.get()), spki, issuer.get()));
    EXPECT_TRUE(cert.ok()) << cert.error().message();
    return cert.ok() ? cert.take() : nullptr;
}

TEST_P(KeyFactsAtParse, ReadAtParse) {
    const Case& c = GetParam();
    const CertificatePtr cert = carrying(c.spki);
    ASSERT_TRUE(cert);
    const SubjectKeyFacts& key = cert->keyFacts();
    EXPECT_EQ(key.algorithm, c.algorithm);
    EXPECT_EQ(cert->keyAlgorithm(), c.algorithm);
    EXPECT_EQ(key.bits, c.bits);
    EXPECT_EQ(key.curve, c.curve);
    EXPECT_EQ(key.exponentBits(), c.exponentBits);
    EXPECT_EQ(key.exponentValue(), c.exponent);
    EXPECT_EQ(key.subgroupBits, c.subgroupBits);
    // The modulus must be kept exactly when a size was read from an RSA or PSS key. For
    // RsaNegativeModulus there is no size, so it must be empty.
    const bool rsaFigures = (c.algorithm == NID_rsaEncryption || c.algorithm == NID_rsassaPss) && c.bits;
    EXPECT_EQ(!key.modulus.empty(), rsaFigures);
}

// Where libcrypto decodes the key, it finds the same size and curve.
TEST_P(KeyFactsAtParse, AgreeWithLibcrypto) {
    const Case& c = GetParam();
    const CertificatePtr cert = carrying(c.spki);
    ASSERT_TRUE(cert);
    const SubjectKeyFacts& key = cert->keyFacts();
    const EVP_PKEY* decoded = cert->publicKey();
    // publicKey() may fail to decode a key and leave entries in libcrypto's error queue. Clearing
    // them after the call keeps them out of later tests.
    ERR_clear_error();
    // Rows that libcrypto cannot decode, or that have no size, end here without a comparison.
    // ReadAtParse still checks them against the table.
    if (decoded == nullptr || !key.bits) return;
    EXPECT_EQ(*key.bits, EVP_PKEY_get_bits(decoded));
    // RSA and DSA keys stop here, since they have no group to ask for.
    if (key.curve == NID_undef) return;
    char group[80] = {};
    ASSERT_EQ(EVP_PKEY_get_group_name(decoded, group, sizeof group, nullptr), 1);
    EXPECT_EQ(OBJ_sn2nid(group), key.curve);
    // EC_curve_nid2nist gives names such as "P-256" but returns null for secp256k1, which is no
    // NIST curve, so that name is written out.
    EXPECT_EQ(curveName(key.curve), c.curve == NID_secp256k1 ? "secp256k1" : EC_curve_nid2nist(key.curve));
}

// A row added to cases() runs through both tests, under its own name.
INSTANTIATE_TEST_SUITE_P(Keys, KeyFactsAtParse, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
