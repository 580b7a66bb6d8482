/*
 * Extends a lone leaf certificate with the issuers found in up to two CA stores. Each round looks
 * up an issuer of the last certificate found, adds it and goes on from there, until none but a
 * self-issued one turns up, one comes up twice or the limit is reached. The issuers stay in chain
 * order, and one hint names them with their stores.
 */
#include "apache_chain_completion.h"

#include <algorithm>
#include <vector>

#include "message_text.h"
#include "trust_store.h"

namespace {

// A chain longer than this is not one a server sends.
constexpr std::size_t kMaxIssuers = 8;

bool selfIssued(const Certificate& cert) { return cert.subjectDer() == cert.issuerDer(); }

struct Found {
    CertificatePtr cert;
    std::string from;
};

// The first certificate of the stores that issues `child`, and the path
// of its store; none where only a self-issued one (a root) does.
std::optional<Found> issuerOf(const Certificate& child, const std::vector<std::pair<std::string, TrustStore>>& stores) {
    for (const auto& [path, store] : stores) {
        for (const Certificate* candidate : store.pool.issuersOf(child)) {
            if (selfIssued(*candidate)) continue;
            // The result needs the owning CertificatePtr, as the stores are gone once
            // completeFromCaPaths returns.
            const StoreAnchor* anchor = store.anchorOf(candidate);
            if (anchor) return Found{anchor->cert, path};
        }
    }
    return std::nullopt;
}

}  // namespace

BundleCompletion completeFromCaPaths(const Certificate& leaf, const std::string& caFile, const std::string& caPath) {
    std::vector<std::pair<std::string, TrustStore>> stores;
    for (const std::string& path : {caFile, caPath}) {
        if (path.empty()) continue;
        Result<TrustStore> loaded = loadTrustStore(path, FileKinds::regularOnly, true);
        // A store that does not load is left out, and the search goes on with the other.
        if (loaded.ok()) stores.emplace_back(path, loaded.take());
    }
    BundleCompletion completion;
    std::string named;
    const Certificate* child = &leaf;
    while (completion.issuers.size() < kMaxIssuers) {
        std::optional<Found> found = issuerOf(*child, stores);
        if (!found) break;
        const bool seen = std::any_of(completion.issuers.begin(), completion.issuers.end(),
                                      [&](const CertificatePtr& cert) { return cert.get() == found->cert.get(); });
        // Two CAs can issue each other (A by B, B by A); without this test the loop would add the
        // pair again and again up to the limit of 8.
        if (seen) break;
        named += (named.empty() ? "" : ", ") + escapedText(found->cert->subjectLine()) + " from " + escapedText(found->from);
        child = found->cert.get();
        completion.issuers.push_back(std::move(found->cert));
    }
    if (!completion.issuers.empty()) {
        completion.hints.push_back({FindingId("apache.chain-from-ca").name(), Severity::hint, std::nullopt, {},
                                    "neither the certificate file nor a chain file holds an intermediate: httpd sends "
                                    "the chain it builds from its CA certificates, " + named,
                                    std::nullopt});
    }
    return completion;
}
