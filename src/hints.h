#pragma once

#include <vector>

#include "certificates.h"
#include "run_report.h"

// Advice on a run's material that changes no outcome: what other TLS
// software would make of the files, what is about to go wrong, what the
// bundle holds that nothing uses. Read from the finished report and the
// loaded material; each hint is raised whenever its condition holds,
// whatever the outcome, as a finding of Severity::hint.
std::vector<Finding> findHints(const CheckRun& report, const Certificates& material);
