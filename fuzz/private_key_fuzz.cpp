// The key loader on a whole key file, with the pass phrase of the sample encrypted key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto.h"
#include "pem.h"
#include "private_key.h"

namespace {

// A loaded EC or Ed25519 key is one key: libcrypto's own pairwise check,
// which recomputes the public key, must agree. (RSA's costs a primality
// test, far too slow to run on every input.)
bool partsAgree(EVP_PKEY* key) {
    if (!EVP_PKEY_is_a(key, "EC") && !EVP_PKEY_is_a(key, "ED25519")) return true;
    crypto::KeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = (crypto::initialise(false), true);
    (void)initialised;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    PemDecoded first = decodePem(input);
    if (!first.block) return 0;
    Result<crypto::KeyPtr> key = loadPrivateKey(*first.block, "example");
    if (key.ok() && !key.value()) __builtin_trap();  // success always carries a key
    if (key.ok() && !partsAgree(key.value().get())) __builtin_trap();
    return 0;
}
