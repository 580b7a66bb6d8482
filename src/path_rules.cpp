#include "path_rules.h"

namespace {

class StandardPathRules final : public PathRules {
public:
    Error checkLeafNames(const Certificate&) const override { return {}; }
    Error checkLeaf(const Certificate&, PathPlace) const override { return {}; }
    Error checkCandidate(const Certificate&, PathPlace) const override { return {}; }
    CandidateMark markOf(const Certificate&) const override { return {}; }
    BelowVerdict checkChainBelow(const Certificate&, const std::vector<const Certificate*>&,
                                 ComparisonBudget&) const override {
        return {};
    }
    // Every intermediate counts; nothing else of the chain below matters.
    ChainBelow above(const ChainBelow& below, const CandidateMark&) const override {
        return {below.counted + 1, 0};
    }
    // One key for both verdicts: a certificate taken while every certificate
    // below permits server authentication is not taken again once one forbade it.
    std::uint64_t pruningKey(const ChainBelow&, bool) const override { return 0; }
    bool readsChainBelow() const override { return false; }
};

}  // namespace

const PathRules& standardPathRules() {
    static const StandardPathRules rules;
    return rules;
}
