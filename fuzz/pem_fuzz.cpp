// The PEM reader: every block it returns must come from inside the input,
// keeps no header but the two that are read, and walking the rest must end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (PemDecoded next = decodePem(input); next.block; next = decodePem(next.rest)) {
        const char* restEnd = next.rest.data() + next.rest.size();
        if (next.rest.size() >= input.size() || (!next.rest.empty() && restEnd != input.data() + input.size())) {
            __builtin_trap();  // the rest must be a strictly shorter tail of the input
        }
        for (const auto& [name, value] : next.block->headers) {
            if (name != "Proc-Type" && name != "DEK-Info") __builtin_trap();
            if (value.size() > input.size()) __builtin_trap();  // a value is made of the block's own lines
        }
        input = next.rest;
    }
    return 0;
}
