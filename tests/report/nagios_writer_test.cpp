// The plugin's output as a pure function of the runs: the status of each
// kind of run, and a batch summarised in one service, bounded however many
// sets it has.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "nagios_writer.h"
#include "sample_runs.h"
#include "text_files.h"

namespace {

constexpr std::int64_t kDay = 86400;

CheckRun warned(std::int64_t daysLeft) {
    CheckRun checkRun = samples::fullPass();
    for (CertificateFacts& facts : checkRun.certificates) {
        if (facts.role == Role::server) facts.secondsLeft = daysLeft * kDay + 3600;
    }
    Finding near;
    near.id = "expiry.near";
    near.severity = Severity::warning;
    near.certificate = BlockRef{"bundle.pem", 1};
    near.text = "block 1 of bundle.pem expires soon";
    checkRun.checks[3].findings.push_back(near);
    return checkRun;
}

TEST(NagiosWriter, StatusOfEachKindOfRun) {
    EXPECT_EQ(pluginStatus(samples::fullPass()), PluginStatus::ok);
    EXPECT_EQ(pluginStatus(warned(45)), PluginStatus::warning);
    EXPECT_EQ(pluginStatus(samples::chainFailure()), PluginStatus::critical) << "a warning under a failure";
    EXPECT_EQ(pluginStatus(samples::bundleNotLoaded()), PluginStatus::critical);
    EXPECT_EQ(pluginStatus(samples::noMode()), PluginStatus::unknown);
}

// The worst sets come first in the long output, each status's list
// bounded; the status line names the first critical set and the perfdata
// the soonest expiry of all.
TEST(NagiosWriter, ABatchInOneServiceWorstFirstAndBounded) {
    NagiosSummary summary;
    for (int i = 0; i < 150; ++i) summary.add(nagiosSetLine(warned(40 + i % 7), "w" + std::to_string(i)));
    summary.add(nagiosSetLine(samples::fullPass(), "ok"));
    summary.add(nagiosSetLine(samples::chainFailure(), "broken"));
    EXPECT_EQ(summary.status(), PluginStatus::critical);
    const std::vector<std::string> lines = linesOf(summary.report());
    ASSERT_EQ(lines.size(), 1u + 1u + NagiosSummary::kListedSets + 1u);
    EXPECT_EQ(lines[0].rfind("CERTCHECK CRITICAL - 152 sets: 1 critical, 150 warning, 1 ok; broken: no issuer found", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("| days_left=40;60:;30:;; days_left_chain=40;60:;30:;;"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("CRITICAL broken: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "WARNING w0: expires in 40 days (warning below 60, margin 30)");
    EXPECT_EQ(lines.back(), "and 50 more sets not OK");
}

TEST(NagiosWriter, AllPassedNamesTheSoonest) {
    NagiosSummary summary;
    CheckRun sooner = samples::fullPass();
    sooner.certificates[1].secondsLeft = 70 * kDay;
    summary.add(nagiosSetLine(samples::fullPass(), "later"));
    summary.add(nagiosSetLine(sooner, "sooner"));
    EXPECT_EQ(summary.status(), PluginStatus::ok);
    EXPECT_EQ(summary.report().rfind("CERTCHECK OK - 2 sets: 2 ok; sooner: expires in 70 days (margin 30) | days_left=70;", 0), 0u)
        << summary.report();
}

TEST(NagiosWriter, TextsStayOnOneLineWithoutTheirBars) {
    EXPECT_EQ(nagiosText("a|b\nc\x1b"), "a\\x7cb\\nc\\x1b");
    const std::string cut = nagiosText(std::string(5000, 'n'));
    EXPECT_EQ(cut, std::string(1000, 'n') + "...");
    EXPECT_EQ(nagiosUnknown("line\nbreak | bar"), "CERTCHECK UNKNOWN - line\\nbreak \\x7c bar\n");
}

}  // namespace
