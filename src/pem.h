#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One PEM block: "-----BEGIN LABEL-----", optional "Name: value" header
// lines, base64 body, "-----END LABEL-----".
struct PemBlock {
    std::string label;
    // Only the Proc-Type and DEK-Info headers (names as written, the value
    // unfolded and trimmed, the last one of a name winning): nothing reads
    // the others. They must still be well formed.
    std::map<std::string, std::string, std::less<>> headers;
    std::string body;  // decoded bytes
    // Where it stands in the input, for reports: its BEGIN line, and whether
    // it had header lines of any name.
    std::string_view beginLine;
    bool hadHeaders = false;
};

// Blocks the reader passed over on its way to the one it returns, by their
// BEGIN lines (views into the input): those whose END line came but which did
// not decode or which no END line closed, and those abandoned for a later
// BEGIN line before any END.
// Only the first few of each are kept, with the totals, so a hostile input
// costs no memory here.
struct PemPassedOver {
    static constexpr std::size_t kKept = 16;
    std::vector<std::string_view> undecodable, abandoned;
    std::size_t undecodableTotal = 0, abandonedTotal = 0;
};

struct PemDecoded {
    std::optional<PemBlock> block;  // absent when the input holds no block
    std::string_view rest;          // what follows the block's END line
    PemPassedOver passedOver;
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
