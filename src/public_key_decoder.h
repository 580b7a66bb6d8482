#pragma once

#include <memory>
#include <string_view>

#include <openssl/evp.h>

#include "key_facts.h"

// A certificate's public key as libcrypto's generic decoder (d2i_PUBKEY)
// would give it, for what it gives: the same key, or null where it gives
// none. That decoder costs more than a whole run's other work (it tries
// every decoder of every provider, and builds the curve's group anew for
// each attempt), so the keys nearly every certificate carries are built
// from what the model read at parse instead:
// - RSA (rsaEncryption) from its modulus and exponent;
// - EC on a named curve from its point, checked on the process's group of
//   that curve (key_facts.h) and then given to the provider's key by the
//   curve's name;
// - Ed25519 from its 32 raw bytes.
// Anything else (RSASSA-PSS, DSA, Ed448, explicit curves, an encoding the
// model did not read) takes the generic decoder.
//
// The keys are kept for the process by their SubjectPublicKeyInfo, so each
// distinct key is decoded once: a batch's sets share a few issuer keys. A
// kept key is only read (libcrypto's public-key operations may share one
// between threads). Safe to call from several threads at once.
using SharedPublicKey = std::shared_ptr<EVP_PKEY>;
SharedPublicKey sharedPublicKey(std::string_view spki, const SubjectKeyFacts& facts, std::string_view parameters,
                                std::string_view keyBits);

// The same key, decoded every time and kept by nobody.
SharedPublicKey decodePublicKey(std::string_view spki, const SubjectKeyFacts& facts, std::string_view parameters,
                                std::string_view keyBits);
