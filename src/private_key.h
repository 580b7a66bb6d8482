#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "certificate.h"
#include "crypto.h"
#include "error.h"
#include "pem.h"

// Turns a key file's first PEM block into a private key, decrypting it with
// `passPhrase` when it is encrypted. Keys of an algorithm the pair check
// cannot compare are refused here, so every loaded key can be checked.
Result<crypto::KeyPtr> loadPrivateKey(const PemBlock& block, std::string_view passPhrase);

// A PKCS #8 PrivateKeyInfo's DER (a PKCS #12 file's key), checked as the
// PRIVATE KEY block's contents are; `what` names it in messages.
Result<crypto::KeyPtr> loadPkcs8PrivateKey(std::string_view der, const std::string& what);

// Whether a block of this label is one loadPrivateKey takes.
bool isKeyLabel(std::string_view label);

// The private key must belong to the certificate: for RSA the moduli must be
// equal, for other algorithms the public keys.
Error checkKeyBelongsTo(const Certificate& cert, EVP_PKEY* key);

// How a key block is stored, for reports: the format ("PKCS #1", "PKCS #8",
// "SEC 1", "encrypted PKCS #8") and, when it is encrypted, the DEK-Info
// cipher or the PBES2 scheme.
struct KeyForm {
    std::string label;
    std::string format;
    std::optional<std::string> encryption;
};
KeyForm keyFormOf(const PemBlock& block);
