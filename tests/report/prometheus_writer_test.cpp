// The Prometheus writer: label values escaped as the format says, every
// family one uninterrupted group under its HELP and TYPE, whatever the runs
// hold.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "prometheus_writer.h"
#include "sample_runs.h"

namespace {

// Compares the writer's text output with exact strings, for sample runs taken from the samples
// namespace. Label escaping is tested by itself first. The grouping test spools every sample run,
// and layoutOf parses the joined exposition back into families so that their order and their
// comments can be checked. The last two tests read the samples of single runs, one for the
// expected lines and one for bytes that must not come through.
TEST(PrometheusWriter, LabelValuesEscapeBackslashQuoteAndLineFeed) {
    struct Case {
        const char* name;
        std::string value, expected;
    };
    // These are C++ literals, so each backslash shown twice is one character. "escaped already"
    // passes in the four characters \x1b and expects five, \\x1b: a backslash is doubled whatever
    // follows it, so escaping twice changes the value again.
    const std::vector<Case> cases = {
        {"plain", "www.example.test", "www.example.test"},
        {"quote", "a\"b", "a\\\"b"},
        {"backslash", "a\\b", "a\\\\b"},
        {"line feed", "a\nb", "a\\nb"},
        {"markup and braces", "<b>{x=\"1\"}</b>", "<b>{x=\\\"1\\\"}</b>"},
        {"escaped already", "\\x1b", "\\\\x1b"},
    };
    for (const Case& c : cases) EXPECT_EQ(prometheusLabelValue(c.value), c.expected) << c.name;
}

// Families as the exposition lists them: the name of each sample line, in
// order of first appearance, and whether any appears twice apart.
struct Layout {
    // A name that comes back after another family is appended again, so this may hold duplicates.
    std::vector<std::string> families;
    std::vector<std::string> interrupted;
    std::set<std::string> described;  // with both HELP and TYPE before the samples
};

// Compares each sample's name with the one before it, so only a change of name opens a group.
// Samples a, a, b, a give the families a, b, a and one interrupted name, a.
Layout layoutOf(const std::string& exposition) {
    Layout layout;
    std::istringstream lines(exposition);
    std::string line, current;
    std::map<std::string, int> comments;
    while (std::getline(lines, line)) {
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
            // Both prefixes are 7 characters long, so one offset serves both. In "# HELP
            // certcheck_set_ok ..." the next space is at 23, and 23 - 7 = 16 is the length of the
            // name.
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            ++comments[name];
            continue;
        }
        // A sample without labels has no brace, so its name ends at the space before the value.
        const std::string name = line.substr(0, line.find_first_of("{ "));
        if (name == current) continue;
        for (const std::string& seen : layout.families) {
            if (seen == name) layout.interrupted.push_back(name);
        }
        layout.families.push_back(name);
        // Counted as the group opens: a HELP or TYPE line that comes after the first sample is too
        // late to count.
        if (comments[name] == 2) layout.described.insert(name);
        current = name;
    }
    return layout;
}

TEST(PrometheusWriter, EachFamilyIsOneGroupAcrossSets) {
    PrometheusSpool spool;
    std::size_t sets = 0;
    for (const auto& [name, run] : samples::all()) {
        spool.add(prometheusSamples(run, name));
        ++sets;
    }
    const std::string exposition = spool.exposition({1700000000, 1.5});
    const Layout layout = layoutOf(exposition);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(layout.interrupted.empty()) << layout.interrupted.front();
    // The set drops duplicates and the vector keeps them, so the sizes agree only when each family
    // is described and none comes twice.
    EXPECT_EQ(layout.described.size(), layout.families.size());
    for (const char* name : {"certcheck_set_outcome_code", "certcheck_set_ok", "certcheck_check_ok",
                             "certcheck_certificate_info", "certcheck_certificate_not_after_timestamp_seconds",
                             "certcheck_findings", "certcheck_run_timestamp_seconds", "certcheck_run_duration_seconds"}) {
        EXPECT_NE(std::find(layout.families.begin(), layout.families.end(), name), layout.families.end()) << name;
    }
    // The leading line feed ties the match to the start of a line, so a comment line that mentions
    // the name does not count.
    EXPECT_NE(exposition.find("\ncertcheck_run_timestamp_seconds 1700000000\n"), std::string::npos);
    EXPECT_NE(exposition.find("\ncertcheck_run_duration_seconds 1.500\n"), std::string::npos);
    std::size_t outcomes = 0;
    for (std::size_t at = exposition.find("\ncertcheck_set_ok{"); at != std::string::npos;
         at = exposition.find("\ncertcheck_set_ok{", at + 1)) {
        ++outcomes;
    }
    EXPECT_EQ(outcomes, sets);
}

TEST(PrometheusWriter, ASetGivesItsOutcomeChecksChainAndFindings) {
    const std::string failed = prometheusSamples(samples::chainFailure(), "s");
    EXPECT_NE(failed.find("certcheck_set_outcome_code{set=\"s\"} 601\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find("certcheck_set_ok{set=\"s\"} 0\n"), std::string::npos);
    EXPECT_NE(failed.find("certcheck_check_ok{set=\"s\",stage=\"chain\"} 0\n"), std::string::npos);
    EXPECT_NE(failed.find("certcheck_findings{set=\"s\",id=\"chain.no-issuer\",severity=\"error\"} 1\n"), std::string::npos);
    EXPECT_NE(failed.find("certcheck_certificate_info{set=\"s\",role=\"server\",depth=\"0\","), std::string::npos);
    const std::string passed = prometheusSamples(samples::fullPass(), "s");
    EXPECT_NE(passed.find("certcheck_set_ok{set=\"s\"} 1\n"), std::string::npos);
    // A web rule listed as a hint counts as a hint.
    const std::string hinted = prometheusSamples(samples::webHints(), "s");
    EXPECT_NE(hinted.find("certcheck_findings{set=\"s\",id=\"web.san-required\",severity=\"hint\"} 1\n"),
              std::string::npos)
        << hinted;
    std::istringstream lines(passed);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("certcheck_check_ok{", 0) == 0) {
            EXPECT_EQ(line.substr(line.size() - 2), " 1") << line;
        }
    }
}

// The texts of the hostile sample hold bytes the core would have escaped:
// the writer still writes valid UTF-8 with no control character.
TEST(PrometheusWriter, TextsThatSlippedThroughAreEscaped) {
    const std::string samples = prometheusSamples(samples::hostileTexts(), "h\x1b\xff\"");
    for (const char c : samples) {
        // As a signed char, 0xff would be -1 and pass for a control character. Other bytes above
        // 0x7f are let through, since valid UTF-8 uses them.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7f || byte == 0xff) << samples;
    }
    // Two escapes in a row: the byte 0x1b first becomes the text \x1b, then the label rule doubles
    // its backslash. The quote gets a single backslash.
    EXPECT_NE(samples.find("set=\"h\\\\x1b\\\\xff\\\"\""), std::string::npos) << samples;
}

}  // namespace
