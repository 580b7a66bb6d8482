// The embedded SCT list parser: whatever the extension's value, it reads as
// SCTs or is refused; a list of v1 SCTs encodes back to exactly the input,
// and verifying any SCT read is a verdict, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto.h"
#include "sct_list.h"
#include "sct_verifier.h"

namespace {

// Writes the low `width` bytes of the value, most significant first, as TLS integers are laid out:
// number(0x0102, 2) gives 01 02. Higher bytes are dropped.
std::string number(std::uint64_t value, std::size_t width) {
    std::string out;
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

// A TLS variable-length vector: opaque("ab", 2) gives 00 02 61 62.
std::string opaque(const std::string& bytes, std::size_t width) { return number(bytes.size(), width) + bytes; }

// A DER length in its shortest form: 5 gives 05, while 300 gives 82 01 2c, the first byte counting
// the octets that follow.
std::string lengthOctets(std::size_t size) {
    if (size < 0x80) return std::string(1, static_cast<char>(size));
    std::string octets;
    for (std::size_t rest = size; rest != 0; rest >>= 8) octets.insert(octets.begin(), static_cast<char>(rest & 0xff));
    return static_cast<char>(0x80 | octets.size()) + octets;
}

// Generated on the first call and kept for the life of the process, so one key serves every input.
EVP_PKEY* logKey() {
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const Result<std::vector<Sct>> scts = parseSctList(value);
    if (!scts.ok()) {
        if (scts.error().message().rfind("SCT list: ", 0) != 0) __builtin_trap();
        return 0;
    }
    if (scts.value().empty()) __builtin_trap();
    std::string list;
    bool allV1 = true;
    for (const Sct& sct : scts.value()) {
        if (sct.version != 0) {
            allV1 = false;
            continue;
        }
        if (sct.logId.size() != 32) __builtin_trap();
        list += opaque(number(0, 1) + sct.logId + number(sct.timestamp, 8) + opaque(sct.extensions, 2) +
                           number(sct.hashAlgorithm, 1) + number(sct.signatureAlgorithm, 1) + opaque(sct.signature, 2),
                       2);
        if (!verifySct(sct, std::string(32, 'i'), "tbs", logKey())) __builtin_trap();
    }
    // SCTs of another version were skipped above and are missing from `list`, so only an all-v1
    // list can be compared.
    if (allV1) {
        const std::string tls = opaque(list, 2);
        // Tag 04 is a DER OCTET STRING, which wraps the TLS list.
        if ("\x04" + lengthOctets(tls.size()) + tls != value) __builtin_trap();
    }
    return 0;
}
