#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "check_run.h"
#include "run_timing.h"

// The report as one self-contained HTML page for people watching a fleet:
// the run, an expiry timeline (sets by weeks left, drawn as SVG), the
// outcomes by code, a table of every set and a detail view of each, and
// every certificate once, however many sets share it. The page loads
// nothing: its style and script are inline and allowed by hash in its
// Content-Security-Policy, which allows nothing else. The table and the
// details are plain HTML; the script only sorts and filters.
//
// Every text from the input (ids, names, findings) is escaped as every
// output shows input, cut, then written as HTML text with its markup
// characters as entities; no such text is ever placed in the script, and
// attributes hold only numbers, element ids and finding ids (escaped too).

// One set's part of the page, as the spool takes it: a pure function of
// the run. `set` is the set's name as shown (escaped already).
std::string htmlSetRecord(const CheckRun& checkRun, std::string_view set);

// The page counts and groups what the sets hold before it lists them: each
// set's record is kept as it completes and the page made once, at the end.
// It holds only what it prints; a certificate that several sets share is
// kept and printed once.
class HtmlSpool {
public:
    using Write = std::function<bool(std::string_view text)>;
    // Weeks left shown one bar each; the last bar holds every later week.
    static constexpr std::size_t kWeekBars = 14;

    // `record` as htmlSetRecord makes it.
    void add(std::string_view record);
    // The page, handed to `write` a piece at a time; false when a write
    // failed.
    bool write(const RunTiming& timing, const Write& write) const;
    // The same, as one text.
    std::string page(const RunTiming& timing) const;

private:
    struct Outcome {
        std::string stage;
        std::size_t sets = 0;
    };
    struct WeekBar {
        std::size_t passed = 0, failed = 0;
    };

    std::string header(const RunTiming& timing) const;
    std::string timeline() const;
    std::string outcomes() const;
    std::string filters() const;
    // The markup with the set's number and each certificate's in place,
    // a certificate numbered when first seen.
    std::string resolved(std::string_view markup, std::size_t set);

    std::size_t sets_ = 0, failed_ = 0, undated_ = 0;
    std::map<unsigned, Outcome> outcomes_;
    WeekBar expired_;
    std::array<WeekBar, kWeekBars> weeks_{};
    std::set<std::string> profiles_, findingIds_;
    std::vector<std::pair<std::string, std::string>> anchors_;  // element id, subject as HTML
    std::unordered_map<std::string, std::size_t> certificateNumbers_;  // by fingerprint
    std::string rows_, details_, certificates_;
};

// A text from the input as the page shows it: escaped as every output
// shows input, then &, <, >, " and ' as entities, so it is safe in an
// element or a quoted attribute.
std::string htmlEscaped(std::string_view text);
