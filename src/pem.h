#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// One PEM block: "-----BEGIN LABEL-----", optional "Name: value" header
// lines, base64 body, "-----END LABEL-----".
struct PemBlock {
    std::string label;
    // Only the Proc-Type and DEK-Info headers (names as written, the value
    // unfolded and trimmed, the last one of a name winning): nothing reads
    // the others. They must still be well formed.
    std::map<std::string, std::string, std::less<>> headers;
    std::string body;  // decoded bytes
};

struct PemDecoded {
    std::optional<PemBlock> block;  // absent when the input holds no block
    std::string_view rest;          // what follows the block's END line
};

// Finds the first well-formed block in `input`. Boundary lines start at the
// start of a line; trailing blanks and CRLF line ends are accepted. The END
// line must carry the BEGIN line's label and nothing after it; a BEGIN line
// before it starts a new block and abandons the open one. Text before a
// block is skipped; a block that cannot be decoded (bad boundary, header or
// base64) is passed over in favour of the next one. Runs in time linear in
// the input. `rest` views into `input` and starts at the line after the END
// line.
PemDecoded decodePem(std::string_view input);
