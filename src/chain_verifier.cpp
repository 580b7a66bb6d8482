#include "chain_verifier.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "certificate_rules.h"
#include "crypto.h"
#include "hostname.h"
#include "name_constraints.h"
#include "signature.h"

namespace {

// A certificate the search has met, with the verdicts of its own tests,
// worked out once however many chains it appears in.
struct Node {
    const Certificate* cert = nullptr;
    Error tests;  // critical extensions, validity, name constraints
    IssuerTraits issuer;
    Error serverAuth;
    int keyId = 0;  // equal for certificates with equal public keys
};

// A partial chain: its top certificate and the step below it.
struct Step {
    int node = 0;
    int below = -1;          // none for the leaf
    long depth = 0;          // the top certificate's place: 0 for the leaf
    bool serverAuth = true;  // every certificate so far permits it
};

enum class Refusal {
    subjectMismatch,
    notAnchor,
    notIntermediate,
    failedTests,
    pathLength,
    tooLong,
    weakDigest,
    badSignature
};

struct Rejection {
    Refusal why;
    int step;  // the step whose top certificate needed an issuer
    int candidate;
};

enum class Verdict { skipped, refused, accepted, exhausted };
enum class Expansion { open, succeeded, exhausted };

class PathSearch {
public:
    PathSearch(const CertPool& roots, const CertPool& intermediates, std::string_view hostname,
               const VerifyPolicy& policy)
        : roots_(roots),
          intermediates_(intermediates),
          hostname_(hostname),
          host_(ConstrainedHost::from(hostname)),
          policy_(policy) {}

    Error verify(const Certificate& leaf);

private:
    int nodeFor(const Certificate* cert);
    Error search(int leafNode);
    Expansion expand(int step);
    void noteDeadEnd(int step, bool hadCandidates);
    Verdict consider(int step, const Certificate* candidate, bool fromRoots);
    Verdict checkLink(int step, int candidate, bool fromRoots);
    Verdict checkSignature(int step, int parent);
    std::uint64_t signaturePair(int step, int parent) const;
    bool onChain(int step, const Certificate* cert) const;
    Verdict refuse(Refusal why, int step, int candidate);
    Error failure() const;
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

    std::vector<Node> nodes_;
    std::unordered_map<const Certificate*, int> nodeIndex_;
    std::unordered_map<std::string_view, int> keyIds_;  // by public key encoding
    std::vector<std::uint8_t> reached_;  // per node: 0, 1 without server auth, 2 with it
    std::vector<Step> steps_;
    std::unordered_map<std::uint64_t, Error> signatures_;  // (child node, issuer key) -> why not verified
    std::size_t signatureChecks_ = 0;

