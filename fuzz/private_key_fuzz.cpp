// The key loader on a whole key file, with the pass phrase of the sample encrypted key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto.h"
#include "pem.h"
#include "private_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = (crypto::initialise(false), true);
    (void)initialised;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    PemDecoded first = decodePem(input);
    if (!first.block) return 0;
    Result<crypto::KeyPtr> key = loadPrivateKey(*first.block, "example");
    if (key.ok() && !key.value()) __builtin_trap();  // success always carries a key
    return 0;
}
