#pragma once

// A key file holds more than the private key needs, and what it holds beyond
// that (a stored public key, a curve named twice, RSA's primes and CRT
// values) can be another key's. The pair check compares the public half, so
// a public half copied from the certificate next to someone else's private
// part would pass it: every part must agree with the private part first, and
// the public key compared is the one the private part gives.
//
// Primality is not tested: it costs thousands of times more, and a forger
// who could write primes whose product is the certificate's modulus has
// factored it and holds the key anyway.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "crypto.h"
#include "error.h"

// The message of a key whose parts disagree; `what` names the structure.
Error damagedParts(const std::string& what, const std::string& detail);

// n is the product of the primes (two, or up to five), e·d is 1 modulo each
// prime minus one, and each CRT exponent and coefficient is what the primes
// make of it.
Error checkRsaParts(const RSA* rsa, const std::string& what);

// The EC key of the private scalar on a named curve, its public point
// computed; every stored point must be that point.
Result<crypto::KeyPtr> ecKeyFromParts(int curveNid, std::string_view scalar,
                                      const std::vector<std::optional<std::string_view>>& storedPoints,
                                      const std::string& what);

// The Ed25519 key of a 32-byte private key, its public key computed; a
// stored public key must be that key.
Result<crypto::KeyPtr> ed25519KeyFromParts(std::string_view privateKey, std::optional<std::string_view> storedPublic,
                                           const std::string& what);
