#pragma once

#include <optional>
#include <string>
#include <string_view>

// A secret's value as the API writes it: standard base64 (RFC 4648, section
// 4), padded to a multiple of four characters, nothing else between them.
// None for text that is not that.
std::optional<std::string> decodeBase64(std::string_view text);
