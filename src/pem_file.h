#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "pem.h"

// What the loaders of PEM files share: what a report keeps of where each
// block stood, and how a block's fault and a file's fault are named. The
// certificates' reader (certificate_source) and the key file's loader keep
// the records.

inline constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// What a report tells of a file beyond its certificates: where each block
// read stands, and what the PEM reader passed over. Kept only when asked.
struct PemBlockRecord {
    std::size_t line = 0;  // of the BEGIN line, from 1
    std::string label;
    bool hadHeaders = false;
};
struct PemFileRecord {
    bool byteOrderMark = false;
    std::vector<PemBlockRecord> blocks;  // in order; the CA file's first only
    // Lines of BEGIN lines of blocks that did not decode, and of blocks left
    // open by a second BEGIN line; the first few of each.
    std::vector<std::size_t> undecodableLines, abandonedLines;
};

// Line numbers of BEGIN lines, counted as the reader moves forward: each
// part of the file is counted once.
class LineCounter {
public:
    explicit LineCounter(std::string_view contents) : contents_(contents) {}
    // `within` views into the contents, at or after the last one asked for.
    std::size_t lineOf(std::string_view within);

private:
    std::string_view contents_;
    std::size_t counted_ = 0;
    std::size_t line_ = 1;
};

// Notes in `file` what the decode of the next block met: the blocks it
// passed over since the previous one, and the block it found.
void record(PemFileRecord& file, LineCounter& lines, const PemDecoded& decoded);

// Block `number` of `path` is no certificate, for `cause`. Blocks are
// numbered as they are decoded: one passed over as undecodable takes no
// number.
Error blockError(std::size_t number, const std::string& path, const Error& cause);

// The error, naming the file when it names no block of it.
Error inFile(Error error, const std::string& path);
