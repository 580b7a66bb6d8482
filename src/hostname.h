#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

#include "error.h"

// A literal IPv4 (4 bytes) or IPv6 (16 bytes) address, as it is stored in a
// certificate's iPAddress entries.
using IpAddress = std::vector<std::uint8_t>;

// Parses `host` as an IPv4 or IPv6 literal; a host name of at least three
// characters in square brackets is parsed without them.
std::optional<IpAddress> parseIpAddress(std::string_view host);

// True when the DNS pattern (a certificate's DNS name or common name) matches
// the host name: case-insensitive, one trailing dot ignored, equal label
// counts, a lone "*" first label standing for any one first label.
bool matchesDnsPattern(std::string_view pattern, std::string_view host);

// The certificate must be valid for `host`: an address against the
// certificate's IP entries only; a name against its DNS names, or against its
// common name when it has no subject alternative names at all. The error
// names what the certificate is valid for and what was asked.
Error verifyHostname(X509* cert, std::string_view host);
