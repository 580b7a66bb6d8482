#pragma once

#include <optional>
#include <string_view>

// The address blocks a public CA may not certify (the Baseline
// Requirements' "Reserved IP Address"): every block of IANA's IPv4 and IPv6
// Special-Purpose Address Registries, which hold the private-use ranges of
// RFC 1918, loopback, link-local, unique local, documentation and the rest.
//
// For an address of 4 or 16 octets (as an iPAddress entry holds it), the
// block holding it, as text with its purpose ("192.168.0.0/16, private use
// (RFC 1918)"); none for another address or another length.
std::optional<std::string_view> reservedBlockOf(std::string_view octets);
