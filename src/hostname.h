#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>


#include "certificate.h"
#include "error.h"

// A literal IPv4 (4 bytes) or IPv6 (16 bytes) address, as it is stored in a
// certificate's iPAddress entries.
using IpAddress = std::vector<std::uint8_t>;

// Parses `host` as an IPv4 or IPv6 literal; a host name of at least three
// characters in square brackets is parsed without them ("[::1]", "[192.0.2.1]").
// Only the forms inet_pton accepts count: dotted quads, and IPv6 without a zone.
std::optional<IpAddress> parseIpAddress(std::string_view host);

// True when the DNS pattern (a certificate's DNS name or common name) matches
// the host name: ASCII case-insensitive, one trailing dot ignored on each
// side, neither empty, equal label counts, every label equal, except that a
// first pattern label that is exactly "*" stands for any one non-empty first
// label. An asterisk among other characters is plain text.
//
// Deliberately looser than browsers: a lone "*" is honoured whatever the
// number of labels, so "*.com" matches "example.com" and "*" matches
// "localhost". Whoever issued such a certificate meant it.
bool matchesDnsPattern(std::string_view pattern, std::string_view host);

// The certificate must be valid for `host`:
// - an address (see parseIpAddress) matches the iPAddress entries of the
//   subject alternative names only, compared as bytes, so "2001:db8::1" and
//   "2001:0db8:0:0::1" are the same address; an IPv4 address never matches a
//   16-byte entry, not even its IPv4-mapped form;
// - a name matches the DNS names of the subject alternative names when the
//   certificate has that extension at all (even one without DNS names, or
//   one that does not decode), and otherwise its subject common name. Of
//   several common names the last, the most specific, is the pattern.
// The error names what was asked and what the certificate holds.
Error verifyHostname(const Certificate& cert, std::string_view host);
