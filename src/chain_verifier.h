#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cert_pool.h"
#include "error.h"
#include "verification_profile.h"

class SignatureCache;

// What verification takes from outside: the time it checks validity at and
// the limits that keep a hostile bundle from making the search explode.
struct VerifyPolicy {
    std::time_t now = 0;
    std::size_t maxDepth = 32;  // certificates in one chain
    // The work of all signature checks of the search, in units of one
    // RSA-2048 verification with e = 65537 (see keyCost in signature.h).
    double signatureBudget = 256;
    // False where an anchor's notAfter is judged elsewhere (a store of
    // anchors, whose expiry stage tests the anchor the search reaches); one
    // not valid yet is passed over all the same, as an intermediate is.
    bool judgeAnchorExpiry = true;
    // False to judge no certificate's validity at all: to learn which anchor
    // a chain reaches when the chain itself fails on a date.
    bool judgeValidity = true;
    // What messages call the pool of trust anchors.
    std::string_view anchorsName = "the CA file";
    // Verdicts shared with the searches of other certificate sets, or none.
    // A check found there still costs its share of the budget.
    SignatureCache* signatureCache = nullptr;
};

// What verifyChain found: the chain, leaf first and trust anchor last, when
// `error` is empty; otherwise the deepest partial chain the search reached,
// leaf first, whose top certificate is the one the error concerns (the leaf
// alone when it failed its own tests). The pointers borrow from the leaf and
// the pools.
struct ChainResult {
    ChainResult() = default;
    ChainResult(Error failure, std::vector<const Certificate*> certs, std::vector<const Certificate*> concerned = {})
        : error(std::move(failure)), path(std::move(certs)), attempt(std::move(concerned)) {}

    Error error;
    std::vector<const Certificate*> path;
    // The certificates the chain stage's findings concern, leaf first: the
    // path, with the candidate issuer the failure refused for what it is
    // (its own tests or rules, its name constraints, its path length) on
    // top. When the leaf fails its own rules under the web profile, the
    // search still runs, and this is the chain it found or its attempt.
    std::vector<const Certificate*> attempt;
    // With a second profile asked alongside: what a search by it would have
    // found, where this one could tell; null where it could not.
    std::shared_ptr<ChainResult> alongside;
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
//
// The profile adds its rules through the questions the search asks it
// (path_rules.h), with no test of which profile it is: the leaf's names
// with the host, the leaf's and each candidate's own rules for its place as
// a test of the candidate like the others, and the rules over the chain
// below a CA after the signature. Where those rules read the chain below (the
// web profile's name constraints, and path lengths that self-issued
// intermediates do not count toward), a certificate is taken once per state
// of what they read as well as per verdict, a 64-bit digest the profile
// keeps; candidate lists are kept per state, and a refusal by these rules
// holds for the whole state, so a mesh of self-issued look-alikes stays one
// state and linear. The comparisons of names with subtrees share one
// budget; once it is spent the search ends with the profile's finding
// ("web.nc-budget"). The standard profile reads nothing of the chain below
// and pays for none of this.
//
// `alongside`, when given, is a second profile the same search answers for
// while it can: at each decision (the leaf's tests, whether a certificate
// was taken, a candidate's own rules and path length, the rules over the
// chain below, the bound on states, which candidate list a step reads) it
// asks both, and as long as they agree, a search by the second would have
// been this one step for step, and its result (with its own leaf rules) is
// `alongside` of the result. At the first decision they would make
// otherwise the search goes on by `profile` alone, and `alongside` is null.
ChainResult verifyChain(const Certificate& leaf, const CertPool& roots, const CertPool& intermediates,
                        std::string_view hostname, const VerifyPolicy& policy,
                        const VerificationProfile& profile = VerificationProfile::standard(),
                        const VerificationProfile* alongside = nullptr);
