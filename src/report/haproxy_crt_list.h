#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// HAProxy 2.6's bounds on a crt-list line, beyond which it refuses the
// whole configuration.
inline constexpr std::size_t kCrtListLineLimit = 65534;  // characters before the line end
inline constexpr std::size_t kCrtListWordLimit = 2048;

// One line of a crt-list file: `<crtfile> [[<sslbindconf> ...]] [[!]<snifilter> ...]`.
// Words part at blanks only: a crt-list knows no quotes or escapes.
struct CrtListLine {
    std::string certPath;              // empty for a line that names nothing
    std::vector<std::string> filters;  // as written, '!' exclusions among them
    std::string fault;                 // why HAProxy would refuse the line
};

// `line` without its line end. A line starting with '#' or blank is one
// that names nothing.
CrtListLine readCrtListLine(std::string_view line);
