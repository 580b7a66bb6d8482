/*
 * Decodes strict base64 through a lookup table built at compile time, which maps each byte to its
 * six-bit value or to a marker for refusal.
 */
#include "kubernetes_base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::uint8_t kNotBase64 = 0xFF;

constexpr std::array<std::uint8_t, 256> decodingTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kNotBase64);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = decodingTable();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // At most two "=" are stripped, so one left among the digits is refused by the table. Empty
    // text decodes to an empty string, not to none.
    const std::string_view digits = text.substr(0, text.size() - padding);
    std::string bytes;
    bytes.reserve(digits.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    unsigned held = 0;
    for (const char c : digits) {
        const std::uint8_t value = kTable[static_cast<unsigned char>(c)];
        if (value == kNotBase64) return std::nullopt;
        // "TQ==" gives 19 and 16, so bits is 1232 with 12 held: the byte is 1232 >> 4 = 77, "M",
        // and the four bits left are zero.
        bits = (bits << 6) | value;
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    // The bits that fill the last digit beyond its bytes are zero in what
    // an encoder writes.
    if ((bits & ((1U << held) - 1)) != 0) return std::nullopt;
    return bytes;
}
