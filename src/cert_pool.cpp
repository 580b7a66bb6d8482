#include "cert_pool.h"

namespace {

std::string_view nameBytes(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    std::size_t size = 0;
    if (name == nullptr || X509_NAME_get0_der(name, &der, &size) != 1) return {};
    return {reinterpret_cast<const char*>(der), size};
}

std::string_view octets(const ASN1_OCTET_STRING* value) {
    if (value == nullptr) return {};
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
            static_cast<std::size_t>(ASN1_STRING_length(value))};
}

const std::vector<X509*>& lookup(const std::unordered_map<std::string_view, std::vector<X509*>>& index,
                                 std::string_view key) {
    static const std::vector<X509*> none;
    auto found = index.find(key);
    return found == index.end() ? none : found->second;
}

}  // namespace

void CertPool::add(crypto::X509Ptr cert) {
    certs_.push_back(std::move(cert));
    indexed_ = false;
}

bool CertPool::contains(const X509* cert) const {
    for (const auto& held : certs_) {
        if (X509_cmp(held.get(), cert) == 0) return true;
    }
    return false;
}

void CertPool::buildIndex() const {
    bySubject_.clear();
    byKeyId_.clear();
    for (const auto& held : certs_) {
        bySubject_[nameBytes(X509_get_subject_name(held.get()))].push_back(held.get());
        std::string_view keyId = octets(X509_get0_subject_key_id(held.get()));
        if (!keyId.empty()) byKeyId_[keyId].push_back(held.get());
    }
    indexed_ = true;
}

const std::vector<X509*>& CertPool::issuersOf(X509* child) const {
    if (!indexed_) buildIndex();
    std::string_view authorityKeyId = octets(X509_get0_authority_key_id(child));
    if (!authorityKeyId.empty()) {
        const std::vector<X509*>& byKeyId = lookup(byKeyId_, authorityKeyId);
        if (!byKeyId.empty()) return byKeyId;
    }
    return lookup(bySubject_, nameBytes(X509_get_issuer_name(child)));
}
