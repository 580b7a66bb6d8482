#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "certificate.h"
#include "error.h"

// What a path search asks of a verification profile: the search loops, the
// profile judges. The search's own tests (names, validity, basic
// constraints, path lengths, signatures) hold under every profile; these
// are the rules a profile adds, and what of the chain below a certificate
// those rules read, which the search must key its pruning on.

// The place a certificate takes on a path.
enum class PathPlace {
    leafAlone,  // the leaf given as its own trust anchor: a chain of one
    leaf,       // the leaf under an issuer
    intermediate,
    anchor
};

// Each comparison of a name with a name-constraint subtree spends one unit;
// a profile whose rules compare names stops its search once none is left.
struct ComparisonBudget {
    std::size_t total = 0;
    std::size_t left = 0;
};

// What a certificate adds to the state of a chain above it, read once
// however many chains the search puts it on.
struct CandidateMark {
    // Whether the certificate counts toward the path lengths of the CAs
    // above it and changes what their rules read of the chain below.
    bool counts = true;
    std::uint64_t mark = 0;  // what it changes in that state, as a digest
};

// What the rules over the chain below a CA found: a refusal, or that their
// budget is spent, which ends the search whatever else it would find.
struct BelowVerdict {
    Error refused;
    bool budgetSpent = false;
};

// What the rules read of the chain below a certificate: the state a search
// takes a certificate in, once per state and verdict on server
// authentication, and keeps its lists of candidates by.
struct ChainBelow {
    long counted = 0;        // the intermediates that count toward path lengths
    std::uint64_t mark = 0;  // the rest, as a digest; equal for chains the rules cannot tell apart
};

class PathRules {
public:
    PathRules() = default;
    PathRules(const PathRules&) = delete;
    PathRules& operator=(const PathRules&) = delete;
    virtual ~PathRules() = default;

    // The leaf's names by the profile's rules, judged before the host name
    // is matched with them.
    virtual Error checkLeafNames(const Certificate& leaf) const = 0;
    // The leaf's own rules for its place (leaf or leafAlone): when they
    // fail they decide the verdict, but the search still runs, since the
    // chain it finds is what a report lists the chain's other findings of.
    virtual Error checkLeaf(const Certificate& leaf, PathPlace place) const = 0;
    // A candidate issuer's own rules for its place (intermediate or
    // anchor), asked once for each certificate and place it is tried in.
    virtual Error checkCandidate(const Certificate& cert, PathPlace place) const = 0;
    // Read once for each certificate the search meets.
    virtual CandidateMark markOf(const Certificate& cert) const = 0;
    // The rules over the chain below `ca` (leaf first), asked once `ca`'s
    // signature on its top verified.
    virtual BelowVerdict checkChainBelow(const Certificate& ca, const std::vector<const Certificate*>& below,
                                         ComparisonBudget& budget) const = 0;
    // The state of the chain once a certificate of this mark is on top of it.
    virtual ChainBelow above(const ChainBelow& below, const CandidateMark& cert) const = 0;
    // What the search prunes on: a certificate taken in one state with one
    // verdict is not taken again in a state of the same key with no fewer
    // counted intermediates, nor, where the key is the same for both
    // verdicts, without server authentication once it was taken with it.
    virtual std::uint64_t pruningKey(const ChainBelow& state, bool serverAuth) const = 0;
    // Whether the rules read the chain below a certificate (checkChainBelow,
    // above): where they do, the search hands it to them, and its states
    // multiply beyond two per certificate, so that the profile's limit on
    // them bounds it.
    virtual bool readsChainBelow() const = 0;
};

// The standard profile's: no rules beyond the search's own, nothing read
// of the chain below but its length.
const PathRules& standardPathRules();
