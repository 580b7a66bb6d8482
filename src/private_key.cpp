// RSA and EC keys are read with the d2i function of their own type and RSA
// moduli taken through the RSA accessors, all deprecated: the generic key
// decoders cost fifteen to fifty times as much for the same result.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "private_key.h"

#include <array>
#include <optional>
#include <string>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "key_consistency.h"
#include "key_der.h"
#include "key_encryption.h"
#include "key_facts.h"
#include "legacy_pem.h"
#include "message_text.h"
#include "public_key_match.h"

namespace {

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

// More primes than libcrypto makes keys with are refused before it decodes
// them: it computes and keeps the products of all of them, and sixty
// thousand one-word primes cost it seconds and gigabytes. Numbers past
// 65,536 bits are refused for the same reason, and since checking that the
// parts agree costs products and divisions that grow faster than their
// size; four times libcrypto's largest usable modulus leaves room for keys
// that load but verify nothing.
constexpr std::size_t kMaxRsaPrimes = 5;
constexpr std::size_t kMaxRsaNumberBits = 65'536;

Error checkRsaShape(std::string_view der, const std::string& what) {
    Result<keyder::RsaShape> shape = keyder::readRsaShape(der, what);
    if (!shape.ok()) return shape.error();
    if (shape.value().primes > kMaxRsaPrimes) {
        return Error::failure("key.over-limit", what + " has " + std::to_string(shape.value().primes) + " primes, above the limit of " +
                              std::to_string(kMaxRsaPrimes));
    }
    if (shape.value().longestNumberBits > kMaxRsaNumberBits) {
        return Error::failure("key.over-limit", what + " holds a number of " + std::to_string(shape.value().longestNumberBits) +
                              " bits, above the limit of " + std::to_string(kMaxRsaNumberBits) + " bits");
    }
    return {};
}

Result<crypto::KeyPtr> parsePkcs1(std::string_view der, const std::string& what) {
    if (Error shape = checkRsaShape(der, what)) return shape;
    auto rsa = parseWhole<RSA, d2i_RSAPrivateKey, RSA_free>(der, what);
    if (!rsa.ok()) return rsa.error();
    if (Error parts = checkRsaParts(rsa.value().get(), what)) return parts;
    Result<crypto::KeyPtr> key = wrap(EVP_PKEY_RSA, rsa.value().get(), "RSA");
    if (key.ok()) (void)rsa.value().release();  // now owned by the EVP_PKEY
    return key;
}

// libcrypto recognises explicit parameters as a named curve without their
// optional fields (seed and cofactor); a cofactor other than the curve's
// is no longer that curve's parameters.
bool cofactorIsTheCurves(std::string_view parameters, int curve) {
    const std::optional<std::string_view> cofactor = keyder::explicitCofactor(parameters);
    if (!cofactor) return true;
    crypto::Owner<EC_GROUP, EC_GROUP_free> named(EC_GROUP_new_by_curve_name(curve));
    crypto::BignumPtr stated(BN_bin2bn(crypto::bytes(*cofactor), static_cast<int>(cofactor->size()), nullptr));
    ERR_clear_error();
    const bool negative = !cofactor->empty() && (static_cast<unsigned char>((*cofactor)[0]) & 0x80) != 0;
    return named && stated && !negative && BN_cmp(stated.get(), EC_GROUP_get0_cofactor(named.get())) == 0;
}

std::string curveName(int curve) {
    const char* nist = EC_curve_nid2nist(curve);
    return nist != nullptr ? nist : OBJ_nid2sn(curve);
}

// ECParameters that are one curve's identifier, in the short form every
// key file uses: the curve, when libcrypto knows it. Decoding them as
// parameters would build the curve's group for each key.
std::optional<int> namedCurveOf(std::string_view parameters) {
    constexpr unsigned char kOidTag = 0x06;
    constexpr unsigned char kLongLength = 0x80;
    if (parameters.size() < 3 || static_cast<unsigned char>(parameters[0]) != kOidTag) return std::nullopt;
    const auto length = static_cast<unsigned char>(parameters[1]);
    if (length >= kLongLength || parameters.size() != 2U + length) return std::nullopt;
    const unsigned char* cursor = crypto::bytes(parameters);
    crypto::ObjectPtr oid(d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(parameters.size())));
    ERR_clear_error();
    const int curve = oid ? OBJ_obj2nid(oid.get()) : NID_undef;
    if (curve == NID_undef || namedCurveGroup(curve) == nullptr) return std::nullopt;
    return curve;
}

