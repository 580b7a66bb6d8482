#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "certificate_source.h"
#include "pem_file.h"

// Certificates in PEM blocks (RFC 7468), as decodePem finds them: every
// block is an entry whatever its label, which the origin carries for the
// loader to judge; a block that does not decode is passed over and takes
// no number.
class PemCertificateReader final : public CertificateReader {
public:
    PemCertificateReader(const std::string& path, std::string contents, SourceNotes notes);

    std::optional<EncodedCertificate> next() override;

private:
    std::string path_;
    std::string contents_;  // the views below point into it
    std::string_view rest_;
    LineCounter lines_;
    SourceNotes notes_;
    std::size_t number_ = 0;
    bool ended_ = false;
};
