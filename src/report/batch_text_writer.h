#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check_run.h"

// A batch's report for a person: a line per set as it completes ("FAIL
// shop.example.com 401 certificate is valid for www.example.com, not
// shop.example.com": status word, set, code, message; PASS lines only when
// asked for), then a summary: the sets by outcome code with what each code
// means, the failing sets grouped by the id of each error finding, and the
// sets whose certificates expire soonest. Every text is shown as all input
// is (message_text.h) and no set's name runs longer than a message's value.

// What the line and the summary need of one set's run.
struct BatchTextEntry {
    unsigned code = 0;
    std::string set;      // as shown: escaped and cut
    std::string message;  // the outcome's, as shown
    // The ids of the set's error findings, each once, in stage order.
    std::vector<std::string> failedIds;
    // The certificate of the set that expires first (server, CA or on the
    // chain found); none when no certificate loaded.
    struct Expiry {
        std::int64_t notAfter = 0;
        std::int64_t secondsLeft = 0;
        Role role = Role::server;
    };
    std::optional<Expiry> soonest;
};

// A pure function of the run; `set` is the set's name as shown (escaped
// already), cut here if it is longer than a message shows.
BatchTextEntry batchTextEntry(const CheckRun& checkRun, std::string_view set);

// The entry as one text without a line end or control character, for the
// batch to carry as it carries every format's report, and back; a text
// that is no entry reads as a set with code 0 and nothing else.
std::string encodedEntry(const BatchTextEntry& entry);
BatchTextEntry decodedEntry(std::string_view text);

// The set's line with its line end: "PASS" or "FAIL", coloured green or red
// by ANSI escapes with `color`.
std::string batchTextLine(const BatchTextEntry& entry, bool color);

// The summary's facts, gathered as sets complete, in memory bounded
// whatever the number of sets: a count per code and per finding id, the
// first kListedSets sets of each id, and the kSoonest sets that expire
// first.
class BatchTextSummary {
public:
    static constexpr std::size_t kListedSets = 10;
    static constexpr std::size_t kSoonest = 10;

    void add(const BatchTextEntry& entry);
    // The sets of each configuration or dump, summed up at the end.
    void setSources(std::vector<std::string> lines) { sources_ = std::move(lines); }
    // The summary, after a blank line that parts it from the sets' lines.
    std::string text(bool color) const;

private:
    struct Group {
        std::size_t sets = 0;
        std::vector<std::string> first;
    };
    struct Expiring {
        std::int64_t notAfter = 0, secondsLeft = 0;
        std::size_t order = 0;  // ties go to the set that came first
        Role role = Role::server;
        std::string set;
    };
    std::string outcomesText(bool color) const;
    std::string groupsText() const;
    std::string expiringText() const;

    std::size_t sets_ = 0;
    std::map<unsigned, std::size_t> byCode_;
    std::map<std::string, Group> byFinding_;
    std::vector<Expiring> soonest_;
    std::vector<std::string> sources_;  // sorted, soonest first, at most kSoonest
};

// What an outcome code means, as the manual's table says it.
std::string_view codeMeaning(unsigned code);
