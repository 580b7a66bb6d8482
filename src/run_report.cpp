/*
 * Maps the values of a run report to the fixed words that writers print, and words hints for
 * display. The switches have no default, which lets a compiler warn when an enumerator is added;
 * the return after each covers a value outside the enum.
 */
#include "run_report.h"

std::string_view stageName(Stage stage) { return outcomeOf(stage).name; }

std::string_view statusName(StageStatus status) {
    switch (status) {
        case StageStatus::passed: return "passed";
        case StageStatus::failed: return "failed";
        case StageStatus::notRun: return "not-run";
    }
    return "not-run";
}

std::string_view modeName(CheckMode mode) {
    switch (mode) {
        case CheckMode::full: return "full";
        case CheckMode::chain: return "chain";
        case CheckMode::pair: return "pair";
        case CheckMode::none: return "";
    }
    return "";
}

std::string_view roleName(Role role) {
    switch (role) {
        case Role::ca: return "ca";
        case Role::server: return "server";
        case Role::intermediate: return "intermediate";
    }
    return "server";
}

// Any kind but web reads as "default".
std::string_view profileName(VerificationProfile::Kind profile) {
    return profile == VerificationProfile::Kind::web ? "web" : "default";
}

std::string_view severityName(Severity severity) {
    switch (severity) {
        case Severity::error: return "error";
        case Severity::warning: return "warning";
        case Severity::hint: return "hint";
    }
    return "error";
}

// Goes by the severity declared for the id, not by the finding being listed as a hint: text "x"
// under an id declared an error becomes "browsers would refuse: x". An id with no declaration
// keeps its text unchanged.
std::string hintText(const Finding& hint) {
    const FindingKind* kind = findings::kindOf(hint.id);
    if (kind == nullptr || kind->severity == Severity::hint) return hint.text;
    const std::string_view verdict =
        kind->severity == Severity::error ? "browsers would refuse: " : "browsers' rules warn: ";
    return std::string(verdict) + hint.text;
}
