#pragma once

// The structures of key files read straight from their DER, before libcrypto
// decodes anything: what a structure holds is located here as views into its
// encoding, so parts nothing reads (PKCS #8 attributes) are never decoded and
// counts that libcrypto would pay for in full (the primes of an RSA key) are
// known first. Only DER is read: a length in more octets than needed or an
// indefinite length makes the structure damaged, so this reading and
// libcrypto's never see different structures in the same bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace keyder {

// SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
struct AlgorithmIdentifier {
    std::string_view whole;                    // the SEQUENCE's encoding
    std::string_view oid;                      // the identifier's contents
    std::string_view oidWhole;                 // the identifier's encoding
    std::optional<std::string_view> parameters;  // the parameters' encoding
};

// PKCS #8 PrivateKeyInfo, or its second version OneAsymmetricKey (RFC 5958).
struct PrivateKeyInfo {
    AlgorithmIdentifier algorithm;
    std::string_view privateKey;                // the OCTET STRING's contents
    std::optional<std::string_view> publicKey;  // the BIT STRING's bits, whole octets
};

// SEC 1 ECPrivateKey (RFC 5915).
struct EcPrivateKey {
    std::string_view privateKey;                 // the scalar, big-endian
    std::optional<std::string_view> parameters;  // ECParameters' encoding
    std::optional<std::string_view> publicKey;   // the point's octets
};

// PKCS #8 EncryptedPrivateKeyInfo.
struct EncryptedPrivateKeyInfo {
    AlgorithmIdentifier algorithm;
    std::string_view encryptedData;
};

// Each reads exactly one structure that fills `der`; `what` names it in the
// message ("the PRIVATE KEY block (PKCS #8)").
Result<PrivateKeyInfo> readPrivateKeyInfo(std::string_view der, const std::string& what);
Result<EcPrivateKey> readEcPrivateKey(std::string_view der, const std::string& what);
Result<EncryptedPrivateKeyInfo> readEncryptedPrivateKeyInfo(std::string_view der, const std::string& what);

// What a PKCS #1 RSAPrivateKey would cost to decode and check: its number
// of primes (two, plus its OtherPrimeInfos) and the bits of its longest
// number, read from the encoding alone.
struct RsaShape {
    std::size_t primes;
    std::size_t longestNumberBits;
};
Result<RsaShape> readRsaShape(std::string_view der, const std::string& what);

// The cofactor of explicit ECParameters (its INTEGER's contents), when the
// parameters are explicit and carry one; nothing for a named curve.
std::optional<std::string_view> explicitCofactor(std::string_view parameters);

// The PEM label a DER key file would carry, told by its structure's first
// two fields: a SEQUENCE and an OCTET STRING (EncryptedPrivateKeyInfo),
// INTEGER and SEQUENCE (PKCS #8), INTEGER and OCTET STRING (SEC 1), two
// INTEGERs (PKCS #1); nothing for any other structure.
std::optional<std::string_view> pemLabelOf(std::string_view der);

// The contents of a DER OCTET STRING that fills `der` (Ed25519's
// CurvePrivateKey), or nothing.
std::optional<std::string_view> octetStringContents(std::string_view der);

}  // namespace keyder
