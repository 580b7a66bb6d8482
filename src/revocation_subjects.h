#pragma once

#include <vector>

#include "certificates.h"
#include "chain_verifier.h"
#include "revocation.h"

// The certificates whose revocation a run judges, each with its issuer.
// With a chain: every link below the trust anchor, the issuer the next
// certificate up (a failed search gives the links it reached). Without one
// (a pair check, or a search that stopped at the leaf): the leaf, its
// issuer the bundle's certificate whose subject is the leaf's issuer (and
// whose key identifier is the leaf's authority key identifier, where both
// have one) and whose key made the leaf's signature; none when the bundle
// holds no such certificate.
std::vector<RevocationSubject> revocationSubjects(const Certificates& c, const ChainResult* chain);
