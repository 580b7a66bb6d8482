/*
 * Judges a leaf's alternative names against the public suffix list and the reserved address
 * blocks, and turns the first offending name into a warning or a failure. Each rule walks the
 * names through a visitor that keeps the first hit, and the public functions wrap the text found
 * in an Error or Finding with its id. Every rule comes as a pair: one overload takes the list, the
 * other supplies the installed one. A list that did not load silences the rules that look a name
 * up in it, and suffixListWarning reports that instead.
 */
#include "web_names.h"

#include <string>
#include <string_view>

#include "certificate_names.h"
#include "hostname.h"
#include "message_text.h"
#include "reserved_address.h"
#include "web_profile.h"

namespace {

constexpr std::string_view kForbidden =
    ": the Baseline Requirements (4.2.2, 7.1.2.7.12) forbid a public CA to certify internal names and reserved "
    "addresses";

std::string_view topLabel(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// Why a DNS name is internal, or nothing.
std::optional<std::string> internalDnsName(std::string_view name, const PublicSuffixList& list) {
    std::string lower = asciiLowered(name);
    // The absolute form names the same domain; that it is malformed on a
    // certificate is a failure of its own.
    if (lower.ends_with('.')) lower.pop_back();
    // This test stands before the one on the list because it needs no list: `intranet` is reported
    // even where none loaded. The names that pass it have at least two labels.
    if (lower.find('.') == std::string::npos) return "is a single label";
    if (!list.loaded()) return std::nullopt;
    const std::string_view top = topLabel(lower);
    if (list.sectionOf(top) == PublicSuffixList::Section::icann) return std::nullopt;
    return "lies under " + quoteExcerpt(top) + ", which is no suffix of the ICANN section of " + list.description();
}

// The first alternative name a public CA may not certify, described.
std::optional<std::string> firstInternalName(const CertificateNames& names, const std::string& of,
                                             const PublicSuffixList& list) {
    std::optional<std::string> found;
    (void)names.forEachAltName([&](const GeneralName& name) {
        // The visitor cannot end the walk, so once a name is found the later ones are passed over
        // and the first in the certificate's order is reported.
        if (found) return;
        if (name.kind == GeneralNameKind::dnsName) {
            if (std::optional<std::string> why = internalDnsName(name.contents, list)) {
                found = "the DNS name " + quoteExcerpt(name.contents) + " of " + of + " " + *why;
            }
        } else if (name.kind == GeneralNameKind::ipAddress) {
            if (std::optional<std::string_view> block = reservedBlockOf(name.contents)) {
                found = "the IP address " + addressText(name.contents) + " of " + of + " is in " + std::string(*block);
            }
        }
    });
    return found;
}

// The first wildcard whose base, the name without its "*." label, is a
// suffix of `section`, in lower case.
std::optional<std::string> firstWildcardBelow(const Certificate& leaf, PublicSuffixList::Section section,
                                              const PublicSuffixList& list) {
    const CertificateNames names(leaf);
    if (!names.hasAltNames() || !list.loaded()) return std::nullopt;
    std::optional<std::string> found;
    (void)names.forEachAltName([&](const GeneralName& name) {
        if (found || name.kind != GeneralNameKind::dnsName || !name.contents.starts_with("*.")) return;
        const std::string lower = asciiLowered(name.contents);
        // The part after the asterisk label must itself be a suffix: `*.CO.UK` is looked up as
        // `co.uk` and found, `*.shop.co.uk` as `shop.co.uk` and passed over.
        if (list.sectionOf(std::string_view(lower).substr(2)) == section) found = lower;
    });
    return found;
}

}  // namespace

Error checkWildcardSuffixes(const Certificate& leaf, const PublicSuffixList& list) {
    const std::optional<std::string> wildcard = firstWildcardBelow(leaf, PublicSuffixList::Section::icann, list);
    if (!wildcard) return {};
    return Error::failure("web.san-malformed", "the wildcard " + quoteExcerpt(*wildcard) + " of " +
                                                   webCertificateName(leaf) +
                                                   " covers a public suffix of the ICANN section of " +
                                                   list.description() + ": Chrome refuses it");
}

Error checkWildcardSuffixes(const Certificate& leaf) { return checkWildcardSuffixes(leaf, PublicSuffixList::installed()); }

std::optional<Finding> wildcardPrivateSuffixWarning(const Certificate& leaf, const PublicSuffixList& list) {
    const std::optional<std::string> wildcard = firstWildcardBelow(leaf, PublicSuffixList::Section::privateSection, list);
    if (!wildcard) return std::nullopt;
    return Error::failure("web.wildcard-private-suffix",
                          "the wildcard " + quoteExcerpt(*wildcard) + " of " + webCertificateName(leaf) +
                              " covers a suffix of the private section of " + list.description() +
                              ": browsers accept it, and the Baseline Requirements (3.2.2.6) read the ICANN section "
                              "only, yet it matches the sites of every party under that suffix")
        .finding();
}

std::optional<Finding> wildcardPrivateSuffixWarning(const Certificate& leaf) {
    return wildcardPrivateSuffixWarning(leaf, PublicSuffixList::installed());
}

std::optional<Finding> internalNameWarning(const Certificate& leaf, const PublicSuffixList& list) {
    const CertificateNames names(leaf);
    // Without alternative names there is nothing to judge here; their absence is a failure of
    // checkWebLeafNames.
    if (!names.hasAltNames()) return std::nullopt;
    const std::optional<std::string> name = firstInternalName(names, webCertificateName(leaf), list);
    if (!name) return std::nullopt;
    return Error::failure("web.internal-name", *name + std::string(kForbidden))
        .finding();
}

std::optional<Finding> internalNameWarning(const Certificate& leaf) {
    return internalNameWarning(leaf, PublicSuffixList::installed());
}

std::optional<Finding> suffixListWarning(const PublicSuffixList& list) {
    if (list.loaded()) return std::nullopt;
    return Error::failure("web.suffix-list-missing",
                          list.description() +
                              " does not read: names were not judged against public suffixes (Debian's "
                              "publicsuffix package installs it)")
        .finding();
}

// The certificate is not read: the parameter gives this overload the signature by which
// certificateFindings runs its warnings.
std::optional<Finding> suffixListWarning(const Certificate&) { return suffixListWarning(PublicSuffixList::installed()); }
