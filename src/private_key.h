#pragma once

#include <string_view>

#include "certificate.h"
#include "crypto.h"
#include "error.h"
#include "pem.h"

// Turns a key file's first PEM block into a private key, decrypting it with
// `passPhrase` when it is encrypted. Keys of an algorithm the pair check
// cannot compare are refused here, so every loaded key can be checked.
Result<crypto::KeyPtr> loadPrivateKey(const PemBlock& block, std::string_view passPhrase);

// The private key must belong to the certificate: for RSA the moduli must be
// equal, for other algorithms the public keys.
Error checkKeyBelongsTo(const Certificate& cert, EVP_PKEY* key);
