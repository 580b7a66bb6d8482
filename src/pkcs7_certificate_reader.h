#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificate_source.h"

// The certificates of a PKCS #7 certs-only message (RFC 5652 §5: a
// SignedData of no signer infos, as `openssl crl2pkcs7 -nocrl` writes
// it), its DER whole: each certificate of its `certificates` set is an
// entry, numbered in the order stored. CRLs beside them are passed over.
// A message that is signed (it holds signer infos), holds no certificate,
// holds another content type or a certificate choice other than an X.509
// certificate, or whose DER does not parse, has no entry; fault() says
// what is wrong.
//
// The set has no order. With serverFirst (the bundle), the server's
// certificate is found and given first, the others after it in stored
// order: the one certificate that is no CA and issued no other
// certificate of the set (by name), or the set's only one. When no one
// certificate is that, the message has no entry and the fault says so.
// Finding it parses each certificate here, and each entry carries its
// certificate so that the loader does not parse it again; a certificate
// that does not parse leaves the stored order, and the loader then
// refuses it.
class Pkcs7CertificateReader final : public CertificateReader {
public:
    Pkcs7CertificateReader(const std::string& path, std::string der, bool serverFirst);

    std::optional<EncodedCertificate> next() override;
    Error fault() const override { return fault_; }

private:
    Error readMessage();
    Error placeServerFirst();

    std::string path_;
    std::string der_;                         // the views below point into it
    std::vector<std::string_view> certificates_;  // as stored
    std::vector<std::size_t> order_;          // indices into certificates_, in the order given
    std::vector<CertificatePtr> parsed_;      // certificates_ parsed, when the order needed them; else empty
    std::size_t given_ = 0;
    Error fault_;
};
