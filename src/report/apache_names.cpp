/*
 * Reduces a ServerName or ServerAlias to one host that can be checked. The scheme and port go
 * first, then a leading "*." is swapped for a fixed label; a name that still holds a glob
 * character is passed over.
 */
#include "apache_names.h"

#include "message_text.h"

namespace {

std::string_view withoutSchemeAndPort(std::string_view name) {
    if (const std::size_t scheme = name.find("://"); scheme != std::string_view::npos) name.remove_prefix(scheme + 3);
    if (name.starts_with('[')) {
        const std::size_t close = name.find(']');
        return close == std::string_view::npos ? name : name.substr(0, close + 1);
    }
    // A single colon is taken as a port's; several mean a bare IPv6 address such as ::1, which
    // stays whole.
    const std::size_t colon = name.rfind(':');
    if (colon != std::string_view::npos && name.find(':') == colon) name = name.substr(0, colon);
    return name;
}

}  // namespace

ApacheName apacheName(std::string_view written) {
    const std::string_view name = withoutSchemeAndPort(written);
    const std::string shown = escapedText(written);
    const bool leadingStar = name.starts_with("*.") && name.size() > 2;
    const std::string_view rest = leadingStar ? name.substr(2) : name;
    // Only what follows a leading "*." is searched: "*.example.com" becomes
    // wildcard-label.example.com, while "*.*.com" is passed over.
    if (rest.find_first_of("*?[") != std::string_view::npos || rest.empty()) {
        return {"", shown + " is a pattern that names no one host: passed over"};
    }
    if (!leadingStar) return {std::string(name), std::nullopt};
    std::string host = std::string(kWildcardLabel) + "." + std::string(rest);
    return {host, shown + " answers for any number of labels before " + escapedText(rest) +
                      ", a certificate's wildcard for one: checked as " + escapedText(host)};
}
