// RSA's parts and EC keys are reached through their deprecated types: the
// provider-based routes cost many times the arithmetic done here.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "key_consistency.h"

#include <array>
#include <cstring>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "key_facts.h"

namespace {

using ContextPtr = crypto::Owner<BN_CTX, BN_CTX_free>;
using EcKeyPtr = crypto::Owner<EC_KEY, EC_KEY_free>;
using PointPtr = crypto::Owner<EC_POINT, EC_POINT_free>;

constexpr std::size_t kEd25519Size = 32;

// Borrowed pointers into the RSA object, valid only while it lives. Indexes line up: primes[i]
// goes with exponents[i], and from the second prime on with coefficients[i - 1], so three primes
// mean three exponents and two coefficients.
struct RsaParts {
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    const BIGNUM* d = nullptr;
    std::vector<const BIGNUM*> primes;        // p, q, then the other primes r3...
    std::vector<const BIGNUM*> exponents;     // d mod (prime - 1), one for each prime
    std::vector<const BIGNUM*> coefficients;  // for each prime after the first, see checkCoefficients
};

// Gathers the two-prime and multi-prime getters' results into one shape, so the checks can loop
// over primes. A part the key lacks stays null here and is turned away by allPositive.
RsaParts partsOf(const RSA* rsa) {
    RsaParts parts;
    const BIGNUM* p = nullptr;
    const BIGNUM* q = nullptr;
    const BIGNUM* dP = nullptr;
    const BIGNUM* dQ = nullptr;
    const BIGNUM* qInv = nullptr;
    RSA_get0_key(rsa, &parts.n, &parts.e, &parts.d);
    RSA_get0_factors(rsa, &p, &q);
    RSA_get0_crt_params(rsa, &dP, &dQ, &qInv);
    parts.primes = {p, q};
    parts.exponents = {dP, dQ};
    parts.coefficients = {qInv};
    const int others = RSA_get_multi_prime_extra_count(rsa);
    if (others > 0) {
        // The getters write one pointer per extra prime into these arrays, so each must already
        // have that size. Appending them after p and q keeps the index pairing.
        std::vector<const BIGNUM*> primes(static_cast<std::size_t>(others));
        std::vector<const BIGNUM*> exponents(primes.size());
        std::vector<const BIGNUM*> coefficients(primes.size());
        RSA_get0_multi_prime_factors(rsa, primes.data());
        RSA_get0_multi_prime_crt_params(rsa, exponents.data(), coefficients.data());
        parts.primes.insert(parts.primes.end(), primes.begin(), primes.end());
        parts.exponents.insert(parts.exponents.end(), exponents.begin(), exponents.end());
        parts.coefficients.insert(parts.coefficients.end(), coefficients.begin(), coefficients.end());
    }
    return parts;
}

// Null counts as not positive, so a key lacking a part fails in the same way as one holding a
// zero.
bool positive(const BIGNUM* value) { return value != nullptr && !BN_is_zero(value) && !BN_is_negative(value); }

// The later checks dereference every part and use the primes as moduli without testing them again,
// so this has to pass first.
bool allPositive(const RsaParts& parts) {
    auto all = [](const std::vector<const BIGNUM*>& values) {
        for (const BIGNUM* value : values) {
            if (!positive(value)) return false;
        }
        return true;
    };
    return positive(parts.n) && positive(parts.e) && positive(parts.d) && all(parts.primes) &&
           all(parts.exponents) && all(parts.coefficients);
}

// a·b ≡ 1 (mod m)
bool inverses(const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
    // BN_mod_mul leaves a result in 0..m-1, so comparing with one is enough: 3 and 7 modulo 10
    // give 21, which reduces to 1. With m = 1 everything reduces to 0 and the answer is false.
    crypto::BignumPtr product(BN_new());
    return product && BN_mod_mul(product.get(), a, b, m, ctx) == 1 && BN_is_one(product.get());
}

// Turns a zero-based index into the one-based number shown in messages: index 2 is "prime 3".
std::string ordinal(std::size_t index) { return "prime " + std::to_string(index + 1); }

Error checkProduct(const RsaParts& parts, BN_CTX* ctx, const std::string& what) {
    crypto::BignumPtr product(BN_new());
    if (!product || BN_one(product.get()) != 1) return Error::failure("cannot check " + what);
    for (const BIGNUM* prime : parts.primes) {
        // A factor of 1 would leave the product unchanged and go unnoticed. It would also make the
        // modulus "prime minus one" zero in checkExponents, which is why the product is checked
        // first.
        if (BN_is_one(prime)) return damagedParts(what, "a prime is 1");
        if (BN_mul(product.get(), product.get(), prime, ctx) != 1) return Error::failure("cannot check " + what);
    }
    if (BN_cmp(product.get(), parts.n) != 0) return damagedParts(what, "the modulus is not the product of the primes");
    return {};
}

// Each exponent must undo e modulo each prime minus one; for a prime p that
// is e·d ≡ 1 (mod p − 1), the same for the CRT exponent d mod (p − 1).
Error checkExponents(const RsaParts& parts, BN_CTX* ctx, const std::string& what) {
    crypto::BignumPtr lessOne(BN_new());
    if (!lessOne) return Error::failure("cannot check " + what);
    for (std::size_t i = 0; i < parts.primes.size(); ++i) {
        if (BN_sub(lessOne.get(), parts.primes[i], BN_value_one()) != 1) return Error::failure("cannot check " + what);
        // Testing e*d against each prime minus one accepts d whether it was reduced by the product
        // of those values or by their least common multiple. With primes 11 and 3, e = 3 and d =
        // 7, 21 is 1 modulo 10 and modulo 2.
        if (!inverses(parts.e, parts.d, lessOne.get(), ctx)) {
            return damagedParts(what, "e*d is not 1 modulo " + ordinal(i) + " minus one");
        }
        // Since e has just been shown invertible here, passing means the stored exponent is
        // congruent to d. For d = 7 and prime 11, both 7 and 17 would pass.
        if (!inverses(parts.e, parts.exponents[i], lessOne.get(), ctx)) {
            return damagedParts(what, "the CRT exponent of " + ordinal(i) + " is wrong");
        }
    }
    return {};
}

// PKCS #1's coefficients: qInv·q ≡ 1 (mod p), and for each further prime
// r_i, t_i·(r_1···r_(i−1)) ≡ 1 (mod r_i).
Error checkCoefficients(const RsaParts& parts, BN_CTX* ctx, const std::string& what) {
    // The first pair runs the other way from the rest: the second prime is inverted modulo the
    // first. With p = 11 and q = 3 the coefficient is 4, as 4*3 = 12 is 1 modulo 11.
    if (!inverses(parts.coefficients[0], parts.primes[1], parts.primes[0], ctx)) {
        return damagedParts(what, "the CRT coefficient of prime 2 is wrong");
    }
    // Holds the product of all primes before the one being checked, starting at p*q.
    crypto::BignumPtr before(BN_new());
    if (!before || BN_mul(before.get(), parts.primes[0], parts.primes[1], ctx) != 1) {
        return Error::failure("cannot check " + what);
    }
    for (std::size_t i = 2; i < parts.primes.size(); ++i) {
        if (!inverses(parts.coefficients[i - 1], before.get(), parts.primes[i], ctx)) {
            return damagedParts(what, "the CRT coefficient of " + ordinal(i) + " is wrong");
        }
        // Multiplied in only after the prime's own check, which needs the product without it.
        // After 11 and 3, a third prime 5 is checked against 33 (coefficient 2, as 66 is 1 modulo
        // 5), and then the product becomes 165.
        if (BN_mul(before.get(), before.get(), parts.primes[i], ctx) != 1) {
            return Error::failure("cannot check " + what);
        }
    }
    return {};
}

// EVP_PKEY_assign takes ownership only when it succeeds. On failure `ec` still owns the key and
// frees it on return.
Result<crypto::KeyPtr> holdEc(EcKeyPtr ec) {
    crypto::KeyPtr key(EVP_PKEY_new());
    if (!key || EVP_PKEY_assign(key.get(), EVP_PKEY_EC, ec.get()) != 1) return Error::failure("cannot hold the EC key");
    (void)ec.release();  // now owned by the EVP_PKEY
    return key;
}

}  // namespace

