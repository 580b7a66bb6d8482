// certcheck-report --batch and --scan with --format text, run as a process:
// a line per failed set (every set with --verbose), the summary after them,
// colour only where asked for, input shown escaped, and progress on
// standard error only where the rule puts it.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cert_factory.h"
#include "run_tool.h"
#include "text_files.h"

namespace {

// In seconds, the unit in which the validity offsets below are given.
constexpr long kDay = 86400;

// The lines from `first` up to the next blank line.
std::vector<std::string> section(const std::string& out, const std::string& first) {
    // The start must match a whole line and is itself part of the result. Blank lines before it
    // are passed over, and if it never appears the result is empty, which callers notice by size
    // or by comparison.
    const std::vector<std::string> lines = linesOf(out);
    std::vector<std::string> found;
    bool in = false;
    for (const std::string& line : lines) {
        if (line == first) in = true;
        if (in && line.empty()) break;
        if (in) found.push_back(line);
    }
    return found;
}

// The files, the chain and the manifest are made once and shared by the tests, which add files
// under other names and leave these alone. The chain stays in memory because leaves are signed
// with its keys during set-up and again in a later test.
class BatchTextCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        // Has to precede the calls of leaf(), which take the key and the issuer from this chain.
        chain_ = factory::typicalChain({"www.example.test"});
        const factory::ChainFiles files = factory::writeChainFiles(*dir_, chain_);
        ca_ = files.ca;
        const std::string inter = factory::pem(chain_.inter.get());
        (void)dir_->write("soon.pem", leaf(5 * kDay - 3600) + inter);
        // An hour inside each day counted, so that a second passing while the
        // tests run changes no count of days.
        (void)dir_->write("expired.pem", leaf(-3 * kDay + 3600) + inter);
        (void)dir_->write("later.pem", leaf(40 * kDay + 3600) + inter);
        // Twelve sets fail their host, more than the summary lists of one
        // finding; one passes; two fail their expiry, one of them before
        // the other; one line names nothing to check.
        std::string manifest = set("\"good\"", "bundle.pem", "www.example.test");
        for (int i = 1; i <= 12; ++i) {
            manifest += set("\"shop" + std::to_string(i) + "\"", "bundle.pem", "shop" + std::to_string(i) + ".example.test");
        }
        manifest += set("\"soon\"", "soon.pem", "www.example.test") + set("\"expired\"", "expired.pem", "www.example.test") +
                    set("\"later\"", "later.pem", "www.example.test") + "{\"id\": \"typo\", \"hots\": \"x\"}\n";
        manifest_ = dir_->write("fleet.jsonl", manifest);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // A negative argument gives a certificate that has already expired. Its start, 30 days ago,
    // still lies before that end.
    static std::string leaf(long secondsLeft) {
        return factory::pem(factory::CertBuilder("www.example.test")
                                .key(chain_.leafKey.get())
                                .validity(-30 * kDay, secondsLeft)
                                .dnsNames({"www.example.test"})
                                .signedBy(chain_.inter.get(), chain_.interKey.get())
                                .get());
    }

    // The id is pasted in as raw JSON, so a caller supplies the quotes and can also pass an array.
    // The other values get their quotes here and are not escaped.
    static std::string set(const std::string& id, const std::string& cert, const std::string& host) {
        return "{\"id\": " + id + ", \"cert\": \"" + cert + "\", \"key\": \"key.pem\", \"host\": \"" + host + "\"}\n";
    }

