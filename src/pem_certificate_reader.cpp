/*
 * Hands out a PEM file's decoded blocks one per call, each decode resuming after the previous
 * block while a line counter moves forward alongside.
 */
#include "pem_certificate_reader.h"

#include <utility>

#include "pem.h"

// rest_ and lines_ view contents_, not the moved-from parameter, so contents_ must stay declared
// before them.
PemCertificateReader::PemCertificateReader(const std::string& path, std::string contents, SourceNotes notes)
    : path_(path), contents_(std::move(contents)), rest_(contents_), lines_(contents_), notes_(notes) {
    if (notes_.record != nullptr) {
        notes_.record->byteOrderMark = rest_.starts_with(kByteOrderMark);
        notes_.lines = true;
    }
}

// Once a decode finds no block, the rest holds none: asking again neither
// decodes nor records it a second time.
std::optional<EncodedCertificate> PemCertificateReader::next() {
    if (ended_) return std::nullopt;
    PemDecoded decoded = decodePem(rest_);
    // Comes before the label is moved out and before lineOf below: passed-over blocks stand
    // earlier, and the counter only goes forward.
    if (notes_.record != nullptr) record(*notes_.record, lines_, decoded);
    if (!decoded.block) {
        ended_ = true;
        return std::nullopt;
    }
    rest_ = decoded.rest;
    PemBlock& block = *decoded.block;
    return EncodedCertificate{CertificateOrigin{{path_, ++number_}, notes_.lines ? lines_.lineOf(block.beginLine) : 0,
                                                std::move(block.label), CertificateFormat::pem},
                              std::move(block.body), nullptr};
}
