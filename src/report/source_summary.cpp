/*
 * Tallies the results of a batch per source: count folds in one set at a time, and lines turns the
 * tallies into one printable line per source.
 */
#include "source_summary.h"

#include "message_text.h"

namespace {

std::string counted(std::size_t n, const char* one, const char* many) {
    return grouped(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void SourceSummary::count(const std::string& source, const std::string& site, const std::string& host,
                          unsigned code) {
    if (source.empty()) return;
    Counts& counts = sources_[source];
    // Sites and hosts go into std::set, so repeats collapse, while sets grows with each call: two
    // sets for one host give 1 name, 2 sets.
    counts.sites.insert(site);
    if (!host.empty()) counts.names.insert(host);
    ++counts.sets;
    if (code != 0) ++counts.failedByCode[code];
}

std::vector<std::string> SourceSummary::lines() const {
    std::vector<std::string> lines;
    for (const auto& [source, counts] : sources_) {
        std::size_t failed = 0;
        std::string byCode;
        for (const auto& [code, sets] : counts.failedByCode) {
            failed += sets;
            // The bracket opened by the first code is closed below only when byCode is not empty.
            byCode += (byCode.empty() ? " (" : ", ") + std::to_string(code) + ": " + grouped(sets);
        }
        lines.push_back(escapedText(source) + ": " + counted(counts.sites.size(), "site", "sites") + ", " +
                        counted(counts.names.size(), "name", "names") + ", " + counted(counts.sets, "set", "sets") +
                        ", " + grouped(failed) + " failed" + (byCode.empty() ? "" : byCode + ")"));
    }
    return lines;
}
