/*
 * Turns check results into Nagios plugin output: a status line, performance data after a '|', and
 * long output below. For one run, nagiosReport takes the status from pluginStatus, the wording
 * from verdictText and the numbers from perfdataOf. A batch takes two steps: nagiosSetLine
 * flattens a run into a tab-separated line, and NagiosSummary::add parses such lines back into
 * counts, soonest expiries and the worst text for report(). Those two must agree on the order and
 * number of fields. Text passes nagiosText before it reaches statusLine, which adds the one raw
 * '|'.
 */
#include "nagios_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "expiry_band.h"
#include "message_text.h"

namespace {

constexpr std::int64_t kDay = 86400;
// Indexed by the numeric value of PluginStatus, so the order here must follow the enum's.
constexpr std::array<std::string_view, 4> kStatusNames = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

std::string_view statusName(PluginStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

// Rounded down: 23 hours left is 0 days, an hour past the end -1.
std::int64_t wholeDays(std::int64_t seconds) {
    // Integer division truncates toward zero, which would make an hour past the end 0 days. Adding
    // kDay - 1 rounds the magnitude up instead: -3600 gives 89999 / 86400 = 1, so -1; exactly
    // -86400 is also -1, and -86401 is -2.
    return seconds >= 0 ? seconds / kDay : -((-seconds + kDay - 1) / kDay);
}

// The sign chooses the wording: -1 reads "expired 1 day ago", 0 reads "expires in 0 days".
std::string daysText(std::int64_t days) {
    const std::int64_t magnitude = days < 0 ? -days : days;
    const std::string count = std::to_string(magnitude) + (magnitude == 1 ? " day" : " days");
    return days < 0 ? "expired " + count + " ago" : "expires in " + count;
}

// The first certificate of the role that loaded, or null. The pointer leads into
// checkRun.certificates, so it holds only while the run lives unchanged.
const CertificateFacts* loaded(const CheckRun& checkRun, Role role) {
    for (const CertificateFacts& facts : checkRun.certificates) {
        if (facts.role == role && !facts.error) return &facts;
    }
    return nullptr;
}

const CertificateFacts* factsOf(const CheckRun& checkRun, const std::optional<BlockRef>& ref) {
    if (!ref) return nullptr;
    for (const CertificateFacts& facts : checkRun.certificates) {
        if (facts.ref == *ref && !facts.error) return &facts;
    }
    return nullptr;
}

// The chain found; where the mode searched none, the server certificate
// and the CA that loaded.
const CertificateFacts* soonestOfChain(const CheckRun& checkRun) {
    std::vector<const CertificateFacts*> chain;
    for (const BlockRef& ref : checkRun.chain) {
        if (const CertificateFacts* facts = factsOf(checkRun, ref)) chain.push_back(facts);
    }
    // The fallback depends on the chain itself being empty, not on the facts found: a chain whose
    // certificates have no usable facts gives null.
    if (checkRun.chain.empty()) {
        for (Role role : {Role::server, Role::ca}) {
            if (const CertificateFacts* facts = loaded(checkRun, role)) chain.push_back(facts);
        }
    }
    const auto sooner = [](const CertificateFacts* a, const CertificateFacts* b) { return a->secondsLeft < b->secondsLeft; };
    const auto soonest = std::min_element(chain.begin(), chain.end(), sooner);
    // With nothing to compare, min_element returns end, which must not be dereferenced. On a tie
    // the earlier certificate wins.
    return soonest == chain.end() ? nullptr : *soonest;
}

struct DaysLeft {
    std::int64_t days, warn, critical;
};

DaysLeft daysLeftOf(const CheckRun& checkRun, const CertificateFacts& facts) {
    // The warning threshold is worked out per certificate and rounded down like the days left, so
    // a band of 15.5 days shows as 15. The critical threshold is the run's margin.
    return {wholeDays(facts.secondsLeft), wholeDays(warningSeconds(facts, checkRun.expiryBand, checkRun.marginDays)),
            checkRun.marginDays};
}

// A range "N:" alerts below N, as the band and the margin do.
std::string perfdata(std::string_view label, std::int64_t days, std::int64_t warn, std::int64_t critical) {
    // With 45 days left, a warning band of 60 and a margin of 30 this gives
    // "days_left=45;60:;30:;;", the last two fields, minimum and maximum, left empty.
    return std::string(label) + "=" + std::to_string(days) + ";" + std::to_string(warn) + ":;" +
           std::to_string(critical) + ":;;";
}

// Empty when no certificate loaded, and statusLine then leaves out the '|'. The leaf may itself be
// the soonest of the chain, in which case both labels carry the same numbers.
std::string perfdataOf(const CheckRun& checkRun) {
    std::string data;
    if (const CertificateFacts* leaf = loaded(checkRun, Role::server)) {
        const DaysLeft left = daysLeftOf(checkRun, *leaf);
        data = perfdata("days_left", left.days, left.warn, left.critical);
    }
    if (const CertificateFacts* soonest = soonestOfChain(checkRun)) {
        const DaysLeft left = daysLeftOf(checkRun, *soonest);
        if (!data.empty()) data += ' ';
        data += perfdata("days_left_chain", left.days, left.warn, left.critical);
    }
    return data;
}

// Searches in the order of the checks, then of their findings; checkRun.hints is not looked at, so
// a hint cannot raise the status.
const Finding* firstOfSeverity(const CheckRun& checkRun, Severity severity) {
    for (const StageReport& check : checkRun.checks) {
        for (const Finding& finding : check.findings) {
            if (finding.severity == severity) return &finding;
        }
    }
    return nullptr;
}

std::string expiryText(const CertificateFacts& facts, const std::string& band) {
    const std::string whose = facts.role == Role::server ? "" : facts.role == Role::ca ? "its CA " : "an intermediate ";
    return whose + daysText(wholeDays(facts.secondsLeft)) + " (" + band + ")";
}

// What the status line says of the set, after its name: the expiry in days
// where that decided it, else the outcome's or the warning's own text.
std::string verdictText(const CheckRun& checkRun, PluginStatus status) {
    const std::string margin = "margin " + std::to_string(checkRun.marginDays);
    if (status == PluginStatus::critical || status == PluginStatus::unknown) {
        if (checkRun.outcome.stage == Stage::expiry) {
            // The certificate named by the first error is the one described, and it may be a CA or
            // an intermediate. If it has no usable facts, the outcome's message stands in.
            const Finding* failure = firstOfSeverity(checkRun, Severity::error);
            const CertificateFacts* facts = failure ? factsOf(checkRun, failure->certificate) : nullptr;
            if (facts) return expiryText(*facts, margin);
        }
        return checkRun.outcome.message;
    }
    if (status == PluginStatus::warning) {
        const Finding* warning = firstOfSeverity(checkRun, Severity::warning);
        if (warning == nullptr) return checkRun.outcome.message;
        const CertificateFacts* facts = factsOf(checkRun, warning->certificate);
        // Only this warning is reworded in days; another one, or one without usable facts, keeps
        // its own text.
        if (warning->id == "expiry.near" && facts) {
            const DaysLeft left = daysLeftOf(checkRun, *facts);
            return expiryText(*facts, "warning below " + std::to_string(left.warn) + ", " + margin);
        }
        return warning->text;
    }
    const CertificateFacts* leaf = loaded(checkRun, Role::server);
    return leaf ? expiryText(*leaf, margin) : checkRun.outcome.message;
}

std::string longOutput(const CheckRun& checkRun) {
    std::string out = nagiosText("outcome: " + std::to_string(checkRun.outcome.code) + " " + checkRun.outcome.message) + "\n";
    for (const StageReport& check : checkRun.checks) {
        for (const Finding& finding : check.findings) {
            out += nagiosText(std::string(severityName(finding.severity)) + " " + std::string(finding.id) + ": " +
                              finding.text) +
                   "\n";
        }
    }
    for (const Finding& hint : checkRun.hints) out += nagiosText("hint " + std::string(hint.id) + ": " + hintText(hint)) + "\n";
    return out;
}

// `text` must already have been through nagiosText: a '|' left in it would start the performance
// data too early.
std::string statusLine(PluginStatus status, std::string_view text, std::string_view perf) {
    std::string line = "CERTCHECK " + std::string(statusName(status)) + " - " + std::string(text);
    if (!perf.empty()) line += " | " + std::string(perf);
    return line + "\n";
}

// Fields of a set line, split at tabs (which nagiosText escapes).
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    // Adjacent tabs give empty fields and a line without tabs gives one field, so the count is the
    // number of tabs plus one. The views point into `line`.
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) return fields;
        at = tab + 1;
    }
}

