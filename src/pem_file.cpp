#include "pem_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "message_text.h"

// One memchr a line: a byte-wise count costs a few instructions a byte,
// more than half of what the decode costs, and every loader counts the lines
// of every block it reads.
std::size_t LineCounter::lineOf(std::string_view within) {
    const char* const at = within.data();
    for (const char* from = contents_.data() + counted_; from < at; ++line_) {
        const void* found = std::memchr(from, '\n', static_cast<std::size_t>(at - from));
        if (found == nullptr) break;
        from = static_cast<const char*>(found) + 1;
    }
    counted_ = static_cast<std::size_t>(at - contents_.data());
    return line_;
}

Error blockError(std::size_t number, const std::string& path, const Error& cause) {
    return Error::failure("certificate.malformed", "block " + std::to_string(number) + " of " + escapedText(path) +
                                                       " is not a valid X.509 certificate: " + cause.message())
        .about({path, number})
        .with("reason", cause.message());
}

Error inFile(Error error, const std::string& path) {
    if (!error.finding().certificate) error.about({path, 0});
    return error;
}

// Everything one decode met lies between the previous block and this one.
void record(PemFileRecord& file, LineCounter& lines, const PemDecoded& decoded) {
    std::vector<std::pair<const char*, std::vector<std::size_t>*>> met;
    for (std::string_view begin : decoded.passedOver.undecodable) met.emplace_back(begin.data(), &file.undecodableLines);
    for (std::string_view begin : decoded.passedOver.abandoned) met.emplace_back(begin.data(), &file.abandonedLines);
    std::sort(met.begin(), met.end());
    for (auto [at, lines_] : met) {
        const std::size_t line = lines.lineOf({at, 0});
        if (lines_->size() < PemPassedOver::kKept) lines_->push_back(line);
    }
    if (decoded.block) {
        file.blocks.push_back({lines.lineOf(decoded.block->beginLine), decoded.block->label, decoded.block->hadHeaders});
    }
}
