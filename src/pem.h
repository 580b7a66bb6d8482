#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// One PEM block: "-----BEGIN LABEL-----", optional "Name: value" header
// lines, base64 body, "-----END LABEL-----".
struct PemBlock {
    std::string label;
    std::map<std::string, std::string, std::less<>> headers;
    std::string body;  // decoded bytes
};

struct PemDecoded {
    std::optional<PemBlock> block;  // absent when the input holds no block
    std::string_view rest;          // what follows the block's END line
};

// Finds the first well-formed block in `input`. Text before a block is
// skipped; a block that cannot be decoded is passed over in favour of the
// next one. `rest` views into `input`.
PemDecoded decodePem(std::string_view input);
