#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>
#include <vector>

#include "cert_pool.h"
#include "error.h"

// What verification takes from outside: the time it checks validity at and
// the limits that keep a hostile bundle from making the search explode.
struct VerifyPolicy {
    std::time_t now = 0;
    std::size_t maxDepth = 32;  // certificates in one chain
    // The work of all signature checks of the search, in units of one
    // RSA-2048 verification with e = 65537 (see keyCost in signature.h).
    double signatureBudget = 256;
};

// What verifyChain found: the chain, leaf first and trust anchor last, when
// `error` is empty; otherwise the deepest partial chain the search reached,
// leaf first, whose top certificate is the one the error concerns (the leaf
// alone when it failed its own tests). The pointers borrow from the leaf and
// the pools.
struct ChainResult {
    Error error;
    std::vector<const Certificate*> path;
};

// Verifies that `leaf` is a TLS server certificate for `hostname` that
// chains, through certificates of `intermediates`, to a certificate of
// `roots`. On failure the message names the certificate that failed and why,
// and the id says what kind of failure it is ("chain.no-issuer", ...). An
// empty `hostname` leaves out every test of the host name (the leaf's names
// and the name constraints), for a chain judged on its own.
//
// In order: the leaf's own tests (critical extensions, validity, name
// constraints), the host name, then a chain. A leaf that is itself in
// `roots` is a chain of one. Otherwise the search goes breadth first from the
// leaf, looking for issuers in `roots` before `intermediates`, and ends at
// the first complete chain in which every certificate, the anchor included,
// permits TLS server authentication; the chain it finds is therefore a
// shortest one.
//
// Work: at most n log n in the number of certificates, whatever their shape.
// - Candidates come from the pools' indexes; identical blocks are one.
// - Each certificate is taken into chains at most once for each verdict the
//   chain below can still reach (twice: once while every certificate so far
//   permits server authentication, once after one forbade it). A chain
//   through it found later is never shorter, and a shorter chain meets
//   path-length limits at least as well. This keeps a mesh of look-alike
//   cross-signed intermediates linear.
// - Each list of candidates is kept per search state, and a candidate leaves
//   it once no later step can take it (taken already, or refused for a reason
//   that does not depend on the certificate below): no list is scanned again
//   at every step.
// - Candidates of one list that share a public key are checked as one: a
//   signature's result is remembered per signed certificate and issuer key,
//   and each certificate's signed bytes are hashed once.
// - The signature checks together may cost at most `signatureBudget`, none
//   counting less than 1/16 of a unit (the work around an exponentiation);
//   keys beyond any a CA issues are passed over unchecked, and the message
//   names the reason when that decides the outcome.
//
// Deliberate choices:
// - A link whose signature rests on MD2, MD4, MD5 or SHA-1 is refused. The
//   self-signature of the trust anchor is never checked, so an old anchor, or
//   a self-signed leaf given as its own CA, still passes.
// - When no chain is found, the message is the reason the deepest passed-over
//   candidate was refused, or else which certificate has no issuer at all.
//   Names are decoded for the message only where it shows them.
ChainResult verifyChain(const Certificate& leaf, const CertPool& roots, const CertPool& intermediates,
                        std::string_view hostname, const VerifyPolicy& policy);
