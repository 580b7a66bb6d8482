#include "chain_verifier.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "candidate_lists.h"
#include "certificate_rules.h"
#include "hostname.h"
#include "issuer_name.h"
#include "name_constraints.h"
#include "path_rules.h"
#include "signature.h"
#include "signature_cache.h"

namespace {

// A certificate the search has met, with the verdicts of its own tests,
// worked out once however many chains it appears in.
struct Node {
    const Certificate* cert = nullptr;
    Error tests;  // critical extensions, validity, name constraints
    Error anchorTests;  // the same with notBefore only, where the anchor's notAfter is judged elsewhere
    IssuerTraits issuer;
    Error serverAuth;
    std::optional<bool> forgeableDigest;  // read when first asked
    int keyId = 0;  // equal for certificates with equal public keys
    // Its own signature, read when the first issuer key is tried on it.
    std::optional<Result<CertificateSignature>> signature;
};

// A partial chain: its top certificate and the step below it.
struct Step {
    int node = 0;
    int below = -1;          // none for the leaf
    long depth = 0;          // the top certificate's place: 0 for the leaf
    bool serverAuth = true;  // every certificate so far permits it
};

// Where a profile's pruning took a certificate: the node and its key.
struct ReachKey {
    int node;
    std::uint64_t key;
    bool operator==(const ReachKey&) const = default;
};
struct ReachKeyHash {
    std::size_t operator()(const ReachKey& reach) const {
        return std::hash<std::uint64_t>{}(reach.key * 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(reach.node));
    }
};

// What a profile read of a certificate the search met: its own rules in
// each place once it was tried there, and its mark on the chains above it.
struct Reading {
    std::optional<Error> asIntermediate, asAnchor;
    CandidateMark mark;
};

// One profile's part of a search: what it read of each certificate met, the
// state of each partial chain by what its rules read of the chain below,
// where it took each certificate, and its own budgets.
struct Track {
    explicit Track(const VerificationProfile& limits)
        : profile(limits),
          rules(limits.pathRules()),
          comparisons{limits.nameConstraintComparisons, limits.nameConstraintComparisons} {}

    const VerificationProfile& profile;
    const PathRules& rules;
    std::vector<Reading> readings;  // per node
    std::vector<ChainBelow> states;          // per step
    // Per certificate and pruning key: the fewest counted intermediates it
    // was taken with, without and with server authentication.
    std::unordered_map<ReachKey, std::array<long, 2>, ReachKeyHash> reached;
    ComparisonBudget comparisons;
};

enum class Refusal {
    subjectMismatch,
    notAnchor,
    notIntermediate,
    failedTests,
    pathLength,
    tooLong,
    weakDigest,
    badSignature,
    profile,     // the candidate's own rules under the profile
    constraints  // its name constraints refuse a name of the chain below
};

struct Rejection {
    Refusal why;
    int step;  // the step whose top certificate needed an issuer
    int candidate;
    Error detail;  // the tests' failure, or the profile's finding, for the refusals by them
};

// What considering a candidate for one step decided, and whether a later
// step of the same state may decide otherwise.
enum class Verdict {
    accepted,
    refused,         // for this step only: the signature or its digest
    refusedForGood,  // for any step of this candidate list from now on
    passedOver,      // already on this step's chain
    doneWith,        // taken already, in a state at least as good
    exhausted        // the signature budget is spent
};
enum class Expansion { open, succeeded, exhausted };

// How the scan of one group of candidates ended: every member considered, at
// a refused signature (which the rest share), or with the budget spent.
enum class GroupEnd { open, refused, exhausted };

// Even the cheapest key costs the work around its exponentiation.
constexpr double kLeastCheckCost = 1.0 / 16;

class PathSearch {
public:
    PathSearch(const CertPool& roots, const CertPool& intermediates, std::string_view hostname,
               const VerifyPolicy& policy, const VerificationProfile& profile, const VerificationProfile* alongside)
        : roots_(roots),
          intermediates_(intermediates),
          hostname_(hostname),
          host_(ConstrainedHost::from(hostname)),
          policy_(policy),
          primary_(profile),
          candidates_(intermediates) {
        if (alongside != nullptr) alongside_.emplace(*alongside);
    }

