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

// The one way a text from input (a certificate's field, a file or directory
// name, a host name, a manifest's id, a PEM label) is shown, in every output
// of both tools: as valid UTF-8, with every control character (C0, DEL, C1),
// bidi override and isolate, line and paragraph separator and other invisible
// code point escaped (`\n`, `\x1b`, `\u202e`), each byte that is not UTF-8
// as `\xff` and a backslash as `\\`. No text can then move the cursor,
// reorder or split a line, and two different texts never show the same.
std::string escapedText(std::string_view text);

// A text that its printer has escaped by rules of its own already, such as
// libcrypto's RFC 2253 line of a Name, whose backslashes are its escapes:
// escaped as escapedText escapes it, its backslashes left as they are.
std::string escapedPrintedText(std::string_view text);

// Whether escapedText shows code point `c` as an escape; for writers with
// escapes of their own (JSON's `\u`), so that they hide what it hides.
bool shownAsEscape(char32_t c);

// `text` in double quotes, escaped as escapedText escapes it and its quotes
// as `\"`, so a value shown in a message can be read back exactly.
std::string quoteValue(std::string_view text);

// quoteValue of `text` cut by cutForMessage, with the whole size after the
// closing quote when the text was cut ("..." (N bytes)).
std::string quoteExcerpt(std::string_view text, std::size_t limit = kShownBytes);

// A value as a message shows it without quotes (a host name, a DNS name):
// escapedText of the value cut by cutForMessage, with a marker that gives
// the whole size, its digits grouped.
std::string shownValue(std::string_view value);
