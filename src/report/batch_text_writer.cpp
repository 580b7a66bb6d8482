/*
 * Turns each set's CheckRun into a small BatchTextEntry, carries that entry as one delimited
 * string, and renders it as a status line and as part of the closing summary. batchTextEntry does
 * the escaping and cutting, so the later steps print its texts as they stand. encodedEntry and
 * decodedEntry have to agree on field order and separator. BatchTextSummary numbers sets as add
 * receives them, so ties and the first listed sets follow the order of the calls. Source lines
 * appear only if setSources ran before text.
 */
#include "batch_text_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "message_text.h"
#include "stages.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Parts an encoded entry's fields: shown text never holds a control
// character, so none can forge a field.
constexpr char kField = '\x1f';

// As the single set's summary counts days: whole days, rounded down.
std::string daysLeft(std::int64_t secondsLeft) {
    // Integer division truncates toward zero, so negative values need their own branch to round
    // down. 86399 seconds give 0, "0 days left"; -1 gives -((1 + 86399) / 86400) = -1, "expired 1
    // day ago"; -86401 gives -2.
    const std::int64_t days = secondsLeft >= 0 ? secondsLeft / kSecondsPerDay
                                               : -((-secondsLeft + kSecondsPerDay - 1) / kSecondsPerDay);
    if (secondsLeft < 0) return "expired " + std::to_string(-days) + (days == -1 ? " day ago" : " days ago");
    return std::to_string(days) + (days == 1 ? " day left" : " days left");
}

// A manifest's id may run to megabytes; the line shows as much of it as a
// message shows of any value, and says how long the whole was.
std::string cutSet(std::string_view set) {
    const std::string_view kept = cutForMessage(set);
    std::string shown(kept);
    // A shorter view is the sign that something was cut; the count is of the whole text passed in.
    if (kept.size() < set.size()) shown += "... (" + grouped(set.size()) + " bytes)";
    return shown;
}

// The linear search keeps ids in the order first met, which a sorted container would lose.
// Findings below error or without an id are skipped, so even a failing set can yield an empty
// list; BatchTextSummary::add covers that case.
std::vector<std::string> errorIds(const CheckRun& checkRun) {
    std::vector<std::string> ids;
    for (const StageReport& check : checkRun.checks) {
        for (const Finding& finding : check.findings) {
            if (finding.severity != Severity::error || finding.id.empty()) continue;
            if (std::find(ids.begin(), ids.end(), finding.id) == ids.end()) ids.emplace_back(finding.id);
        }
    }
    return ids;
}

// An intermediate off the chain is left out, so an unused certificate that expires early does not
// become the set's expiry.
bool counted(const CertificateFacts& facts) {
    return !facts.error && (facts.role != Role::intermediate || facts.onChain);
}

std::optional<BatchTextEntry::Expiry> soonestExpiry(const CheckRun& checkRun) {
    std::optional<BatchTextEntry::Expiry> soonest;
    for (const CertificateFacts& facts : checkRun.certificates) {
        // With equal time left the certificate met first stays, because only a strictly smaller
        // value replaces it.
        if (!counted(facts) || (soonest && facts.secondsLeft >= soonest->secondsLeft)) continue;
        soonest = BatchTextEntry::Expiry{facts.notAfter, facts.secondsLeft, facts.role};
    }
    return soonest;
}

// from_chars leaves the value untouched when there is no number or it overflows, so both read as
// 0.
std::int64_t numberOf(std::string_view text) {
    std::int64_t value = 0;
    (void)std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Yields one field more than there are separators, empty ones included, so an empty text gives one
// empty field. The views point into `text` and must not outlive it.
std::vector<std::string_view> fieldsOf(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(kField, at);
        fields.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return fields;
        at = end + 1;
    }
}

std::string statusWord(bool passed, bool color) {
    const char* word = passed ? "PASS" : "FAIL";
    if (!color) return word;
    return std::string(passed ? "\x1b[32m" : "\x1b[31m") + word + "\x1b[0m";
}

std::string setsCounted(std::size_t sets) { return grouped(sets) + (sets == 1 ? " set" : " sets"); }

