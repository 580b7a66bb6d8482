#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificate.h"
#include "error.h"

// One OCSP response (RFC 6960 §4.2), as a server staples it or
// `openssl ocsp -respout` writes it: DER, parsed once by our own strict
// reader into spans over its buffer.
//
// What parse() accepts: an OCSPResponse whose responseStatus is successful
// and whose responseBytes hold an id-pkix-ocsp-basic BasicOCSPResponse,
// DER throughout (a v1 ResponseData, its version not written; times as
// GeneralizedTime YYYYMMDDHHMMSSZ; no extension twice; no critical
// extension, since none of RFC 6960's is one this reader acts on), and the
// certificates of `certs`, each parsed as Certificate::parse parses one. A
// response of another status ("tryLater", "unauthorized", ...) is refused,
// naming it.
class OcspResponse {
public:
    enum class Status { good, revoked, unknown };

    struct CertId {
        std::string_view hashAlgorithm;  // the OID's contents
        std::string_view issuerNameHash, issuerKeyHash, serial;  // serial: the INTEGER's contents
    };

    struct Single {
        CertId certId;
        Status status = Status::unknown;
        std::int64_t revokedAt = 0;
        int reason = -1;  // CRLReason when revoked with one
        std::int64_t thisUpdate = 0;
        std::optional<std::int64_t> nextUpdate;
    };

    static constexpr std::size_t kMaxResponses = 1000;

    static Result<std::shared_ptr<const OcspResponse>> parse(std::string der);

    struct Token {
        explicit Token() = default;
    };
    explicit OcspResponse(Token) {}
    OcspResponse(const OcspResponse&) = delete;
    OcspResponse& operator=(const OcspResponse&) = delete;

    std::string_view responseDataDer() const { return responseData_; }  // what is signed
    std::string_view signatureAlgorithmDer() const { return algorithm_; }
    std::string_view signatureBits() const { return signatureBits_; }
    // byName: the whole Name; byKey: the SHA-1 of the responder's key. One
    // of the two is empty.
    std::string_view responderName() const { return responderName_; }
    std::string_view responderKeyHash() const { return responderKeyHash_; }
    std::int64_t producedAt() const { return producedAt_; }
    const std::vector<Single>& responses() const { return responses_; }
    const std::vector<CertificatePtr>& certs() const { return certs_; }

private:
    Error read();
    Error readBasic(std::string_view contents);
    Error readResponseData(std::string_view contents);
    Error readSingle(std::string_view contents);

    std::string der_;
    std::string_view responseData_, algorithm_, signatureBits_, responderName_, responderKeyHash_;
    std::int64_t producedAt_ = 0;
    std::vector<Single> responses_;
    std::vector<CertificatePtr> certs_;
};

using OcspResponsePtr = std::shared_ptr<const OcspResponse>;