    ChainResult verify(const Certificate& leaf);
    // What the profile asked alongside found, when the search could tell.
    std::optional<ChainResult> alongsideResult() { return std::move(alongsideResult_); }

private:
    int nodeFor(const Certificate* cert);
    Error leafTests(const PathRules& rules, const Certificate& leaf, int leafNode) const;
    ChainResult withLeafRules(const PathRules& rules, const Certificate& leaf, ChainResult result) const;
    ChainResult chainFrom(const Certificate& leaf, int leafNode);
    bool taken(const Track& track, int step, int node, bool serverAuth) const;
    void take(Track& track, int step, int node, bool serverAuth);
    std::optional<Rejection> ownRules(Track& track, int step, int candidate, bool fromRoots);
    Error stateLimit(const Track& track) const;
    Verdict checkChainBelow(int step, int candidate);
    std::uint64_t candidateState(int step);
    void drift() { alongside_.reset(); }
    ChainResult search(int leafNode);
    Expansion expand(int step);
    Expansion expandFromRoots(int step, bool& extended);
    Expansion expandFromIntermediates(int step, bool& extended);
    GroupEnd scanGroup(int step, CandidateGroup& group, bool& extended);
    void noteDeadEnd(int step, bool hadCandidates);
    Verdict consider(int step, int node, bool fromRoots);
    Verdict checkLink(int step, int candidate, bool fromRoots);
    Verdict checkSignature(int step, int parent, bool fromRoots);
    std::optional<Error> signatureVerdict(int child, int parent, bool fromRoots);
    std::string_view crowdedPool() const;
    Error verifyOrRecall(const CertificateSignature& signature, const Certificate& child,
                         const Certificate& issuer) const;
    const KeyCost& keyCostOf(int node);
    bool verifiesNothing(int step) const;
    bool forgeableDigest(int node);
    std::uint64_t signaturePair(int step, int parent) const;
    bool onChain(int step, int node) const;
    Verdict refuse(Refusal why, int step, int candidate, bool forGood = true, const Error& detail = {});
    std::vector<const Certificate*> chainOf(int step) const;
    ChainResult failure() const;
    Error rejectionError(const Rejection& rejection) const;
    std::string describe(const Rejection& rejection) const;
    std::string badSignatureText(const Rejection& rejection) const;
    Error deadEndError() const;
    Error serverAuthError(int step, int anchor) const;
    const Certificate* certOf(int step) const { return nodes_[steps_[step].node].cert; }

    const CertPool& roots_;
    const CertPool& intermediates_;
    std::string_view hostname_;
    ConstrainedHost host_;
    const VerifyPolicy& policy_;
    Track primary_;  // the profile the verdict is by
    // A second profile's part, kept while every decision it would make is
    // the one the first makes: while so, its search is this one, step for
    // step, and the chain found or the failure is its as well. Dropped at
    // the first decision it would make otherwise.
    std::optional<Track> alongside_;
    std::optional<ChainResult> alongsideResult_;
    // Which state of the second profile each candidate list the search
    // keeps serves, and the other way round: a list the two would keep
    // apart, or share where the other does not, is a decision apart.
    std::unordered_map<std::uint64_t, std::uint64_t> listsAlongside_, listsOfPrimary_;

    std::deque<Node> nodes_;  // grows without moving what it holds
    std::unordered_map<const Certificate*, int> nodeIndex_;
    std::unordered_map<std::string_view, int> keyIds_;  // by public key encoding
    std::vector<std::optional<KeyCost>> keyCosts_;      // by key id
    std::vector<Step> steps_;
    CandidateLists candidates_;  // of the intermediates
    std::unordered_map<std::uint64_t, Error> signatures_;  // (child node, issuer key) -> why not verified
    double signatureCost_ = 0;
    double anchorsCost_ = 0;  // the part of it spent on candidates among the anchors
    Error stoppedBy_;  // why the search stopped, once a budget of the profile is spent

