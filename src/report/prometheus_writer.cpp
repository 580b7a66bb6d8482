/*
 * Renders check runs as gauge lines and regroups the lines of many sets by metric family.
 * prometheusSamples turns one run into finished lines, with the families mixed.
 * PrometheusSpool::add cuts such text into lines again and appends each to the buffer of the
 * family its name matches. PrometheusSpool::write then puts a header before each buffer and ends
 * with the two gauges about the run itself. The table kFamilies ties the steps together: its names
 * are both written into the lines and used to sort them.
 */
#include "prometheus_writer.h"

#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

#include "message_text.h"

namespace {

struct Family {
    std::string_view name, help;
};

// In the order the exposition lists them; kSetFamilies of them.
constexpr Family kFamilies[] = {
    {"certcheck_set_outcome_code", "The outcome of the set: 0 passed, else the code of the first check that failed."},
    {"certcheck_set_ok", "1 when the set passed every check, else 0."},
    {"certcheck_check_ok", "1 when the check passed, 0 when it failed; a check that did not run has no series."},
    {"certcheck_certificate_info", "A certificate of the set's chain, depth 0 the server's; always 1."},
    {"certcheck_certificate_not_after_timestamp_seconds", "The end of the certificate's validity."},
    {"certcheck_certificate_not_before_timestamp_seconds", "The start of the certificate's validity."},
    {"certcheck_findings", "How many findings of this id and severity the set has."},
};
static_assert(std::size(kFamilies) == PrometheusSpool::kSetFamilies);
// These values index kFamilies, so they must keep its order. The assertion above compares only the
// number of families with the header's constant; swapping two entries in one list alone would
// compile and put samples under the wrong name.
enum FamilyIndex : std::size_t { outcomeCode, setOk, checkOk, certificateInfo, notAfter, notBefore, findingCount };

constexpr Family kRunTimestamp = {"certcheck_run_timestamp_seconds", "When the run started."};
constexpr Family kRunDuration = {"certcheck_run_duration_seconds", "How long the run took."};

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A text of the run as a label holds it: escaped as every output shows
// input (the core did so already; this guards what slipped through), then
// as the format escapes.
void sample(std::string& out, FamilyIndex family, Labels labels, std::string_view value) {
    out += kFamilies[family].name;
    // The separator also records whether a label was written: it starts as the opening brace and
    // turns into a comma after the first. If it is still a brace at the end, no label came and no
    // braces are printed. One label gives certcheck_set_ok{set="a"} 1.
    char separator = '{';
    for (const auto& [name, text] : labels) {
        out += separator;
        out += name;
        out += "=\"";
        out += prometheusLabelValue(escapedPrintedText(text));
        out += '"';
        separator = ',';
    }
    if (separator == ',') out += '}';
    out += ' ';
    out += value;
    out += '\n';
}

// Names can run to megabytes: the info series shows as much as a message
// would, and says how long the whole was.
std::string cutLabel(std::string_view text) {
    const std::string_view kept = cutForMessage(text);
    std::string label(kept);
    if (kept.size() < text.size()) label += "... (" + grouped(text.size()) + " bytes)";
    return label;
}

// The chain found, leaf first; where the mode searched no chain, the
// server certificate and the CA that loaded.
std::vector<const CertificateFacts*> chainCertificates(const CheckRun& checkRun) {
    // The outer loop runs over the chain, so the result has the chain's order, not that of the
    // loaded certificates. The pointers lead into checkRun.certificates, which must stay unchanged
    // while they are used.
    std::vector<const CertificateFacts*> listed;
    for (const BlockRef& ref : checkRun.chain) {
        for (const CertificateFacts& facts : checkRun.certificates) {
            if (facts.ref == ref && !facts.error) listed.push_back(&facts);
        }
    }
    // A chain that was found is returned even if none of its certificates could be listed; the
    // fallback by role is for runs with an empty chain.
    if (!checkRun.chain.empty()) return listed;
    for (Role role : {Role::server, Role::ca}) {
        for (const CertificateFacts& facts : checkRun.certificates) {
            if (facts.role == role && !facts.error) {
                listed.push_back(&facts);
                // Only the first loaded certificate of each role is taken.
                break;
            }
        }
    }
    return listed;
}

void writeCertificates(std::string& out, const CheckRun& checkRun, std::string_view set) {
    const std::vector<const CertificateFacts*> chain = chainCertificates(checkRun);
    for (std::size_t depth = 0; depth < chain.size(); ++depth) {
        const CertificateFacts& facts = *chain[depth];
        const std::string depthText = std::to_string(depth);
        const std::string_view role = roleName(facts.role);
        // The label list holds views. The strings cutLabel returns live until this whole statement
        // ends, long enough for sample to copy them; a label list kept in a variable would be left
        // pointing at freed text.
        sample(out, certificateInfo,
               {{"set", set}, {"role", role}, {"depth", depthText}, {"subject", cutLabel(facts.subject)},
                {"issuer", cutLabel(facts.issuer)}, {"serial", facts.serialHex}},
               "1");
        sample(out, notAfter, {{"set", set}, {"role", role}, {"depth", depthText}}, std::to_string(facts.notAfter));
        sample(out, notBefore, {{"set", set}, {"role", role}, {"depth", depthText}}, std::to_string(facts.notBefore));
    }
}

// Both texts are views, so what they point at has to outlive the counts; writeFindings uses them
// up while the run is still there.
struct FindingCount {
    std::string_view id;
    std::string_view severity;
    std::size_t count = 0;
};

// Two samples with the same name and labels would be duplicates in the exposition, so equal
// findings are added up. Two findings and a hint sharing id and severity give one entry with count
// 3. Entries keep the order of first appearance, and a finding without an id is left out.
void countFinding(std::vector<FindingCount>& counts, std::string_view id, std::string_view severity) {
    if (id.empty()) return;
    for (FindingCount& counted : counts) {
        if (counted.id == id && counted.severity == severity) {
            ++counted.count;
            return;
        }
    }
    counts.push_back({id, severity, 1});
}

void writeFindings(std::string& out, const CheckRun& checkRun, std::string_view set) {
    std::vector<FindingCount> counts;
    for (const StageReport& check : checkRun.checks) {
        for (const Finding& finding : check.findings) countFinding(counts, finding.id, severityName(finding.severity));
    }
    for (const Finding& hint : checkRun.hints) countFinding(counts, hint.id, severityName(hint.severity));
    for (const FindingCount& counted : counts) {
        sample(out, findingCount, {{"set", set}, {"id", counted.id}, {"severity", counted.severity}},
               std::to_string(counted.count));
    }
}

void writeHeader(std::string& out, const Family& family) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    out += family.help;
    out += "\n# TYPE ";
    out += family.name;
    out += " gauge\n";
}

