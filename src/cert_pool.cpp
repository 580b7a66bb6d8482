#include "cert_pool.h"

void CertPool::add(crypto::X509Ptr cert) { certs_.push_back(std::move(cert)); }

bool CertPool::contains(const X509* cert) const {
    for (const auto& held : certs_) {
        if (X509_cmp(held.get(), cert) == 0) return true;
    }
    return false;
}

std::vector<X509*> CertPool::issuersOf(X509* child) const {
    std::vector<X509*> byKeyId;
    std::vector<X509*> byName;
    const ASN1_OCTET_STRING* authorityKeyId = X509_get0_authority_key_id(child);
    const X509_NAME* issuer = X509_get_issuer_name(child);
    for (const auto& held : certs_) {
        X509* candidate = held.get();
        if (authorityKeyId != nullptr) {
            const ASN1_OCTET_STRING* subjectKeyId = X509_get0_subject_key_id(candidate);
            if (subjectKeyId != nullptr && ASN1_OCTET_STRING_cmp(authorityKeyId, subjectKeyId) == 0) {
                byKeyId.push_back(candidate);
            }
        }
        if (X509_NAME_cmp(X509_get_subject_name(candidate), issuer) == 0) byName.push_back(candidate);
    }
    return byKeyId.empty() ? byName : byKeyId;
}