    static ToolRun runText(std::vector<std::string> args, const std::vector<std::string>& environment = {}) {
        // 60 days: the set with 40 left fails, the typical leaf passes.
        const std::vector<std::string> common = {"--batch", manifest_, "--ca", ca_, "--format", "text", "--margin-days", "60"};
        // The common options go first and the test's own follow them.
        args.insert(args.begin(), common.begin(), common.end());
        return runReport(args, "/dev/null", environment);
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline factory::Chain chain_;
    static inline std::string ca_, manifest_;
};

TEST_F(BatchTextCli, FailedSetsGetALineEachInManifestOrder) {
    const ToolRun run = runText({});
    EXPECT_EQ(run.exitStatus, 7);
    // Standard error is no terminal and --progress was not given.
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 16u) << run.out;
    EXPECT_EQ(lines[0], "FAIL shop1 401 certificate is valid for www.example.test, not shop1.example.test");
    EXPECT_EQ(lines[11].substr(0, 16), "FAIL shop12 401 ");
    EXPECT_EQ(lines[12].substr(0, 14), "FAIL soon 301 ");
    EXPECT_EQ(lines[13].substr(0, 17), "FAIL expired 301 ");
    EXPECT_EQ(lines[14].substr(0, 15), "FAIL later 301 ");
    EXPECT_EQ(lines[15], "FAIL typo 101 line 17: unknown key \"hots\"");
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(run.out.find("PASS good"), std::string::npos) << "a set that passed has no line";
}

TEST_F(BatchTextCli, VerboseListsThePassedSetsToo) {
    const ToolRun run = runText({"--verbose"});
    EXPECT_EQ(run.exitStatus, 7);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 17u);
    // The good set now comes first and moves the others down by one, so "later" is at 15 instead
    // of 14.
    EXPECT_EQ(lines[0], "PASS good 0 success");
    EXPECT_EQ(lines[1].substr(0, 15), "FAIL shop1 401 ");
    EXPECT_EQ(lines[15].substr(0, 15), "FAIL later 301 ");
}

TEST_F(BatchTextCli, TheSummaryCountsOutcomesGroupsFindingsAndListsTheSoonest) {
    const ToolRun run = runText({});
    // The codes add up to the total: 1 + 1 + 3 + 12 = 17. Code 301 counts the expired set together
    // with the two that merely have too little time left.
    EXPECT_EQ(section(run.out, "17 sets: 1 passed, 16 failed"),
              (std::vector<std::string>{"17 sets: 1 passed, 16 failed",
                                        "  PASS   0         1  every check of the mode passed",
                                        "  FAIL 101         1  the options or the manifest line form no check mode",
                                        "  FAIL 301         3  the CA or server certificate has less than the margin left",
                                        "  FAIL 401        12  the server certificate is not valid for the host name"}));
    const std::vector<std::string> groups = section(run.out, "failing sets by finding:");
    ASSERT_FALSE(groups.empty()) << run.out;
    // A finding lists at most ten of its sets, so twelve failed hosts leave "and 2 more".
    std::vector<std::string> hostGroup = {"  host.mismatch: 12 sets"};
    for (int i = 1; i <= 10; ++i) hostGroup.push_back("    shop" + std::to_string(i));
    hostGroup.emplace_back("    and 2 more");
    // Skips the section's heading, then takes twelve lines: the finding's own line, ten names and
    // the remainder.
    EXPECT_EQ(std::vector<std::string>(groups.begin() + 1, groups.begin() + 1 + 12), hostGroup) << run.out;
    // The other groups are looked for only after the host group. Findings split what the codes
    // join: the three sets with 301 fall under expiry.soon and expiry.expired. The faulty manifest
    // line is grouped by its code instead of a finding.
    const std::string rest = run.out.substr(run.out.find("    and 2 more"));
    EXPECT_NE(rest.find("  expiry.soon: 2 sets\n    soon\n    later\n"), std::string::npos) << run.out;
    EXPECT_NE(rest.find("  expiry.expired: 1 set\n    expired\n"), std::string::npos) << run.out;
    EXPECT_NE(rest.find("  code 101: 1 set\n    typo\n"), std::string::npos) << run.out;

    const std::vector<std::string> soonest = section(run.out, "expiring soonest:");
    // Eleven lines are the heading and ten entries. The faulty line has no certificate and cannot
    // appear.
    ASSERT_EQ(soonest.size(), 11u) << "ten of the sixteen sets with certificates";
    // Days are rounded down: this leaf ended 2 days and 23 hours ago, which is -3 when rounded
    // down, and "soon" has 4 days and 23 hours left, which shows as 4.
    EXPECT_EQ(soonest[1], "  expired 3 days ago    expired (server)");
    EXPECT_EQ(soonest[2].substr(0, 13), "  4 days left");
    EXPECT_NE(soonest[2].find("  soon (server)"), std::string::npos);
    // The sets on bundle.pem come after this one, since that leaf passes the margin of 60 days and
    // this one has 40.
    EXPECT_NE(soonest[3].find("  later (server)"), std::string::npos);
}

