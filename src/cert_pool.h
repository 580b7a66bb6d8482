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
class CertPool {
public:
    void add(CertificatePtr cert);

    std::size_t size() const { return certs_.size(); }
    bool empty() const { return certs_.empty(); }

    // True when the pool holds a certificate with the same DER encoding.
    bool contains(const Certificate& cert) const;

    // The pool's candidate issuers of `child`: the certificates whose subject
    // key identifier equals the key identifier of `child`'s authority key
    // identifier, when `child` carries one and the pool holds such a
    // certificate; otherwise those whose subject encoding equals `child`'s
    // issuer encoding. In the order they were added.
    const std::vector<const Certificate*>& issuersOf(const Certificate& child) const;

    const std::vector<CertificatePtr>& certificates() const { return certs_; }

private:
    using Index = std::unordered_map<std::string_view, std::vector<const Certificate*>>;

    // Built on the first lookup: a bundle loaded only for the key-pair check
    // never pays for it. The views point into the certificates, which the
    // pool keeps alive and never changes.
    void buildIndex() const;

    std::vector<CertificatePtr> certs_;
    mutable bool indexed_ = false;
    mutable Index bySubject_;
    mutable Index byKeyId_;
    mutable bool encodingsIndexed_ = false;
    mutable std::unordered_set<std::string_view> encodings_;
};
