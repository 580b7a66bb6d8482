/*
 * Pairs each certificate to be judged with its issuer, taken from the next place on the chain or,
 * for a lone leaf, searched for in the bundle. The subjects borrow their certificate pointers, so
 * the certificates must outlive them.
 */
#include "revocation_subjects.h"

#include "signature.h"

namespace {

const Certificate* bundledIssuerOf(const Certificates& c, const Certificate& leaf) {
    if (!c.interCerts) return nullptr;
    for (const CertificatePtr& candidate : c.interCerts->certificates()) {
        if (candidate->subjectDer() != leaf.issuerDer()) continue;
        const bool keysDiffer = !leaf.authorityKeyId().empty() && !candidate->subjectKeyId().empty() &&
                                leaf.authorityKeyId() != candidate->subjectKeyId();
        // verifySignature returns an error, so false means it verified. Several candidates may
        // share a name, hence a mismatch only moves on to the next.
        if (!keysDiffer && !verifySignature(leaf, *candidate)) return candidate.get();
    }
    return nullptr;
}

}  // namespace

std::vector<RevocationSubject> revocationSubjects(const Certificates& c, const ChainResult* chain) {
    std::vector<RevocationSubject> subjects;
    if (chain != nullptr && chain->path.size() > 1) {
        // A path of leaf, intermediate and root gives two subjects; the root serves only as
        // issuer.
        for (std::size_t i = 0; i + 1 < chain->path.size(); ++i) {
            const std::optional<BlockRef> block = c.blockOf(chain->path[i]);
            if (!block) continue;
            subjects.push_back({chain->path[i], chain->path[i + 1], *block, i == 0});
        }
        return subjects;
    }
    // A successful path of one certificate has no link to judge; a failed one still gives the
    // leaf.
    if (!c.serverCert || (chain != nullptr && !chain->error && chain->path.size() == 1)) return subjects;
    subjects.push_back({c.serverCert.get(), bundledIssuerOf(c, *c.serverCert), c.serverBlock(), true});
    return subjects;
}
