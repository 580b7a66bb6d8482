/*
 * Turns one file's contents into parsed certificates, each with its origin. The constructor
 * settles on one reader; next() then pulls an entry from it, parses it unless the reader already
 * has, and applies the caller's key check. A certificate that fails comes back as an error inside
 * its entry, while an empty optional means the entries have run out.
 */
#include "certificate_source.h"

#include <utility>

#include "der_certificate_reader.h"
#include "pem_certificate_reader.h"
#include "public_key_check.h"

bool labelledOtherThanCertificate(const CertificateOrigin& origin) {
    return origin.format == CertificateFormat::pem && origin.label != "CERTIFICATE";
}

Result<CertificatePtr> parseCertificate(std::string der, KeyCheck check) {
    Result<CertificatePtr> cert = Certificate::parse(std::move(der));
    if (!cert.ok() || check == KeyCheck::whenUsed) return cert;
    if (Error bad = checkPublicKeyDecodes(*cert.value())) return bad;
    return cert;
}

Result<CertificatePtr> parseEntry(EncodedCertificate&& entry, KeyCheck check) {
    if (!entry.parsed) return parseCertificate(std::move(entry.der), check);
    if (check == KeyCheck::atParse) {
        if (Error bad = checkPublicKeyDecodes(*entry.parsed)) return bad;
    }
    return std::move(entry.parsed);
}

// The format a file is in is told here, and only here.
CertificateSource::CertificateSource(const std::string& path, std::string contents, SourceNotes notes,
                                     SourceFormats formats)
    : reader_(formats.beyondPem ? openDerReader(path, contents, formats.serverFirst) : nullptr) {
    // The contents are moved only here, after openDerReader has had its look at them and given no
    // reader.
    if (!reader_) reader_ = std::make_unique<PemCertificateReader>(path, std::move(contents), notes);
}

std::optional<SourcedEntry> CertificateSource::next(KeyCheck check) {
    std::optional<EncodedCertificate> entry = reader_->next();
    if (!entry) return std::nullopt;
    Result<CertificatePtr> cert = parseEntry(std::move(*entry), check);
    // parseEntry moves only der or parsed out of the entry, so the origin is still whole here, for
    // a failure too.
    return SourcedEntry{std::move(entry->origin), std::move(cert)};
}