TEST_F(BatchTextCli, ColourOnlyWhereAskedFor) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        bool coloured;
    };
    const std::vector<Case> cases = {
        {"always", {"--color", "always"}, {}, true},
        {"always decides over NO_COLOR", {"--color", "always"}, {"NO_COLOR=1"}, true},
        {"never", {"--color", "never"}, {}, false},
        {"auto, standard output a pipe", {}, {}, false},
        {"auto and NO_COLOR", {"--color", "auto"}, {"NO_COLOR=1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runText(c.args, c.environment);
        EXPECT_EQ(run.exitStatus, 7);
        if (c.coloured) {
            // Fourteen bytes are the red sequence (5), the word (4), the reset (4) and a space.
            // Only the word is coloured.
            EXPECT_EQ(run.out.substr(0, 14), "\x1b[31mFAIL\x1b[0m ");
            // Without --verbose the passed set has no line, so this match comes from the summary,
            // where the padding stays outside the colour.
            EXPECT_NE(run.out.find("  \x1b[32mPASS\x1b[0m   0 "), std::string::npos);
        } else {
            EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
        }
    }
}

TEST_F(BatchTextCli, HostileIdsAndNamesAreShownEscapedAndCut) {
    const std::string inter = factory::pem(chain_.inter.get());
    // The organization name holds markup, quotes, a newline, a sequence that clears a terminal and
    // U+202E, which reverses the direction of text.
    const std::string hostile = factory::pem(factory::CertBuilder("www.example.test")
                                                 .subjectEntry("O", "<b>\"x\"\n\x1b[2J\xe2\x80\xae")
                                                 .key(chain_.leafKey.get())
                                                 .dnsNames({"www.example.test"})
                                                 .signedBy(chain_.inter.get(), chain_.interKey.get())
                                                 .get());
    (void)dir_->write("hostile.pem", hostile + inter);
    // The first id decodes to a newline, an escape character, U+0085 and U+2028, each of which
    // could break the line or colour it, followed by words that imitate a result. The host matches
    // no certificate, so each of the three sets fails with 401 and gets a line.
    const std::string manifest = dir_->write(
        "hostile.jsonl", set(R"("new\nline\u001b[31m\u0085\u2028 FAIL forged")", "hostile.pem", "other.test") +
                             set("\"" + std::string(10000, 'i') + "\"", "bundle.pem", "other.test") +
                             set("[1, \"two\"]", "hostile.pem", "other.test"));
    const ToolRun run = runReport({"--batch", manifest, "--ca", ca_, "--format", "text", "--verbose"});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.out.find_first_of("\x1b\r"), std::string::npos) << run.out;
    // The UTF-8 bytes of U+0085, and on the next line those of U+2028. Their absence shows that
    // they were escaped and not passed through.
    EXPECT_EQ(run.out.find("\xc2\x85"), std::string::npos);
    EXPECT_EQ(run.out.find("\xe2\x80\xa8"), std::string::npos);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 3u);
    // A raw literal: the backslashes are the characters the report must print. The forged words
    // stay inside the one line of their set.
    EXPECT_TRUE(lines[0].starts_with(R"(FAIL new\nline\x1b[31m\u0085\u2028 FAIL forged 401 )")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("FAIL " + std::string(200, 'i') + "... (10,000 bytes) 401 "))
        << "cut as a message cuts a value";
    // The id was written with a space after the comma and comes back as compact JSON.
    EXPECT_TRUE(lines[2].starts_with(R"(FAIL [1,"two"] 401 )")) << lines[2];
    // The cut keeps 200 bytes, so a run of 201 anywhere would be an id shown whole or cut too
    // late.
    EXPECT_EQ(run.out.find(std::string(201, 'i')), std::string::npos) << "nor in the summary";
}

