// The readers certcheck-report takes beyond PEM: the input is a file's
// contents (DER, PKCS #7 in DER or PEM), read as a bundle (its server
// certificate sought) and as a store, every entry parsed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "certificate_source.h"
#include "crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = (crypto::initialise(false), true);
    (void)initialised;
    const std::string contents(reinterpret_cast<const char*>(data), size);
    for (const bool serverFirst : {true, false}) {
        CertificateSource source("input", contents, {}, {.beyondPem = true, .serverFirst = serverFirst});
        std::size_t entries = 0;
        while (std::optional<SourcedEntry> entry = source.next(entries == 0 ? KeyCheck::atParse : KeyCheck::whenUsed)) {
            if (entry->origin.ref.block == 0) __builtin_trap();
            ++entries;
        }
        // A fault is the file's: it comes before any entry.
        if (source.fault() && entries != 0) __builtin_trap();
    }
    return 0;
}
