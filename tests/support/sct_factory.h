#pragma once

// Certificate Transparency material minted at test time: logs with their own
// keys, SCTs they sign over a leaf by RFC 6962's structures (built here by
// hand, not by the code under test), the leaf with its SCT list embedded,
// and a log list (version 3 JSON) that names the logs.

#include <cstdint>
#include <string>
#include <vector>

#include "cert_factory.h"

namespace factory {

struct TestLog {
    crypto::KeyPtr key;
    std::string spki;   // DER
    std::string logId;  // SHA-256 of spki
};
// A log of this key (EC P-256 or RSA).
TestLog testLog(crypto::KeyPtr key);

struct SctSpec {
    const TestLog* log = nullptr;
    std::uint64_t timestamp = 0;  // milliseconds since the epoch
    bool wrongSignature = false;  // one bit of the signed data flipped
};

// Milliseconds since the epoch, this many seconds from now.
std::uint64_t msFromNow(long seconds);

// The TLS encoding of one SCT (v1) over a precertificate of `precertTbs`
// issued under `issuerSpki`.
std::string serializedSct(const SctSpec& spec, const std::string& issuerSpki, const std::string& precertTbs);
// The SCT list extension's value: an OCTET STRING around the TLS list.
std::string sctListValue(const std::vector<std::string>& serializedScts);
// The leaf (DER) with an SCT list of `scts` as its last extension, each
// signed over the leaf's TBSCertificate as it is, then the leaf signed
// again by its issuer's key (SHA-256).
std::string withEmbeddedScts(const std::string& leafDer, X509* issuer, EVP_PKEY* issuerKey,
                             const std::vector<SctSpec>& scts);
// The leaf with `value` as its SCT list extension's value, signed again.
std::string withSctListValue(const std::string& leafDer, const std::string& value, EVP_PKEY* issuerKey);

struct ListedLog {
    const TestLog* log = nullptr;
    std::string operatorName;
    std::string state = "usable";
    std::string since = "2020-01-01T00:00:00Z";
};
// A log list naming these logs, grouped by operator in the order given.
std::string logListJson(const std::vector<ListedLog>& logs);
// An RFC 3339 time this many seconds from now.
std::string rfc3339FromNow(long seconds);

}  // namespace factory
