// The summary for people: the line of each check with its facts, the hints,
// the outcome last, and colour only when asked for.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report_options.h"
#include "sample_runs.h"
#include "text_files.h"
#include "text_writer.h"

namespace {

// Compares the whole summary, so a change in spacing, order or wording shows here; the cases
// further down look at chosen lines only.
TEST(TextReport, FullPass) {
    const std::string text = textReport(samples::fullPass(), false);
    EXPECT_EQ(text,
              "PASS load-ca    ca.pem: CN=Example Root CA, 3650 days left\n"
              "PASS load-cert  bundle.pem: 2 certificates\n"
              "       1  server       CN=www.example.test, 90 days left\n"
              "       2  intermediate CN=Example Intermediate CA, 90 days left\n"
              "PASS load-key   server.key: RSA 2048, PKCS #1\n"
              "PASS expiry     at least 30 days left on each certificate checked\n"
              "       ca           CN=Example Root CA, 3650 days left\n"
              "       server       CN=www.example.test, 90 days left\n"
              "PASS host       www.example.test\n"
              "PASS pair       the key belongs to bundle.pem block 1\n"
              "PASS chain      3 certificates, leaf first\n"
              "       bundle.pem block 1  CN=www.example.test\n"
              "       bundle.pem block 2  CN=Example Intermediate CA\n"
              "       ca.pem block 1  CN=Example Root CA\n"
              "outcome: 0 success\n");
}

// One sample with the lines its summary has to contain. The expected lines may leave gaps but must
// follow the order of the output.
struct LineCase {
    const char* name;
    CheckRun checkRun;
    std::vector<std::string> expected;  // lines that must appear, in this order
};
// googletest finds this function by argument lookup and prints the name; without it a failure
// would show the bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TextReportLines : public testing::TestWithParam<LineCase> {};

// Searches forward only and compares whole lines: a line that is missing, altered or too early
// runs the search to the end and stops the test there.
TEST_P(TextReportLines, AppearInOrder) {
    const std::vector<std::string> lines = linesOf(textReport(GetParam().checkRun, false));
    std::size_t at = 0;
    for (const std::string& want : GetParam().expected) {
        while (at < lines.size() && lines[at] != want) ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << want;
    }
    // Every case lists at least one line, so the loop has already shown that the output is not
    // empty.
    EXPECT_EQ(lines.back().rfind("outcome: ", 0), 0u) << "the outcome comes last";
}

// The names use underscores because googletest accepts only letters, digits and underscores in the
// name of a parameterized case; they are therefore not the hyphenated names of samples::all.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextReportLines,
    testing::Values(
        LineCase{"chain_failure",
                 samples::chainFailure(),
                 {"SKIP load-key   not run",
                  "PASS expiry     at least 30 days left on each certificate checked",
                  "       warning: bundle.pem block 1 has 45 days left",
                  "FAIL chain      no issuer found for CN=www.example.test (issuer CN=Example Intermediate CA): not "
                  "in the CA file or the bundle",
                  "       deepest attempt:", "       bundle.pem block 1  CN=www.example.test",
                  "hint chain.issuer-url: bundle.pem block 1: the issuer of bundle.pem block 1 is named at "
                  "http://ca.example.test/inter.cer",
                  "hint pem.block-skipped: a block at line 40 of bundle.pem did not decode and was passed over",
                  "outcome: 601 no issuer found for CN=www.example.test (issuer CN=Example Intermediate CA): not in "
                  "the CA file or the bundle"}},
        LineCase{"bundle_not_loaded",
                 samples::bundleNotLoaded(),
                 {"FAIL load-cert  block 2 of bundle.pem is not a valid X.509 certificate: wrong tag in the "
                  "tbsCertificate",
                  "       1  server       CN=www.example.test, 90 days left",
                  "       2  intermediate did not load: wrong tag in the tbsCertificate", "SKIP chain      not run"}},
        LineCase{"no_mode", samples::noMode(), {"SKIP load-ca    not run", "outcome: 101 Input Parameters error"}},
        LineCase{"expired_and_encrypted",
                 samples::hostileTexts(),
                 {"PASS load-cert  bundle.pem: 1 certificate",
                  R"(       1  server       CN=\x1b]0;title\a\xff, expired 2 days ago)",
                  "PASS load-key   server.key: EC P-256, encrypted PKCS #8 (PBES2 with AES-256-CBC)",
                  R"(FAIL host       certificate is valid for \xc3(\x01, not h\x1b)",
                  R"(hint key.matches-other-block: bundle.pem\xff block 1: \x80)"}},
        // A web rule listed as a hint says what browsers make of it, by the
        // severity its id is declared with.
        LineCase{"web_hints",
                 samples::webHints(),
                 {"hint web.san-required: bundle.pem block 1: browsers would refuse: CN=www.example.test names no host "
                  "in a subjectAltName extension",
                  "hint web.cn-not-in-san: bundle.pem block 1: browsers' rules warn: the common name www.example.test "
                  "is not among the subjectAltName entries"}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A failed stage with no finding may show the outcome's message only if the outcome belongs to
// that stage. Here it belongs to the chain stage, so the host line says just "failed".
TEST(TextReport, AFailedCheckWithoutFindingsDoesNotBorrowAnotherStagesMessage) {
    CheckRun checkRun = samples::chainFailure();
    checkRun.checks[4].status = StageStatus::failed;  // host, decided nothing here
    const std::string text = textReport(checkRun, false);
    EXPECT_NE(text.find("FAIL host       failed\n"), std::string::npos) << text;
    // The opposite case: the chain line has lost its finding, but the outcome names this stage, so
    // its message fills the line.
    checkRun.checks[6].findings.clear();  // chain, which decided the outcome
    EXPECT_NE(textReport(checkRun, false).find("FAIL chain      no issuer found"), std::string::npos);
}

// A single block has no issuer beside it, so the summary names it as its own CA and uses the
// singular.
TEST(TextReport, AChainOfOne) {
    CheckRun checkRun = samples::fullPass();
    checkRun.chain = {{"bundle.pem", 1}};
    EXPECT_NE(textReport(checkRun, false).find("PASS chain      1 certificate, its own CA\n"), std::string::npos);
}

// Days are rounded down, below zero as well: 86399 seconds give 0 days, 86400 give 1, and -1 gives
// -1, shown as "expired 1 day ago". Division that cuts toward zero would turn the last into 0 days
// left. The singular is tested on both sides.
TEST(TextReport, DaysLeftRoundDown) {
    CheckRun checkRun = samples::fullPass();
    // The vector holds root, leaf and intermediate in this order, which the three subjects below
    // repeat.
    checkRun.certificates[0].secondsLeft = 86399;
    checkRun.certificates[1].secondsLeft = 86400;
    checkRun.certificates[2].secondsLeft = -1;
    const std::string text = textReport(checkRun, false);
    EXPECT_NE(text.find("CN=Example Root CA, 0 days left"), std::string::npos);
    EXPECT_NE(text.find("CN=www.example.test, 1 day left"), std::string::npos);
    EXPECT_NE(text.find("CN=Example Intermediate CA, expired 1 day ago"), std::string::npos);
}

// Green, red and faint each end with a reset directly after the word, so the padding and the stage
// name stay plain.
TEST(TextReport, ColourMarksOnlyTheStatusWords) {
    const std::string text = textReport(samples::chainFailure(), true);
    EXPECT_NE(text.find("\x1b[32mPASS\x1b[0m load-ca"), std::string::npos);
    EXPECT_NE(text.find("\x1b[31mFAIL\x1b[0m chain"), std::string::npos);
    EXPECT_NE(text.find("\x1b[2mSKIP\x1b[0m load-key"), std::string::npos);
    // The texts of this sample contain no escape character, so one found here could come only from
    // colouring.
    EXPECT_EQ(textReport(samples::chainFailure(), false).find('\x1b'), std::string::npos);
}

// The automatic choice needs a terminal and a NO_COLOR that is unset or empty; the value "1" turns
// colour off. An explicit choice overrides both: always colours without a terminal and against
// NO_COLOR, and never stays plain on a terminal.
TEST(ColorWanted, AutoNeedsATerminalAndNoNoColor) {
    struct Case {
        ColorChoice choice;
        bool terminal;
        // A null pointer means that the variable is not set, which the cases keep apart from an
        // empty value.
        const char* noColor;
        bool wanted;
    };
    const Case cases[] = {
        {ColorChoice::automatic, true, nullptr, true},  {ColorChoice::automatic, true, "", true},
        {ColorChoice::automatic, true, "1", false},     {ColorChoice::automatic, false, nullptr, false},
        {ColorChoice::always, false, "1", true},        {ColorChoice::never, true, nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorWanted(c.choice, c.terminal, c.noColor), c.wanted)
            << static_cast<int>(c.choice) << " terminal=" << c.terminal << " NO_COLOR=" << (c.noColor ? c.noColor : "unset");
    }
}

}  // namespace
