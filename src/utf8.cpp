/*
 * Decodes the first UTF-8 character of a text, and validates whole texts by stepping from
 * character to character with the same decoder.
 */
#include "utf8.h"

namespace {

// Plain char may be signed: uncast, a byte such as 0xe2 could turn negative and pass for ASCII.
unsigned char byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

}  // namespace

bool isScalarValue(std::uint32_t value) { return value <= 0x10ffff && (value < 0xd800 || value > 0xdfff); }

std::optional<Utf8Char> firstUtf8Char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const unsigned char lead = byteAt(text, 0);
    if (lead < 0x80) return Utf8Char{lead, 1};
    std::size_t extra = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    if ((lead & 0xe0) == 0xc0) {
        extra = 1, value = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        extra = 2, value = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        extra = 3, value = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() <= extra) return std::nullopt;
    for (std::size_t i = 1; i <= extra; ++i) {
        const unsigned char next = byteAt(text, i);
        if ((next & 0xc0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
        value = value << 6 | (next & 0x3f);
    }
    // Refuses c0 af, an overlong 0x2f below its least of 0x80, and ed a0 80, the surrogate 0xd800.
    if (value < least || !isScalarValue(value)) return std::nullopt;
    return Utf8Char{value, extra + 1};
}

bool isUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        // Names are mostly ASCII: those bytes need no decoding.
        if (byteAt(text, at) < 0x80) {
            ++at;
            continue;
        }
        const std::optional<Utf8Char> next = firstUtf8Char(text.substr(at));
        if (!next) return false;
        at += next->length;
    }
    return true;
}
