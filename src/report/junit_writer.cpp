/*
 * Turns check runs into a JUnit XML document. junitTestCase renders one run as a testcase element,
 * JUnitSpool::add collects these and keeps the counts, and write sends the head, the cases and the
 * end through a callback. The cases have to be held back because the opening testsuite tag carries
 * the totals, known only after the last add. Texts taken from a run or a suite pass through
 * xmlEscaped exactly once, in attribute, in findingLines or directly.
 */
#include "junit_writer.h"

#include <cstdio>

#include "der.h"
#include "message_text.h"

namespace {

// Markup in a case is ours alone: every text in it is escaped, so "<" is
// never a text's.
constexpr std::string_view kFailureElement = "<failure ";

// Only the value is escaped; the name goes out as given and must be a valid attribute name.
void attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += xmlEscaped(value);
    out += '"';
}

// The finding id that decided the outcome, else the stage that failed.
std::string_view failureType(const CheckRun& checkRun) {
    for (const StageReport& check : checkRun.checks) {
        // An outcome without a stage equals no check's stage, so all are skipped and the type
        // becomes "outcome". Within the matching stage warnings are passed over, and the first
        // error with an id wins.
        if (check.stage != checkRun.outcome.stage) continue;
        for (const Finding& finding : check.findings) {
            if (finding.severity == Severity::error && !finding.id.empty()) return finding.id;
        }
    }
    return checkRun.outcome.stage ? stageName(*checkRun.outcome.stage) : std::string_view("outcome");
}

// One line a finding: "error host.mismatch: certificate is valid for ...".
std::string findingLines(const CheckRun& checkRun) {
    std::string lines;
    auto line = [&lines](std::string_view severity, std::string_view id, std::string_view text) {
        // Escapes the whole line here, so callers must not escape the result again; a second pass
        // would turn &lt; into &amp;lt;.
        lines += xmlEscaped(std::string(severity) + " " + std::string(id) + ": " + std::string(text));
        lines += '\n';
    };
    for (const StageReport& check : checkRun.checks) {
        for (const Finding& finding : check.findings) line(severityName(finding.severity), finding.id, finding.text);
    }
    for (const Finding& hint : checkRun.hints) line(severityName(hint.severity), hint.id, hintText(hint));
    return lines;
}

std::string outcomeText(const Outcome& outcome) { return std::to_string(outcome.code) + " " + outcome.message; }

// Ant writes the time of day without a zone; ours is UTC.
std::string antTimestamp(std::time_t at) {
    std::string iso = der::isoTime(at);
    // Turns an ending such as 12:00:00Z into 12:00:00. The empty test comes first because back()
    // on an empty string is undefined.
    if (!iso.empty() && iso.back() == 'Z') iso.pop_back();
    return iso;
}

std::string suiteStart(const JUnitSuite& suite, std::size_t tests, std::size_t failures) {
    char seconds[32];
    (void)std::snprintf(seconds, sizeof seconds, "%.3f", suite.timing.seconds);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite";
    attribute(out, "name", suite.name);
    attribute(out, "tests", std::to_string(tests));
    attribute(out, "failures", std::to_string(failures));
    // Fixed at zero because junitTestCase reports each nonzero outcome code as a failure and
    // writes no error or skipped element.
    attribute(out, "errors", "0");
    attribute(out, "skipped", "0");
    attribute(out, "time", seconds);
    attribute(out, "timestamp", antTimestamp(suite.timing.startedAt));
    attribute(out, "hostname", suite.hostname);
    out += ">\n  <properties>\n    <property";
    attribute(out, "name", "certcheck-report.version");
    attribute(out, "value", CERTCHECK_VERSION);
    out += "/>\n  </properties>\n";
    return out;
}

constexpr std::string_view kSuiteEnd = "  <system-out/>\n  <system-err/>\n</testsuite>\n";

}  // namespace

std::string xmlEscaped(std::string_view text) {
    const std::string shown = escapedPrintedText(text);
    std::string escaped;
    escaped.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        // U+FFFE and U+FFFF are valid UTF-8 and no XML character.
        if (c == '\xef' && i + 2 < shown.size() && shown[i + 1] == '\xbf' && (shown[i + 2] == '\xbe' || shown[i + 2] == '\xbf')) {
            escaped += shown[i + 2] == '\xbe' ? "\\ufffe" : "\\uffff";
            i += 2;
            continue;
        }
        // One pass over the source characters, so the ampersand of an entity just written is not
        // escaped again.
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string junitTestCase(const CheckRun& checkRun, std::string_view set) {
    std::string out = "  <testcase";
    attribute(out, "name", set);
    attribute(out, "classname", "certcheck-report");
    const std::string findings = findingLines(checkRun);
    // The outcome code alone decides between pass and failure. A run with code 0 that has warnings
    // or hints still passes and shows them in system-out; one without any becomes an empty
    // element.
    if (checkRun.outcome.code != 0) {
        out += ">\n    <failure";
        attribute(out, "message", outcomeText(checkRun.outcome));
        attribute(out, "type", failureType(checkRun));
        out += ">";
        out += xmlEscaped("outcome: " + outcomeText(checkRun.outcome));
        out += "\n" + findings + "</failure>\n  </testcase>\n";
    } else if (!findings.empty()) {
        out += ">\n    <system-out>" + findings + "</system-out>\n  </testcase>\n";
    } else {
        out += "/>\n";
    }
    return out;
}

void JUnitSpool::add(std::string_view testCase) {
    ++tests_;
    // Matches what junitTestCase writes: "<failure" followed by the space that attribute puts
    // before message. Changing either breaks the count. The closing tag does not match, and a case
    // adds at most one.
    if (testCase.find(kFailureElement) != std::string_view::npos) ++failures_;
    cases_ += testCase;
}

bool JUnitSpool::write(const JUnitSuite& suite, const Write& write) const {
    // Stops at the first piece the callback refuses and returns false. The spool itself is
    // unchanged, so it can be written again.
    return write(suiteStart(suite, tests_, failures_)) && write(cases_) && write(kSuiteEnd);
}

std::string JUnitSpool::document(const JUnitSuite& suite) const {
    std::string out;
    (void)write(suite, [&out](std::string_view text) {
        out += text;
        return true;
    });
    return out;
}
