#pragma once

#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "certificate.h"
#include "error.h"
#include "sct_list.h"

// The check of an embedded SCT's signature (RFC 6962 §3.2): the log signed,
// before the certificate was issued, the precertificate's TBSCertificate,
// which is the certificate's own without the SCT list extension, beside the
// SHA-256 of its issuer's SubjectPublicKeyInfo.

// The leaf's TBSCertificate with the SCT list extension taken out (and the
// extensions field with it, when it held nothing else), re-encoded in DER.
Result<std::string> precertificateTbs(const Certificate& leaf);

// The bytes the log signed for this SCT over that TBSCertificate.
std::string sctSignedData(const Sct& sct, std::string_view issuerKeyHash, std::string_view precertTbs);

// Whether the log's key made the SCT's signature: SHA-256 with ECDSA on
// P-256 or RSA (PKCS #1 v1.5) of 2048 bits or more, the algorithm the SCT
// names matching the key. The error says what does not hold.
Error verifySct(const Sct& sct, std::string_view issuerKeyHash, std::string_view precertTbs, EVP_PKEY* logKey);
