// Host-name matching: the input is "pattern\nhost".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostname.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\n');
    if (split == std::string_view::npos) return 0;
    std::string_view pattern = input.substr(0, split);
    std::string_view host = input.substr(split + 1);
    // Host names are compared without regard to ASCII case.
    std::string upper(host);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (matchesDnsPattern(pattern, host) != matchesDnsPattern(pattern, upper)) __builtin_trap();
    (void)parseIpAddress(host);
    return 0;
}
