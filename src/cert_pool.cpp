/*
 * Keeps certificates in the order added and indexes them by subject encoding and by subject key
 * identifier, so an issuer lookup is a map search. add() settles whether a certificate repeats an
 * indexed one before it touches either index, so a repeat enters neither. contains() leans on the
 * same set of encodings that isRepeat() fills.
 */
#include "cert_pool.h"

#include <algorithm>
#include <utility>

namespace {

const std::vector<const Certificate*>& lookup(
    const std::unordered_map<std::string_view, std::vector<const Certificate*>>& index, std::string_view key) {
    static const std::vector<const Certificate*> none;
    auto found = index.find(key);
    return found == index.end() ? none : found->second;
}

}  // namespace

CertPool::CertPool(std::vector<CertificatePtr> certs) {
    certs_.reserve(certs.size());
    for (CertificatePtr& cert : certs) add(std::move(cert));
}

bool CertPool::isRepeat(const Certificate& cert, const std::vector<const Certificate*>& namesakes) {
    if (namesakes.empty()) return false;
    // The first certificate of a subject enters the set only when a second one comes, so the set
    // is complete for a subject once it has two namesakes.
    if (namesakes.size() == 1) namesakeEncodings_.insert(namesakes.front()->der());
    return !namesakeEncodings_.insert(cert.der()).second;
}

void CertPool::add(CertificatePtr cert) {
    const Certificate* held = cert.get();
    certs_.push_back(std::move(cert));
    std::vector<const Certificate*>& namesakes = bySubject_[held->subjectDer()];
    if (isRepeat(*held, namesakes)) return;
    namesakes.push_back(held);
    if (!held->subjectKeyId().empty()) byKeyId_[held->subjectKeyId()].push_back(held);
}

bool CertPool::contains(const Certificate& cert) const {
    const std::vector<const Certificate*>& namesakes = lookup(bySubject_, cert.subjectDer());
    if (namesakes.size() > 1) return namesakeEncodings_.count(cert.der()) != 0;
    // A lone namesake may not be in the set yet, so its encoding is compared directly.
    return std::any_of(namesakes.begin(), namesakes.end(),
                       [&](const Certificate* held) { return held->der() == cert.der(); });
}

const std::vector<const Certificate*>& CertPool::issuersOf(const Certificate& child) const {
    if (!child.authorityKeyId().empty()) {
        const std::vector<const Certificate*>& byKeyId = lookup(byKeyId_, child.authorityKeyId());
        if (!byKeyId.empty()) return byKeyId;
    }
    return lookup(bySubject_, child.issuerDer());
}
