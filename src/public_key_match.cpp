// The private key's own parts are read through their deprecated types: the
// loader builds them that way (private_key.cpp), and the provider's accessors
// would export a copy of the key first.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "public_key_match.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "crypto.h"
#include "key_facts.h"

namespace {

constexpr std::size_t kEd25519KeySize = 32;

KeyMatch sameIf(bool same) { return same ? KeyMatch::same : KeyMatch::different; }

bool isRsa(const SubjectKeyFacts& facts) {
    return facts.algorithm == NID_rsaEncryption || facts.algorithm == NID_rsassaPss;
}

// An RSASSA-PSS certificate key is an RSA key restricted in its use; its
// bits are an RSAPublicKey all the same.
KeyMatch matchRsa(const SubjectKeyFacts& facts, const RSA* rsa) {
    if (!facts.bits) return KeyMatch::undecided;  // read leniently by the generic comparison
    const BIGNUM* n = RSA_get0_n(rsa);
    if (n == nullptr) return KeyMatch::different;
    std::string modulus(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(modulus.data()));
    return sameIf(modulus == facts.modulus);
}

std::optional<std::string> encoded(const EC_GROUP* group, const EC_POINT* point) {
    const std::size_t size = EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
    if (size == 0) return std::nullopt;
    std::string octets(size, '\0');
    if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, reinterpret_cast<unsigned char*>(octets.data()),
                           size, nullptr) != size) {
        return std::nullopt;
    }
    return octets;
}

// A point of any form, in the uncompressed form; none for octets that are
// no point of the curve. The point at infinity is one.
std::optional<std::string> uncompressed(const EC_GROUP* group, std::string_view octets) {
    crypto::Owner<EC_POINT, EC_POINT_free> point(EC_POINT_new(group));
    ERR_set_mark();
    const bool decoded =
        point && EC_POINT_oct2point(group, point.get(), crypto::bytes(octets), octets.size(), nullptr) == 1;
    ERR_pop_to_mark();
    if (!decoded) return std::nullopt;
    if (EC_POINT_is_at_infinity(group, point.get()) == 1) return std::string(1, '\0');
    return encoded(group, point.get());
}

KeyMatch matchEc(const SubjectKeyFacts& facts, std::string_view certPoint, const EC_KEY* ec) {
    const EC_GROUP* certGroup = facts.curve == NID_undef ? nullptr : namedCurveGroup(facts.curve);
    if (certGroup == nullptr) return KeyMatch::undecided;
    const EC_GROUP* keyGroup = EC_KEY_get0_group(ec);
    const EC_POINT* keyPoint = EC_KEY_get0_public_key(ec);
    if (keyGroup == nullptr || keyPoint == nullptr) return KeyMatch::undecided;
    const std::optional<std::string> keyOctets = encoded(keyGroup, keyPoint);
    if (!keyOctets) return KeyMatch::undecided;
    const bool sameCurve = EC_GROUP_get_curve_name(keyGroup) == facts.curve;
    // The form nearly every certificate carries is compared as it stands.
    if (sameCurve && certPoint == *keyOctets) return KeyMatch::same;
    const std::optional<std::string> certOctets = uncompressed(certGroup, certPoint);
    if (!certOctets) return KeyMatch::unreadable;
    return sameIf(sameCurve && *certOctets == *keyOctets);
}

KeyMatch matchEd25519(const Certificate& cert, const EVP_PKEY* key) {
    const std::string_view certKey = cert.publicKeyBits();
    if (!cert.keyParametersDer().empty() || certKey.size() != kEd25519KeySize) return KeyMatch::undecided;
    std::array<unsigned char, kEd25519KeySize> raw{};
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) return KeyMatch::undecided;
    return sameIf(std::memcmp(raw.data(), certKey.data(), raw.size()) == 0);
}

}  // namespace

KeyMatch matchPublicKey(const Certificate& cert, const EVP_PKEY* privateKey) {
    const SubjectKeyFacts& facts = cert.keyFacts();
    if (isRsa(facts) && (EVP_PKEY_is_a(privateKey, "RSA") == 1 || EVP_PKEY_is_a(privateKey, "RSA-PSS") == 1)) {
        const RSA* rsa = EVP_PKEY_get0_RSA(privateKey);
        return rsa == nullptr ? KeyMatch::undecided : matchRsa(facts, rsa);
    }
    if (facts.algorithm == NID_X9_62_id_ecPublicKey && EVP_PKEY_is_a(privateKey, "EC") == 1) {
        const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(privateKey);
        return ec == nullptr ? KeyMatch::undecided : matchEc(facts, cert.publicKeyBits(), ec);
    }
    if (facts.algorithm == NID_ED25519 && EVP_PKEY_is_a(privateKey, "ED25519") == 1) {
        return matchEd25519(cert, privateKey);
    }
    return KeyMatch::undecided;
}
