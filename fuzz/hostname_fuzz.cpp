// Host-name matching: the input is "pattern\nhost". The whole input is also
// read as a subject alternative name extension's GeneralNames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "general_names.h"
#include "hostname.h"
#include "message_text.h"

namespace {

// Every entry visited lies inside the input, and a message never quotes
// more than its bound of any one of them, however long or odd.
void checkGeneralNames(std::string_view input) {
    const char* const begin = input.data();
    const char* const end = begin + input.size();
    (void)forEachGeneralName(input, [&](const GeneralName& name) {
        if (name.contents.data() < begin || name.contents.data() + name.contents.size() > end) __builtin_trap();
        if (static_cast<int>(name.kind) < 0 || static_cast<int>(name.kind) > 8) __builtin_trap();
        if (shownValue(name.contents).size() > 4 * 200 + 40) __builtin_trap();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    checkGeneralNames(input);
    std::size_t split = input.find('\n');
    if (split == std::string_view::npos) return 0;
    std::string_view pattern = input.substr(0, split);
    std::string_view host = input.substr(split + 1);
    // Host names are compared without regard to ASCII case.
    std::string upper(host);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const bool matches = matchesDnsPattern(pattern, host);
    if (matches != matchesDnsPattern(pattern, upper)) __builtin_trap();
    // A host the name constraints could not place never matches.
    if (matches && !HostName::from(host).isMatchable()) __builtin_trap();
    (void)parseIpAddress(host);
    return 0;
}