// Pads on the left, so numbers align at their last digit; a text already wider is kept whole.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace

BatchTextEntry batchTextEntry(const CheckRun& checkRun, std::string_view set) {
    BatchTextEntry entry;
    entry.code = checkRun.outcome.code;
    // The cut follows the escaping, since escaping can lengthen a text and the limit is meant for
    // what is shown.
    entry.set = cutSet(escapedPrintedText(set));
    entry.message = escapedPrintedText(checkRun.outcome.message);
    entry.failedIds = errorIds(checkRun);
    entry.soonest = soonestExpiry(checkRun);
    return entry;
}

// The separator after the ids is written in either case, so an entry without an expiry splits into
// five fields, the last one empty, and an entry with one into seven. decodedEntry tells the two
// apart by that count. Ids are joined by single spaces, so an id holding a space would come back
// as two.
std::string encodedEntry(const BatchTextEntry& entry) {
    std::string text = std::to_string(entry.code) + kField + entry.set + kField + entry.message + kField;
    for (std::size_t i = 0; i < entry.failedIds.size(); ++i) text += (i == 0 ? "" : " ") + entry.failedIds[i];
    text += kField;
    if (entry.soonest) {
        text += std::to_string(entry.soonest->notAfter) + kField + std::to_string(entry.soonest->secondsLeft) +
                kField + std::string(roleName(entry.soonest->role));
    }
    return text;
}

