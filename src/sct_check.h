#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "certificate.h"
#include "ct_log_list.h"
#include "error.h"
#include "run_report.h"

// Certificate Transparency for a leaf: its embedded SCTs listed, and, given
// the logs a run knows, each verified and Chrome's policy applied to those
// that verify (ct_policy.h).
struct TransparencyCheck {
    std::vector<SctFacts> scts;
    // "ct.policy" where the policy is not met; only with a log list.
    std::optional<Finding> policy;
};

// `issuer` is the certificate that signed the leaf (its key's hash is part
// of what the logs signed), null when no certificate of the material is;
// `logs` null when the run was given no log list. `now` in seconds.
TransparencyCheck checkTransparency(const Certificate& leaf, const Certificate* issuer, const CtLogList* logs,
                                    std::int64_t now);
