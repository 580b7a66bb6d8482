/*
 * Gathers what the web profile objects to in a set of certificates. webFindings runs the host
 * check, the pair check in pair mode, the chain rules where the mode checks a chain, and last the
 * leaf's warnings, in that order. The chain part walks the attempted path from the leaf up, gives
 * each certificate a role, and ties each finding to the block it came from.
 */
#include "web_findings.h"

#include <cstddef>

#include "web_profile.h"

namespace {

BlockRef leafBlock(const Certificates& c) { return c.serverBlock(); }

// Failures with other ids, such as an ordinary host mismatch from checkHostname, are dropped here.
void keepWebFinding(const Error& error, std::vector<Finding>& findings) {
    if (error && error.id().starts_with("web.")) findings.push_back(error.finding());
}

// With a store, its pool alone decides and caCert is not consulted; otherwise the DER must equal
// that of caCert.
bool isAnchor(const Certificates& c, const Certificate& cert) {
    if (c.store) return c.store->pool.contains(cert);
    return c.caCert && c.caCert->der() == cert.der();
}

// As the search placed it: a leaf that is a trust anchor is a chain of one.
WebRole roleOn(const Certificates& c, const std::vector<const Certificate*>& certs, std::size_t at) {
    const bool anchor = isAnchor(c, *certs[at]);
    if (at == 0) return anchor ? WebRole::leafAlone : WebRole::leaf;
    return anchor ? WebRole::anchor : WebRole::intermediate;
}

// The findings of one place: the certificate's own rules, the signature its
// issuer made on it, and a CA's rules over the certificates below, those the
// path search asks.
std::vector<Finding> findingsAt(const std::vector<const Certificate*>& certs, std::size_t at, WebRole role,
                                ComparisonBudget& budget) {
    std::vector<Finding> found = webCertificateFindings(*certs[at], role);
    // The last certificate of the path has no issuer above it to pair with.
    if (at + 1 < certs.size()) {
        if (std::optional<Finding> pairing = webSignatureWarning(*certs[at], *certs[at + 1])) found.push_back(std::move(*pairing));
    }
    if (at > 0) {
        // For the certificate at 2 this holds those at 0 and 1, leaf first.
        const std::vector<const Certificate*> below(certs.begin(), certs.begin() + static_cast<std::ptrdiff_t>(at));
        if (Error refused = webPathRules().checkChainBelow(*certs[at], below, budget).refused) {
            found.push_back(refused.finding());
        }
    }
    return found;
}

}  // namespace

// The host name is compared only once the leaf's names pass the web rules, so a fault in the names
// hides a mismatch.
Error webHostCheck(const Certificates& c) {
    Error names = checkWebLeafNames(*c.serverCert);
    if (!names) return c.checkHostname();
    names.about(leafBlock(c)).with("host", c.hostname);
    return names;
}

Error webPairCheck(const Certificates& c) {
    if (Error pair = c.checkPair()) return pair;
    Error key = checkWebKey(*c.serverCert);
    if (key) key.about(leafBlock(c));
    return key;
}

std::vector<Finding> webWarnings(const Certificates& c) {
    std::vector<Finding> warnings = webLeafWarnings(*c.serverCert);
    for (Finding& warning : warnings) warning.certificate = leafBlock(c);
    return warnings;
}

std::vector<Finding> webChainFindings(const Certificates& c, const ChainResult& chain) {
    std::vector<Finding> findings;
    // The attempted path is judged whether or not chain.error is set.
    const std::vector<const Certificate*>& certs = chain.attempt;
    const std::size_t comparisons = VerificationProfile::webPki().nameConstraintComparisons;
    // One budget serves the whole path: comparisons made for one CA leave fewer for those above
    // it.
    ComparisonBudget budget{comparisons, comparisons};
    for (std::size_t at = 0; at < certs.size(); ++at) {
        for (Finding& finding : findingsAt(certs, at, roleOn(c, certs, at), budget)) {
            // A finding with the id and text of the chain's own error is left out, as the caller
            // already holds that error.
            if (chain.error && finding.id == chain.error.id() && finding.text == chain.error.message()) continue;
            finding.certificate = c.blockOf(certs[at]);
            findings.push_back(std::move(finding));
        }
    }
    return findings;
}

std::vector<Finding> webFindings(const Certificates& c, CheckMode mode, std::time_t now, const ChainResult* webChain) {
    std::vector<Finding> findings;
    // A set that serves no name has no host to judge.
    const Error host = c.hostname.empty() ? Error() : webHostCheck(c);
    keepWebFinding(host, findings);
    if (mode == CheckMode::pair) keepWebFinding(webPairCheck(c), findings);
    if (checksChain(mode)) {
        // A chain handed in is used as it stands and saves a search. Otherwise one is made here,
        // with an empty host name if the host check failed.
        const ChainResult chain =
            webChain != nullptr ? *webChain
                                : c.findChain(now, host ? std::string_view() : std::string_view(c.hostname),
                                              VerificationProfile::webPki());
        keepWebFinding(chain.error, findings);
        for (Finding& finding : webChainFindings(c, chain)) findings.push_back(std::move(finding));
    }
    for (Finding& warning : webWarnings(c)) findings.push_back(std::move(warning));
    return findings;
}