BatchTextEntry decodedEntry(std::string_view text) {
    BatchTextEntry entry;
    const std::vector<std::string_view> fields = fieldsOf(text);
    if (fields.size() < 4) return entry;
    entry.code = static_cast<unsigned>(numberOf(fields[0]));
    entry.set = fields[1];
    entry.message = fields[2];
    for (std::size_t at = 0; at < fields[3].size();) {
        // find gives npos after the last id, and min turns that into the field's end. For "a b"
        // the ends are 1 and 3, and `at` goes 0, 2, 4, which stops the loop. An empty field never
        // enters it, so no empty id arises.
        const std::size_t end = std::min(fields[3].find(' ', at), fields[3].size());
        entry.failedIds.emplace_back(fields[3].substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() == 7) {
        Role role = Role::server;
        // Inverts roleName by trying each role, which keeps the spelling in one place. A role
        // missing from this list would decode as server.
        for (const Role r : {Role::ca, Role::server, Role::intermediate}) {
            if (roleName(r) == fields[6]) role = r;
        }
        entry.soonest = BatchTextEntry::Expiry{numberOf(fields[4]), numberOf(fields[5]), role};
    }
    return entry;
}

std::string batchTextLine(const BatchTextEntry& entry, bool color) {
    return statusWord(entry.code == 0, color) + " " + entry.set + " " + std::to_string(entry.code) + " " +
           entry.message + "\n";
}

std::string_view codeMeaning(unsigned code) {
    switch (code) {
        case 0: return "every check of the mode passed";
        case 101: return "the options or the manifest line form no check mode";
        case 201: return "the CA file did not load";
        case 202: return "the server bundle did not load";
        case 203: return "the private key did not load, its pass phrase not read included";
        case 301: return "the CA or server certificate has less than the margin left";
        case 401: return "the server certificate is not valid for the host name";
        case 501: return "the private key does not belong to the server certificate";
        case 601: return "the server certificate does not chain through the bundle to the CA";
        default: return "";
    }
}

void BatchTextSummary::add(const BatchTextEntry& entry) {
    // The count before this set doubles as its arrival number, which settles ties between equal
    // expiry dates.
    const std::size_t order = sets_++;
    ++byCode_[entry.code];
    std::vector<std::string> keys = entry.failedIds;
    // A set can fail before any check looks at it (a manifest line that
    // names nothing to check): it is listed under its code.
    if (keys.empty() && entry.code != 0) keys.push_back("code " + std::to_string(entry.code));
    // The ids within an entry are distinct, so a set counts once per group. A set with two error
    // ids counts in two groups, so group counts can add up to more than the failing sets.
    for (const std::string& key : keys) {
        Group& group = byFinding_[key];
        ++group.sets;
        // Only the names stop at the limit; the count goes on, which lets groupsText say how many
        // more there are.
        if (group.first.size() < kListedSets) group.first.push_back(entry.set);
    }
    if (!entry.soonest) return;
    const Expiring expiring{entry.soonest->notAfter, entry.soonest->secondsLeft, order, entry.soonest->role, entry.set};
    const auto sooner = [](const Expiring& a, const Expiring& b) {
        return a.notAfter != b.notAfter ? a.notAfter < b.notAfter : a.order < b.order;
    };
    const auto at = std::upper_bound(soonest_.begin(), soonest_.end(), expiring, sooner);
    // A set that sorts behind a full list is dropped before anything is copied into it. Otherwise
    // it is inserted and the last one falls off: with ten held, an eleventh that sorts fourth
    // pushes out the tenth. The list must stay sorted between calls for upper_bound to work.
    if (at == soonest_.end() && soonest_.size() >= kSoonest) return;
    soonest_.insert(at, expiring);
    if (soonest_.size() > kSoonest) soonest_.pop_back();
}

std::string BatchTextSummary::text(bool color) const {
    // The group and expiry sections return an empty string when they have nothing, so their
    // headings vanish with them.
    std::string out = "\n" + outcomesText(color);
    out += groupsText();
    out += expiringText();
    if (!sources_.empty()) {
        out += "\nby source:\n";
        for (const std::string& line : sources_) out += "  " + line + "\n";
    }
    return out;
}

std::string BatchTextSummary::outcomesText(bool color) const {
    const auto passed = byCode_.find(0);
    // Code 0 alone counts as passed and every other code as failed: 12 sets with 9 under code 0
    // read "9 passed, 3 failed".
    const std::size_t passes = passed == byCode_.end() ? 0 : passed->second;
    std::string out = setsCounted(sets_) + ": " + grouped(passes) + " passed, " + grouped(sets_ - passes) +
                      " failed\n";
    for (const auto& [code, sets] : byCode_) {
        // Only the plain numbers are padded. Colour escapes take up characters but no columns, and
        // both status words have four letters, so the columns line up with or without colour.
        out += "  " + statusWord(code == 0, color) + " " + padded(std::to_string(code), 3) + " " +
               padded(grouped(sets), 9) + "  " + std::string(codeMeaning(code)) + "\n";
    }
    return out;
}

// The largest groups first; among equals, by id.
std::string BatchTextSummary::groupsText() const {
    if (byFinding_.empty()) return {};
    // Pointers to the map's own elements avoid copying the groups; they hold because the map does
    // not change during this call.
    std::vector<const std::pair<const std::string, Group>*> groups;
    for (const auto& group : byFinding_) groups.push_back(&group);
    // The map already yields ids in ascending order, and a stable sort keeps that order among
    // equal counts.
    std::stable_sort(groups.begin(), groups.end(), [](const auto* a, const auto* b) { return a->second.sets > b->second.sets; });
    std::string out = "\nfailing sets by finding:\n";
    for (const auto* group : groups) {
        const auto& [id, found] = *group;
        out += "  " + id + ": " + setsCounted(found.sets) + "\n";
        for (const std::string& set : found.first) out += "    " + set + "\n";
        // For 14 sets, ten are listed and this adds "and 4 more".
        if (found.sets > found.first.size()) out += "    and " + grouped(found.sets - found.first.size()) + " more\n";
    }
    return out;
}

std::string BatchTextSummary::expiringText() const {
    if (soonest_.empty()) return {};
    std::string out = "\nexpiring soonest:\n";
    for (const Expiring& expiring : soonest_) {
        std::string days = daysLeft(expiring.secondsLeft);
        // Fills up to 20 characters on the right so the set names align; taking the larger size
        // keeps a longer text from being cut.
        days.resize(std::max<std::size_t>(days.size(), 20), ' ');
        out += "  " + days + "  " + expiring.set + " (" + std::string(roleName(expiring.role)) + ")\n";
    }
    return out;
}
