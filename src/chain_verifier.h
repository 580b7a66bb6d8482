#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

#include "cert_pool.h"
#include "error.h"

// What verification takes from outside: the time it checks validity at and
// the limits that keep a hostile bundle from making the search explode.
struct VerifyPolicy {
    std::time_t now = 0;
    std::size_t maxDepth = 32;             // certificates in one chain
    std::size_t maxSignatureChecks = 256;  // over the whole search
};

// Verifies that `leaf` is a TLS server certificate for `hostname` that
// chains, through certificates of `intermediates`, to a certificate of
// `roots`. On failure the message names the certificate that failed and why.
//
// In order: the leaf's own tests (critical extensions, validity, name
// constraints), the host name, then a chain. A leaf that is itself in
// `roots` is a chain of one. Otherwise the search goes breadth first from the
// leaf, looking for issuers in `roots` before `intermediates`, and ends at
// the first complete chain in which every certificate permits TLS server
// authentication; the chain it finds is therefore a shortest one.
//
// Deliberate choices:
// - Each certificate is taken into chains at most once (twice when it is
//   first reached through a certificate that forbids server authentication):
//   a chain through it found later is never shorter, and a shorter chain
//   meets path-length limits at least as well. This is what keeps a mesh of
//   look-alike cross-signed intermediates linear.
// - A signature's result is remembered per certificate and issuer public key,
//   and at most `maxSignatureChecks` signatures are checked in all.
// - A link whose signature rests on MD2, MD4, MD5 or SHA-1 is refused. The
//   self-signature of the trust anchor is never checked, so an old anchor, or
//   a self-signed leaf given as its own CA, still passes.
// - When no chain is found, the message is the reason the deepest passed-over
//   candidate was refused, or else which certificate has no issuer at all.
Error verifyChain(const Certificate& leaf, const CertPool& roots, const CertPool& intermediates, std::string_view hostname,
                  const VerifyPolicy& policy);
