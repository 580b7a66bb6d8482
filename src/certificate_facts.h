#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>

#include <openssl/evp.h>

#include "certificate.h"
#include "run_report.h"

// What a report shows of one certificate, read from the parsed model. Names
// and other values from the certificate appear as messages show them
// (escaped, cut); nothing here judges the certificate. The block, line and
// role are the caller's to fill.
//
// Names print slowly (libcrypto decodes them) and a bundle's certificates
// share few: `names` keeps each encoding's text for the certificates after.
using NameTexts = std::unordered_map<std::string_view, std::string>;
CertificateFacts certificateFacts(const Certificate& cert, std::time_t now, NameTexts& names);

// A public key's type, size and curve.
PublicKeyFacts publicKeyFacts(const EVP_PKEY* key);

// Lower-case hex of the bytes, no separators.
std::string hexOf(std::string_view bytes);
