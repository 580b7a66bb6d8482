#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ct_log_list.h"
#include "error.h"

// Reads the Certificate Transparency log list browsers publish, version 3 of
// its JSON (as https://www.gstatic.com/ct/log_list/v3/log_list.json serves
// it): "operators", each with a "name" and "logs" (and "tiled_logs"), each
// log with its "description", "log_id" and "key" in base64, and "state", an
// object of one member naming the state, whose "timestamp" is RFC 3339.
// Other members ("url", "mmd", "temporal_interval", ...) are passed over.
// A log's id must be the SHA-256 of its key, and its key must decode: a list
// that says otherwise is refused whole, since it cannot be trusted for the
// rest either.

// The published list is some hundred kilobytes; this leaves room for years
// of logs and refuses a wrong file before it is parsed.
inline constexpr std::size_t kMaxCtLogListSize = 8u << 20;
// The list nests six deep; a text nested deeper is not one.
inline constexpr std::size_t kMaxCtLogListNesting = 16;

Result<CtLogList> parseCtLogList(std::string_view text);

// The list in the file at `path`; the error names the file.
Result<CtLogList> readCtLogList(const std::string& path);
