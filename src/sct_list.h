#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// The signed certificate timestamps a certificate carries in its SCT list
// extension (RFC 6962 §3.3): the extension's value is an OCTET STRING whose
// contents are the TLS encoding of
//   SignedCertificateTimestampList { SerializedSCT sct_list<1..2^16-1>; }
// each SerializedSCT an opaque <1..2^16-1> holding one
//   SignedCertificateTimestamp (§3.2): version, log id, timestamp,
//   extensions<0..2^16-1>, digitally-signed signature.
// Only SCTs delivered in the certificate are read: those a server staples in
// an OCSP response or sends in the TLS extension are not material here.

// 1.3.6.1.4.1.11129.2.4.2, as encoded.
inline constexpr std::string_view kSctListOid{"\x2b\x06\x01\x04\x01\xd6\x79\x02\x04\x02", 10};

struct Sct {
    // 0 for v1, the one version defined; an SCT of another version keeps
    // only its version (its layout is unknown) and is never verified.
    unsigned version = 0;
    std::string logId;           // 32 bytes: the SHA-256 of the log's key
    std::uint64_t timestamp = 0;  // milliseconds since the epoch
    std::string extensions;
    unsigned hashAlgorithm = 0;       // TLS HashAlgorithm: 4 is sha256
    unsigned signatureAlgorithm = 0;  // TLS SignatureAlgorithm: 1 rsa, 3 ecdsa
    std::string signature;
};

// The SCTs of an extension's value, in their order, or why it does not
// read: every length must fit what encloses it, and nothing may follow the
// list or any field of a v1 SCT.
Result<std::vector<Sct>> parseSctList(std::string_view extensionValue);
