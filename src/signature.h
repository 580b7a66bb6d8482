#pragma once

#include "certificate.h"
#include "error.h"

// Checks that the public key of `issuer` made the signature of `child`.
// Signatures over MD2, MD4, MD5 or SHA-1 are refused whatever their key:
// collisions for those digests can be bought, so such a signature proves
// nothing.
Error verifySignature(const Certificate& child, const Certificate& issuer);
