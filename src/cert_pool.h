#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "certificate.h"

// A set of certificates in which path building looks for issuers. The pool
// shares ownership of its certificates; lookups hand out borrowed pointers
// that live as long as the pool.
//
// The index is kept up to date by add(), never by a lookup: a pool is read by
// const methods only, which change nothing, so any number of threads may read
// one pool at once, as long as none of them adds to it meanwhile.
class CertPool {
public:
    CertPool() = default;
    explicit CertPool(std::vector<CertificatePtr> certs);

    // A block identical to one the pool holds (the same DER) is kept, but is
    // no second candidate: look-alike copies cost the search nothing.
    void add(CertificatePtr cert);

    std::size_t size() const { return certs_.size(); }
    bool empty() const { return certs_.empty(); }

    // True when the pool holds a certificate with the same DER encoding.
    bool contains(const Certificate& cert) const;

    // The pool's candidate issuers of `child`: the certificates whose subject
    // key identifier equals the key identifier of `child`'s authority key
    // identifier, when `child` carries one and the pool holds such a
    // certificate; otherwise those whose subject encoding equals `child`'s
    // issuer encoding. In the order they were added, each encoding once. The
    // list stays where it is and as it is until the next add(), so its
    // address names the query.
    const std::vector<const Certificate*>& issuersOf(const Certificate& child) const;

    // Every certificate added, repeats included, in order.
    const std::vector<CertificatePtr>& certificates() const { return certs_; }

private:
    // The views point into the certificates, which the pool keeps alive and
    // which never change.
    using Index = std::unordered_map<std::string_view, std::vector<const Certificate*>>;

    bool isRepeat(const Certificate& cert, const std::vector<const Certificate*>& namesakes);

    std::vector<CertificatePtr> certs_;
    Index bySubject_;
    Index byKeyId_;
    // The encodings of every certificate that shares its subject with
    // another: only those can repeat one, so a bundle of unrelated
    // certificates is never hashed whole.
    std::unordered_set<std::string_view> namesakeEncodings_;
};
