#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// UTF-8 as RFC 3629 defines it, for the parser's UTF8Strings and for the
// writers that must show any text as valid UTF-8.

// A Unicode scalar value: at most U+10FFFF and no surrogate.
bool isScalarValue(std::uint32_t value);

// UTF-8 without overlong forms, surrogates, or anything above U+10FFFF.
bool isUtf8(std::string_view text);

// The character that starts `text` by isUtf8's rules: its code point and
// its length in bytes; absent when the text does not start with one.
struct Utf8Char {
    std::uint32_t value;
    std::size_t length;
};
std::optional<Utf8Char> firstUtf8Char(std::string_view text);
