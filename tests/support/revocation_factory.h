#pragma once

// Mints CRLs and OCSP responses at test time with libcrypto's builders,
// their times relative to the moment the test runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace factory {

// A CRL (v2) issued under `issuer`'s name and signed by `signerKey`
// (normally the issuer's own), with an authority key identifier when the
// issuer has a subject key identifier. Defaults: thisUpdate an hour ago,
// nextUpdate in a week, SHA-256, no entries.
class CrlBuilder {
public:
    CrlBuilder(X509* issuer, EVP_PKEY* signerKey);

    // An entry for `cert`'s serial, revoked `offset` seconds from now, with
    // a reasonCode when `reason` is 0 or more.
    CrlBuilder& revoke(const X509* cert, int reason = -1, long offset = -3600);
    // `count` entries of serials 1 to `count` (for size).
    CrlBuilder& revokeSerials(std::uint64_t count);
    CrlBuilder& updates(long thisOffset, std::optional<long> nextOffset);
    // An extension by OID with raw DER contents.
    CrlBuilder& rawExtension(const std::string& oid, const std::string& der, bool critical);
    // DER.
    std::string der();

private:
    X509* issuer_;
    EVP_PKEY* key_;
    long this_ = -3600;
    std::optional<long> next_ = 7 * 86400;
    struct Revoked {
        const X509* cert;
        int reason;
        long offset;
    };
    std::vector<Revoked> revoked_;
    std::uint64_t serials_ = 0;
    struct Raw {
        std::string oid, der;
        bool critical;
    };
    std::vector<Raw> raw_;
};

// PEM ("X509 CRL") of a CRL's DER.
std::string crlPem(const std::string& der);

// The issuing distribution point's DER with only one flag set: 1
// onlyContainsUserCerts, 2 onlyContainsCACerts, 5 onlyContainsAttributeCerts.
std::string scopeDer(int flagTag);

enum class OcspStatus { good, revoked, unknown };

// An OCSP response for `cert` issued by `issuer`, signed by `signer` with
// `signerKey` (the issuer itself, or a delegated responder, whose
// certificate the response then carries). Defaults: a SHA-1 CertID,
// thisUpdate an hour ago, nextUpdate in a day, responder by name.
class OcspBuilder {
public:
    OcspBuilder(X509* cert, X509* issuer, X509* signer, EVP_PKEY* signerKey);

    OcspBuilder& status(OcspStatus status, int reason = -1);
    OcspBuilder& certIdDigest(const EVP_MD* md);
    OcspBuilder& updates(long thisOffset, std::optional<long> nextOffset);
    // DER of the OCSPResponse.
    std::string der();

private:
    X509 *cert_, *issuer_, *signer_;
    EVP_PKEY* key_;
    OcspStatus status_ = OcspStatus::good;
    int reason_ = -1;
    const EVP_MD* idDigest_;
    long this_ = -3600;
    std::optional<long> next_ = 86400;
};

}  // namespace factory
