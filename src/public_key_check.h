#pragma once

#include "certificate.h"
#include "error.h"

// Whether a certificate's public key, of an algorithm this tool knows,
// decodes: an RSA or RSASSA-PSS key must be an RSAPublicKey (and PSS
// parameters, when present, RSASSA-PSS-params), an EC key on a named curve a
// point of that curve other than the point at infinity, an Ed25519 key 32
// bytes without parameters, a DSA key an INTEGER with Dss-Parms or none.
// A key that fails is one no TLS client can use: the certificate that
// carries it is not valid ("the public key does not decode: the point is not
// on the curve P-256").
//
// Empty as well for what is judged where the key is used: an algorithm not
// named above, an EC key of explicit or absent parameters or of a curve
// libcrypto does not name, a DSA key whose parameters its issuer's give
// (RFC 3279 §2.3.2), the size and exponent of an RSA key (see keyCost in
// signature.h).
//
// Cheaper than decoding the key by far: libcrypto's generic decoder
// (d2i_PUBKEY) costs more than all of a run's other work. RSA and DSA are
// read as DER here; an EC point is decoded on a group built once per curve
// for the process. Safe to call from several threads at once.
Error checkPublicKeyDecodes(const Certificate& cert);
