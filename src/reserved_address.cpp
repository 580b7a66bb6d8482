/*
 * Tells whether an address lies in a reserved block by comparing its bits with fixed tables.
 * reservedBlockOf picks the IPv4 or the IPv6 table by the number of octets, blockIn walks that
 * table, and holds compares one block's prefix. The text returned is a view of a string literal,
 * so it stays valid as long as the program runs. An IPv4-mapped IPv6 address has 16 octets and
 * matches the mapped block, whatever IPv4 address is inside it.
 */
#include "reserved_address.h"

#include <cstddef>

namespace {

// prefix needs at least bits / 8 octets, rounded up, since holds indexes it without a bounds
// check. The entries use sv literals because many prefixes contain zero octets, at which a
// conversion from a plain C string would stop.
struct Block {
    std::string_view prefix;  // the block's first octets, as many as its length needs
    int bits;
    std::string_view text;
};

using namespace std::string_view_literals;

// IANA IPv4 Special-Purpose Address Registry (RFC 6890 and later), the
// widest block of each entry; blocks inside another are not repeated.
constexpr Block kIpv4Blocks[] = {
    {"\x00"sv, 8, "0.0.0.0/8, this network (RFC 791)"},
    {"\x0a"sv, 8, "10.0.0.0/8, private use (RFC 1918)"},
    {"\x64\x40"sv, 10, "100.64.0.0/10, shared address space (RFC 6598)"},
    {"\x7f"sv, 8, "127.0.0.0/8, loopback (RFC 1122)"},
    {"\xa9\xfe"sv, 16, "169.254.0.0/16, link-local (RFC 3927)"},
    {"\xac\x10"sv, 12, "172.16.0.0/12, private use (RFC 1918)"},
    {"\xc0\x00\x00"sv, 24, "192.0.0.0/24, IETF protocol assignments (RFC 6890)"},
    {"\xc0\x00\x02"sv, 24, "192.0.2.0/24, documentation (RFC 5737)"},
    {"\xc0\x1f\xc4"sv, 24, "192.31.196.0/24, AS112-v4 (RFC 7535)"},
    {"\xc0\x34\xc1"sv, 24, "192.52.193.0/24, AMT (RFC 7450)"},
    {"\xc0\x58\x63"sv, 24, "192.88.99.0/24, deprecated 6to4 relay anycast (RFC 7526)"},
    {"\xc0\xa8"sv, 16, "192.168.0.0/16, private use (RFC 1918)"},
    {"\xc0\xaf\x30"sv, 24, "192.175.48.0/24, direct delegation AS112 service (RFC 7534)"},
    {"\xc6\x12"sv, 15, "198.18.0.0/15, benchmarking (RFC 2544)"},
    {"\xc6\x33\x64"sv, 24, "198.51.100.0/24, documentation (RFC 5737)"},
    {"\xcb\x00\x71"sv, 24, "203.0.113.0/24, documentation (RFC 5737)"},
    {"\xf0"sv, 4, "240.0.0.0/4, reserved (RFC 1112), the limited broadcast address included"},
};

// IANA IPv6 Special-Purpose Address Registry (RFC 6890 and later).
constexpr Block kIpv6Blocks[] = {
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01"sv, 128, "::1/128, loopback (RFC 4291)"},
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"sv, 128, "::/128, unspecified (RFC 4291)"},
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff"sv, 96, "::ffff:0:0/96, IPv4-mapped (RFC 4291)"},
    {"\x00\x64\xff\x9b\x00\x00\x00\x00\x00\x00\x00\x00"sv, 96, "64:ff9b::/96, IPv4-IPv6 translation (RFC 6052)"},
    {"\x00\x64\xff\x9b\x00\x01"sv, 48, "64:ff9b:1::/48, local-use IPv4-IPv6 translation (RFC 8215)"},
    {"\x01\x00\x00\x00\x00\x00\x00\x00"sv, 64, "100::/64, discard-only (RFC 6666)"},
    {"\x20\x01\x00"sv, 23, "2001::/23, IETF protocol assignments (RFC 2928)"},
    {"\x20\x01\x0d\xb8"sv, 32, "2001:db8::/32, documentation (RFC 3849)"},
    {"\x20\x02"sv, 16, "2002::/16, 6to4 (RFC 3056)"},
    {"\x26\x20\x00\x4f\x80\x00"sv, 48, "2620:4f:8000::/48, direct delegation AS112 service (RFC 7534)"},
    {"\x3f\xff\x00"sv, 20, "3fff::/20, documentation (RFC 9637)"},
    {"\xfc"sv, 7, "fc00::/7, unique local (RFC 4193)"},
    {"\xfe\x80"sv, 10, "fe80::/10, link-local unicast (RFC 4291)"},
};

bool holds(const Block& block, std::string_view octets) {
    for (int bit = 0; bit < block.bits; ++bit) {
        const auto index = static_cast<std::size_t>(bit / 8);
        const int mask = 0x80 >> (bit % 8);
        if ((static_cast<unsigned char>(octets[index]) & mask) != (static_cast<unsigned char>(block.prefix[index]) & mask)) {
            return false;
        }
    }
    return true;
}

// The blocks of a table do not overlap, so at most one can match and their order does not change
// the answer.
template <std::size_t N>
std::optional<std::string_view> blockIn(const Block (&blocks)[N], std::string_view octets) {
    for (const Block& block : blocks) {
        if (holds(block, octets)) return block.text;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> reservedBlockOf(std::string_view octets) {
    if (octets.size() == 4) return blockIn(kIpv4Blocks, octets);
    if (octets.size() == 16) return blockIn(kIpv6Blocks, octets);
    return std::nullopt;
}
