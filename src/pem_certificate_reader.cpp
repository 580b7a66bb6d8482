#include "pem_certificate_reader.h"

#include <utility>

#include "pem.h"

PemCertificateReader::PemCertificateReader(const std::string& path, std::string contents, PemFileRecord* record)
    : path_(path), contents_(std::move(contents)), rest_(contents_), lines_(contents_), record_(record) {
    if (record_ != nullptr) record_->byteOrderMark = rest_.starts_with(kByteOrderMark);
}

// Once a decode finds no block, the rest holds none: asking again neither
// decodes nor records it a second time.
std::optional<EncodedCertificate> PemCertificateReader::next() {
    if (ended_) return std::nullopt;
    PemDecoded decoded = decodePem(rest_);
    if (record_ != nullptr) record(*record_, lines_, decoded);
    if (!decoded.block) {
        ended_ = true;
        return std::nullopt;
    }
    rest_ = decoded.rest;
    PemBlock& block = *decoded.block;
    CertificateOrigin origin{{path_, ++number_}, lines_.lineOf(block.beginLine), std::move(block.label),
                             CertificateFormat::pem};
    return EncodedCertificate{std::move(origin), std::move(block.body)};
}
