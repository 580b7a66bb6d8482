#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check_run.h"

// The report as a monitoring plugin writes it (Nagios, Icinga, and what
// reads their plugins): a status line "CERTCHECK STATUS - text", its
// performance data after a '|' (`days_left` of the server certificate,
// `days_left_chain` of the soonest-expiring certificate of the chain, each
// with the warning band and the margin as the ranges that alert below
// them), then the long output, a line a finding. Every text from the run
// is one line with no control character and no '|', which would split off
// the performance data.

// The plugin's exit statuses, in the Monitoring Plugins' numbering.
enum class PluginStatus { ok = 0, warning = 1, critical = 2, unknown = 3 };

// UNKNOWN for a set whose inputs choose no check (101, a manifest line that
// names no set), CRITICAL for any other failure (a file that did not load
// too), WARNING for a warning finding (expiry.near among them), else OK.
PluginStatus pluginStatus(const CheckRun& checkRun);

// The whole output of a single run. `set` is its name as shown (escaped
// already).
std::string nagiosReport(const CheckRun& checkRun, std::string_view set);

// The output of a run that could not be made (a command line refused, a
// manifest not read): UNKNOWN with the reason.
std::string nagiosUnknown(std::string_view reason);

// One set of a batch as the summary reads it back: a line of tab-separated
// fields, a pure function of the run.
std::string nagiosSetLine(const CheckRun& checkRun, std::string_view set);

// A batch summarised in one service: the worst status of its sets
// (CRITICAL, then UNKNOWN, then WARNING), how many sets had each, the first
// set of the worst status in the status line (when all are OK, the one
// expiring soonest), the soonest expiry of all sets
// in the performance data, and a line for each set that is not OK, the
// worst first (the first kListedSets of each status). It holds the counts
// and those lines only.
class NagiosSummary {
public:
    static constexpr std::size_t kListedSets = 100;

    // `setLine` as nagiosSetLine makes it.
    void add(std::string_view setLine);
    PluginStatus status() const;
    std::string report() const;

private:
    struct Days {
        std::int64_t days = 0, warn = 0, critical = 0;
    };
    std::size_t counts_[4] = {};
    std::string worstText_, soonestText_;
    std::optional<Days> leaf_, chain_;
    std::string listed_[4];  // by status; none for OK
    std::size_t unlisted_ = 0;
};

// A text of the run as the plugin's output shows it: escaped as every
// output shows input, '|' as \x7c, cut to `limit` bytes.
std::string nagiosText(std::string_view text, std::size_t limit = 1000);
