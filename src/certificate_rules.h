#pragma once

#include <ctime>
#include <string>

#include "certificate.h"
#include "error.h"

// The tests path building applies to one certificate at a time. Each failure
// names the certificate by its subject. The parser has read and checked the
// extensions; what they mean for a chain is decided here, not by
// libcrypto's purpose flags.

// Fails when the certificate carries a critical extension that verification
// does not act on: anything but key usage, basic constraints, subject
// alternative names, name constraints, extended key usage, certificate
// policies, CRL distribution points, authority and subject key identifiers
// and authority information access. A client that ignored such an extension
// would ignore a restriction the issuer meant to impose.
Error checkCriticalExtensions(const Certificate& cert);

// Fails when `now` lies outside notBefore..notAfter (both ends included).
Error checkValidity(const Certificate& cert, std::time_t now);
// Fails when `now` lies before notBefore: the half of the validity a search
// judges for an anchor whose notAfter the expiry stage tests.
Error checkValidFrom(const Certificate& cert, std::time_t now);

// What a certificate's extensions allow it as the issuer of another one.
struct IssuerTraits {
    // Empty when it may sign for a certificate below it as a trust anchor:
    // a version 3 certificate needs basic constraints, basic constraints
    // must say CA, a key usage must include keyCertSign.
    Error asAnchor;
    // The same, and it must carry CA basic constraints whatever its version:
    // an intermediate without them is an end-entity certificate.
    Error asIntermediate;
    // The most intermediates allowed below it; negative when unlimited, as
    // for a pathLenConstraint larger than any path (RFC 5280 sets no bound).
    long maxPathLength = -1;
};
IssuerTraits readIssuerTraits(const Certificate& cert);

// Empty when the certificate's extended key usage, if it has one, permits TLS
// server authentication: any usage, serverAuth, or one of the server gated
// crypto usages (Netscape's and Microsoft's), which old clients asked for in
// its place. Otherwise says what it does allow.
Error checkServerAuthentication(const Certificate& cert);
