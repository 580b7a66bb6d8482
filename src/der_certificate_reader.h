#pragma once

#include <memory>
#include <optional>
#include <string>

#include "certificate_source.h"

// A file of one DER certificate: its one entry, numbered 1, with no line
// and no label. A file whose DER does not frame one element (cut short,
// bytes after it) has no entry; fault() says what is wrong.
class DerCertificateReader final : public CertificateReader {
public:
    DerCertificateReader(const std::string& path, std::string contents);

    std::optional<EncodedCertificate> next() override;
    Error fault() const override { return fault_; }

private:
    std::string path_;
    std::string contents_;
    Error fault_;
    bool read_ = false;
};

// The reader for what certcheck-report reads beyond PEM, by the contents:
// a DER certificate, or a PKCS #7 set in DER or in a file whose first PEM
// block is labelled PKCS7. Null for any other contents, which are PEM's;
// `contents` is moved from only when a reader is returned.
std::unique_ptr<CertificateReader> openDerReader(const std::string& path, std::string& contents, bool serverFirst);
