#include "name_constraints.h"

#include <openssl/x509v3.h>

#include <cstdio>
#include <vector>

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

// One form in which the host is judged: its name, or one of its addresses
// with the subtrees that may hold it (every iPAddress subtree, or only
// those of the address's own family).
struct HostForm {
    const HostName& host;
    const IpAddress* address = nullptr;  // null for the name
    bool ownFamilyOnly = false;
    std::string aside;  // what a message adds after the host to name this form
};

// Whether `name` is a subtree that judges this form, and if so whether it
// holds it. Subtrees of other kinds are none of the host's business.
std::optional<bool> subtreeAdmits(const GENERAL_NAME* name, const HostForm& form) {
    if (form.address) {
        if (name->type != GEN_IPADD) return std::nullopt;
        const std::string_view subtree = crypto::stringBytes(name->d.iPAddress);
        if (form.ownFamilyOnly && subtree.size() != 2 * form.address->size()) return std::nullopt;
        return ipSubtreeAdmits(subtree, *form.address);
    }
    if (name->type != GEN_DNS) return std::nullopt;
    return dnsSubtreeAdmits(crypto::stringBytes(name->d.dNSName), form.host.dns);
}

// The first subtree that judges the form and holds it, if any; `sawKind`
// tells whether the list held any subtree that judges it at all.
const GENERAL_NAME* firstAdmitting(const STACK_OF(GENERAL_SUBTREE) * subtrees, const HostForm& form,
                                   bool& sawKind) {
    sawKind = false;
    for (int i = 0; subtrees != nullptr && i < sk_GENERAL_SUBTREE_num(subtrees); ++i) {
        const GENERAL_NAME* base = sk_GENERAL_SUBTREE_value(subtrees, i)->base;
        std::optional<bool> admits = subtreeAdmits(base, form);
        if (!admits) continue;
        sawKind = true;
        if (*admits) return base;
    }
    return nullptr;
}

bool hasDnsSubtree(const STACK_OF(GENERAL_SUBTREE) * subtrees) {
    for (int i = 0; subtrees != nullptr && i < sk_GENERAL_SUBTREE_num(subtrees); ++i) {
        if (sk_GENERAL_SUBTREE_value(subtrees, i)->base->type == GEN_DNS) return true;
    }
    return false;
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
    if (name->type == GEN_DNS) return shownValue(crypto::stringBytes(name->d.dNSName));
    std::string_view bytes = crypto::stringBytes(name->d.iPAddress);
    const std::size_t half = bytes.size() / 2;
    return addressText(bytes.substr(0, half)) + "/" + addressText(bytes.substr(half));
}

// The forms of the host that the constraints judge, each on its own.
std::vector<HostForm> formsOf(const HostName& host, const std::optional<IpAddress>& mapped) {
    if (!host.ip) return {HostForm{host, nullptr, false, ""}};
    if (!mapped) return {HostForm{host, &*host.ip, false, ""}};
    const std::string_view ipv4(reinterpret_cast<const char*>(mapped->data()), mapped->size());
    return {HostForm{host, &*host.ip, true, ""}, HostForm{host, &*mapped, true, ", the IPv4 address " + addressText(ipv4)}};
}

Error judge(const NAME_CONSTRAINTS& constraints, const HostForm& form, const std::string& subject) {
    const std::string host = shownValue(form.host.text) + form.aside;
    bool constrainsKind = false;
    if (firstAdmitting(constraints.permittedSubtrees, form, constrainsKind) == nullptr && constrainsKind) {
        return Error::failure("the name constraints of " + subject + " do not permit " + host);
    }
    if (const GENERAL_NAME* excluded = firstAdmitting(constraints.excludedSubtrees, form, constrainsKind)) {
        return Error::failure("the name constraints of " + subject + " exclude " + host + " (excluded subtree " +
                              subtreeText(excluded) + ")");
    }
    return {};
}

}  // namespace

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
    const NAME_CONSTRAINTS& constraints = *decoded.value;
    // No subtree can tell where such a name belongs; the strict answer is that it does not.
    if (!host.ip && !host.isMatchable() &&
        (hasDnsSubtree(constraints.permittedSubtrees) || hasDnsSubtree(constraints.excludedSubtrees))) {
        return Error::failure("the name constraints of " + cert.subjectLine() + " do not permit " +
                              shownValue(host.text) + " (a name with an empty label)");
    }
    const std::optional<IpAddress> mapped = host.mappedIpv4();
    for (const HostForm& form : formsOf(host, mapped)) {
        if (Error refused = judge(constraints, form, cert.subjectLine())) return refused;
    }
    return {};
}
