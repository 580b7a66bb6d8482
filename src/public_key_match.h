#pragma once

#include <openssl/evp.h>

#include "certificate.h"

// How a private key's public half compares with a certificate's key, read
// from the certificate's SubjectPublicKeyInfo without building a key object
// of it: decoding the certificate's key and comparing two EVP_PKEYs costs
// more than the rest of the pair check many times over.
// - RSA by the moduli alone (the exponent plays no part);
// - EC by the uncompressed point, on the same named curve (a certificate
//   may carry the compressed or hybrid form);
// - Ed25519 by the 32 raw bytes.
// `unreadable` where the certificate's key would not decode;
// `undecided` for what is not compared here (keys of different kinds, keys
// of other algorithms, encodings the model did not read), which the
// generic comparison decides.
enum class KeyMatch { same, different, unreadable, undecided };
KeyMatch matchPublicKey(const Certificate& cert, const EVP_PKEY* privateKey);