// The curve of ECParameters: a named curve, or explicit parameters that are
// exactly one. A curve of no name is one no certificate key is on.
Result<int> curveOf(std::string_view parameters, const std::string& what) {
    if (std::optional<int> named = namedCurveOf(parameters)) return *named;
    const unsigned char* cursor = crypto::bytes(parameters);
    crypto::Owner<EC_GROUP, EC_GROUP_free> group(
        d2i_ECPKParameters(nullptr, &cursor, static_cast<long>(parameters.size())));
    ERR_clear_error();
    if (!group || cursor != crypto::bytes(parameters) + parameters.size()) {
        return Error::failure(what + " is damaged: its curve parameters do not parse");
    }
    const int curve = EC_GROUP_get_curve_name(group.get());
    if (curve == NID_undef) {
        return Error::failure("key.unsupported", what + " is on a curve given by explicit parameters that are no named curve's: "
                                     "only keys on named curves can be checked");
    }
    if (!cofactorIsTheCurves(parameters, curve)) {
        return damagedParts(what, "its explicit curve parameters are " + curveName(curve) + "'s with another cofactor");
    }
    return curve;
}

Result<crypto::KeyPtr> parseSec1(std::string_view der) {
    const std::string what = "the EC PRIVATE KEY block (SEC 1)";
    Result<keyder::EcPrivateKey> fields = keyder::readEcPrivateKey(der, what);
    if (!fields.ok()) return fields.error();
    if (!fields.value().parameters) return Error::failure(what + " is damaged: it names no curve");
    Result<int> curve = curveOf(*fields.value().parameters, what);
    if (!curve.ok()) return curve.error();
    return ecKeyFromParts(curve.value(), fields.value().privateKey, {fields.value().publicKey}, what);
}

std::string algorithmName(const keyder::AlgorithmIdentifier& identifier) {
    const std::string_view oidDer = identifier.oidWhole;
    const unsigned char* cursor = crypto::bytes(oidDer);
    crypto::ObjectPtr algorithm(d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(oidDer.size())));
    ERR_clear_error();
    if (!algorithm) return "(unreadable)";
    return crypto::objectName(algorithm.get(), OBJ_nid2sn);
}

bool isAlgorithm(const keyder::AlgorithmIdentifier& algorithm, int nid) {
    return algorithm.oid == crypto::oidBytes(nid);
}

// PKCS #8's second version may store the public key beside the private one;
// for RSA it is the RSAPublicKey, and must be the private key's.
Error checkStoredRsaPublicKey(const EVP_PKEY* key, std::string_view stored, const std::string& what) {
    unsigned char* der = nullptr;
    const int size = i2d_RSAPublicKey(EVP_PKEY_get0_RSA(key), &der);
    const bool same =
        size > 0 && std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)) == stored;
    OPENSSL_free(der);
    return same ? Error() : damagedParts(what, "its stored public key is not the one its private key gives");
}

// An RSASSA-PSS key is an RSA key whose use is restricted; the pair check
// compares moduli, so it loads as RSA.
Result<crypto::KeyPtr> rsaFromPkcs8(const keyder::PrivateKeyInfo& info) {
    const std::string what = "the RSA key inside the PKCS #8 block";
    Result<crypto::KeyPtr> key = parsePkcs1(info.privateKey, what);
    if (!key.ok() || !info.publicKey) return key;
    if (Error stored = checkStoredRsaPublicKey(key.value().get(), *info.publicKey, what)) return stored;
    return key;
}

// The curve is named in the algorithm's parameters; the SEC 1 key inside
// may name it again, and must name the same one.
Result<crypto::KeyPtr> ecFromPkcs8(const keyder::PrivateKeyInfo& info) {
    const std::string what = "the EC key inside the PKCS #8 block";
    if (!info.algorithm.parameters) return Error::failure(what + " is damaged: it names no curve");
    Result<int> curve = curveOf(*info.algorithm.parameters, what);
    if (!curve.ok()) return curve.error();
    Result<keyder::EcPrivateKey> inner = keyder::readEcPrivateKey(info.privateKey, what);
    if (!inner.ok()) return inner.error();
    if (inner.value().parameters) {
        Result<int> innerCurve = curveOf(*inner.value().parameters, what);
        if (!innerCurve.ok()) return innerCurve.error();
        if (innerCurve.value() != curve.value()) return damagedParts(what, "it names two different curves");
    }
    return ecKeyFromParts(curve.value(), inner.value().privateKey, {inner.value().publicKey, info.publicKey}, what);
}

// RFC 8410: no parameters, and the key an OCTET STRING inside the OCTET STRING.
Result<crypto::KeyPtr> ed25519FromPkcs8(const keyder::PrivateKeyInfo& info) {
    const std::string what = "the ED25519 key inside the PKCS #8 block";
    std::optional<std::string_view> privateKey = keyder::octetStringContents(info.privateKey);
    if (info.algorithm.parameters || !privateKey) return Error::failure(what + " is damaged: it does not parse");
    return ed25519KeyFromParts(*privateKey, info.publicKey, what);
}

