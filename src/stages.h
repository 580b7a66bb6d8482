#pragma once

#include <cstddef>
#include <string_view>

// The stages of a run, in the order they run, and what each one's failure
// gives: the exit status, the code and the name reports and scripts use.
// `mode` fails when the inputs choose no mode, `manifest` when a batch's
// line does not say what to check.
enum class Stage { manifest, mode, loadCa, loadCert, loadKey, expiry, host, pair, chain };

struct StageOutcome {
    Stage stage;
    std::string_view name;
    int exitStatus;
    unsigned code;
};

inline constexpr StageOutcome kStageOutcomes[] = {
    {Stage::manifest, "manifest", 1, 101}, {Stage::mode, "mode", 1, 101},     {Stage::loadCa, "load-ca", 2, 201},
    {Stage::loadCert, "load-cert", 2, 202}, {Stage::loadKey, "load-key", 2, 203}, {Stage::expiry, "expiry", 3, 301},
    {Stage::host, "host", 4, 401},         {Stage::pair, "pair", 5, 501},     {Stage::chain, "chain", 6, 601},
};

constexpr const StageOutcome& outcomeOf(Stage stage) { return kStageOutcomes[static_cast<std::size_t>(stage)]; }
static_assert(outcomeOf(Stage::chain).stage == Stage::chain, "kStageOutcomes is in the order of Stage");

// The fixed messages of the two outcomes that no finding explains.
inline constexpr std::string_view kNoModeMessage = "Input Parameters error";
inline constexpr std::string_view kSuccessMessage = "success";
