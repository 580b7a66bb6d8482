#include "cert_pool.h"

namespace {

const std::vector<const Certificate*>& lookup(
    const std::unordered_map<std::string_view, std::vector<const Certificate*>>& index, std::string_view key) {
    static const std::vector<const Certificate*> none;
    auto found = index.find(key);
    return found == index.end() ? none : found->second;
}

}  // namespace

void CertPool::add(CertificatePtr cert) {
    certs_.push_back(std::move(cert));
    indexed_ = false;
    encodingsIndexed_ = false;
}

// Hashing whole encodings costs as much as the rest of the index, and only
// the trust anchors' pool is ever asked.
bool CertPool::contains(const Certificate& cert) const {
    if (!encodingsIndexed_) {
        encodings_.clear();
        for (const auto& held : certs_) encodings_.insert(held->der());
        encodingsIndexed_ = true;
    }
    return encodings_.count(cert.der()) != 0;
}

void CertPool::buildIndex() const {
    if (indexed_) return;
    bySubject_.clear();
    byKeyId_.clear();
    for (const auto& held : certs_) {
        bySubject_[held->subjectDer()].push_back(held.get());
        if (!held->subjectKeyId().empty()) byKeyId_[held->subjectKeyId()].push_back(held.get());
    }
    indexed_ = true;
}

const std::vector<const Certificate*>& CertPool::issuersOf(const Certificate& child) const {
    buildIndex();
    if (!child.authorityKeyId().empty()) {
        const std::vector<const Certificate*>& byKeyId = lookup(byKeyId_, child.authorityKeyId());
        if (!byKeyId.empty()) return byKeyId;
    }
    return lookup(bySubject_, child.issuerDer());
}