Result<crypto::KeyPtr> keyFromPkcs8(std::string_view der, const std::string& what) {
    Result<keyder::PrivateKeyInfo> info = keyder::readPrivateKeyInfo(der, what);
    if (!info.ok()) return info.error();
    const keyder::AlgorithmIdentifier& algorithm = info.value().algorithm;
    if (isAlgorithm(algorithm, NID_rsaEncryption) || isAlgorithm(algorithm, NID_rsassaPss)) {
        return rsaFromPkcs8(info.value());
    }
    if (isAlgorithm(algorithm, NID_X9_62_id_ecPublicKey)) return ecFromPkcs8(info.value());
    if (isAlgorithm(algorithm, NID_ED25519)) return ed25519FromPkcs8(info.value());
    return Error::failure("key.unsupported", "unsupported private key algorithm " + algorithmName(algorithm) +
                          ": only RSA, EC and Ed25519 keys can be checked");
}

Result<crypto::KeyPtr> parseEncryptedPkcs8(std::string_view der, std::string_view pass) {
    Result<std::string> plain = decryptPrivateKeyInfo(der, pass);
    if (!plain.ok()) return plain.error();
    Result<crypto::KeyPtr> key = keyFromPkcs8(plain.value(), "the PKCS #8 key inside the ENCRYPTED PRIVATE KEY block");
    OPENSSL_cleanse(plain.value().data(), plain.value().size());
    return key;
}

Result<crypto::KeyPtr> parseByLabel(std::string_view label, std::string_view der, std::string_view pass) {
    if (label == kPkcs1Label) return parsePkcs1(der, "the RSA PRIVATE KEY block (PKCS #1)");
    if (label == kPkcs8Label) return keyFromPkcs8(der, "the PRIVATE KEY block (PKCS #8)");
    if (label == kEncryptedPkcs8Label) return parseEncryptedPkcs8(der, pass);
    return parseSec1(der);
}

enum class KeyKind { rsa, ec, ed25519, other };

KeyKind kindOf(const EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS")) return KeyKind::rsa;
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
    if (!certRsa) return Error::failure("pair.unreadable", "the server certificate's public key cannot be read");
    const RSA* keyRsa = EVP_PKEY_get0_RSA(key);
    if (keyRsa == nullptr || BN_ucmp(RSA_get0_n(certRsa.get()), RSA_get0_n(keyRsa)) != 0) {
        return Error::failure("pair.mismatch", kInconsistent);
    }
    return {};
}

}  // namespace

Result<crypto::KeyPtr> loadPkcs8PrivateKey(std::string_view der, const std::string& what) {
    return keyFromPkcs8(der, what);
}

bool isKeyLabel(std::string_view label) {
    for (std::string_view known : kKeyLabels) {
        if (label == known) return true;
    }
    return false;
}

Result<crypto::KeyPtr> loadPrivateKey(const PemBlock& block, std::string_view passPhrase) {
    // Checked before any decryption: a wrong label is not a wrong pass phrase.
    if (!isKeyLabel(block.label)) {
        return Error::failure("key.not-a-key", "the key file's first block is a " + quoteExcerpt(block.label) +
                              " block, not a private key");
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
    if (key == nullptr) return Error::failure("pair.no-key", "no private key was loaded");
    switch (matchPublicKey(cert, key)) {
        case KeyMatch::same: return {};
        case KeyMatch::different: return Error::failure("pair.mismatch", kInconsistent);
        case KeyMatch::unreadable:
            return Error::failure("pair.unreadable", "the server certificate's public key cannot be read");
        case KeyMatch::undecided: break;  // compared below
    }
    // An RSASSA-PSS certificate key is an RSA key restricted in its use; its
    // bits are an RSAPublicKey all the same.
    const bool rsaCertificate = cert.keyAlgorithm() == NID_rsaEncryption || cert.keyAlgorithm() == NID_rsassaPss;
    if (rsaCertificate && kindOf(key) == KeyKind::rsa) return compareModuli(cert, key);
    const EVP_PKEY* certKey = cert.publicKey();
    ERR_clear_error();
    if (certKey == nullptr) return Error::failure("pair.unreadable", "the server certificate's public key cannot be read");
    const KeyKind certKind = kindOf(certKey);
    if (certKind != kindOf(key)) {
        return Error::failure("pair.mismatch", "certificate key is " + describe(certKey) + ", private key is " + describe(key));
    }
    return EVP_PKEY_eq(certKey, key) == 1 ? Error() : Error::failure("pair.mismatch", kInconsistent);
}

KeyForm keyFormOf(const PemBlock& block) {
    KeyForm form{block.label, {}, std::nullopt};
    if (block.label == kEncryptedPkcs8Label) {
        form.format = "encrypted PKCS #8";
        form.encryption = encryptionSchemeOf(block.body);
        return form;
    }
    if (block.label == kPkcs8Label) {
        form.format = "PKCS #8";
    } else if (block.label == kPkcs1Label) {
        form.format = "PKCS #1";
    } else if (block.label == kSec1Label) {
        form.format = "SEC 1";
    } else {
        form.format = block.label;
    }
    if (const auto dekInfo = block.headers.find("DEK-Info"); dekInfo != block.headers.end()) {
        form.encryption = dekInfo->second.substr(0, dekInfo->second.find(','));
    }
    return form;
}
