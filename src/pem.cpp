#include "pem.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimRight(std::string_view text) {
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return trimRight(text);
}

// Splits off the first line, without its line end and trailing blanks.
std::string_view takeLine(std::string_view& text) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return trimRight(line);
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

// The value of each symbol already shifted to its place in a group of four,
// one table per place. What is not a plain symbol has the top bit set, so
// one test of the combined group catches any of the four.
using QuadTables = std::array<std::array<std::uint32_t, 256>, 4>;
constexpr QuadTables makeQuadTables() {
    QuadTables tables{};
    for (std::size_t place = 0; place < 4; ++place) {
        for (std::size_t c = 0; c < 256; ++c) {
            const std::int8_t value = kDecodeTable[c];
            tables[place][c] = value < 0 ? 0x80000000u : static_cast<std::uint32_t>(value) << (18 - 6 * place);
        }
    }
    return tables;
}
constexpr QuadTables kQuadTables = makeQuadTables();

// A word whose first byte in memory is its most significant one, as output
// bytes are laid out, on either byte order.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the base64 decoder stores words in big- or little-endian order");
constexpr std::uint32_t inMemoryOrder(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(word);
    return word;
}

// Four symbols at once while they are plain alphabet: the bulk of every
// body. Called only between groups and before any padding, where the
// symbol-by-symbol decoder below would read the same four symbols the same
// way; it stops at anything else (line end, blank, "=", a stray byte) and
// leaves that to the decoder. Returns where it stopped. Each group's three
// bytes go out as one four-byte store, the fourth byte overwritten by the
// next group or cut off at the end: `written` needs one byte of room beyond
// them. The cursors are local copies: a char store may alias anything, and
// the compiler would otherwise reload cursors held by reference.
const unsigned char* decodeQuads(const unsigned char* in, const unsigned char* end, char*& written) {
    char* out = written;
    for (std::size_t left = static_cast<std::size_t>(end - in) / 4; left > 0; --left) {
        const std::uint32_t group = kQuadTables[0][in[0]] | kQuadTables[1][in[1]] | kQuadTables[2][in[2]] |
                                    kQuadTables[3][in[3]];
        if ((group & 0x80000000u) != 0) break;
        const std::uint32_t bytes = inMemoryOrder(group << 8);
        std::memcpy(out, &bytes, sizeof bytes);
        out += 3;
        in += 4;
    }
    written = out;
    return in;
}

// Standard base64 with its padding; line ends, spaces and tabs are ignored.
bool decodeBase64(std::string_view text, std::string& out) {
    // Every three bytes out take four symbols in, so this is enough room (with
    // the byte decodeQuads writes beyond) and the loop never has to grow the
    // string.
    out.resize(text.size() / 4 * 3 + 1);
    char* written = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = in + text.size();
    std::uint32_t group = 0;
    int symbols = 0;
    int padding = 0;
    while (in != end) {
        if (symbols == 0 && padding == 0) {
            in = decodeQuads(in, end, written);
            if (in == end) break;
        }
        const char c = static_cast<char>(*in++);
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
            *written++ = static_cast<char>(group >> 16);
            if (padding < 2) *written++ = static_cast<char>(group >> 8 & 0xff);
            if (padding < 1) *written++ = static_cast<char>(group & 0xff);
            if (padding > 0) padding = 3;  // nothing may follow padding
            group = 0;
            symbols = 0;
        }
    }
    out.resize(static_cast<std::size_t>(written - out.data()));
    return symbols == 0;
}

// The headers anything reads: those of the legacy private-key encryption.
// Others are checked for their form and dropped, so a block's headers cost no
// memory beyond these two, however many lines they run to.
bool isKeptHeader(std::string_view name) { return name == "Proc-Type" || name == "DEK-Info"; }

bool isContinuation(std::string_view line) { return !line.empty() && isBlank(line.front()); }

// Takes the lines that continue a header (RFC 822 folding) and returns them
// as one span: the header's value goes on over them.
std::string_view takeContinuations(std::string_view& text) {
    const char* start = text.data();
    for (;;) {
        std::string_view after = text;
        if (!isContinuation(takeLine(after))) break;
        text = after;
    }
    return {start, static_cast<std::size_t>(text.data() - start)};
}

