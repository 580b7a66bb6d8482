// Legacy PEM decryption: the first line of the input is the DEK-Info value,
// the second the pass phrase, the remainder the encrypted body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "legacy_pem.h"

namespace {
std::string_view takeLine(std::string_view& text) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view dekInfo = takeLine(input);
    std::string_view pass = takeLine(input);
    Result<std::string> plain = decryptLegacyPem(dekInfo, input, pass);
    if (plain.ok() && plain.value().size() >= input.size()) __builtin_trap();  // padding always comes off
    return 0;
}
