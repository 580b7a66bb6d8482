#include "hostname.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "certificate_names.h"
#include "message_text.h"

namespace {

// A message names this many of a certificate's names and counts the rest:
// a certificate may hold millions.
constexpr std::size_t kShownNames = 10;

std::string_view withoutBrackets(std::string_view host) {
    if (host.size() >= 3 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::string_view withoutTrailingDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The host name as a DNS name: lower case, one trailing dot dropped.
std::string normalisedName(std::string_view host) { return asciiLowered(withoutTrailingDot(host)); }

bool hasEmptyLabel(std::string_view name) {
    return name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos;
}

bool equalsLowered(std::string_view text, std::string_view lowerCase) {
    return text.size() == lowerCase.size() &&
           std::equal(text.begin(), text.end(), lowerCase.begin(), [](char a, char b) { return lowered(a) == b; });
}

// `name` is normalised and matchable. Allocates nothing: it runs once per
// DNS name of the certificate. Equal text means equal labels; a wildcard
// stands for the host's first label, which matchability makes non-empty.
bool patternMatches(std::string_view pattern, std::string_view name) {
    pattern = withoutTrailingDot(pattern);
    if (pattern == "*") return name.find('.') == std::string_view::npos;
    if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
        const std::size_t dot = name.find('.');
        return dot != std::string_view::npos && equalsLowered(pattern.substr(1), name.substr(dot));
    }
    return !pattern.empty() && equalsLowered(pattern, name);
}

// The first names of a kind, as a message shows them, and how many there are.
struct NameList {
    std::vector<std::string> shown;
    std::size_t total = 0;

    bool full() const { return shown.size() >= kShownNames; }
};

// What the certificate's subject alternative names hold for this host, read
// in one pass over the extension's encoding.
struct AltNames {
    bool present = false;   // the extension is there, whatever it holds
    bool readable = true;   // it reads as DER GeneralNames, and only once
    bool matched = false;   // an entry of the host's kind matches it
    NameList dnsNames;
    NameList addresses;
};

}  // namespace

std::string asciiLowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = lowered(c);
    return result;
}

std::string addressText(std::string_view bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    const int family = bytes.size() == 4 ? AF_INET : AF_INET6;
    if ((bytes.size() != 4 && bytes.size() != 16) || !inet_ntop(family, bytes.data(), text, sizeof text)) {
        return "(malformed address of " + std::to_string(bytes.size()) + " bytes)";
    }
    return text;
}

