/*
 * Decides whether a leaf's verified SCTs satisfy the policy table in the header. applyCtPolicy
 * takes the required count from the lifetime, filters the SCTs through sctCounts, then tallies
 * distinct logs and operators; ctPolicyText words a verdict that was not met.
 */
#include "ct_policy.h"

#include <algorithm>
#include <set>
#include <string_view>

bool sctCounts(const VerifiedSct& sct) {
    switch (sct.log->state) {
        case CtLogState::qualified:
        case CtLogState::usable:
        case CtLogState::readOnly: return true;
        // A negative stateSince is raised to 0, since the cast would turn it into a huge limit
        // that lets any timestamp pass.
        case CtLogState::retired: return sct.timestamp / 1000 < static_cast<std::uint64_t>(std::max<std::int64_t>(sct.log->stateSince, 0));
        case CtLogState::pending:
        case CtLogState::rejected: return false;
    }
    return false;
}

CtPolicyVerdict applyCtPolicy(const std::vector<VerifiedSct>& scts, std::int64_t lifetimeSeconds) {
    CtPolicyVerdict verdict;
    constexpr std::int64_t kDay = 86400;
    // A part of a day counts as a whole one: 180 days and one second gives 181, which needs 3 SCTs
    // instead of 2.
    verdict.lifetimeDays = lifetimeSeconds / kDay + (lifetimeSeconds % kDay > 0 ? 1 : 0);
    // The first row that fits wins, so rows must stay in ascending order, with a last one that
    // fits any lifetime.
    for (const CtPolicyRow& row : kChromeEmbeddedSctPolicy) {
        if (verdict.lifetimeDays <= row.maxLifetimeDays) {
            verdict.required = row.scts;
            break;
        }
    }
    std::set<const CtLog*> logs;
    std::set<std::string_view> operators;
    for (const VerifiedSct& sct : scts) {
        // sctCounts comes first so that an SCT that does not count leaves its log free for a later
        // one that does. Logs are told apart by address.
        if (!sctCounts(sct) || !logs.insert(sct.log).second) continue;
        operators.insert(sct.log->operatorName);
        if (sct.log->state != CtLogState::retired) verdict.fromLogNotRetired = true;
    }
    verdict.counted = logs.size();
    verdict.operators = operators.size();
    verdict.met = verdict.counted >= verdict.required && verdict.operators >= kChromeDistinctOperators &&
                  verdict.fromLogNotRetired;
    return verdict;
}

std::string ctPolicyText(const CtPolicyVerdict& verdict) {
    const auto plural = [](std::size_t n, std::string_view one) {
        return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
    };
    return "Chrome's CT policy is not met: the leaf is valid for " + std::to_string(verdict.lifetimeDays) +
           " days and needs " + plural(verdict.required, "SCT") + " from logs that count, from at least " +
           std::to_string(kChromeDistinctOperators) + " operators, one from a log not retired; it has " +
           std::to_string(verdict.counted) + ", from " + plural(verdict.operators, "operator") +
           (verdict.counted > 0 && !verdict.fromLogNotRetired ? ", all from retired logs" : "");
}
