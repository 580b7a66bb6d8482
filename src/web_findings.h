#pragma once

#include <ctime>
#include <vector>

#include "certificates.h"
#include "error.h"
#include "run_report.h"

// The web profile's verdicts on a run's loaded material, stage by stage, as
// a report under `--profile web` gives them, and all of them together for
// the hints of a run under the standard profile, which lists what browsers
// would refuse without changing its own outcome.

// The host stage: the leaf's names by the web rules, then the match.
Error webHostCheck(const Certificates& material);

// The pair stage in pair mode, where no chain judges the leaf: the pair,
// then the leaf's key.
Error webPairCheck(const Certificates& material);

// The warnings on the leaf ("web.cn-not-in-san", "web.validity-too-long"),
// naming it by its block.
std::vector<Finding> webWarnings(const Certificates& material);

// The chain stage's findings under the web profile beside its verdict:
// every failure and warning of each certificate of the chain found, or of
// the attempt a failure names (the deepest, with the issuer it refused), by
// its place there, each naming its block; the verdict's own finding is not
// repeated.
std::vector<Finding> webChainFindings(const Certificates& material, const ChainResult& chain);

// Every "web.*" finding a run under the web profile reports for this mode:
// its failures of the host, pair and chain stages and its warnings. The
// chain is `webChain` where the run's own search found it alongside its
// own (chain_verifier.h); without it, a search of its own finds it.
std::vector<Finding> webFindings(const Certificates& material, CheckMode mode, std::time_t now,
                                 const ChainResult* webChain = nullptr);
