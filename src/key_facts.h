#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "error.h"

// What a certificate's public key is, read from its SubjectPublicKeyInfo
// when the certificate is parsed, without decoding the key: libcrypto's
// decoder costs a hundred times the rest of a parse. The one reading that
// the decode check, the cost of a signature check, the web rules and a
// report's facts all take.
//
// Nothing here judges the key: a figure its encoding does not give (an RSA
// key that is no RSAPublicKey of two non-negative INTEGERs, an EC key on no
// named curve, a DSA key without Dss-Parms) is absent, and the checks that
// need it say why.
struct SubjectKeyFacts {
    // NID_rsaEncryption, NID_rsassaPss, NID_X9_62_id_ecPublicKey, ...;
    // NID_undef for an algorithm libcrypto does not name.
    int algorithm = NID_undef;
    // The size a key of its kind is known by: an RSA modulus's bits, a named
    // curve's (its field's degree, 256 for P-256), a DSA prime p's.
    std::optional<int> bits;
    // The named curve of an EC key (NID_X9_62_prime256v1, ...), else
    // NID_undef.
    int curve = NID_undef;
    // An RSA key's modulus and public exponent, big-endian without leading
    // zero octets (zero is empty); both empty when `bits` is absent.
    std::string_view modulus, exponent;
    // A DSA key's subgroup order q, in bits.
    std::optional<int> subgroupBits;

    int exponentBits() const;
    // The exponent's value when it fits 64 bits.
    std::optional<std::uint64_t> exponentValue() const;

    // Reads a key of this algorithm from its parameters (their whole
    // element, empty when absent) and the bits of its subjectPublicKey.
    static SubjectKeyFacts read(int algorithm, std::string_view parameters, std::string_view keyBits);
};

// The number of bits of a big-endian magnitude, its leading zero bits not
// counted.
int bitCount(std::string_view magnitude);
// Whether a big-endian magnitude is odd; zero (empty) is not.
bool isOdd(std::string_view magnitude);

// Reads `encoding` as SEQUENCE { INTEGER, ... } of exactly `integers.size()`
// non-empty INTEGERs and nothing after them, and gives their contents. The
// values are not judged. RSAPublicKey and Dss-Parms are read this way.
Error readIntegerSequence(std::string_view encoding, std::span<std::string_view> integers);

// "P-256", or libcrypto's short name for a curve NIST does not name.
std::string curveName(int nid);

// The group of a named curve, built once for the process (building one costs
// as much as a hundred point decodes) and only read once built; null for a
// curve libcrypto cannot build. Safe to call from several threads at once.
const EC_GROUP* namedCurveGroup(int nid);
