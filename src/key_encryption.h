#pragma once

#include <string>
#include <string_view>

#include "error.h"

// The limits on what an encrypted key may ask of its key derivation. OpenSSL
// writes 2,048 iterations by default; a million already costs most of a
// second here, and a count of 2^31 would run for half an hour. scrypt's
// work grows with N·r·p and its memory with 128·N·r bytes.
inline constexpr unsigned long kMaxIterations = 1'000'000;
inline constexpr unsigned long kMaxScryptWork = 1UL << 21;
inline constexpr unsigned long kMaxScryptMemory = 256UL << 20;

// Decrypts a PKCS #8 EncryptedPrivateKeyInfo with `passPhrase` and returns
// the PrivateKeyInfo's DER, undecoded (the caller wipes it after use). The
// algorithm's parameters are read first, and parameters past the limits
// above are refused without deriving anything.
Result<std::string> decryptPrivateKeyInfo(std::string_view der, std::string_view passPhrase);

// How an EncryptedPrivateKeyInfo is encrypted, for reports: "PBES2 (PBKDF2,
// AES-256-CBC)", or the name of an older scheme.
std::string encryptionSchemeOf(std::string_view der);