    std::optional<Rejection> deepestRejection_;
    struct DeadEnd {
        int step;
        bool hadCandidates;
    };
    std::optional<DeadEnd> deadEnd_;
    std::optional<std::pair<int, int>> unfitChain_;  // a complete chain unfit for a server: step, anchor
    std::optional<std::pair<int, int>> chain_;       // the chain found: step, anchor
};

bool sameError(const Error& one, const Error& other) {
    return one.failed() == other.failed() && (!one || (one.id() == other.id() && one.message() == other.message()));
}

bool sameRejection(const std::optional<Rejection>& one, const std::optional<Rejection>& other) {
    if (one.has_value() != other.has_value()) return false;
    return !one || (one->why == other->why && sameError(one->detail, other->detail));
}

int PathSearch::nodeFor(const Certificate* cert) {
    auto [found, inserted] = nodeIndex_.try_emplace(cert, static_cast<int>(nodes_.size()));
    if (!inserted) return found->second;
    Node node;
    node.cert = cert;
    node.tests = checkCriticalExtensions(*cert);
    if (!node.tests && policy_.judgeValidity) node.tests = checkValidity(*cert, policy_.now);
    if (!node.tests && !hostname_.empty()) node.tests = checkNameConstraints(*cert, host_);
    if (!policy_.judgeAnchorExpiry) {
        node.anchorTests = checkCriticalExtensions(*cert);
        if (!node.anchorTests && policy_.judgeValidity) node.anchorTests = checkValidFrom(*cert, policy_.now);
        if (!node.anchorTests && !hostname_.empty()) node.anchorTests = checkNameConstraints(*cert, host_);
    }
    primary_.readings.push_back({std::nullopt, std::nullopt, primary_.rules.markOf(*cert)});
    if (alongside_) alongside_->readings.push_back({std::nullopt, std::nullopt, alongside_->rules.markOf(*cert)});
    node.issuer = readIssuerTraits(*cert);
    node.serverAuth = checkServerAuthentication(*cert);
    node.keyId = keyIds_.try_emplace(cert->spkiDer(), static_cast<int>(keyIds_.size())).first->second;
    keyCosts_.resize(keyIds_.size());
    nodes_.push_back(std::move(node));
    return found->second;
}

// The leaf's own tests and the host name's, the leaf's names by the
// profile's rules first.
Error PathSearch::leafTests(const PathRules& rules, const Certificate& leaf, int leafNode) const {
    if (nodes_[leafNode].tests) return nodes_[leafNode].tests;
    if (!hostname_.empty()) {
        if (Error names = rules.checkLeafNames(leaf)) return names;
        if (Error mismatch = verifyHostname(leaf, hostname_)) return mismatch;
    }
    return {};
}

// The leaf's own rules for a chain of one or below an issuer decide the
// verdict when they fail, but the search still runs: the chain it finds, or
// its deepest attempt, is what the report lists the chain's other findings
// from.
ChainResult PathSearch::withLeafRules(const PathRules& rules, const Certificate& leaf, ChainResult result) const {
    if (Error own = rules.checkLeaf(leaf, roots_.contains(leaf) ? PathPlace::leafAlone : PathPlace::leaf)) {
        result.error = std::move(own);
        result.path = {&leaf};
    }
    return result;
}

// A leaf that fails only the second profile's own tests ends that
// profile's search there, and this one goes on alone.
ChainResult PathSearch::verify(const Certificate& leaf) {
    const int leafNode = nodeFor(&leaf);
    Error failed = leafTests(primary_.rules, leaf, leafNode);
    if (alongside_) {
        Error failedAlongside = leafTests(alongside_->rules, leaf, leafNode);
        if (failedAlongside && !failed) alongsideResult_ = ChainResult{failedAlongside, {&leaf}, {&leaf}};
        if (!sameError(failed, failedAlongside)) drift();
    }
    if (failed) {
        ChainResult result{failed, {&leaf}, {&leaf}};
        if (alongside_) alongsideResult_ = result;
        return result;
    }
    ChainResult result = chainFrom(leaf, leafNode);
    if (result.attempt.empty()) result.attempt = result.path;
    if (alongside_) alongsideResult_ = withLeafRules(alongside_->rules, leaf, result);
    return withLeafRules(primary_.rules, leaf, std::move(result));
}

ChainResult PathSearch::chainFrom(const Certificate& leaf, int leafNode) {
    if (roots_.contains(leaf)) {
        if (nodes_[leafNode].serverAuth) {
            return {Error::failure("chain.server-auth", "no chain permits server authentication: " + nodes_[leafNode].serverAuth.message()),
                    {&leaf}};
        }
        return {{}, {&leaf}};
    }
    return search(leafNode);
}

ChainResult PathSearch::search(int leafNode) {
    const bool leafServes = !nodes_[leafNode].serverAuth;
    steps_.push_back({leafNode, -1, 0, leafServes});
    for (Track* track : {&primary_, alongside_ ? &*alongside_ : nullptr}) {
        if (track == nullptr) continue;
        track->states.push_back({});
        track->reached[{leafNode, track->rules.pruningKey({}, leafServes)}] = {leafServes ? LONG_MAX : 0, leafServes ? 0 : LONG_MAX};
    }
    for (std::size_t step = 0; step < steps_.size(); ++step) {
        const Expansion expansion = expand(static_cast<int>(step));
        if (expansion == Expansion::succeeded) {
            std::vector<const Certificate*> path = chainOf(chain_->first);
            path.push_back(nodes_[chain_->second].cert);
            return {{}, std::move(path)};
        }
        // A leaf that forbids server authentication spoils every chain: the
        // first one found says all there is to say.
        if (unfitChain_ && !leafServes) break;
        if (expansion == Expansion::exhausted && stoppedBy_) {
            return {stoppedBy_, chainOf(static_cast<int>(steps_.size()) - 1)};
        }
        if (expansion == Expansion::exhausted) {
            return {Error::failure("chain.work-limit", "no chain found for " + certOf(0)->subjectLine() + " within the work of " +
                                   std::to_string(static_cast<long>(policy_.signatureBudget)) +
                                   " signature checks: " + std::string(crowdedPool()) + " holds too many look-alike issuers"),
                    chainOf(static_cast<int>(steps_.size()) - 1)};
        }
    }
    return failure();
}

Expansion PathSearch::expand(int step) {
    bool extended = false;
    Expansion expansion = expandFromRoots(step, extended);
    if (expansion == Expansion::open) expansion = expandFromIntermediates(step, extended);
    if (expansion != Expansion::open) return expansion;
    if (!extended) {
        const Certificate& top = *certOf(step);
        noteDeadEnd(step, !roots_.issuersOf(top).empty() || !intermediates_.issuersOf(top).empty());
    }
    return Expansion::open;
}

Expansion PathSearch::expandFromRoots(int step, bool& extended) {
    for (const Certificate* candidate : roots_.issuersOf(*certOf(step))) {
        const int anchor = nodeFor(candidate);
        const Verdict verdict = consider(step, anchor, true);
        if (verdict == Verdict::exhausted) return Expansion::exhausted;
        if (verdict != Verdict::accepted) continue;
        extended = true;
        if (steps_[step].serverAuth && !nodes_[anchor].serverAuth) {
            chain_ = {step, anchor};
            return Expansion::succeeded;
        }
        if (!unfitChain_) unfitChain_ = {step, anchor};
    }
    return Expansion::open;
}

// The state the step's list of candidates is kept for. Lists are kept by
// the issuer name asked and the verdict as well, so a list of the second
// profile's state is the same list when the name and verdict are.
std::uint64_t PathSearch::candidateState(int step) {
    const std::uint64_t state = primary_.states[static_cast<std::size_t>(step)].mark;
    if (!alongside_) return state;
    const std::uint64_t other = alongside_->states[static_cast<std::size_t>(step)].mark;
    const std::uint64_t list = std::hash<std::string_view>{}(certOf(step)->issuerDer()) * 2 + (steps_[step].serverAuth ? 1 : 0);
    const std::uint64_t mine = list * 0x9e3779b97f4a7c15ULL ^ state;
    const std::uint64_t theirs = list * 0x9e3779b97f4a7c15ULL ^ other;
    const auto [asked, newList] = listsAlongside_.try_emplace(mine, other);
    const auto [askedBack, newListBack] = listsOfPrimary_.try_emplace(theirs, state);
    if (asked->second != other || askedBack->second != state || newList != newListBack) drift();
    return state;
}

// A group is left at its first refused signature, since every member shares
// that key. When the step's certificate verifies under no key at all, its
// first refusal ends the scan: nothing after it could be taken, and that
// refusal is the one a message would name.
Expansion PathSearch::expandFromIntermediates(int step, bool& extended) {
    const Certificate& top = *certOf(step);
    // A certificate of another name that the key identifier found issued
    // nothing for this name, but a message may point at it, as a scan of
    // the list in its order would.
    const Certificate* otherName = candidates_.otherName(top);
    const bool otherNameFirst = otherName != nullptr && otherName == intermediates_.issuersOf(top).front();
    if (otherNameFirst) refuse(Refusal::subjectMismatch, step, nodeFor(otherName));
    CandidateGroups& candidates = candidates_.groupsFor(
        top, steps_[step].serverAuth,
        [this](const Certificate* cert) {
            const int node = nodeFor(cert);
            return CandidateId{node, nodes_[node].keyId};
        },
        candidateState(step));
    for (std::size_t at = candidates.live.first(); at != candidates.live.end(); at = candidates.live.after(at)) {
        CandidateGroup& group = candidates.groups[at];
        const GroupEnd end = scanGroup(step, group, extended);
        if (end == GroupEnd::exhausted) return Expansion::exhausted;
        if (group.live.first() == group.live.end()) candidates.live.strike(at);
        if (end == GroupEnd::refused && verifiesNothing(step)) return Expansion::open;
    }
    if (otherName != nullptr && !otherNameFirst) refuse(Refusal::subjectMismatch, step, nodeFor(otherName));
    return Expansion::open;
}

GroupEnd PathSearch::scanGroup(int step, CandidateGroup& group, bool& extended) {
    for (std::size_t at = group.live.first(); at != group.live.end(); at = group.live.after(at)) {
        const Verdict verdict = consider(step, group.nodes[at], false);
        switch (verdict) {
            case Verdict::exhausted: return GroupEnd::exhausted;
            case Verdict::refused: return GroupEnd::refused;
            case Verdict::accepted: extended = true; break;
            case Verdict::doneWith:
            case Verdict::refusedForGood: group.live.strike(at); break;
            case Verdict::passedOver: break;
        }
    }
    return GroupEnd::open;
}

// Asked once one of its candidates has been refused: by then the digest or
// the signature itself has been read.
bool PathSearch::verifiesNothing(int step) const {
    const Node& top = nodes_[steps_[step].node];
    return top.forgeableDigest.value_or(false) || (top.signature && !top.signature->ok());
}

bool PathSearch::forgeableDigest(int node) {
    std::optional<bool>& forgeable = nodes_[node].forgeableDigest;
    if (!forgeable) forgeable = signedWithForgeableDigest(*nodes_[node].cert);
    return *forgeable;
}

// A certificate with no candidate at all is the likelier culprit than one
// whose candidates were all explored elsewhere; then the deeper one.
void PathSearch::noteDeadEnd(int step, bool hadCandidates) {
    if (deadEnd_ && deadEnd_->hadCandidates == hadCandidates && steps_[step].depth <= steps_[deadEnd_->step].depth) {
        return;
    }
    if (deadEnd_ && !deadEnd_->hadCandidates && hadCandidates) return;
    deadEnd_ = DeadEnd{step, hadCandidates};
}

// Whether the certificate was taken already in a state at least as good: of
// the same pruning key, with no fewer intermediates counted, and with server
// authentication where this step has it. Each state has lists of candidates
// of its own.
bool PathSearch::taken(const Track& track, int step, int node, bool serverAuth) const {
    const ChainBelow above = track.rules.above(track.states[static_cast<std::size_t>(step)],
                                               track.readings[static_cast<std::size_t>(node)].mark);
    auto found = track.reached.find({node, track.rules.pruningKey(above, serverAuth)});
    if (found == track.reached.end()) return false;
    const std::array<long, 2>& fewest = found->second;
    return fewest[serverAuth ? 1 : 0] <= above.counted || (!serverAuth && fewest[1] <= above.counted);
}

void PathSearch::take(Track& track, int step, int node, bool serverAuth) {
    const ChainBelow above = track.rules.above(track.states[static_cast<std::size_t>(step)],
                                               track.readings[static_cast<std::size_t>(node)].mark);
    auto [found, inserted] = track.reached.try_emplace({node, track.rules.pruningKey(above, serverAuth)},
                                                       std::array<long, 2>{LONG_MAX, LONG_MAX});
    long& fewest = found->second[serverAuth ? 1 : 0];
    fewest = std::min(fewest, above.counted);
    track.states.push_back(above);
}

// Where the states multiply, their number is bounded by the profile.
Error PathSearch::stateLimit(const Track& track) const {
    if (!track.rules.readsChainBelow() || steps_.size() < track.profile.searchStates) return {};
    return Error::failure("chain.work-limit", "no chain found for " + certOf(0)->subjectLine() + " within " +
                                                  std::to_string(track.profile.searchStates) +
                                                  " partial chains: the bundle's cross-signed names "
                                                  "make too many ways up");
}

Verdict PathSearch::consider(int step, int node, bool fromRoots) {
    const bool serverAuth = steps_[step].serverAuth && !nodes_[node].serverAuth;
    if (!fromRoots) {
        const bool done = taken(primary_, step, node, serverAuth);
        if (alongside_ && taken(*alongside_, step, node, serverAuth) != done) drift();
        if (done) return Verdict::doneWith;
    }
    if (onChain(step, node)) return Verdict::passedOver;
    const Verdict verdict = checkLink(step, node, fromRoots);
    if (verdict != Verdict::accepted || fromRoots) return verdict;
    Error limit = stateLimit(primary_);
    if (alongside_ && !sameError(limit, stateLimit(*alongside_))) drift();
    if (limit) {
        stoppedBy_ = std::move(limit);
        return Verdict::exhausted;
    }
    take(primary_, step, node, serverAuth);
    if (alongside_) take(*alongside_, step, node, serverAuth);
    const Step& from = steps_[step];
    steps_.push_back({node, step, from.depth + 1, serverAuth});
    return verdict;
}

// The candidate's own rules for its place, then its path length: the
// intermediates below it that the profile counts, which are part of the
// state whose candidate list this is.
std::optional<Rejection> PathSearch::ownRules(Track& track, int step, int candidate, bool fromRoots) {
    Reading& reading = track.readings[static_cast<std::size_t>(candidate)];
    std::optional<Error>& own = fromRoots ? reading.asAnchor : reading.asIntermediate;
    if (!own) {
        own = track.rules.checkCandidate(*nodes_[candidate].cert, fromRoots ? PathPlace::anchor : PathPlace::intermediate);
    }
    if (*own) return Rejection{Refusal::profile, step, candidate, *own};
    const long counted = track.states[static_cast<std::size_t>(step)].counted;
    const long maxPathLength = nodes_[candidate].issuer.maxPathLength;
    if (maxPathLength >= 0 && counted > maxPathLength) return Rejection{Refusal::pathLength, step, candidate, {}};
    return std::nullopt;
}

// The tests that decide whether `candidate` may be the issuer of the step's
// top certificate, the cheap ones before the signature. Steps are taken in
// order of depth, so a refusal for the path's length holds for every later
// step too.
Verdict PathSearch::checkLink(int step, int candidate, bool fromRoots) {
    const Node& issuer = nodes_[candidate];
    const Certificate* child = certOf(step);
    if (issuer.cert->subjectDer() != child->issuerDer()) {
        return refuse(Refusal::subjectMismatch, step, candidate);
    }
    if (fromRoots ? issuer.issuer.asAnchor.failed() : issuer.issuer.asIntermediate.failed()) {
        return refuse(fromRoots ? Refusal::notAnchor : Refusal::notIntermediate, step, candidate);
    }
    const bool expiryJudgedElsewhere = fromRoots && !policy_.judgeAnchorExpiry;
    if (const Error& failed = expiryJudgedElsewhere ? issuer.anchorTests : issuer.tests) {
        return refuse(Refusal::failedTests, step, candidate, true, failed);
    }
    const std::optional<Rejection> own = ownRules(primary_, step, candidate, fromRoots);
    if (alongside_ && !sameRejection(own, ownRules(*alongside_, step, candidate, fromRoots))) drift();
    if (own) return refuse(own->why, step, candidate, true, own->detail);
    const long below = steps_[step].depth;  // the intermediates under the candidate
    if (static_cast<std::size_t>(below) + 2 > policy_.maxDepth) return refuse(Refusal::tooLong, step, candidate);
    if (forgeableDigest(steps_[step].node)) return refuse(Refusal::weakDigest, step, candidate, false);
    const Verdict signature = checkSignature(step, candidate, fromRoots);
    if (signature != Verdict::accepted) return signature;
    return checkChainBelow(step, candidate);
}

// The profile's rules over the chain below the step: what they read is part
// of the step's state, so a refusal holds for every step of it.
Verdict PathSearch::checkChainBelow(int step, int candidate) {
    const Certificate& ca = *nodes_[candidate].cert;
    const bool read = primary_.rules.readsChainBelow() || (alongside_ && alongside_->rules.readsChainBelow());
    const std::vector<const Certificate*> below = read ? chainOf(step) : std::vector<const Certificate*>{};
    BelowVerdict verdict = primary_.rules.checkChainBelow(ca, below, primary_.comparisons);
    if (alongside_) {
        const BelowVerdict other = alongside_->rules.checkChainBelow(ca, below, alongside_->comparisons);
        if (other.budgetSpent != verdict.budgetSpent || !sameError(other.refused, verdict.refused)) drift();
    }
    if (!verdict.refused) return Verdict::accepted;
    if (verdict.budgetSpent) {
        stoppedBy_ = std::move(verdict.refused);
        return Verdict::exhausted;
    }
    return refuse(Refusal::constraints, step, candidate, true, verdict.refused);
}

std::uint64_t PathSearch::signaturePair(int step, int parent) const {
    return static_cast<std::uint64_t>(steps_[step].node) << 32 | static_cast<std::uint32_t>(nodes_[parent].keyId);
}

const KeyCost& PathSearch::keyCostOf(int node) {
    std::optional<KeyCost>& cost = keyCosts_[static_cast<std::size_t>(nodes_[node].keyId)];
    if (!cost) cost = keyCost(*nodes_[node].cert);
    return *cost;
}

// Why the child's signature does not verify under the parent's key (empty
// when it does), or no value when checking it would overrun the budget.
std::optional<Error> PathSearch::signatureVerdict(int child, int parent, bool fromRoots) {
    Node& signed_ = nodes_[child];
    if (!signed_.signature) signed_.signature.emplace(CertificateSignature::of(*signed_.cert));
    if (!signed_.signature->ok()) return signed_.signature->error();
    const KeyCost& key = keyCostOf(parent);
    if (key.unusable) return key.unusable;
    const double cost = std::max(kLeastCheckCost, signed_.signature->value().cost(key));
    if (signatureCost_ + cost > policy_.signatureBudget) return std::nullopt;
    signatureCost_ += cost;
    if (fromRoots) anchorsCost_ += cost;
    return verifyOrRecall(signed_.signature->value(), *signed_.cert, *nodes_[parent].cert);
}

// Charged already: a verdict recalled costs the search what the check would.
Error PathSearch::verifyOrRecall(const CertificateSignature& signature, const Certificate& child,
                                 const Certificate& issuer) const {
    SignatureCache* cache = policy_.signatureCache;
    if (cache == nullptr) return signature.verifyWith(issuer);
    const SignatureCache::Key key = SignatureCache::keyOf(child, issuer);
    if (std::optional<Error> known = cache->find(key)) return std::move(*known);
    Error verdict = signature.verifyWith(issuer);
    cache->put(key, verdict);
    return verdict;
}

Verdict PathSearch::checkSignature(int step, int parent, bool fromRoots) {
    const std::uint64_t pair = signaturePair(step, parent);
    auto known = signatures_.find(pair);
    if (known == signatures_.end()) {
        std::optional<Error> verdict = signatureVerdict(steps_[step].node, parent, fromRoots);
        if (!verdict) return Verdict::exhausted;
        known = signatures_.emplace(pair, std::move(*verdict)).first;
    }
    if (!known->second) return Verdict::accepted;
    // A key that verifies nothing is refused whatever it is asked to verify.
    return refuse(Refusal::badSignature, step, parent, keyCostOf(parent).unusable.failed());
}

// Where most of the spent budget went: the anchors or the bundle.
std::string_view PathSearch::crowdedPool() const {
    return anchorsCost_ > signatureCost_ - anchorsCost_ ? policy_.anchorsName : "the bundle";
}

// Compared by encoding: a bundle may repeat a certificate the chain holds.
bool PathSearch::onChain(int step, int node) const {
    const Certificate* cert = nodes_[node].cert;
    for (int at = step; at >= 0; at = steps_[at].below) {
        if (steps_[at].node == node || certOf(at)->der() == cert->der()) return true;
    }
    return false;
}

Verdict PathSearch::refuse(Refusal why, int step, int candidate, bool forGood, const Error& detail) {
    if (!deepestRejection_ || steps_[step].depth > steps_[deepestRejection_->step].depth) {
        deepestRejection_ = Rejection{why, step, candidate, detail};
    }
    return forGood ? Verdict::refusedForGood : Verdict::refused;
}

// Leaf first.
std::vector<const Certificate*> PathSearch::chainOf(int step) const {
    std::vector<const Certificate*> path;
    for (int at = step; at >= 0; at = steps_[at].below) path.push_back(certOf(at));
    std::reverse(path.begin(), path.end());
    return path;
}

ChainResult PathSearch::failure() const {
    if (unfitChain_) {
        std::vector<const Certificate*> path = chainOf(unfitChain_->first);
        path.push_back(nodes_[unfitChain_->second].cert);
        return {serverAuthError(unfitChain_->first, unfitChain_->second), std::move(path)};
    }
    if (deepestRejection_) {
        const Rejection& rejection = *deepestRejection_;
        ChainResult result{rejectionError(rejection), chainOf(rejection.step), chainOf(rejection.step)};
        const bool forWhatItIs = rejection.why != Refusal::subjectMismatch && rejection.why != Refusal::badSignature &&
                                 rejection.why != Refusal::weakDigest && rejection.why != Refusal::tooLong;
        if (forWhatItIs) result.attempt.push_back(nodes_[rejection.candidate].cert);
        return result;
    }
    return {deadEndError(), chainOf(deadEnd_ ? deadEnd_->step : 0)};
}

// The id of a refusal that reads the candidate's own tests is theirs.
Error PathSearch::rejectionError(const Rejection& rejection) const {
    const Node& issuer = nodes_[rejection.candidate];
    Error error = Error::failure(describe(rejection));
    switch (rejection.why) {
        case Refusal::subjectMismatch: return error.orId("chain.no-issuer");
        case Refusal::notAnchor: return error.orIdOf(issuer.issuer.asAnchor);
        case Refusal::notIntermediate: return error.orIdOf(issuer.issuer.asIntermediate);
        case Refusal::failedTests: return error.orIdOf(rejection.detail);
        case Refusal::pathLength: return error.orId("chain.path-length");
        case Refusal::tooLong: return error.orId("chain.too-long");
        case Refusal::weakDigest: return error.orId("chain.weak-digest");
        case Refusal::badSignature: return error.orId("chain.bad-signature");
        case Refusal::profile:
        case Refusal::constraints: return error.orIdOf(rejection.detail);
    }
    return error.orId("chain.no-issuer");
}

std::string PathSearch::describe(const Rejection& rejection) const {
    const Node& issuer = nodes_[rejection.candidate];
    const Certificate* child = certOf(rejection.step);
    const long below = steps_[rejection.step].depth;
    switch (rejection.why) {
        case Refusal::subjectMismatch:
            return issuer.cert->subjectLine() + " cannot have issued " + child->subjectLine() +
                   ": its subject does not match that certificate's issuer name byte for byte";
        case Refusal::notAnchor: return issuer.issuer.asAnchor.message();
        case Refusal::notIntermediate: return issuer.issuer.asIntermediate.message();
        case Refusal::failedTests: return rejection.detail.message();
        case Refusal::pathLength:
            return issuer.cert->subjectLine() + " allows at most " + std::to_string(issuer.issuer.maxPathLength) +
                   " intermediates below it, the chain has " + std::to_string(below);
        case Refusal::tooLong:
            return "no chain of at most " + std::to_string(policy_.maxDepth) +
                   " certificates reaches the CA: the search stopped above " + child->subjectLine();
        case Refusal::weakDigest: return checkSignatureDigest(*child).message();
        case Refusal::badSignature: return badSignatureText(rejection);
        case Refusal::profile:
        case Refusal::constraints: return rejection.detail.message();
    }
    return "no chain found";
}

// Says why, unless the signature simply does not match the key.
std::string PathSearch::badSignatureText(const Rejection& rejection) const {
    const Error& why = signatures_.at(signaturePair(rejection.step, rejection.candidate));
    std::string text = "the key of " + nodes_[rejection.candidate].cert->subjectLine() +
                       " does not verify the signature of " + certOf(rejection.step)->subjectLine();
    if (why.message() != mismatchedSignature().message()) text += ": " + why.message();
    return text;
}

// A certificate whose subject is the issuer's name spelled otherwise (another
// string type, case or spacing) is no issuer, but it is what the person
// fixing the bundle needs to hear about. Only the one found is decoded.
Error noIssuerNear(const Certificate& top, const CertPool& roots, const CertPool& intermediates,
                   std::string_view anchorsName) {
    const std::string prefix = "no issuer found for " + top.subjectLine() + " (issuer " + top.issuerLine() + "): ";
    const Certificate* namesake = findNamesake(top.issuerDer(), roots);
    if (namesake == nullptr) namesake = findNamesake(top.issuerDer(), intermediates);
    if (namesake == nullptr) {
        return Error::failure("chain.no-issuer", prefix + "not in " + std::string(anchorsName) + " or the bundle");
    }
    const std::string near = namesake->subjectLine();
    if (near == top.issuerLine()) {
        return Error::failure("chain.no-issuer", prefix + near + " has that name in another encoding, and names must match byte for byte");
    }
    return Error::failure("chain.no-issuer", prefix + "the names differ: " + near +
                          " is that name in other case or spacing, and names must match byte for byte");
}

Error PathSearch::deadEndError() const {
    const Certificate* top = certOf(deadEnd_ ? deadEnd_->step : 0);
    if (deadEnd_ && deadEnd_->hadCandidates) {
        return Error::failure("chain.no-issuer", "no issuer found for " + top->subjectLine() + " (issuer " + top->issuerLine() +
                              "): the bundle's candidates lead back into the chain");
    }
    return noIssuerNear(*top, roots_, intermediates_, policy_.anchorsName);
}

// Names the lowest certificate of the chain that forbids server authentication.
Error PathSearch::serverAuthError(int step, int anchor) const {
    std::vector<int> chain{anchor};  // from the top down
    for (int at = step; at >= 0; at = steps_[at].below) chain.push_back(steps_[at].node);
    for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
        if (nodes_[*node].serverAuth) {
            return Error::failure("chain.server-auth", "no chain permits server authentication: " + nodes_[*node].serverAuth.message());
        }
    }
    return Error::failure("chain.server-auth", "no chain permits server authentication");
}

}  // namespace

ChainResult verifyChain(const Certificate& leaf, const CertPool& roots, const CertPool& intermediates,
                        std::string_view hostname, const VerifyPolicy& policy, const VerificationProfile& profile,
                        const VerificationProfile* alongside) {
    PathSearch search(roots, intermediates, hostname, policy, profile, alongside);
    ChainResult result = search.verify(leaf);
    if (std::optional<ChainResult> other = search.alongsideResult()) {
        result.alongside = std::make_shared<ChainResult>(std::move(*other));
    }
    return result;
}
