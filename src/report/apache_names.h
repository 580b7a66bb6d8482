#pragma once

#include <optional>
#include <string>
#include <string_view>

// The host a ServerName or ServerAlias entry is checked with. httpd matches
// an alias as a glob over the whole name: "*.example.com" answers for any
// number of labels before example.com, where a certificate's wildcard
// answers for one; it is checked with one label in the star's place, and a
// hint says so. Any other glob ("www*", "?") names no host that can be
// checked: it is passed over with a hint. A ServerName may carry a scheme
// and a port, which do not name the host.
struct ApacheName {
    std::string host;              // empty when passed over
    std::optional<std::string> hint;  // the text of "server.wildcard-name" or "server.name-skipped"
};

ApacheName apacheName(std::string_view written);

// The label that stands for a leading "*".
inline constexpr std::string_view kWildcardLabel = "wildcard-label";
