#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <openssl/x509.h>

// Whether a PKCS #8 encryption algorithm is PBES2 with an scrypt key
// derivation.
bool derivesWithScrypt(const X509_ALGOR* algorithm);

// Decrypts `data` under such an algorithm, whose scrypt parameters the
// caller has held to its limits: libcrypto's own PBES2 path caps scrypt at
// 32 MiB, below the 256 MiB those limits allow, so the key is derived here
// with a cap of exactly what the parameters ask. Absent when the parameters,
// the cipher or the padding (a wrong pass phrase) do not work out; the
// plaintext is the caller's to wipe.
std::optional<std::string> decryptWithScrypt(const X509_ALGOR* algorithm, std::string_view passPhrase,
                                             std::string_view data);
