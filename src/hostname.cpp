#include "hostname.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <openssl/x509v3.h>

#include "crypto.h"
#include "x509_name.h"

namespace {

// What a certificate offers to be matched against, read once.
struct CertificateNames {
    bool hasAltNames = false;  // the extension is there, whatever it holds
    std::vector<std::string> dnsNames;
    std::vector<IpAddress> addresses;
    std::optional<std::string> commonName;
};

std::string_view withoutBrackets(std::string_view host) {
    if (host.size() >= 3 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::string_view withoutTrailingDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

// ASCII only: host names are compared byte for byte otherwise, and the C
// library's tolower would depend on the locale.
std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::vector<std::string_view> labelsOf(std::string_view name) {
    std::vector<std::string_view> labels;
    for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.')) {
        labels.push_back(name.substr(0, dot));
        name.remove_prefix(dot + 1);
    }
    labels.push_back(name);
    return labels;
}

void addAltName(const GENERAL_NAME* name, CertificateNames& names) {
    int type = 0;
    const void* value = GENERAL_NAME_get0_value(name, &type);
    if (type == GEN_DNS) names.dnsNames.push_back(std::string(crypto::stringBytes(static_cast<const ASN1_STRING*>(value))));
    if (type == GEN_IPADD) {
        std::string bytes = std::string(crypto::stringBytes(static_cast<const ASN1_STRING*>(value)));
        names.addresses.emplace_back(bytes.begin(), bytes.end());
    }
}

void readAltNames(const Certificate& cert, CertificateNames& names) {
    names.hasAltNames = cert.hasExtension(NID_subject_alt_name);
    auto altNames = decodeExtension<GENERAL_NAMES, GENERAL_NAMES_free>(cert, NID_subject_alt_name).value;
    for (int i = 0; altNames && i < sk_GENERAL_NAME_num(altNames.get()); ++i) {
        addAltName(sk_GENERAL_NAME_value(altNames.get(), i), names);
    }
}

// The last common name is the most specific one of the subject; it is also
// the one a single-pattern certificate is expected to carry.
std::optional<std::string> lastCommonName(const Certificate& cert) {
    static constexpr std::string_view kCommonName{"\x55\x04\x03", 3};
    std::optional<der::Element> value = lastAttribute(cert.subjectDer(), kCommonName);
    if (!value) return std::nullopt;
    return attributeText(*value);
}

CertificateNames readNames(const Certificate& cert) {
    CertificateNames names;
    readAltNames(cert, names);
    names.commonName = lastCommonName(cert);
    return names;
}

// Names come from the certificate and end up on a terminal: control bytes
// (an embedded NUL included) are shown, not sent.
std::string printable(std::string_view name) {
    std::string shown;
    for (unsigned char c : name) {
        if (c >= 0x20 && c != 0x7f) {
            shown += static_cast<char>(c);
            continue;
        }
        char escaped[5];
        (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        shown += escaped;
    }
    return shown;
}

std::string addressText(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const int family = address.size() == 4 ? AF_INET : AF_INET6;
    if ((address.size() != 4 && address.size() != 16) || !inet_ntop(family, address.data(), text, sizeof text)) {
        return "(malformed address of " + std::to_string(address.size()) + " bytes)";
    }
    return text;
}

std::vector<std::string> addressTexts(const CertificateNames& names) {
    std::vector<std::string> texts;
    for (const IpAddress& address : names.addresses) texts.push_back(addressText(address));
    return texts;
}

Error notValidFor(const std::vector<std::string>& held, std::string_view kind, std::string_view host) {
    if (held.empty()) {
        return Error::failure("certificate has no " + std::string(kind) + ", not valid for " + std::string(host));
    }
    std::string list;
    for (const std::string& name : held) list += (list.empty() ? "" : ", ") + name;
    return Error::failure("certificate is valid for " + list + ", not " + std::string(host));
}

Error verifyAddress(const CertificateNames& names, const IpAddress& address, std::string_view host) {
    if (std::find(names.addresses.begin(), names.addresses.end(), address) != names.addresses.end()) return {};
    return notValidFor(addressTexts(names), "IP addresses", host);
}

Error verifyDnsName(const CertificateNames& names, std::string_view host) {
    std::vector<std::string> patterns = names.dnsNames;
    if (!names.hasAltNames && names.commonName) patterns.push_back(*names.commonName);
    for (const std::string& pattern : patterns) {
        if (matchesDnsPattern(pattern, host)) return {};
    }
    // The addresses cannot match a name, but they are part of what the
    // certificate is valid for, and the operator needs the whole picture.
    std::vector<std::string> held;
    held.reserve(patterns.size() + names.addresses.size());
    for (const std::string& pattern : patterns) held.push_back(printable(pattern));
    for (std::string& address : addressTexts(names)) held.push_back(std::move(address));
    return notValidFor(held, "names", host);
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

bool matchesDnsPattern(std::string_view pattern, std::string_view host) {
    const std::string wanted = lowered(withoutTrailingDot(host));
    const std::string offered = lowered(withoutTrailingDot(pattern));
    if (wanted.empty() || offered.empty()) return false;
    const std::vector<std::string_view> hostLabels = labelsOf(wanted);
    const std::vector<std::string_view> patternLabels = labelsOf(offered);
    if (hostLabels.size() != patternLabels.size()) return false;
    const bool firstMatches =
        patternLabels.front() == "*" ? !hostLabels.front().empty() : patternLabels.front() == hostLabels.front();
    return firstMatches && std::equal(patternLabels.begin() + 1, patternLabels.end(), hostLabels.begin() + 1);
}

Error verifyHostname(const Certificate& cert, std::string_view host) {
    const CertificateNames names = readNames(cert);
    if (std::optional<IpAddress> address = parseIpAddress(host)) return verifyAddress(names, *address, host);
    return verifyDnsName(names, host);
}
