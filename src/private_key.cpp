// RSA and EC keys are read with the d2i function of their own type and RSA
// moduli taken through the RSA accessors, all deprecated: the generic key
// decoders cost fifteen to fifty times as much for the same result.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "private_key.h"

#include <array>
#include <string>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include "legacy_pem.h"

namespace {

using Pkcs8Ptr = crypto::Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

constexpr std::string_view kPkcs1Label = "RSA PRIVATE KEY";
constexpr std::string_view kPkcs8Label = "PRIVATE KEY";
constexpr std::string_view kEncryptedPkcs8Label = "ENCRYPTED PRIVATE KEY";
constexpr std::string_view kSec1Label = "EC PRIVATE KEY";
constexpr std::array kKeyLabels{kPkcs1Label, kPkcs8Label, kEncryptedPkcs8Label, kSec1Label};

const std::string kInconsistent = "Server certificate is inconsistent with server key";

// One DER structure that fills `der` exactly: bytes after it mean the block
// is not the key it claims to be.
template <class T, T* (*Parse)(T**, const unsigned char**, long), void (*Free)(T*)>
Result<crypto::Owner<T, Free>> parseWhole(std::string_view der, const std::string& what) {
    const unsigned char* begin = crypto::bytes(der);
    const unsigned char* cursor = begin;
    crypto::Owner<T, Free> parsed(Parse(nullptr, &cursor, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!parsed) return Error::failure(what + " is damaged: it does not parse");
    if (cursor != begin + der.size()) return Error::failure(what + " is followed by unexpected data");
    return parsed;
}

Result<crypto::KeyPtr> wrap(int type, void* typedKey, const char* what) {
    crypto::KeyPtr key(EVP_PKEY_new());
    if (!key || EVP_PKEY_assign(key.get(), type, typedKey) != 1) {
        return Error::failure(std::string("cannot hold the ") + what + " key");
    }
    return key;
}

Result<crypto::KeyPtr> parsePkcs1(std::string_view der, const std::string& what) {
    auto rsa = parseWhole<RSA, d2i_RSAPrivateKey, RSA_free>(der, what);
    if (!rsa.ok()) return rsa.error();
    Result<crypto::KeyPtr> key = wrap(EVP_PKEY_RSA, rsa.value().get(), "RSA");
    if (key.ok()) (void)rsa.value().release();  // now owned by the EVP_PKEY
    return key;
}

Result<crypto::KeyPtr> parseSec1(std::string_view der) {
    auto ec = parseWhole<EC_KEY, d2i_ECPrivateKey, EC_KEY_free>(der, "the EC PRIVATE KEY block (SEC 1)");
    if (!ec.ok()) return ec.error();
    Result<crypto::KeyPtr> key = wrap(EVP_PKEY_EC, ec.value().get(), "EC");
    if (key.ok()) (void)ec.value().release();
    return key;
}

std::string algorithmName(const ASN1_OBJECT* algorithm) {
    const int nid = OBJ_obj2nid(algorithm);
    if (nid != NID_undef) return OBJ_nid2sn(nid);
    std::array<char, 128> dotted{};
    OBJ_obj2txt(dotted.data(), static_cast<int>(dotted.size()), algorithm, 1);
    return dotted.data();
}

Result<crypto::KeyPtr> keyFromPkcs8(const PKCS8_PRIV_KEY_INFO* info) {
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* inner = nullptr;
    int innerSize = 0;
    if (PKCS8_pkey_get0(&algorithm, &inner, &innerSize, nullptr, info) != 1) {
        return Error::failure("the PKCS #8 key has no readable algorithm");
    }
    switch (OBJ_obj2nid(algorithm)) {
        case NID_rsaEncryption:
            // The inner key is PKCS #1; reading it directly skips the decoders.
            return parsePkcs1({reinterpret_cast<const char*>(inner), static_cast<std::size_t>(innerSize)},
                              "the RSA key inside the PKCS #8 block");
        case NID_X9_62_id_ecPublicKey:
        case NID_ED25519: {
            crypto::KeyPtr key(EVP_PKCS82PKEY(info));
            ERR_clear_error();
            if (!key) {
                return Error::failure("the " + algorithmName(algorithm) + " key inside the PKCS #8 block is damaged");
            }
            return key;
        }
        default:
            return Error::failure("unsupported private key algorithm " + algorithmName(algorithm) +
                                  ": only RSA, EC and Ed25519 keys can be checked");
    }
}

Result<crypto::KeyPtr> parsePkcs8(std::string_view der) {
    auto info = parseWhole<PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>(
        der, "the PRIVATE KEY block (PKCS #8)");
    if (!info.ok()) return info.error();
    return keyFromPkcs8(info.value().get());
}

Result<crypto::KeyPtr> parseEncryptedPkcs8(std::string_view der, std::string_view pass) {
    auto sealed = parseWhole<X509_SIG, d2i_X509_SIG, X509_SIG_free>(der, "the ENCRYPTED PRIVATE KEY block (PKCS #8)");
    if (!sealed.ok()) return sealed.error();
    const std::string passText(pass);  // PKCS8_decrypt wants a pointer even for an empty phrase
    Pkcs8Ptr info(PKCS8_decrypt(sealed.value().get(), passText.c_str(), static_cast<int>(passText.size())));
    ERR_clear_error();
    if (!info) {
        return Error::failure(std::string("cannot decrypt the ENCRYPTED PRIVATE KEY block: incorrect pass phrase") +
                              (pass.empty() ? " (none was given)" : "") + " or unsupported encryption");
    }
    return keyFromPkcs8(info.get());
}

Result<crypto::KeyPtr> parseByLabel(std::string_view label, std::string_view der, std::string_view pass) {
    if (label == kPkcs1Label) return parsePkcs1(der, "the RSA PRIVATE KEY block (PKCS #1)");
    if (label == kPkcs8Label) return parsePkcs8(der);
    if (label == kEncryptedPkcs8Label) return parseEncryptedPkcs8(der, pass);
    return parseSec1(der);
}

bool isKeyLabel(std::string_view label) {
    for (std::string_view known : kKeyLabels) {
        if (label == known) return true;
    }
    return false;
}

enum class KeyKind { rsa, ec, ed25519, other };

KeyKind kindOf(const EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "RSA")) return KeyKind::rsa;
    if (EVP_PKEY_is_a(key, "EC")) return KeyKind::ec;
    if (EVP_PKEY_is_a(key, "ED25519")) return KeyKind::ed25519;
    return KeyKind::other;
}

