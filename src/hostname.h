#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// ASCII letters in lower case, every other byte as it is: DNS names compare
// without regard to ASCII case, and the C library's tolower would depend on
// the locale.
std::string asciiLowered(std::string_view text);

// The host name in the one form that both the match against the
// certificate's names and the name-constraint checks judge, so the two can
// never see different hosts.
struct HostName {
    std::string text;  // as asked, for messages
    std::string dns;   // a name: ASCII lower case, one trailing dot dropped; empty for an address
    std::optional<IpAddress> ip;

    static HostName from(std::string_view host);

    // False for a name that is empty or has an empty label ("a..b", ".a",
    // "a.." with one dot dropped): no such host exists, so it matches no
    // pattern. A deliberate narrowing: the label rule alone would let
    // "www.example.com.." match the pattern "www.example.com.".
    bool isMatchable() const;
    // The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d): a
    // connection to it goes to that IPv4 address.
    std::optional<IpAddress> mappedIpv4() const;
};

// True when the DNS pattern (a certificate's DNS name or common name) matches
// the host name: ASCII case-insensitive, one trailing dot ignored on each
// side, neither empty, no empty label in the host, equal label counts, every
// label equal, except that a first pattern label that is exactly "*" stands
// for any one non-empty first label. An asterisk among other characters is
// plain text.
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
//   certificate has that extension at all (even one without DNS names), and
//   otherwise its subject common name. Of several common names the last,
//   the most specific, is the pattern.
// A subject alternative name extension that does not read as DER, or that
// is there twice, matches nothing. The error names what was asked and what
// the certificate holds: the first ten names, and how many more there are.
Error verifyHostname(const Certificate& cert, const HostName& host);
Error verifyHostname(const Certificate& cert, std::string_view host);

// An iPAddress entry's bytes as text: dotted decimal, or RFC 5952's form of
// IPv6 (lower case, the longest run of zero groups compressed).
std::string addressText(std::string_view bytes);
