/*
 * Hands out certificates leaf first, then the rest in stored order, by walking an index list built
 * once.
 */
#include "pkcs12_certificate_reader.h"

#include <utility>

Pkcs12CertificateReader::Pkcs12CertificateReader(const std::string& path, std::vector<Pkcs12Certificate> certificates,
                                                 std::size_t leaf)
    : path_(path), certificates_(std::move(certificates)) {
    // An out-of-range leaf adds nothing here, leaving plain stored order.
    if (leaf < certificates_.size()) order_.push_back(leaf);
    for (std::size_t i = 0; i < certificates_.size(); ++i) {
        if (i != leaf) order_.push_back(i);
    }
}

std::optional<EncodedCertificate> Pkcs12CertificateReader::next() {
    if (read_ == order_.size()) return std::nullopt;
    const std::size_t index = order_[read_++];
    // Numbers keep stored positions: three certificates with leaf 2 yield 3, 1, 2.
    return EncodedCertificate{CertificateOrigin{{path_, index + 1}, 0, {}, CertificateFormat::pkcs12},
                              std::move(certificates_[index].der), nullptr};
}
