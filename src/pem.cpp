#include "pem.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Splits off the first line, without its line end and trailing blanks.
std::string_view takeLine(std::string_view& text) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    return line;
}

// Where the next BEGIN line starts: at the start of the input or of a line.
std::size_t findBegin(std::string_view text, std::size_t from) {
    if (from == 0 && text.substr(0, kBegin.size()) == kBegin) return 0;
    std::size_t newline = text.find(std::string("\n").append(kBegin), from == 0 ? 0 : from - 1);
    return newline == std::string_view::npos ? newline : newline + 1;
}

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

// Standard base64 with its padding; line ends, spaces and tabs are ignored.
bool decodeBase64(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int symbols = 0;
    int padding = 0;
    for (char c : text) {
        if (c == '\n' || isBlank(c)) continue;
        if (c == '=') {
            if (symbols < 2) return false;  // "=" may only end a group of 2 or 3 symbols
            ++padding;
            ++symbols;
        } else {
            std::int8_t value = kDecodeTable[static_cast<unsigned char>(c)];
            if (value < 0 || padding > 0) return false;
            group = group << 6 | static_cast<std::uint32_t>(value);
            ++symbols;
        }
        if (symbols == 4) {
            group <<= 6 * padding;
            out.push_back(static_cast<char>(group >> 16));
            if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xff));
            if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
            if (padding > 0) padding = 3;  // nothing may follow padding
            group = 0;
            symbols = 0;
        }
    }
    return symbols == 0;
}

// Decodes the block whose BEGIN line starts `text`; `rest` receives what
// follows its END line.
std::optional<PemBlock> decodeAt(std::string_view text, std::string_view& rest) {
    std::string_view beginLine = takeLine(text);
    if (beginLine.size() < kBegin.size() + kDashes.size() ||
        beginLine.substr(beginLine.size() - kDashes.size()) != kDashes) {
        return std::nullopt;
    }
    PemBlock block;
    block.label = beginLine.substr(kBegin.size(), beginLine.size() - kBegin.size() - kDashes.size());

    // Header lines ("Name: value") come first; the body holds no colon.
    for (;;) {
        std::string_view after = text;
        std::string_view line = takeLine(after);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) break;
        block.headers.insert_or_assign(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
        text = after;
    }

    const std::string endLine = std::string(kEnd).append(block.label).append(kDashes);
    std::size_t end = text.substr(0, endLine.size()) == endLine ? 0 : text.find("\n" + endLine);
    if (end == std::string_view::npos) return std::nullopt;
    if (end != 0) ++end;
    std::string_view body = text.substr(0, end);
    std::string_view after = text.substr(end + endLine.size());
    // The END line must end where its line does.
    std::string_view trailer = after;
    if (!takeLine(trailer).empty()) return std::nullopt;
    if (!decodeBase64(body, block.body)) return std::nullopt;
    rest = trailer;
    return block;
}

}  // namespace

PemDecoded decodePem(std::string_view input) {
    for (std::size_t from = 0;;) {
        std::size_t begin = findBegin(input, from);
        if (begin == std::string_view::npos) return {std::nullopt, {}};
        std::string_view rest;
        if (std::optional<PemBlock> block = decodeAt(input.substr(begin), rest)) {
            return {std::move(block), rest};
        }
        from = begin + kBegin.size();
    }
}