// A folded value: its first line and each continuation line, each without
// its line end and trailing blanks but with its leading ones.
std::string unfolded(std::string_view first, std::string_view continuations) {
    std::string value;
    value.reserve(first.size() + continuations.size());
    value.append(first);
    while (!continuations.empty()) value.append(takeLine(continuations));
    return value;
}

// "Name: value" lines at the top of the block. Base64 never holds a colon, so
// the first line without one starts the body. One pass over the lines: only
// a kept header's continuations are read twice.
bool takeHeaders(std::string_view& text, PemBlock& block) {
    bool inHeader = false;
    for (;;) {
        std::string_view after = text;
        std::string_view line = takeLine(after);
        if (!inHeader || !isContinuation(line)) {
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return true;
            std::string_view name = trim(line.substr(0, colon));
            if (name.empty()) return false;
            inHeader = true;
            block.hadHeaders = true;
            if (isKeptHeader(name)) {
                std::string_view continuations = takeContinuations(after);
                block.headers.insert_or_assign(std::string(name),
                                               unfolded(trim(line.substr(colon + 1)), continuations));
            }
        }
        text = after;
    }
}

// Decodes a block from its BEGIN line (the first line of `text`) up to, not
// including, its END line.
std::optional<PemBlock> decodeBlock(std::string_view text, std::string_view endLine) {
    std::string_view beginLine = takeLine(text);
    if (beginLine.size() < kBegin.size() + kDashes.size() || !beginLine.ends_with(kDashes)) {
        return std::nullopt;
    }
    std::string_view label = beginLine.substr(kBegin.size(), beginLine.size() - kBegin.size() - kDashes.size());
    if (endLine.size() != kEnd.size() + label.size() + kDashes.size() ||
        endLine.substr(kEnd.size(), label.size()) != label || !endLine.ends_with(kDashes)) {
        return std::nullopt;
    }
    PemBlock block;
    block.label = label;
    block.beginLine = beginLine;
    if (!takeHeaders(text, block) || !decodeBase64(text, block.body)) return std::nullopt;
    return block;
}

// The start of the first line at or after `from` that begins with a dash,
// or the input's size. Only such lines can be boundaries, and base64 holds
// no dash, so one memchr crosses a whole body.
std::size_t nextDashLine(std::string_view input, std::size_t from) {
    while (from < input.size()) {
        const void* found = std::memchr(input.data() + from, '-', input.size() - from);
        if (found == nullptr) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - input.data());
        if (at == 0 || input[at - 1] == '\n') return at;
        from = at + 1;
    }
    return input.size();
}

void note(std::vector<std::string_view>& kept, std::size_t& total, std::string_view input, std::size_t at) {
    ++total;
    if (kept.size() < PemPassedOver::kKept) {
        std::string_view line = input.substr(at);
        kept.push_back(takeLine(line));
    }
}

}  // namespace

// One pass over the lines. A block runs from the latest BEGIN line to the
// first END line after it: an earlier BEGIN line could only enclose the later
// one in its body, which no longer decodes, so each candidate is tried once
// and the scan never goes back. That keeps hostile inputs (thousands of
// unterminated BEGIN lines, mismatched END lines) linear.
PemDecoded decodePem(std::string_view input) {
    std::size_t candidate = std::string_view::npos;
    PemPassedOver passedOver;
    for (std::size_t pos = nextDashLine(input, 0); pos < input.size();) {
        std::string_view remaining = input.substr(pos);
        std::string_view line = takeLine(remaining);
        const std::size_t next = input.size() - remaining.size();
        if (line.starts_with(kBegin)) {
            if (candidate != std::string_view::npos) {
                note(passedOver.abandoned, passedOver.abandonedTotal, input, candidate);
            }
            candidate = pos;
        } else if (line.starts_with(kEnd) && candidate != std::string_view::npos) {
            if (std::optional<PemBlock> block = decodeBlock(input.substr(candidate, pos - candidate), line)) {
                return {std::move(block), remaining, std::move(passedOver)};
            }
            note(passedOver.undecodable, passedOver.undecodableTotal, input, candidate);
            candidate = std::string_view::npos;
        }
        pos = nextDashLine(input, next);
    }
    if (candidate != std::string_view::npos) {
        note(passedOver.undecodable, passedOver.undecodableTotal, input, candidate);
    }
    return {std::nullopt, {}, std::move(passedOver)};
}
