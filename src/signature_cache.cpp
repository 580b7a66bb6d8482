/*
 * Builds the cache key for a child and issuer pair and puts each access to the shared verdicts
 * under one mutex. The lock is not held between find and put, so two threads that miss the same
 * key may both do the check.
 */
#include "signature_cache.h"

#include <algorithm>
#include <cstring>

SignatureCache::Key SignatureCache::keyOf(const Certificate& child, const Certificate& issuer) {
    const std::string& signedDigest = child.derSha256();
    const std::string& keyDigest = issuer.spkiSha256();
    // Zeroed first, so a digest shorter than 32 bytes leaves zeros behind it.
    Key key{};
    std::copy_n(signedDigest.begin(), std::min(signedDigest.size(), std::size_t{32}), key.begin());
    std::copy_n(keyDigest.begin(), std::min(keyDigest.size(), std::size_t{32}), key.begin() + 32);
    return key;
}

std::size_t SignatureCache::KeyHash::operator()(const Key& key) const {
    std::size_t signedPart = 0, keyPart = 0;
    std::memcpy(&signedPart, key.data(), sizeof signedPart);  // a digest's bytes are spread already
    std::memcpy(&keyPart, key.data() + 32, sizeof keyPart);
    return signedPart ^ keyPart;
}

std::optional<Error> SignatureCache::find(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return verdicts_.find(key);
}

void SignatureCache::put(const Key& key, const Error& verdict) {
    std::lock_guard<std::mutex> lock(mutex_);
    verdicts_.put(key, verdict);
}

std::size_t SignatureCache::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return verdicts_.size();
}
