// Bundle loading and chain verification: the input is a server bundle,
// checked against the sample CA for the sample host name.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>


#include "certificates.h"
#include "crypto.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = (crypto::initialise(false), true);
    (void)initialised;
    Certificates c;
    c.hostname = "www.example.test";
    if (c.getCA(CERTCHECK_SAMPLE_CA)) __builtin_trap();
    if (c.getCerts(memoryFile(data, size))) return 0;
    const std::time_t now = std::time(nullptr);
    if (c.checkExpiration(now) || c.checkHostname()) return 0;
    (void)c.checkChain(now);
    return 0;
}
