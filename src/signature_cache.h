#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

#include "certificate.h"
#include "error.h"
#include "lru_cache.h"

// Verdicts of signature checks shared by the searches of a run: a fleet's
// sets repeat the same links (every leaf's intermediate under the same
// root), and each repeat would cost one more exponentiation. A verdict is
// keyed by the issuer's exact public key encoding and the signed
// certificate's exact DER, so it is the verdict the check itself would
// give. The least recently used are forgotten beyond `capacity`. Safe to
// use from any number of threads.
//
// It saves work, never budget: a search charges a check to its budget
// before it asks here, so its outcome never depends on the sets before it.
class SignatureCache {
public:
    static constexpr std::size_t kDefaultCapacity = 16384;
    explicit SignatureCache(std::size_t capacity = kDefaultCapacity) : verdicts_(capacity) {}

    // The SHA-256 of the child's DER and that of the issuer's
    // SubjectPublicKeyInfo, side by side: exact as long as SHA-256 has no
    // collisions. Both are digests the certificates work out once each (the
    // child's is its report's fingerprint), so a lookup hashes nothing.
    using Key = std::array<unsigned char, 64>;
    static Key keyOf(const Certificate& child, const Certificate& issuer);

    // The verdict kept for the pair: empty when the signature verified.
    std::optional<Error> find(const Key& key);
    void put(const Key& key, const Error& verdict);

    std::size_t size() const;

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    mutable std::mutex mutex_;
    LruCache<Key, Error, KeyHash> verdicts_;
};
