// Which public keys decode: each algorithm the tool knows, broken the ways
// a crafted certificate breaks it, and what is left to where a key is used.

#include "public_key_check.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <string>
#include <vector>

#include "cert_factory.h"

namespace {

using factory::algorithmIdentifier;
using factory::derInteger;
using factory::tlv;

// The bytes of a SubjectPublicKeyInfo's BIT STRING, after the unused-bit count.
std::string bitsOf(const std::string& spki) {
    const std::string bitString = factory::childrenOf(spki).at(1);
    // The tag, one length octet or more, the unused-bit count, the bits.
    const std::size_t header = static_cast<unsigned char>(bitString[1]) < 0x80 ? 2 : 2 + (bitString[1] & 0x7f);
    return bitString.substr(header + 1);
}

std::string oidOf(int nid) { return tlv(0x06, std::string(crypto::oidBytes(nid))); }

struct Keys {
    std::string rsa = bitsOf(factory::publicKeyInfoOf(factory::rsaKey(0).get()));
    std::string p256 = bitsOf(factory::publicKeyInfoOf(factory::ecKey().get()));
    std::string ed25519 = bitsOf(factory::publicKeyInfoOf(factory::ed25519Key().get()));

    // The same point with its y coordinate's last byte changed: off the curve.
    std::string p256OffCurve() const {
        std::string point = p256;
        point.back() = static_cast<char>(point.back() ^ 1);
        return point;
    }
    std::string p256Compressed() const {
        const char parity = static_cast<char>(0x02 | (p256.back() & 1));
        return parity + p256.substr(1, 32);
    }
};

const Keys& keys() {
    static const Keys made;
    return made;
}

struct Case {
    const char* name;
    std::string algorithm;  // a whole AlgorithmIdentifier
    std::string bits;
    std::string refusal;  // a fragment of the message; empty when the key passes
    bool libcryptoTakesIt = false;  // where this check is deliberately stricter than d2i_PUBKEY
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kNull = tlv(0x05, "");

std::vector<Case> cases() {
    const Keys& k = keys();
    const std::string rsa = algorithmIdentifier(NID_rsaEncryption, kNull);
    const std::string pss = algorithmIdentifier(NID_rsassaPss);
    const std::string p256 = algorithmIdentifier(NID_X9_62_id_ecPublicKey, oidOf(NID_X9_62_prime256v1));
    const std::string secp256k1 = algorithmIdentifier(NID_X9_62_id_ecPublicKey, oidOf(NID_secp256k1));
    const std::string ed25519 = algorithmIdentifier(NID_ED25519);
    const std::string dssParms = tlv(0x30, derInteger(23) + derInteger(11) + derInteger(2));
    const std::string dsa = algorithmIdentifier(NID_dsa, dssParms);
    const std::string notRsa = "the public key does not decode: the RSA key is no RSAPublicKey";
    return {
        {"Rsa", rsa, k.rsa, ""},
        {"RsaOctetString", rsa, tlv(0x04, k.rsa), notRsa},
        {"RsaOneInteger", rsa, tlv(0x30, derInteger(65537)), notRsa},
        {"RsaEmptyExponent", rsa, tlv(0x30, derInteger(65537) + tlv(0x02, "")), notRsa, true},
        {"RsaTrailingBytes", rsa, k.rsa + std::string(2, '\0'), notRsa, true},
        {"RsaEmpty", rsa, "", notRsa},
        // Sizes and exponents are judged where a key is used.
        {"RsaEvenExponent", rsa, tlv(0x30, derInteger(0xc5) + derInteger(4)), ""},
        {"Pss", pss, k.rsa, ""},
        {"PssGarbage", pss, "\x01\x02\x03", notRsa},
        {"PssParametersNoPssParams", algorithmIdentifier(NID_rsassaPss, tlv(0x30, derInteger(5))), k.rsa,
         "the RSASSA-PSS parameters are no RSASSA-PSS-params"},
        {"PssMaskNotMgf1",
         algorithmIdentifier(NID_rsassaPss, tlv(0x30, tlv(0xa1, algorithmIdentifier(NID_sha256)))), k.rsa,
         "the RSASSA-PSS parameters are no RSASSA-PSS-params"},
        {"P256", p256, k.p256, ""},
        {"P256Compressed", p256, k.p256Compressed(), ""},
        {"P256OffTheCurve", p256, k.p256OffCurve(), "the public key does not decode: the point is not on the curve P-256"},
        {"P256Cut", p256, k.p256.substr(0, 40), "the point is not encoded as a point of the curve P-256"},
        {"P256PointAtInfinity", p256, std::string(1, '\0'), "the point is the point at infinity of the curve P-256",
         true},
        {"P256OnSecp256k1", secp256k1, k.p256, "the point is not on the curve secp256k1"},
        // Curves not named, or named but unknown, are judged where used.
        {"EcExplicitParameters", algorithmIdentifier(NID_X9_62_id_ecPublicKey, tlv(0x30, derInteger(1))), "\x04\x01", ""},
        {"EcUnknownCurve", algorithmIdentifier(NID_X9_62_id_ecPublicKey, factory::oidDer("1.3.6.1.4.1.55555.7")),
         "\x04\x01", ""},
        {"EcNoParameters", algorithmIdentifier(NID_X9_62_id_ecPublicKey), "\x04\x01", ""},
        {"Ed25519", ed25519, k.ed25519, ""},
        {"Ed25519Short", ed25519, k.ed25519.substr(1), "the Ed25519 key is 31 bytes, not 32"},
        {"Ed25519WithParameters", algorithmIdentifier(NID_ED25519, kNull), k.ed25519,
         "the Ed25519 key has parameters"},
        {"Dsa", dsa, derInteger(3), ""},
        // RFC 3279 §2.3.2: the issuer's parameters are the key's.
        {"DsaParametersInherited", algorithmIdentifier(NID_dsa), derInteger(3), ""},
        {"DsaKeyNoInteger", dsa, tlv(0x04, "\x03"), "the DSA key is no INTEGER"},
        {"DsaTwoParameters", algorithmIdentifier(NID_dsa, tlv(0x30, derInteger(23) + derInteger(11))), derInteger(3),
         "the DSA parameters are no Dss-Parms"},
        // Algorithms not known here stay undecoded.
        {"Ed448Garbage", algorithmIdentifier(NID_ED448), "\x01", ""},
        {"UnknownAlgorithm", tlv(0x30, factory::oidDer("1.3.6.1.4.1.55555.8")), "\x01", ""},
    };
}

class PublicKeyCheck : public testing::TestWithParam<Case> {};

// Carried by a certificate whose signature is made anew, as a CA would.
TEST_P(PublicKeyCheck, RefusesExactlyTheKeysThatDoNotDecode) {
    const Case& c = GetParam();
    const crypto::KeyPtr issuer = factory::rsaKey(1);
    const crypto::X509Ptr minted = factory::CertBuilder("www.example.test").key(factory::rsaKey(2).get()).selfSigned();
    const std::string spki = factory::publicKeyInfo(c.algorithm, c.bits);
    Result<CertificatePtr> cert = Certificate::parse(factory::withPublicKeyInfo(factory::der(minted.get()), spki, issuer.get()));
    ASSERT_TRUE(cert.ok()) << cert.error().message();
    const Error verdict = checkPublicKeyDecodes(*cert.value());
    if (c.refusal.empty()) {
        EXPECT_FALSE(verdict) << verdict.message();
        return;
    }
    ASSERT_TRUE(verdict);
    EXPECT_NE(verdict.message().find(c.refusal), std::string::npos) << verdict.message();
    EXPECT_EQ(verdict.message().rfind("the public key does not decode: ", 0), 0u) << verdict.message();
    // libcrypto's own decoder refuses it too, but where this is stricter.
    EXPECT_EQ(cert.value()->publicKey() != nullptr, c.libcryptoTakesIt);
    ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(Keys, PublicKeyCheck, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