TEST_F(BatchTextCli, OutputFileTakesTheWholeReport) {
    const std::string file = dir_->path() + "/fleet.txt";
    const ToolRun run = runText({"--output", file});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The days left are counted again by the second run: its list of the
    // soonest may be a day shorter across a day's boundary.
    const auto beforeSoonest = [](const std::string& report) { return report.substr(0, report.find("expiring soonest:")); };
    EXPECT_EQ(beforeSoonest(readFile(file)), beforeSoonest(runText({}).out));
}

// On a file or pipe, progress is plain lines (one each 10 seconds and the
// last), never rewritten in place, and only with --progress; the text's own
// summary replaces the count by code.
TEST_F(BatchTextCli, ProgressReachesAFileOnlyWhenAskedForAndPlain) {
    const ToolRun quiet = runText({});
    EXPECT_EQ(quiet.err, "");
    for (const std::string format : {"text", "json"}) {
        SCOPED_TRACE(format);
        const ToolRun run =
            runReport({"--batch", manifest_, "--ca", ca_, "--margin-days", "60", "--format", format, "--progress"});
        EXPECT_EQ(run.exitStatus, 7);
        EXPECT_EQ(run.err.find_first_of("\r\x1b"), std::string::npos) << run.err;
        const std::vector<std::string> lines = linesOf(run.err);
        ASSERT_FALSE(lines.empty());
        // A run shorter than the interval of ten seconds writes no line on the way, so the first
        // line is already the final one.
        EXPECT_EQ(lines[0].substr(0, 9), "17 sets, ");
        EXPECT_NE(lines[0].find("/s, 16 failed"), std::string::npos) << lines[0];
        // The JSON run adds five lines to standard error for the count by code. The text run has
        // that count in its summary on standard output and leaves only the progress line here.
        EXPECT_EQ(lines.size(), format == "text" ? 1u : 6u) << run.err;
    }
}

TEST(BatchTextScan, ALineageIsASet) {
    factory::TempDir dir;
    const factory::Chain chain = factory::typicalChain({"a.example.test"});
    const std::string ca = dir.write("ca.pem", factory::pem(chain.root.get()));
    ASSERT_EQ(::mkdir((dir.path() + "/live").c_str(), 0700), 0);
    // Both directories get the same certificate, which names only a.example.test. The scan takes
    // the host from the directory's name, so the second set fails.
    for (const std::string name : {"a.example.test", "b.example.test"}) {
        ASSERT_EQ(::mkdir((dir.path() + "/live/" + name).c_str(), 0700), 0);
        (void)dir.write("live/" + name + "/fullchain.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
        (void)dir.write("live/" + name + "/privkey.pem", factory::traditionalPem(chain.leafKey.get()));
    }
    const ToolRun run = runReport({"--scan", dir.path() + "/live", "--ca", ca, "--format", "text", "--verbose"});
    EXPECT_EQ(run.exitStatus, 7);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "PASS a.example.test 0 success");
    EXPECT_EQ(lines[1], "FAIL b.example.test 401 certificate is valid for a.example.test, not b.example.test");
    // The summary follows the two result lines and a blank one.
    EXPECT_EQ(lines[3], "2 sets: 1 passed, 1 failed");
}

}  // namespace
