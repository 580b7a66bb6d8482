#pragma once

#include <ctime>

#include <openssl/evp.h>

#include "certificate.h"
#include "inspection.h"

// What a report shows of one certificate, read from the parsed model. Names
// and other values from the certificate appear as messages show them
// (escaped, cut); nothing here judges the certificate. The block, line and
// role are the caller's to fill.
CertificateFacts certificateFacts(const Certificate& cert, std::time_t now);

// A public key's type, size and curve.
PublicKeyFacts publicKeyFacts(const EVP_PKEY* key);

// Lower-case hex of the bytes, no separators.
std::string hexOf(std::string_view bytes);
