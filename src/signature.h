#pragma once

#include "certificate.h"
#include "error.h"

// Fails when the certificate's signature rests on MD2, MD4, MD5 or SHA-1,
// whatever the key: collisions in them are practical, so such a signature
// proves nothing.
Error checkSignatureDigest(const Certificate& cert);

// Checks that the public key of `issuer` made the signature of `child`;
// refuses what checkSignatureDigest refuses.
Error verifySignature(const Certificate& child, const Certificate& issuer);

// How verifySignature fails for a signature the issuer's key did not make.
// Any other failure says why the signature could not be checked at all.
Error mismatchedSignature();
