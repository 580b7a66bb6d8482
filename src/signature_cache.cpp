// The low-level SHA-256, as in signature.cpp: no provider fetch on first use.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "signature_cache.h"

#include <openssl/sha.h>

#include <cstdint>
#include <cstring>

namespace {

// Eight bytes, most significant first, so that no two pairs of encodings
// hash the same bytes.
void addWithLength(SHA256_CTX& context, std::string_view bytes) {
    unsigned char length[8];
    auto size = static_cast<std::uint64_t>(bytes.size());
    for (int i = 7; i >= 0; --i, size >>= 8) length[i] = static_cast<unsigned char>(size & 0xff);
    SHA256_Update(&context, length, sizeof length);
    SHA256_Update(&context, bytes.data(), bytes.size());
}

}  // namespace

SignatureCache::Key SignatureCache::keyOf(const Certificate& child, const Certificate& issuer) {
    SHA256_CTX context;
    SHA256_Init(&context);
    addWithLength(context, issuer.spkiDer());
    addWithLength(context, child.derSha256());
    Key key{};
    SHA256_Final(key.data(), &context);
    return key;
}

std::size_t SignatureCache::KeyHash::operator()(const Key& key) const {
    std::size_t hash = 0;
    std::memcpy(&hash, key.data(), sizeof hash);  // a digest's bytes are spread already
    return hash;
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
