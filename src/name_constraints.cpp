#include "name_constraints.h"

#include <openssl/x509v3.h>

#include <cstdio>

#include "crypto.h"

namespace {


char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether `name` is a subtree of the host's kind, and if so whether it admits
// the host. Subtrees of other kinds are none of the host's business.
std::optional<bool> subtreeAdmits(const GENERAL_NAME* name, const ConstrainedHost& host) {
    if (host.ip) {
        if (name->type != GEN_IPADD) return std::nullopt;
        return ipSubtreeAdmits(crypto::stringBytes(name->d.iPAddress), *host.ip);
    }
    if (name->type != GEN_DNS) return std::nullopt;
    return dnsSubtreeAdmits(crypto::stringBytes(name->d.dNSName), host.dns);
}

// The first subtree of the host's kind that admits it, if any; `sawKind`
// tells whether the list held any subtree of that kind at all.
const GENERAL_NAME* firstAdmitting(const STACK_OF(GENERAL_SUBTREE) * subtrees, const ConstrainedHost& host,
                                   bool& sawKind) {
    sawKind = false;
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(subtrees); ++i) {
        const GENERAL_NAME* base = sk_GENERAL_SUBTREE_value(subtrees, i)->base;
        std::optional<bool> admits = subtreeAdmits(base, host);
        if (!admits) continue;
        sawKind = true;
        if (*admits) return base;
    }
    return nullptr;
}

// Dotted decimal for IPv4, 16-bit hexadecimal groups for IPv6.
std::string addressText(std::string_view bytes) {
    std::string text;
    if (bytes.size() == 4) {
        for (unsigned char byte : bytes) {
            if (!text.empty()) text += '.';
            text += std::to_string(byte);
        }
        return text;
    }
    char group[8];
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        (void)std::snprintf(group, sizeof group, "%s%x", text.empty() ? "" : ":",
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) << 8 |
                                            static_cast<unsigned char>(bytes[i + 1])));
        text += group;
    }
    return text;
}

std::string subtreeText(const GENERAL_NAME* name) {
    if (name->type == GEN_DNS) return std::string(crypto::stringBytes(name->d.dNSName));
    std::string_view bytes = crypto::stringBytes(name->d.iPAddress);
    const std::size_t half = bytes.size() / 2;
    return addressText(bytes.substr(0, half)) + "/" + addressText(bytes.substr(half));
}

}  // namespace

ConstrainedHost ConstrainedHost::from(std::string_view host) {
    ConstrainedHost constrained;
    constrained.text = std::string(host);
    constrained.ip = parseIpAddress(host);
    if (!constrained.ip) {
        std::string_view name = host;
        if (!name.empty() && name.back() == '.') name.remove_suffix(1);
        constrained.dns = lowered(name);
    }
    return constrained;
}

bool dnsSubtreeAdmits(std::string_view subtree, std::string_view dns) {
    if (subtree.empty()) return true;
    std::string base = lowered(subtree);
    if (base.size() > 1 && base.back() == '.') base.pop_back();
    if (base.front() == '.') return dns.size() > base.size() && endsWith(dns, base);
    if (dns == base) return true;
    return dns.size() > base.size() && endsWith(dns, base) && dns[dns.size() - base.size() - 1] == '.';
}

bool ipSubtreeAdmits(std::string_view addressAndMask, const IpAddress& address) {
    if (addressAndMask.size() != 2 * address.size()) return false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto base = static_cast<unsigned char>(addressAndMask[i]);
        const auto mask = static_cast<unsigned char>(addressAndMask[address.size() + i]);
        if ((address[i] & mask) != (base & mask)) return false;
    }
    return true;
}

Error checkNameConstraints(const Certificate& cert, const ConstrainedHost& host) {
    auto decoded = decodeExtension<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>(cert, NID_name_constraints);
    if (decoded.absent) return {};
    if (decoded.malformed()) return Error::failure(cert.subjectLine() + " has a malformed name constraints extension");
    const NAME_CONSTRAINTS* constraints = decoded.value.get();
    bool constrainsKind = false;
    if (constraints->permittedSubtrees != nullptr &&
        firstAdmitting(constraints->permittedSubtrees, host, constrainsKind) == nullptr && constrainsKind) {
        return Error::failure("the name constraints of " + cert.subjectLine() + " do not permit " + host.text);
    }
    if (constraints->excludedSubtrees != nullptr) {
        if (const GENERAL_NAME* excluded = firstAdmitting(constraints->excludedSubtrees, host, constrainsKind)) {
            return Error::failure("the name constraints of " + cert.subjectLine() + " exclude " + host.text +
                                  " (excluded subtree " + subtreeText(excluded) + ")");
        }
    }
    return {};
}
