#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "certificate.h"
#include "error.h"

// Fails when the certificate's signature rests on MD2, MD4, MD5 or SHA-1,
// whatever the key: collisions in them are practical, so such a signature
// proves nothing.
Error checkSignatureDigest(const Certificate& cert);
// The same test, without the message.
bool signedWithForgeableDigest(const Certificate& cert);

// The algorithms a certificate's signature names: the digest, the key's
// algorithm (NID_rsaEncryption, NID_rsassaPss, NID_X9_62_id_ecPublicKey,
// NID_ED25519, ...), and for RSASSA-PSS the mask's digest and the salt
// length (undefined and negative where the parameters are unusable).
struct SignatureScheme {
    int digestNid = 0;
    int keyNid = 0;
    int maskDigestNid = 0;
    int saltLength = -1;
};
SignatureScheme signatureScheme(const Certificate& cert);

// What checking a signature with one issuer key costs, in units of one
// RSA-2048 verification with e = 65537: an RSA check costs
// (modulus bits / 2048)^2 * max(1, exponent bits / 17), a DSA check the same
// on p with q's bits as the exponent's, any other one unit. A key beyond any
// a CA issues verifies nothing, and `unusable` says why: an RSA modulus above
// 16,384 bits (libcrypto's own cap), an RSA exponent that is even, below 3 or
// above 33 bits, a DSA p above 3,072 bits or q above 256 bits (the largest
// of FIPS 186-4). Read from the certificate's key facts: no exponentiation.
struct KeyCost {
    double units = 1;
    Error unusable;
};
KeyCost keyCost(const Certificate& issuer);

// The signature of one certificate, read once and checked against any number
// of candidate issuer keys. The signed bytes are hashed once, by the first
// check (SHA-2) or when it is made (other digests, which may fail); every
// key then verifies that digest. Ed25519 and Ed448 hash the key with the
// message, so they verify the message itself, and each of their checks
// costs one more unit per 64 KiB of it.
//
// The certificate must outlive the object, which one thread uses at a time.
class CertificateSignature {
public:
    // Fails for what no issuer key can mend: an outer signature algorithm
    // other than the one the certificate signs, a signature that is not a
    // whole number of bytes, a forgeable digest.
    static Result<CertificateSignature> of(const Certificate& child);

    // Empty when the key of `issuer` made the signature.
    Error verifyWith(const Certificate& issuer) const;

    // The cost of verifyWith(issuer), given keyCost(issuer).
    double cost(const KeyCost& key) const;

private:
    explicit CertificateSignature(const Certificate& child) : child_(&child) {}
    Error verifyRsaPkcs1(const Certificate& issuer) const;
    Error verifyDigest(EVP_PKEY* key) const;
    Error verifyMessage(EVP_PKEY* key) const;
    bool keyFits(EVP_PKEY* key) const;

    const Certificate* child_;
    int digestNid_ = 0;
    int keyNid_ = 0;
    bool plainRsaPkcs1_ = false;  // PKCS #1 v1.5 over SHA-2: checked without the provider machinery
    bool pss_ = false;
    int mgf1DigestNid_ = 0;
    int saltLength_ = 0;
    // The digest of the signed bytes, worked out by the first check that
    // needs it; never for Ed25519 and Ed448, which verify the message.
    const std::string& digest() const;
    mutable std::optional<std::string> digest_;
};

// Checks that the public key of `issuer` made the signature of `child`;
// refuses what checkSignatureDigest and keyCost refuse.
Error verifySignature(const Certificate& child, const Certificate& issuer);

// How verifySignature fails for a signature the issuer's key did not make.
// Any other failure says why the signature could not be checked at all.
Error mismatchedSignature();

