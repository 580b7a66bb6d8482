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
std::string jsonReport(const CheckRun& checkRun);

// A set's id as JSON text: a manifest line's own, as written there (see
// json_as_written.h), or one the batch gives, made by idText.
struct IdText {
    std::string json;
};
// The value as the report writes it: a scanned directory's name need not be
// UTF-8, and is shown as the rest of the report shows such bytes.
IdText idText(const nlohmann::json& id);

// The report of one set of a batch: the same, with its id first.
std::string jsonReport(const CheckRun& checkRun, const IdText& id);
std::string jsonReport(const CheckRun& checkRun, const nlohmann::json& id);

// The version of the report's layout, its "schema_version".
inline constexpr int kReportSchemaVersion = 4;
