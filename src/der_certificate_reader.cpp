#include "der_certificate_reader.h"

#include <utility>

#include "der.h"
#include "der_file.h"
#include "pem.h"
#include "pkcs7_certificate_reader.h"

DerCertificateReader::DerCertificateReader(const std::string& path, std::string contents)
    : path_(path), contents_(std::move(contents)) {
    Result<std::string_view> element = derFileElement(contents_, path_, "its DER certificate");
    if (!element.ok()) {
        Error error = element.error();
        fault_ = error.orId("der.malformed").about({path_, 0});
    }
}

std::optional<EncodedCertificate> DerCertificateReader::next() {
    if (read_ || fault_) return std::nullopt;
    read_ = true;
    return EncodedCertificate{CertificateOrigin{{path_, 1}, 0, {}, CertificateFormat::der}, std::move(contents_),
                              nullptr};
}

namespace {

// A ContentInfo starts with its content type, a certificate with its
// TBSCertificate (a SEQUENCE): told by the byte after the outer length,
// so that a file cut short is still named for what it was.
bool holdsContentInfo(std::string_view contents) {
    const auto length = static_cast<unsigned char>(contents[1]);
    const std::size_t header = 2 + (length >= 0x80 ? length & 0x7f : 0);
    return contents.size() > header && static_cast<unsigned char>(contents[header]) == der::kOid;
}

constexpr std::string_view kPkcs7Begin = "-----BEGIN PKCS7-----";

// The first BEGIN line of the file is a PKCS7 block's.
bool startsWithPkcs7Block(std::string_view contents) {
    const std::size_t begin = contents.find("-----BEGIN ");
    return begin != std::string_view::npos && contents.substr(begin).starts_with(kPkcs7Begin);
}

}  // namespace

std::unique_ptr<CertificateReader> openDerReader(const std::string& path, std::string& contents, bool serverFirst) {
    if (isDerFile(contents)) {
        if (holdsContentInfo(contents)) return std::make_unique<Pkcs7CertificateReader>(path, std::move(contents), serverFirst);
        return std::make_unique<DerCertificateReader>(path, std::move(contents));
    }
    if (!startsWithPkcs7Block(contents)) return nullptr;
    PemDecoded decoded = decodePem(contents);
    if (!decoded.block || decoded.block->label != "PKCS7") return nullptr;
    return std::make_unique<Pkcs7CertificateReader>(path, std::move(decoded.block->body), serverFirst);
}
