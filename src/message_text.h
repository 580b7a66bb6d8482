#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How values from the input appear in messages. A value comes from a
// certificate, a key file or the command line, so it may hold any bytes and
// run to megabytes: a message shows it escaped, and cut at the same length
// whichever way it is shown, so no input can flood or forge a message.

// The most bytes of any one value a message shows.
inline constexpr std::size_t kShownBytes = 200;

// At most `limit` bytes of `value`, not ending inside a UTF-8 sequence.
std::string_view cutForMessage(std::string_view value, std::size_t limit = kShownBytes);

// 2000000 as "2,000,000".
std::string grouped(std::size_t number);

// `text` in double quotes, with quotes, backslashes, control characters,
// invisible code points and bytes that are not UTF-8 escaped, so a value
// shown in a message can be read back exactly.
std::string quoteValue(std::string_view text);

// quoteValue of `text` cut by cutForMessage, with the whole size after the
// closing quote when the text was cut ("..." (N bytes)).
std::string quoteExcerpt(std::string_view text, std::size_t limit = kShownBytes);

// A value as a host-name message shows it, without quotes: control bytes (an
// embedded NUL included) escaped, and cut by cutForMessage with a marker
// that gives the whole size, its digits grouped.
std::string shownValue(std::string_view value);
