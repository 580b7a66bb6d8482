// RSA keys are built on their deprecated type: the provider's route costs a
// parameter builder and a fetch for two numbers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "public_key_decoder.h"

#include <string>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "crypto.h"
#include "lru_cache.h"

namespace {

using crypto::bytes;

constexpr std::size_t kEd25519KeySize = 32;

SharedPublicKey shared(EVP_PKEY* key) { return SharedPublicKey(key, EVP_PKEY_free); }

SharedPublicKey genericDecode(std::string_view spki) {
    const unsigned char* cursor = bytes(spki);
    return shared(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())));
}

crypto::BignumPtr bignumOf(std::string_view magnitude) {
    return crypto::BignumPtr(BN_bin2bn(bytes(magnitude), static_cast<int>(magnitude.size()), nullptr));
}

// libcrypto takes any modulus here and judges it where the key is used, as
// its decoder does.
SharedPublicKey rsaKey(const SubjectKeyFacts& facts) {
    crypto::Owner<RSA, RSA_free> rsa(RSA_new());
    crypto::BignumPtr n = bignumOf(facts.modulus), e = bignumOf(facts.exponent);
    if (!rsa || !n || !e || RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr) != 1) return nullptr;
    (void)n.release();  // now owned by the RSA key
    (void)e.release();
    SharedPublicKey key = shared(EVP_PKEY_new());
    if (!key || EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1) return nullptr;
    (void)rsa.release();  // now owned by the EVP_PKEY
    return key;
}

// A point of the curve other than the point at infinity, checked on the
// shared group; anything else (whatever libcrypto makes of it) is left to
// its decoder.
bool isPointOf(const EC_GROUP* group, std::string_view point) {
    crypto::Owner<EC_POINT, EC_POINT_free> decoded(EC_POINT_new(group));
    return decoded && EC_POINT_oct2point(group, decoded.get(), bytes(point), point.size(), nullptr) == 1 &&
           EC_POINT_is_at_infinity(group, decoded.get()) != 1;
}

SharedPublicKey ecKey(std::string_view spki, const SubjectKeyFacts& facts, std::string_view point) {
    if (!isPointOf(namedCurveGroup(facts.curve), point)) return genericDecode(spki);
    std::string curve = OBJ_nid2sn(facts.curve);
    std::string octets(point);
    // The form the point came in, as the decoder keeps it for the key's
    // encoding.
    const unsigned form = static_cast<unsigned char>(point.front()) & ~1U;
    std::string format = form == 0x02 ? "compressed" : form == 0x06 ? "hybrid" : "uncompressed";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, curve.data(), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size()),
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, format.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    crypto::KeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
        return nullptr;
    }
    return shared(key);
}

SharedPublicKey ed25519Key(std::string_view keyBits) {
    return shared(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(keyBits), keyBits.size()));
}

bool isNamedCurve(const SubjectKeyFacts& facts) {
    return facts.curve != NID_undef && namedCurveGroup(facts.curve) != nullptr;
}

SharedPublicKey decode(std::string_view spki, const SubjectKeyFacts& facts, std::string_view parameters,
                       std::string_view keyBits) {
    switch (facts.algorithm) {
        case NID_rsaEncryption:
            if (facts.bits) return rsaKey(facts);
            break;
        case NID_X9_62_id_ecPublicKey:
            if (isNamedCurve(facts)) return ecKey(spki, facts, keyBits);
            break;
        case NID_ED25519:
            if (parameters.empty() && keyBits.size() == kEd25519KeySize) return ed25519Key(keyBits);
            break;
        default: break;
    }
    return genericDecode(spki);
}

}  // namespace

SharedPublicKey decodePublicKey(std::string_view spki, const SubjectKeyFacts& facts, std::string_view parameters,
                                std::string_view keyBits) {
    ERR_set_mark();
    SharedPublicKey key = decode(spki, facts, parameters, keyBits);
    ERR_pop_to_mark();
    return key;
}

SharedPublicKey sharedPublicKey(std::string_view spki, const SubjectKeyFacts& facts, std::string_view parameters,
                                std::string_view keyBits) {
    // Keys up to 2 KiB are kept (an RSA-16384 key's is), the least recently
    // used forgotten beyond the bound; none that did not decode.
    constexpr std::size_t kLargestKept = 2048;
    constexpr std::size_t kKeysKept = 256;
    if (spki.size() > kLargestKept) return decodePublicKey(spki, facts, parameters, keyBits);
    static SharedLruCache<std::string, SharedPublicKey> keys(kKeysKept);
    return keys.get(std::string(spki), [&] { return decodePublicKey(spki, facts, parameters, keyBits); },
                    [](const SharedPublicKey& key) { return key != nullptr; });
}
