#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "cert_pool.h"
#include "certificate.h"
#include "crypto.h"
#include "error.h"

// Everything a run knows: the host name and the material loaded from the
// files named on the command line. Loaders (get*) fill their own fields once;
// checks (check*) only read them.
class Certificates {
public:
    std::string hostname;
    CertificatePtr caCert;
    CertificatePtr serverCert;
    std::optional<CertPool> interCerts;
    crypto::KeyPtr key;

    // The CA file's first PEM block becomes caCert.
    Error getCA(const std::string& caPath);
    // The bundle's first block becomes serverCert, every further block goes
    // into interCerts, whatever its label.
    Error getCerts(const std::string& certPath);
    // The key file's first block, decrypted with keyPass when it is
    // encrypted, becomes key.
    Error getKey(const std::string& keyPath, const std::string& keyPass);

    // Less than this much validity left counts as expiring: renewal works to a
    // thirty-day window.
    static constexpr std::int64_t kExpiryMarginSeconds = 720LL * 3600;

    // The CA certificate (when loaded), then the server certificate, must stay
    // valid for at least the margin after `now`.
    Error checkExpiration(std::time_t now) const;
    // The server certificate must be valid for hostname.
    Error checkHostname() const;
    // The private key must belong to the server certificate.
    Error checkPair() const;
    // The server certificate must chain through interCerts to caCert, the only
    // trust anchor, at time `now`.
    Error checkChain(std::time_t now) const;
};