std::optional<std::int64_t> numberOf(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be a number. An empty one fails in from_chars, which is how a missing
    // certificate's days come back as nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The worse of two, as a summary ranks them: CRITICAL, UNKNOWN, WARNING, OK.
int rank(PluginStatus status) {
    switch (status) {
        case PluginStatus::critical: return 3;
        case PluginStatus::unknown: return 2;
        case PluginStatus::warning: return 1;
        case PluginStatus::ok: break;
    }
    return 0;
}

}  // namespace

std::string nagiosText(std::string_view text, std::size_t limit) {
    const std::string escaped = escapedPrintedText(text);
    const std::string_view kept = cutForMessage(escaped, limit);
    std::string shown;
    shown.reserve(kept.size());
    // The bar is replaced after the cut, so the limit counts it as one character although it grows
    // to four, and the dots come on top too. The shown text can thus be longer than the limit.
    for (const char c : kept) shown += c == '|' ? std::string("\\x7c") : std::string(1, c);
    if (kept.size() < escaped.size()) shown += "...";
    return shown;
}

PluginStatus pluginStatus(const CheckRun& checkRun) {
    // These two stages mean that no check could be made, so they must be tested before the general
    // case, which makes a failure at another stage CRITICAL.
    if (checkRun.outcome.stage == Stage::mode || checkRun.outcome.stage == Stage::manifest) return PluginStatus::unknown;
    if (checkRun.outcome.stage) return PluginStatus::critical;
    return firstOfSeverity(checkRun, Severity::warning) ? PluginStatus::warning : PluginStatus::ok;
}

