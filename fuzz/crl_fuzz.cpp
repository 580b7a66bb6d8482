// The CRL reader on any input: it never reads outside the input, a refusal
// says why, and a CRL it accepts has its signed parts and at most
// kMaxEntries entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Result<CrlPtr> parsed = Crl::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok()) {
        if (parsed.error().message().empty()) __builtin_trap();
        return 0;
    }
    const Crl& crl = *parsed.value();
    if (crl.tbsDer().empty() || crl.issuerDer().empty() || crl.signatureBits().empty()) __builtin_trap();
    if (crl.entryCount() > Crl::kMaxEntries) __builtin_trap();
    // A serial no entry can hold (an INTEGER is never empty) is never found.
    if (crl.find(std::string_view()) != nullptr) __builtin_trap();
    return 0;
}