namespace {

bool equalBytes(std::string_view bytes, const IpAddress& address) {
    return bytes.size() == address.size() && std::memcmp(bytes.data(), address.data(), address.size()) == 0;
}

void visitAltName(const GeneralName& name, const HostName& host, bool hostMatchable, AltNames& names) {
    if (name.kind == GeneralNameKind::dnsName) {
        if (!host.ip && hostMatchable && !names.matched) names.matched = patternMatches(name.contents, host.dns);
        if (!names.dnsNames.full()) names.dnsNames.shown.push_back(shownValue(name.contents));
        ++names.dnsNames.total;
    } else if (name.kind == GeneralNameKind::ipAddress) {
        if (host.ip && !names.matched) names.matched = equalBytes(name.contents, *host.ip);
        if (!names.addresses.full()) names.addresses.shown.push_back(addressText(name.contents));
        ++names.addresses.total;
    }
}

// Read from the encoding rather than through libcrypto's decoder, which
// builds an object per entry: a certificate of a few megabytes can hold
// millions of entries.
AltNames readAltNames(const CertificateNames& certNames, const HostName& host) {
    AltNames names;
    names.present = certNames.hasAltNames();
    const bool hostMatchable = host.isMatchable();
    if (!certNames.forEachAltName([&](const GeneralName& name) { visitAltName(name, host, hostMatchable, names); })) {
        return AltNames{true, false, false, {}, {}};
    }
    return names;
}

// The last common name is the most specific one of the subject; it is also
// the one a single-pattern certificate is expected to carry.
std::optional<std::string> lastCommonName(const Certificate& cert) { return CertificateNames(cert).lastCommonName(); }

// The names a DNS host is matched against: the DNS names of the subject
// alternative names, or the common name when there are none at all.
NameList patternList(const AltNames& altNames, const std::optional<std::string>& commonName) {
    if (altNames.present || !commonName) return altNames.dnsNames;
    return NameList{{shownValue(*commonName)}, 1};
}

// "a, b, c and 7 more": the first names of each list, in turn, up to the
// limit, then a count of the rest.
std::string listText(const std::vector<const NameList*>& lists) {
    std::string text;
    std::size_t shown = 0, total = 0;
    for (const NameList* list : lists) {
        total += list->total;
        for (const std::string& name : list->shown) {
            if (shown == kShownNames) break;
            text += (shown++ == 0 ? "" : ", ") + name;
        }
    }
    if (total > shown) text += " and " + grouped(total - shown) + " more";
    return text;
}

std::size_t totalOf(const std::vector<const NameList*>& lists) {
    std::size_t total = 0;
    for (const NameList* list : lists) total += list->total;
    return total;
}

Error notValidFor(const std::vector<const NameList*>& held, std::string_view kind, const HostName& host,
                  std::string_view note = {}) {
    const std::string asked = shownValue(host.text) + std::string(note);
    if (totalOf(held) == 0) return Error::failure("host.mismatch", "certificate has no " + std::string(kind) + ", not valid for " + asked);
    return Error::failure("host.mismatch", "certificate is valid for " + listText(held) + ", not " + asked);
}

Error malformedAltNames(const HostName& host) {
    return Error::failure("host.malformed-names", "certificate has a malformed subject alternative name extension, not valid for " +
                          shownValue(host.text));
}

Error verifyAddress(const Certificate& cert, const AltNames& altNames, const HostName& host) {
    if (altNames.matched) return {};
    if (altNames.addresses.total > 0) return notValidFor({&altNames.addresses}, "IP addresses", host);
    // No address could match, and the operator most likely gave an address
    // where a name was meant: show the names the certificate does hold.
    const NameList names = patternList(altNames, altNames.present ? std::nullopt : lastCommonName(cert));
    if (names.total == 0) return notValidFor({}, "IP addresses", host);
    return Error::failure("host.mismatch", "certificate has no IP addresses (names: " + listText({&names}) + "), not valid for " +
                          shownValue(host.text));
}

Error verifyDnsName(const Certificate& cert, const AltNames& altNames, const HostName& host) {
    if (altNames.matched) return {};
    const std::optional<std::string> commonName = altNames.present ? std::nullopt : lastCommonName(cert);
    const bool matchable = host.isMatchable();
    if (commonName && matchable && patternMatches(*commonName, host.dns)) return {};
    // The addresses cannot match a name, but they are part of what the
    // certificate is valid for, and the operator needs the whole picture.
    const NameList patterns = patternList(altNames, commonName);
    return notValidFor({&patterns, &altNames.addresses}, "names", host,
                       matchable ? "" : " (a host name with an empty label matches nothing)");
}

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view host) {
    const std::string candidate(withoutBrackets(host));
    // inet_pton stops at a NUL; what follows it must not be ignored.
    if (candidate.find('\0') != std::string::npos) return std::nullopt;
    unsigned char bytes[16];
    if (inet_pton(AF_INET, candidate.c_str(), bytes) == 1) return IpAddress(bytes, bytes + 4);
    if (inet_pton(AF_INET6, candidate.c_str(), bytes) == 1) return IpAddress(bytes, bytes + 16);
    return std::nullopt;
}

HostName HostName::from(std::string_view host) {
    HostName name;
    name.text = std::string(host);
    name.ip = parseIpAddress(host);
    if (!name.ip) name.dns = normalisedName(host);
    return name;
}

bool HostName::isMatchable() const { return ip || !hasEmptyLabel(dns); }

std::optional<IpAddress> HostName::mappedIpv4() const {
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (!ip || ip->size() != 16 || !std::equal(kMappedPrefix, kMappedPrefix + 12, ip->begin())) return std::nullopt;
    return IpAddress(ip->begin() + 12, ip->end());
}

bool matchesDnsPattern(std::string_view pattern, std::string_view host) {
    const std::string name = normalisedName(host);
    return !hasEmptyLabel(name) && patternMatches(pattern, name);
}

Error verifyHostname(const Certificate& cert, const HostName& host) {
    const AltNames altNames = readAltNames(CertificateNames(cert), host);
    if (!altNames.readable) return malformedAltNames(host);
    if (host.ip) return verifyAddress(cert, altNames, host);
    return verifyDnsName(cert, altNames, host);
}

Error verifyHostname(const Certificate& cert, std::string_view host) {
    return verifyHostname(cert, HostName::from(host));
}
