#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check_run.h"

// The report of one run for programs: one JSON object, on one line, without
// the line end, laid out as doc/report.schema.json describes. Every field is
// present, null where the run has nothing to say; hex is lower case. The
// result is valid UTF-8 whatever bytes the texts hold: a byte that is not
// UTF-8 becomes U+FFFD (the core has escaped such bytes already, so this
// only guards against a text that slipped through).
std::string jsonReport(const CheckRun& checkRun, std::string_view profile);

// The report of one set of a batch: the same, with the manifest's id first.
std::string jsonReport(const CheckRun& checkRun, std::string_view profile, const nlohmann::json& id);

// The version of the report's layout, its "schema_version".
inline constexpr int kReportSchemaVersion = 2;
