// Stands in for the core's inspection until it is linked: every run reports
// that no check was made. Only the names are real.

#include "inspection.h"

// The cases run from the most demanding to the least, so the first match is the widest mode the
// inputs allow. CA, certificate and host without a key give chain; certificate, key and host
// without a CA give pair. CA and key alone give none, since each other mode needs both a
// certificate and a host.
CheckMode chooseMode(bool ca, bool cert, bool key, bool host) {
    if (ca && cert && key && host) return CheckMode::full;
    if (ca && cert && host) return CheckMode::chain;
    if (cert && key && host) return CheckMode::pair;
    return CheckMode::none;
}

Inspection inspect(const InspectionRequest& request) {
    Inspection inspection;
    inspection.mode = chooseMode(!request.caPath.empty(), !request.certPath.empty(), !request.keyPath.empty(),
                                 !request.host.empty());
    inspection.host = request.host;
    inspection.marginDays = request.marginDays;
    inspection.checkedAt = request.now;
    // Filled before the first return, so the early exits below also carry one entry for each
    // stage, in the order of kCheckedStages.
    for (Stage stage : kCheckedStages) inspection.checks.push_back({stage, StageStatus::notRun, {}});
    if (inspection.mode == CheckMode::none) {
        inspection.outcome = {1, 101, Stage::mode, "Input Parameters error"};
        return inspection;
    }
    // Chain mode is chosen only without a key path, so the callback is not asked for a phrase
    // there.
    if (request.passPhrase && !request.keyPath.empty()) {
        Result<std::string> phrase = request.passPhrase();
        if (!phrase.ok()) {
            // Index 2 is a position in kCheckedStages, not an enum value: reordering that list
            // would mark a stage other than the loadKey named in the outcome.
            inspection.checks[2].status = StageStatus::failed;
            inspection.checks[2].findings.push_back(phrase.error().finding());
            inspection.outcome = {2, 203, Stage::loadKey, phrase.error().message()};
            return inspection;
        }
    }
    inspection.outcome = {0, 0, std::nullopt, "success"};
    return inspection;
}

std::string_view stageName(Stage stage) {
    switch (stage) {
        case Stage::mode: return "mode";
        case Stage::loadCa: return "load-ca";
        case Stage::loadCert: return "load-cert";
        case Stage::loadKey: return "load-key";
        case Stage::expiry: return "expiry";
        case Stage::host: return "host";
        case Stage::pair: return "pair";
        case Stage::chain: return "chain";
    }
    // Reached only by a value that no case lists. Without a default label, compilers can warn when
    // an enumerator is added and not named here.
    return "";
}

std::string_view statusName(StageStatus status) {
    switch (status) {
        case StageStatus::passed: return "passed";
        case StageStatus::failed: return "failed";
        case StageStatus::notRun: return "not-run";
    }
    return "";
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
    return "";
}

std::string_view severityName(Severity severity) {
    switch (severity) {
        case Severity::error: return "error";
        case Severity::warning: return "warning";
        case Severity::hint: return "hint";
    }
    return "";
}
