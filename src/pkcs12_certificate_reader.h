#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "certificate_source.h"
#include "pkcs12_file.h"

// The certificates of a PKCS #12 file, the server's first (the one its key
// belongs to), then the others in the order stored; each numbered by its
// place in the file, from 1, whatever the order they are read in.
class Pkcs12CertificateReader final : public CertificateReader {
public:
    Pkcs12CertificateReader(const std::string& path, std::vector<Pkcs12Certificate> certificates, std::size_t leaf);

    std::optional<EncodedCertificate> next() override;

private:
    std::string path_;
    std::vector<Pkcs12Certificate> certificates_;
    std::vector<std::size_t> order_;
    std::size_t read_ = 0;
};
