#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ct_log_list.h"

// Chrome's Certificate Transparency policy for SCTs embedded in a
// certificate, as Chrome publishes it
// (https://googlechrome.github.io/CertificateTransparency/ct_policy.html,
// in force since 2022-04-15, as read on 2026-12-18). Apple's policy counts
// otherwise and against its own log list; it is not applied here.

struct CtPolicyRow {
    std::int64_t maxLifetimeDays;  // notAfter - notBefore, at most
    std::size_t scts;              // distinct logs that count
};
inline constexpr CtPolicyRow kChromeEmbeddedSctPolicy[] = {
    {180, 2},
    {std::numeric_limits<std::int64_t>::max(), 3},
};
// The SCTs that count come from at least this many operators.
inline constexpr std::size_t kChromeDistinctOperators = 2;

// An SCT whose signature its log's key made.
struct VerifiedSct {
    const CtLog* log = nullptr;
    std::uint64_t timestamp = 0;  // milliseconds since the epoch
};

// Whether this SCT counts, by its log's state at the time of the check: a
// qualified, usable or read-only log's do; a retired log's do when dated
// before its retirement; a pending or rejected log's never do.
bool sctCounts(const VerifiedSct& sct);

struct CtPolicyVerdict {
    bool met = false;
    std::size_t required = 0, counted = 0, operators = 0;
    bool fromLogNotRetired = false;
    std::int64_t lifetimeDays = 0;  // rounded up
};

// The policy over a leaf's verified SCTs (each log counting once) and its
// lifetime in seconds.
CtPolicyVerdict applyCtPolicy(const std::vector<VerifiedSct>& scts, std::int64_t lifetimeSeconds);

// "valid for 398 days: needs 3 SCTs from logs that count, from at least 2
// operators, one from a log not retired; has 2, from 1 operator", for the
// finding of a verdict not met.
std::string ctPolicyText(const CtPolicyVerdict& verdict);