    std::optional<Rejection> deepestRejection_;
    struct DeadEnd {
        int step;
        bool hadCandidates;
    };
    std::optional<DeadEnd> deadEnd_;
    std::optional<std::pair<int, int>> unfitChain_;  // a complete chain unfit for a server: step, anchor
};

int PathSearch::nodeFor(const Certificate* cert) {
    auto [found, inserted] = nodeIndex_.try_emplace(cert, static_cast<int>(nodes_.size()));
    if (!inserted) return found->second;
    Node node;
    node.cert = cert;
    node.tests = checkCriticalExtensions(*cert);
    if (!node.tests) node.tests = checkValidity(*cert, policy_.now);
    if (!node.tests) node.tests = checkNameConstraints(*cert, host_);
    node.issuer = readIssuerTraits(*cert);
    node.serverAuth = checkServerAuthentication(*cert);
    node.keyId = keyIds_.try_emplace(cert->spkiDer(), static_cast<int>(keyIds_.size())).first->second;
    nodes_.push_back(std::move(node));
    reached_.push_back(0);
    return found->second;
}

Error PathSearch::verify(const Certificate& leaf) {
    const int leafNode = nodeFor(&leaf);
    if (nodes_[leafNode].tests) return nodes_[leafNode].tests;
    if (Error mismatch = verifyHostname(leaf, hostname_)) return mismatch;
    if (roots_.contains(leaf)) {
        if (nodes_[leafNode].serverAuth) {
            return Error::failure("no chain permits server authentication: " + nodes_[leafNode].serverAuth.message());
        }
        return {};
    }
    return search(leafNode);
}

Error PathSearch::search(int leafNode) {
    const bool leafServes = !nodes_[leafNode].serverAuth;
    steps_.push_back({leafNode, -1, 0, leafServes});
    reached_[leafNode] = leafServes ? 2 : 1;
    for (std::size_t step = 0; step < steps_.size(); ++step) {
        const Expansion expansion = expand(static_cast<int>(step));
        if (expansion == Expansion::succeeded) return {};
        // A leaf that forbids server authentication spoils every chain: the
        // first one found says all there is to say.
        if (unfitChain_ && !leafServes) break;
        if (expansion == Expansion::exhausted) {
            return Error::failure("no chain found for " + certOf(0)->subjectLine() + " within " +
                                  std::to_string(policy_.maxSignatureChecks) +
                                  " signature checks: the bundle holds too many look-alike issuers");
        }
    }
    return failure();
}

Expansion PathSearch::expand(int step) {
    bool hadCandidates = false;
    bool extended = false;
    for (const bool fromRoots : {true, false}) {
        const CertPool& pool = fromRoots ? roots_ : intermediates_;
        for (const Certificate* candidate : pool.issuersOf(*certOf(step))) {
            hadCandidates = true;
            const Verdict verdict = consider(step, candidate, fromRoots);
            if (verdict == Verdict::exhausted) return Expansion::exhausted;
            if (verdict != Verdict::accepted) continue;
            extended = true;
            if (!fromRoots) continue;
            const int anchor = nodeIndex_.at(candidate);
            if (steps_[step].serverAuth && !nodes_[anchor].serverAuth) return Expansion::succeeded;
            if (!unfitChain_) unfitChain_ = {step, anchor};
        }
    }
    if (!extended) noteDeadEnd(step, hadCandidates);
    return Expansion::open;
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

Verdict PathSearch::consider(int step, const Certificate* candidate, bool fromRoots) {
    const int node = nodeFor(candidate);
    const bool serverAuth = steps_[step].serverAuth && !nodes_[node].serverAuth;
    if (!fromRoots && reached_[node] >= (serverAuth ? 2 : 1)) return Verdict::skipped;
    if (onChain(step, candidate)) return Verdict::skipped;
    const Verdict verdict = checkLink(step, node, fromRoots);
    if (verdict != Verdict::accepted || fromRoots) return verdict;
    reached_[node] = serverAuth ? 2 : 1;
    steps_.push_back({node, step, steps_[step].depth + 1, serverAuth});
    return verdict;
}

// The tests that decide whether `candidate` may be the issuer of the step's
// top certificate, the cheap ones before the signature.
Verdict PathSearch::checkLink(int step, int candidate, bool fromRoots) {
    const Node& issuer = nodes_[candidate];
    const Certificate* child = certOf(step);
    if (issuer.cert->subjectDer() != child->issuerDer()) {
        return refuse(Refusal::subjectMismatch, step, candidate);
    }
    if (fromRoots ? issuer.issuer.asAnchor.failed() : issuer.issuer.asIntermediate.failed()) {
        return refuse(fromRoots ? Refusal::notAnchor : Refusal::notIntermediate, step, candidate);
    }
    if (issuer.tests) return refuse(Refusal::failedTests, step, candidate);
    const long below = steps_[step].depth;  // the intermediates under the candidate
    if (issuer.issuer.maxPathLength >= 0 && below > issuer.issuer.maxPathLength) {
        return refuse(Refusal::pathLength, step, candidate);
    }
    if (static_cast<std::size_t>(below) + 2 > policy_.maxDepth) return refuse(Refusal::tooLong, step, candidate);
    if (checkSignatureDigest(*child)) return refuse(Refusal::weakDigest, step, candidate);
    return checkSignature(step, candidate);
}

std::uint64_t PathSearch::signaturePair(int step, int parent) const {
    return static_cast<std::uint64_t>(steps_[step].node) << 32 | static_cast<std::uint32_t>(nodes_[parent].keyId);
}

Verdict PathSearch::checkSignature(int step, int parent) {
    const std::uint64_t pair = signaturePair(step, parent);
    auto known = signatures_.find(pair);
    if (known == signatures_.end()) {
        if (signatureChecks_ >= policy_.maxSignatureChecks) return Verdict::exhausted;
        ++signatureChecks_;
        known = signatures_.emplace(pair, verifySignature(*certOf(step), *nodes_[parent].cert)).first;
    }
    return known->second ? refuse(Refusal::badSignature, step, parent) : Verdict::accepted;
}

// Compared by encoding: a bundle may repeat a certificate the chain holds.
bool PathSearch::onChain(int step, const Certificate* cert) const {
    for (int at = step; at >= 0; at = steps_[at].below) {
        if (certOf(at)->der() == cert->der()) return true;
    }
    return false;
}

Verdict PathSearch::refuse(Refusal why, int step, int candidate) {
    if (!deepestRejection_ || steps_[step].depth > steps_[deepestRejection_->step].depth) {
        deepestRejection_ = Rejection{why, step, candidate};
    }
    return Verdict::refused;
}

Error PathSearch::failure() const {
    if (unfitChain_) return serverAuthError(unfitChain_->first, unfitChain_->second);
    if (deepestRejection_) return Error::failure(describe(*deepestRejection_));
    return deadEndError();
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
        case Refusal::failedTests: return issuer.tests.message();
        case Refusal::pathLength:
            return issuer.cert->subjectLine() + " allows at most " + std::to_string(issuer.issuer.maxPathLength) +
                   " intermediates below it, the chain has " + std::to_string(below);
        case Refusal::tooLong:
            return "no chain of at most " + std::to_string(policy_.maxDepth) +
                   " certificates reaches the CA: the search stopped above " + child->subjectLine();
        case Refusal::weakDigest: return checkSignatureDigest(*child).message();
        case Refusal::badSignature: return badSignatureText(rejection);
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

// A certificate of the issuer's name in another encoding (say PrintableString
// for UTF8String) is no issuer, but it is what the person fixing the bundle
// needs to hear about.
crypto::NamePtr decodedName(std::string_view der) {
    const unsigned char* cursor = crypto::bytes(der);
    return crypto::NamePtr(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size())));
}

const Certificate* sameNameOtherwiseEncoded(const Certificate* child, const CertPool& pool) {
    crypto::NamePtr issuer = decodedName(child->issuerDer());
    for (const auto& held : pool.certificates()) {
        crypto::NamePtr subject = decodedName(held->subjectDer());
        if (issuer && subject && X509_NAME_cmp(subject.get(), issuer.get()) == 0) return held.get();
    }
    return nullptr;
}

Error PathSearch::deadEndError() const {
    const Certificate* top = certOf(deadEnd_ ? deadEnd_->step : 0);
    const bool hadCandidates = deadEnd_ && deadEnd_->hadCandidates;
    const Certificate* lookalike = sameNameOtherwiseEncoded(top, roots_);
    if (lookalike == nullptr) lookalike = sameNameOtherwiseEncoded(top, intermediates_);
    if (!hadCandidates && lookalike != nullptr) {
        return Error::failure("no issuer found for " + top->subjectLine() + " (issuer " + top->issuerLine() +
                              "): " + lookalike->subjectLine() +
                              " has that name in another encoding, and names must match byte for byte");
    }
    return Error::failure(
        "no issuer found for " + top->subjectLine() + " (issuer " + top->issuerLine() + "): " +
        (hadCandidates ? "the bundle's candidates lead back into the chain" : "not in the CA file or the bundle"));
}

// Names the lowest certificate of the chain that forbids server authentication.
Error PathSearch::serverAuthError(int step, int anchor) const {
    std::vector<int> chain{anchor};  // from the top down
    for (int at = step; at >= 0; at = steps_[at].below) chain.push_back(steps_[at].node);
    for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
        if (nodes_[*node].serverAuth) {
            return Error::failure("no chain permits server authentication: " + nodes_[*node].serverAuth.message());
        }
    }
    return Error::failure("no chain permits server authentication");
}

}  // namespace

Error verifyChain(const Certificate& leaf, const CertPool& roots, const CertPool& intermediates, std::string_view hostname,
                  const VerifyPolicy& policy) {
    return PathSearch(roots, intermediates, hostname, policy).verify(leaf);
}