// "P-256" where the curve has a NIST name, its short name otherwise.
std::string curveName(const EVP_PKEY* key) {
    std::array<char, 80> group{};
    if (EVP_PKEY_get_group_name(key, group.data(), group.size(), nullptr) != 1) return "(unknown curve)";
    const char* nist = EC_curve_nid2nist(OBJ_sn2nid(group.data()));
    return nist != nullptr ? nist : group.data();
}

// For messages: "RSA 2048", "EC P-256", "Ed25519".
std::string describe(const EVP_PKEY* key) {
    switch (kindOf(key)) {
        case KeyKind::rsa: return "RSA " + std::to_string(EVP_PKEY_get_bits(key));
        case KeyKind::ec: return "EC " + curveName(key);
        case KeyKind::ed25519: return "Ed25519";
        case KeyKind::other: break;
    }
    const char* name = EVP_PKEY_get0_type_name(key);
    return name != nullptr ? name : "of an unknown type";
}

// The certificate's RSA key is read straight from its bits: only the modulus
// is compared, and decoding the whole key costs far more.
Error compareModuli(const Certificate& cert, const EVP_PKEY* key) {
    std::string_view bits = cert.publicKeyBits();
    const unsigned char* cursor = crypto::bytes(bits);
    crypto::Owner<RSA, RSA_free> certRsa(d2i_RSAPublicKey(nullptr, &cursor, static_cast<long>(bits.size())));
    ERR_clear_error();
    if (!certRsa) return Error::failure("the server certificate's public key cannot be read");
    const RSA* keyRsa = EVP_PKEY_get0_RSA(key);
    if (keyRsa == nullptr || BN_ucmp(RSA_get0_n(certRsa.get()), RSA_get0_n(keyRsa)) != 0) {
        return Error::failure(kInconsistent);
    }
    return {};
}

}  // namespace

Result<crypto::KeyPtr> loadPrivateKey(const PemBlock& block, std::string_view passPhrase) {
    // Checked before any decryption: a wrong label is not a wrong pass phrase.
    if (!isKeyLabel(block.label)) {
        return Error::failure("the key file's first block is a \"" + block.label + "\" block, not a private key");
    }
    const auto dekInfo = block.headers.find("DEK-Info");
    if (dekInfo == block.headers.end()) return parseByLabel(block.label, block.body, passPhrase);
    Result<std::string> plain = decryptLegacyPem(dekInfo->second, block.body, passPhrase);
    if (!plain.ok()) return plain.error();
    Result<crypto::KeyPtr> key = parseByLabel(block.label, plain.value(), passPhrase);
    OPENSSL_cleanse(plain.value().data(), plain.value().size());
    return key;
}

Error checkKeyBelongsTo(const Certificate& cert, EVP_PKEY* key) {
    if (key == nullptr) return Error::failure("no private key was loaded");
    if (cert.keyAlgorithm() == NID_rsaEncryption && kindOf(key) == KeyKind::rsa) return compareModuli(cert, key);
    const EVP_PKEY* certKey = cert.publicKey();
    ERR_clear_error();
    if (certKey == nullptr) return Error::failure("the server certificate's public key cannot be read");
    const KeyKind certKind = kindOf(certKey);
    if (certKind != kindOf(key)) {
        return Error::failure("certificate key is " + describe(certKey) + ", private key is " + describe(key));
    }
    return EVP_PKEY_eq(certKey, key) == 1 ? Error() : Error::failure(kInconsistent);
}