std::string nagiosReport(const CheckRun& checkRun, std::string_view set) {
    const PluginStatus status = pluginStatus(checkRun);
    const std::string text = nagiosText(std::string(set) + ": " + verdictText(checkRun, status));
    return statusLine(status, text, perfdataOf(checkRun)) + longOutput(checkRun);
}

std::string nagiosUnknown(std::string_view reason) { return statusLine(PluginStatus::unknown, nagiosText(reason), ""); }

// status, leaf days, warn, critical, chain days, warn, critical, text; a
// missing certificate's days empty.
std::string nagiosSetLine(const CheckRun& checkRun, std::string_view set) {
    const PluginStatus status = pluginStatus(checkRun);
    std::string line = std::to_string(static_cast<int>(status));
    for (const CertificateFacts* facts : {loaded(checkRun, Role::server), soonestOfChain(checkRun)}) {
        if (facts == nullptr) {
            // Three empty fields hold the place of the missing certificate, so the line keeps its
            // eight fields: the status, three numbers twice, and the text.
            line += "\t\t\t";
            continue;
        }
        const DaysLeft left = daysLeftOf(checkRun, *facts);
        for (const std::int64_t value : {left.days, left.warn, left.critical}) {
            line += '\t';
            line += std::to_string(value);
        }
    }
    return line + "\t" + nagiosText(std::string(set) + ": " + verdictText(checkRun, status));
}

