#pragma once

#include <string_view>

#include "certificate.h"
#include "error.h"

// The signature of signed data other than a certificate (a CRL, an OCSP
// response): `algorithm` is the whole AlgorithmIdentifier, `signatureBits`
// the BIT STRING's contents (the unused-bit count first) and `signedBytes`
// what was signed (a TBSCertList, a ResponseData), checked against the key
// of `signer`.
//
// Taken: PKCS #1 v1.5 RSA, ECDSA and DSA over SHA-2, and Ed25519 / Ed448.
// Refused, as for the links of a chain: MD2, MD4, MD5 and SHA-1 (a
// collision would let anyone forge a "good" status), and keys keyCost calls
// unusable. RSASSA-PSS is not read here: no CA we know signs its CRLs or
// OCSP responses with it, and its parameters would need their own reader;
// such evidence says so and is passed over.
Error verifySignedData(std::string_view algorithm, std::string_view signatureBits, std::string_view signedBytes,
                       const Certificate& signer);