// Gives contradicting parts the code "key.inconsistent", while failures to allocate or compute are
// reported without that code.
Error damagedParts(const std::string& what, const std::string& detail) {
    return Error::failure("key.inconsistent", what + " is damaged: its parts disagree (" + detail + ")");
}

// The order matters: positive values first, then the product, which rules out primes of 1, then
// the exponents and coefficients that use the primes as moduli.
Error checkRsaParts(const RSA* rsa, const std::string& what) {
    const RsaParts parts = partsOf(rsa);
    if (!allPositive(parts)) return damagedParts(what, "a value is zero or negative");
    ContextPtr ctx(BN_CTX_new());
    if (!ctx) return Error::failure("cannot check " + what);
    if (Error error = checkProduct(parts, ctx.get(), what)) return error;
    if (Error error = checkExponents(parts, ctx.get(), what)) return error;
    return checkCoefficients(parts, ctx.get(), what);
}

// Computes the public point from the scalar, holds every stored point against it, and builds the
// key from the computed point, so a key without stored points still gets its public half.
Result<crypto::KeyPtr> ecKeyFromParts(int curveNid, std::string_view scalar,
                                      const std::vector<std::optional<std::string_view>>& storedPoints,
                                      const std::string& what) {
    // A copy of the curve's group made once for the process: building it
    // from the curve's name costs more than the key's own arithmetic.
    const EC_GROUP* named = namedCurveGroup(curveNid);
    EcKeyPtr ec(EC_KEY_new());
    ContextPtr ctx(BN_CTX_new());
    const bool held = named != nullptr && ec && ctx && EC_KEY_set_group(ec.get(), named) == 1;
    // Failed OpenSSL calls leave entries in the thread's error queue, where a later, unrelated
    // call could be blamed for them.
    ERR_clear_error();
    if (!held) return Error::failure("cannot hold the EC key of " + what);
    const EC_GROUP* group = EC_KEY_get0_group(ec.get());
    crypto::BignumPtr secret(BN_secure_new());
    if (!secret || BN_bin2bn(crypto::bytes(scalar), static_cast<int>(scalar.size()), secret.get()) == nullptr) {
        return Error::failure("cannot hold the EC key of " + what);
    }
    // A usable scalar lies in 1..order-1. Zero would give the point at infinity, and larger values
    // would repeat the public key of a smaller scalar.
    if (BN_is_zero(secret.get()) || BN_cmp(secret.get(), EC_GROUP_get0_order(group)) >= 0) {
        return Error::failure(what + " is damaged: its private key is not below the order of its curve");
    }
    PointPtr point(EC_POINT_new(group));
    // Passing the secret as the first scalar, with no second point, multiplies the curve's
    // generator.
    if (!point || EC_POINT_mul(group, point.get(), secret.get(), nullptr, nullptr, ctx.get()) != 1) {
        return Error::failure("cannot compute the public key of " + what);
    }
    for (const std::optional<std::string_view>& stored : storedPoints) {
        if (!stored) continue;
        PointPtr storedPoint(EC_POINT_new(group));
        // Decoding fails for bytes that are not a point of this curve. Comparing points rather
        // than bytes lets compressed and uncompressed encodings of the same point agree.
        const bool same = storedPoint &&
                          EC_POINT_oct2point(group, storedPoint.get(), crypto::bytes(*stored), stored->size(),
                                             ctx.get()) == 1 &&
                          EC_POINT_cmp(group, point.get(), storedPoint.get(), ctx.get()) == 0;
        ERR_clear_error();
        if (!same) return damagedParts(what, "its stored public key is not the one its private key gives");
    }
    if (EC_KEY_set_private_key(ec.get(), secret.get()) != 1 || EC_KEY_set_public_key(ec.get(), point.get()) != 1) {
        ERR_clear_error();
        return Error::failure("cannot hold the EC key of " + what);
    }
    return holdEc(std::move(ec));
}

Result<crypto::KeyPtr> ed25519KeyFromParts(std::string_view privateKey, std::optional<std::string_view> storedPublic,
                                           const std::string& what) {
    if (privateKey.size() != kEd25519Size) {
        return Error::failure(what + " is damaged: an Ed25519 private key is 32 bytes, not " +
                              std::to_string(privateKey.size()));
    }
    // Building the key from the raw private bytes also derives its public half, which the stored
    // one is compared with below.
    crypto::KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, crypto::bytes(privateKey),
                                                    privateKey.size()));
    ERR_clear_error();
    if (!key) return Error::failure("cannot hold the Ed25519 key of " + what);
    if (storedPublic) {
        std::array<unsigned char, kEd25519Size> computed{};
        std::size_t size = computed.size();
        // `size` goes in as the buffer's capacity and comes back as the length written. The
        // lengths are compared before memcmp so that it never reads past a shorter stored key.
        const bool same = EVP_PKEY_get_raw_public_key(key.get(), computed.data(), &size) == 1 &&
                          size == storedPublic->size() &&
                          std::memcmp(computed.data(), storedPublic->data(), size) == 0;
        if (!same) return damagedParts(what, "its stored public key is not the one its private key gives");
    }
    return key;
}