void NagiosSummary::add(std::string_view setLine) {
    const std::vector<std::string_view> fields = fieldsOf(setLine);
    // A line of another shape is dropped without being counted. The digit test also keeps the cast
    // and the array indexes below within the four statuses.
    if (fields.size() != 8 || fields[0].size() != 1 || fields[0][0] < '0' || fields[0][0] > '3') return;
    const auto status = static_cast<PluginStatus>(fields[0][0] - '0');
    // Taken before the count goes up: afterwards status() would already include this set, and no
    // set could rank above it. The strict comparison keeps the first text among sets equally bad.
    const PluginStatus worst = this->status();
    ++counts_[static_cast<std::size_t>(status)];
    if (worstText_.empty() || rank(status) > rank(worst)) worstText_ = std::string(fields[7]);
    // Fields 1 to 3 are the leaf's numbers and 4 to 6 the chain's. Each is tracked on its own, so
    // the two may end up from different sets, each with its own set's thresholds.
    for (std::size_t first : {1, 4}) {
        const std::optional<std::int64_t> days = numberOf(fields[first]), warn = numberOf(fields[first + 1]),
                                          critical = numberOf(fields[first + 2]);
        if (!days || !warn || !critical) continue;
        std::optional<Days>& soonest = first == 1 ? leaf_ : chain_;
        // On equal days the earlier set stays: after 45, a 20 replaces it, and a second 20 does
        // not.
        if (soonest && *days >= soonest->days) continue;
        soonest = Days{*days, *warn, *critical};
        if (first == 1) soonestText_ = std::string(fields[7]);
    }
    if (status == PluginStatus::ok) return;
    // This set is already counted, so exactly kListedSets are listed for each status. WARNING sets
    // cannot use up the room of CRITICAL ones, while unlisted_ is shared by all three.
    if (counts_[static_cast<std::size_t>(status)] > kListedSets) {
        ++unlisted_;
        return;
    }
    listed_[static_cast<std::size_t>(status)] += std::string(statusName(status)) + " " + std::string(fields[7]) + "\n";
}

PluginStatus NagiosSummary::status() const {
    for (PluginStatus status : {PluginStatus::critical, PluginStatus::unknown, PluginStatus::warning}) {
        if (counts_[static_cast<std::size_t>(status)] > 0) return status;
    }
    return PluginStatus::ok;
}

std::string NagiosSummary::report() const {
    const std::size_t total = counts_[0] + counts_[1] + counts_[2] + counts_[3];
    std::string text = std::to_string(total) + (total == 1 ? " set:" : " sets:");
    const char* separator = " ";
    for (PluginStatus status : {PluginStatus::critical, PluginStatus::unknown, PluginStatus::warning, PluginStatus::ok}) {
        const std::size_t count = counts_[static_cast<std::size_t>(status)];
        if (count == 0) continue;
        std::string name(statusName(status));
        // Setting bit 0x20 lowers an ASCII capital, 'O' (0x4F) to 'o' (0x6F), whatever the locale.
        // It works because the names hold only the letters A to Z.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(c | 0x20); });
        text += separator + std::to_string(count) + " " + name;
        // The first count follows the colon after a space, later ones a comma: "3 sets: 1
        // critical, 2 ok".
        separator = ", ";
    }
    // When all sets are OK, the one whose leaf expires first is shown. Without any leaf's days it
    // is the first set added, and with no sets nothing is appended.
    const std::string& shown = status() == PluginStatus::ok && !soonestText_.empty() ? soonestText_ : worstText_;
    if (!shown.empty()) text += "; " + shown;
    std::string perf;
    if (leaf_) perf = perfdata("days_left", leaf_->days, leaf_->warn, leaf_->critical);
    if (chain_) {
        if (!perf.empty()) perf += ' ';
        perf += perfdata("days_left_chain", chain_->days, chain_->warn, chain_->critical);
    }
    std::string out = statusLine(status(), text, perf);
    // Grouped from worst to least, whatever order the sets arrived in; within a status they keep
    // that order.
    for (PluginStatus listed : {PluginStatus::critical, PluginStatus::unknown, PluginStatus::warning}) {
        out += listed_[static_cast<std::size_t>(listed)];
    }
    if (unlisted_ > 0) out += "and " + std::to_string(unlisted_) + " more sets not OK\n";
    return out;
}
