#pragma once

#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "error.h"

// The tests path building applies to one certificate at a time. Each failure
// names the certificate by its subject. libcrypto decodes the extensions;
// what they mean for a chain is decided here, not by libcrypto's purpose
// flags.

// Fails when the certificate carries a critical extension that verification
// does not act on: anything but key usage, basic constraints, subject
// alternative names, name constraints, extended key usage, certificate
// policies, CRL distribution points, authority and subject key identifiers
// and authority information access. A client that ignored such an extension
// would ignore a restriction the issuer meant to impose.
Error checkCriticalExtensions(const X509* cert);

// Fails when `now` lies outside notBefore..notAfter (both ends included).
Error checkValidity(const X509* cert, std::time_t now);

// What a certificate's extensions allow it as the issuer of another one.
struct IssuerTraits {
    // Empty when it may sign for a certificate below it as a trust anchor:
    // a version 3 certificate needs basic constraints, basic constraints
    // must say CA, a key usage must include keyCertSign.
    Error asAnchor;
    // The same, and it must carry CA basic constraints whatever its version:
    // an intermediate without them is an end-entity certificate.
    Error asIntermediate;
    // The most intermediates allowed below it; negative when unlimited.
    long maxPathLength = -1;
};
IssuerTraits readIssuerTraits(const X509* cert);

// Empty when the certificate's extended key usage, if it has one, permits TLS
// server authentication: any usage, serverAuth, or one of the server gated
// crypto usages (Netscape's and Microsoft's), which old clients asked for in
// its place. Otherwise says what it does allow.
Error checkServerAuthentication(const X509* cert);

// Fails when the certificate's own signature rests on MD2, MD4, MD5 or SHA-1:
// collisions in them are practical, so such a signature proves nothing.
Error checkSignatureDigest(X509* cert);

// A certificate's issuer name as one line, written as its subject line would be.
std::string issuerLine(const X509* cert);
