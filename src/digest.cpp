// SHA-2 through libcrypto's low-level context functions: the one-shot
// functions (SHA256() and friends) and the EVP path fetch the digest from
// the provider in 3.0, which costs more than hashing a certificate.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "digest.h"

#include <array>
#include <cstddef>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace {

// The three functions are template arguments, so every instantiation has the same plain signature
// and its address fits Sha2::hash. `out` must have room for the whole digest, as no size is
// passed.
template <class Context, int (*Init)(Context*), int (*Update)(Context*, const void*, size_t),
          int (*Final)(unsigned char*, Context*)>
void contextDigest(std::string_view data, unsigned char* out) {
    Context ctx;
    Init(&ctx);
    Update(&ctx, data.data(), data.size());
    Final(out, &ctx);
}

struct Sha2 {
    int nid;
    void (*hash)(std::string_view, unsigned char*);
    std::size_t size;
};

const Sha2* sha2(int digestNid) {
    // SHA-224 runs on SHA-256's context and SHA-384 on SHA-512's; the last column is the digest's
    // length in bytes, which sizes the output.
    static const std::array<Sha2, 4> table = {{
        {NID_sha224, contextDigest<SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final>, 28},
        {NID_sha256, contextDigest<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>, 32},
        {NID_sha384, contextDigest<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>, 48},
        {NID_sha512, contextDigest<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>, 64},
    }};
    for (const Sha2& entry : table) {
        if (entry.nid == digestNid) return &entry;
    }
    return nullptr;
}

}  // namespace

std::string digestOf(int digestNid, std::string_view data) {
    std::string out;
    if (const Sha2* direct = sha2(digestNid)) {
        // Sized before the call, because hash writes through a raw pointer and cannot grow the
        // string.
        out.resize(direct->size);
        direct->hash(data, reinterpret_cast<unsigned char*>(out.data()));
        return out;
    }
    const EVP_MD* md = EVP_get_digestbynid(digestNid);
    if (md == nullptr) return out;
    // Room for the largest digest first; EVP_Digest reports the real size, and the string is cut
    // to it below.
    out.resize(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size, md, nullptr) != 1) {
        // A failed digest thus comes back empty, just as an unknown algorithm does.
        size = 0;
    }
    out.resize(size);
    return out;
}
