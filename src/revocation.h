#pragma once

#include <ctime>
#include <vector>

#include "certificate.h"
#include "error.h"
#include "revocation_evidence.h"
#include "revocation_facts.h"

// Judges each certificate's revocation status from the evidence the run
// was handed, offline.
//
// A subject is a certificate with its issuer (null where the issuer is not
// known: the certificate is then checked against nothing, since no
// signature of its evidence can be verified). For each:
// - An OCSP response is evidence when one of its SingleResponses names the
//   certificate by CertID (SHA-1 or SHA-256 hashes of the issuer's name and
//   key, and the serial); it must be signed by the issuer, or by a
//   certificate it carries that the issuer signed, that holds
//   id-kp-OCSPSigning and is valid now (RFC 6960 §4.2.2.2); thisUpdate
//   past and nextUpdate (when given) future.
// - A CRL is evidence when its issuer is the certificate's issuer (and its
//   authority key identifier, where both have one, the issuer's subject
//   key identifier), signed by the issuer's key, the key allowing cRLSign
//   where it says, thisUpdate past, and in scope for the certificate
//   (onlyContainsUserCerts / onlyContainsCACerts; onlyContainsAttributeCerts
//   covers none). A stale CRL (nextUpdate past) proves a revocation it
//   lists, and nothing else; a CRL that covers only some reasons likewise.
//   A listed entry revokes whatever its reason (certificateHold too), except
//   removeFromCRL, which belongs to delta CRLs and revokes nothing here.
// - A revocation by any evidence decides; otherwise a usable "good";
//   otherwise an OCSP "unknown"; otherwise not checked.
//
// Deliberate choices: delta CRLs are not read (one given is unusable); a
// CRL issued by another CA (an indirect CRL of another issuer) is not
// matched; the distribution point an issuing distribution point names is
// not compared with the certificate's; a signature over MD5 or SHA-1 is
// refused, as for the links of a chain.
struct RevocationSubject {
    const Certificate* cert = nullptr;
    const Certificate* issuer = nullptr;
    BlockRef block;
    bool leaf = false;
};

struct RevocationVerdict {
    std::vector<RevocationFacts> facts;  // one per subject, in order
    std::vector<Error> revoked;          // revocation.revoked, the chain stage's failures
    std::vector<Finding> warnings;       // listed under the chain stage
    std::vector<Finding> hints;          // revocation.not-checked
};

RevocationVerdict judgeRevocation(const std::vector<RevocationSubject>& subjects, const RevocationEvidence& evidence,
                                  std::time_t now);
