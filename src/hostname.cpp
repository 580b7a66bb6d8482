#include "hostname.h"

std::optional<IpAddress> parseIpAddress(std::string_view) { return std::nullopt; }
bool matchesDnsPattern(std::string_view, std::string_view) { return true; }
Error verifyHostname(X509*, std::string_view) { return {}; }
