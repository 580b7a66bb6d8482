#include "name_constraints.h"

#include <cstdio>
#include <functional>
#include <vector>

#include "crypto.h"
#include "der.h"
#include "general_names.h"
#include "message_text.h"

namespace {

using der::Reader;

constexpr unsigned char kPermitted = 0xa0;  // [0] IMPLICIT GeneralSubtrees
constexpr unsigned char kExcluded = 0xa1;   // [1] IMPLICIT GeneralSubtrees
constexpr unsigned char kMinimum = 0x80;    // [0] IMPLICIT BaseDistance
constexpr unsigned char kMaximum = 0x81;    // [1] IMPLICIT BaseDistance

char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `lowerCase` ends with `suffix`, compared without regard to ASCII case.
bool endsWithFolded(std::string_view lowerCase, std::string_view suffix) {
    if (lowerCase.size() < suffix.size()) return false;
    const std::string_view tail = lowerCase.substr(lowerCase.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (lowered(suffix[i]) != tail[i]) return false;
    }
    return true;
}

// GeneralSubtree: a base, then the distances, which RFC 5280 leaves at
// their defaults and nothing here reads.
std::optional<GeneralName> readSubtree(std::string_view contents) {
    Reader in(contents);
    GeneralName base{};
    if (readGeneralName(in, base)) return std::nullopt;
    for (unsigned char tag : {kMinimum, kMaximum}) {
        bool present = false;
        std::string_view distance;
        if (in.readOptional(tag, present, distance) || (present && der::checkInteger(distance))) return std::nullopt;
    }
    if (!in.empty()) return std::nullopt;
    return base;
}

using SubtreeVisitor = std::function<void(bool excluded, const GeneralName& base)>;

bool forEachSubtreeOf(std::string_view subtrees, bool excluded, const SubtreeVisitor& visit) {
    std::string_view subtree;
    for (Reader in(subtrees); !in.empty();) {
        if (in.read(der::kSequence, subtree)) return false;
        std::optional<GeneralName> base = readSubtree(subtree);
        if (!base) return false;
        visit(excluded, *base);
    }
    return true;
}

// Reads a NameConstraints value as DER and visits every subtree, permitted
// ones first; false when it does not read. Read from the encoding rather
// than through libcrypto's decoder, which builds an object per subtree: an
// extension of a few megabytes can hold millions.
bool forEachSubtree(std::string_view der, const SubtreeVisitor& visit) {
    Reader in(der);
    std::string_view constraints;
    if (in.read(der::kSequence, constraints) || !in.empty()) return false;
    Reader fields(constraints);
    for (unsigned char tag : {kPermitted, kExcluded}) {
        bool present = false;
        std::string_view subtrees;
        if (fields.readOptional(tag, present, subtrees)) return false;
        if (present && !forEachSubtreeOf(subtrees, tag == kExcluded, visit)) return false;
    }
    return fields.empty();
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

// What the subtrees say of one form, gathered in one pass.
struct FormJudgement {
    bool permittedSeen = false;  // a permitted subtree judges this form
    bool permitted = false;      // and one of them holds it
    std::optional<GeneralName> excludedBy;  // the first excluded subtree that holds it
};

// Whether `name` is a subtree that judges this form, and if so whether it
// holds it. Subtrees of other kinds are none of the host's business.
std::optional<bool> subtreeAdmits(const GeneralName& name, const HostForm& form) {
    if (form.address) {
        if (name.kind != GeneralNameKind::ipAddress) return std::nullopt;
        if (form.ownFamilyOnly && name.contents.size() != 2 * form.address->size()) return std::nullopt;
        return ipSubtreeAdmits(name.contents, *form.address);
    }
    if (name.kind != GeneralNameKind::dnsName) return std::nullopt;
    return dnsSubtreeAdmits(name.contents, form.host.dns);
}

void judge(const GeneralName& base, bool excluded, const HostForm& form, FormJudgement& judgement) {
    const std::optional<bool> admits = subtreeAdmits(base, form);
    if (!admits) return;
    if (!excluded) {
        judgement.permittedSeen = true;
        judgement.permitted = judgement.permitted || *admits;
    } else if (*admits && !judgement.excludedBy) {
        judgement.excludedBy = base;
    }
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

// Only subtrees that hold the host are shown: DNS names and addresses.
std::string subtreeText(const GeneralName& name) {
    if (name.kind == GeneralNameKind::dnsName) return shownValue(name.contents);
    const std::size_t half = name.contents.size() / 2;
    return addressText(name.contents.substr(0, half)) + "/" + addressText(name.contents.substr(half));
}

// The forms of the host that the constraints judge, each on its own.
std::vector<HostForm> formsOf(const HostName& host, const std::optional<IpAddress>& mapped) {
    if (!host.ip) return {HostForm{host, nullptr, false, ""}};
    if (!mapped) return {HostForm{host, &*host.ip, false, ""}};
    const std::string_view ipv4(reinterpret_cast<const char*>(mapped->data()), mapped->size());
    return {HostForm{host, &*host.ip, true, ""}, HostForm{host, &*mapped, true, ", the IPv4 address " + addressText(ipv4)}};
}

Error verdict(const FormJudgement& judgement, const HostForm& form, const std::string& subject) {
    const std::string host = shownValue(form.host.text) + form.aside;
    if (judgement.permittedSeen && !judgement.permitted) {
        return Error::failure("chain.name-constraints", "the name constraints of " + subject + " do not permit " + host);
    }
    if (judgement.excludedBy) {
        return Error::failure("chain.name-constraints", "the name constraints of " + subject + " exclude " + host + " (excluded subtree " +
                              subtreeText(*judgement.excludedBy) + ")");
    }
    return {};
}

// The value of the certificate's one name constraints extension; nullopt
// when it has none, an empty span when it has it twice.
std::optional<std::string_view> constraintsValue(const Certificate& cert) {
    const std::string_view oid = crypto::oidBytes(NID_name_constraints);
    std::optional<std::string_view> value;
    for (const CertificateExtension& extension : cert.extensions()) {
        if (extension.oid != oid) continue;
        if (value) return std::string_view();
        value = extension.value;
    }
    return value;
}

}  // namespace

bool dnsSubtreeAdmits(std::string_view subtree, std::string_view dns) {
    if (subtree.empty()) return true;
    if (subtree.size() > 1 && subtree.back() == '.') subtree.remove_suffix(1);
    if (subtree.front() == '.') return dns.size() > subtree.size() && endsWithFolded(dns, subtree);
    if (!endsWithFolded(dns, subtree)) return false;
    return dns.size() == subtree.size() || (dns.size() > subtree.size() && dns[dns.size() - subtree.size() - 1] == '.');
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
    const std::optional<std::string_view> value = constraintsValue(cert);
    if (!value) return {};
    const std::optional<IpAddress> mapped = host.mappedIpv4();
    const std::vector<HostForm> forms = formsOf(host, mapped);
    std::vector<FormJudgement> judgements(forms.size());
    bool anyDnsSubtree = false;
    const bool read = forEachSubtree(*value, [&](bool excluded, const GeneralName& base) {
        anyDnsSubtree = anyDnsSubtree || base.kind == GeneralNameKind::dnsName;
        for (std::size_t i = 0; i < forms.size(); ++i) judge(base, excluded, forms[i], judgements[i]);
    });
    if (!read) return Error::failure("chain.name-constraints", cert.subjectLine() + " has a malformed name constraints extension");
    // No subtree can tell where such a name belongs; the strict answer is that it does not.
    if (!host.ip && !host.isMatchable() && anyDnsSubtree) {
        return Error::failure("chain.name-constraints", "the name constraints of " + cert.subjectLine() + " do not permit " +
                              shownValue(host.text) + " (a name with an empty label)");
    }
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (Error refused = verdict(judgements[i], forms[i], cert.subjectLine())) return refused;
    }
    return {};
}