// The name ends at the brace, or at the space when the sample has no labels.
std::string_view metricName(std::string_view line) {
    return line.substr(0, line.find_first_of("{ "));
}

}  // namespace

std::string prometheusLabelValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string prometheusSamples(const CheckRun& checkRun, std::string_view set) {
    std::string out;
    sample(out, outcomeCode, {{"set", set}}, std::to_string(checkRun.outcome.code));
    sample(out, setOk, {{"set", set}}, checkRun.outcome.code == 0 ? "1" : "0");
    for (const StageReport& check : checkRun.checks) {
        if (check.status == StageStatus::notRun) continue;
        sample(out, checkOk, {{"set", set}, {"stage", stageName(check.stage)}},
               check.status == StageStatus::passed ? "1" : "0");
    }
    writeCertificates(out, checkRun, set);
    writeFindings(out, checkRun, set);
    return out;
}

void PrometheusSpool::add(std::string_view samples) {
    while (!samples.empty()) {
        const std::size_t end = samples.find('\n');
        // The line keeps its LF, so it can be appended as it is. Splitting at LF relies on
        // prometheusLabelValue having turned line feeds inside labels into a backslash and an n.
        const std::string_view line = samples.substr(0, end == std::string_view::npos ? samples.size() : end + 1);
        samples.remove_prefix(line.size());
        const std::string_view name = metricName(line);
        for (std::size_t i = 0; i < kSetFamilies; ++i) {
            // A line whose name matches no family is dropped.
            if (kFamilies[i].name == name) families_[i] += line;
        }
    }
}

bool PrometheusSpool::write(const RunTiming& timing, const Write& write) const {
    std::string header;
    for (std::size_t i = 0; i < kSetFamilies; ++i) {
        header.clear();
        writeHeader(header, kFamilies[i]);
        // The header is written even when the family has no samples. The first failed write ends
        // the whole output, so what was already handed over is then incomplete.
        if (!write(header) || !write(families_[i])) return false;
    }
    std::string run;
    writeHeader(run, kRunTimestamp);
    run += std::string(kRunTimestamp.name) + " " + std::to_string(timing.startedAt) + "\n";
    writeHeader(run, kRunDuration);
    char seconds[32];
    (void)std::snprintf(seconds, sizeof seconds, "%.3f", timing.seconds);
    run += std::string(kRunDuration.name) + " " + seconds + "\n";
    return write(run);
}

std::string PrometheusSpool::exposition(const RunTiming& timing) const {
    std::string out;
    (void)write(timing, [&out](std::string_view text) {
        // Appending reports success each time, which is why the result of write can be ignored
        // above.
        out += text;
        return true;
    });
    return out;
}
