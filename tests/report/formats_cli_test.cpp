// certcheck-report's formats for monitoring and CI (Prometheus, JUnit) and
// --output, run as a process: each document is read by the format's own
// checker (promtool, xmllint against the committed JUnit schema), whatever
// the certificates and ids hold, and --output replaces its file whole or
// leaves it as it was.

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cert_factory.h"
#include "run_tool.h"
#include "text_files.h"

namespace {

// Carries what a shell command printed and how it ended, so that a failed checker can be shown
// with its own message.
struct ProgramRun {
    // Stays -1 when no pipe could be opened, and is set to -1 when the shell was ended by a
    // signal. A command the shell cannot find is told apart by the shell's own 127.
    int exitStatus = -1;
    std::string output;  // standard output and error
};

// The command is read by the shell, so redirections and quotes in it work. The redirection added
// at the end sends standard error into the same pipe, after any input redirection the caller
// wrote, so both streams come back in one string.
ProgramRun runShell(const std::string& command) {
    ProgramRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), got);
    // The pipe is read to its end before it is closed: closing earlier could end a program that
    // still writes with SIGPIPE, and its status would then say nothing about the document.
    const int status = ::pclose(pipe);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Asks the shell to look the program up without running it. A lookup that fails for whatever
// reason counts as not installed, which leads callers to leave the external check out, not to
// fail.
bool installed(const std::string& program) { return runShell("command -v " + program).exitStatus == 0; }

// Names come in the order readdir gives them, which is not sorted; the callers compare with no
// entry or with a single one, where order does not matter. A directory that cannot be opened gives
// the same empty list as an empty one.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Every byte below 0x20 but the line feed, DEL, and the C1 controls as
// UTF-8 writes them.
std::string firstControlCharacter(const std::string& text) {
    // Walks bytes, not characters. Tab and carriage return count as control characters here, so a
    // report may hold neither.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed, and a byte such as 0xc2 would then be negative and never match
        // the comparisons below.
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F are written as 0xc2 followed by 0x80 to 0x9f. U+0085 is c2 85 and is
        // found; U+00A0 is c2 a0 and is let through. The length test keeps a trailing 0xc2 from
        // reading past the text.
        const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        // Returns up to 80 bytes around the find, starting 40 before it, so a failed comparison
        // with "" prints where the character stands. The excerpt holds at least the byte found, so
        // it cannot be mistaken for the empty answer.
        if ((c < 0x20 && c != '\n') || c == 0x7f || c1) return text.substr(i > 40 ? i - 40 : 0, 80);
    }
    return "";
}

// The search goes on one byte after each match, so overlapping matches count: "aa" is found twice
// in "aaa". The parts searched for in this file cannot overlap themselves.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One directory and one certificate chain serve the whole suite. Tests share them, so each writes
// its reports under file names of its own.
class FormatsCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: the files are written into dir_, and hostileLeaf signs with the keys
        // in chain_, so both must be filled before the hostile certificates are made.
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = factory::typicalChain({"www.example.test"});
        const factory::ChainFiles files = factory::writeChainFiles(*dir_, chain_);
        ca_ = files.ca;
        bundle_ = files.bundle;
        key_ = files.key;
        // Appended to each hostile leaf so that the file is a complete bundle; the only thing
        // unusual about these sets is the text in the subject.
        const std::string inter = factory::pem(chain_.inter.get());
        // Markup, quotes, a line end, a terminal escape and a very long
        // name, each where a writer might copy it unescaped.
        hostile_ = dir_->write("hostile.pem", hostileLeaf("<b>&amp;\"quoted\" 'x'</b>\n\x1b[2J", "O") + inter);
        long_ = dir_->write("long.pem", hostileLeaf(std::string(10000, 'n'), "description") + inter);
        manifest_ = dir_->write(
            "fleet.jsonl",
            set("\"<script>alert('x')</script>\"", "bundle.pem", "www.example.test") +
                set("\"quote\\\" back\\\\slash\\nnew line\\u001b[31m\\u0085\\u2028\"", "hostile.pem", "www.example.test") +
                set("\"" + std::string(10000, 'i') + "\"", "long.pem", "www.example.test") +
                set("[1, {\"a\": \"<&>\"}]", "bundle.pem", "shop.example.test") + set("7", "hostile.pem", "other.test"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string hostileLeaf(const std::string& text, const std::string& field) {
        return factory::pem(factory::CertBuilder("www.example.test")
                                .subjectEntry(field, text)
                                .key(chain_.leafKey.get())
                                .dnsNames({"www.example.test"})
                                .signedBy(chain_.inter.get(), chain_.interKey.get())
                                .get());
    }

    // The id is pasted in as raw JSON, so a caller can pass a number or an array, and must bring
    // the quotes for a string. The certificate and host are pasted between quotes without
    // escaping, so they may hold no quote or backslash.
    static std::string set(const std::string& id, const std::string& cert, const std::string& host) {
        return "{\"id\": " + id + ", \"cert\": \"" + cert + "\", \"key\": \"key.pem\", \"host\": \"" + host + "\"}\n";
    }

    // Only builds a path in the shared directory; nothing is created. Some tests rely on that to
    // name a file that does not exist.
    static std::string output(const std::string& name) { return dir_->path() + "/" + name; }

    // Held by pointer so that the directory object can be made and destroyed with the suite.
    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline factory::Chain chain_;
    static inline std::string ca_, bundle_, key_, hostile_, long_, manifest_;
};

TEST_F(FormatsCli, PrometheusOfAHostileFleetPassesPromtool) {
    const std::string file = output("fleet.prom");
    const ToolRun run = runReport({"--batch", manifest_, "--ca", ca_, "--format", "prometheus", "--output", file, "--no-progress"});
    // Two failing sets among five give 7, the status of a batch. A single set with the same 401
    // ends with 4, as the single runs further down expect.
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const std::string metrics = readFile(file);
    EXPECT_EQ(firstControlCharacter(metrics), "");
    // The leading line feed ties the match to the start of a line, so "# HELP" and "# TYPE" lines
    // that name the metric are not counted.
    EXPECT_EQ(countOf(metrics, "\ncertcheck_set_ok{"), 5u);
    // A closing brace, the value and a line end match a whole sample value, not digits inside a
    // label.
    EXPECT_EQ(countOf(metrics, "} 401\n"), 2u) << "shop.example.test and other.test fail their host";
    // A label value in this format escapes only the backslash, the double quote and the line feed,
    // so markup and single quotes stay as they are.
    EXPECT_NE(metrics.find("set=\"<script>alert('x')</script>\""), std::string::npos);
    // Escaped as every output shows input, then as the format escapes.
    EXPECT_NE(metrics.find("set=\"quote\\\" back\\\\\\\\slash\\\\nnew line\\\\x1b[31m\\\\u0085\\\\u2028\""), std::string::npos)
        << metrics.substr(0, 3000);
    // An id that is not a string is shown as compact JSON: [1, {"a": "<&>"}] loses its blanks, and
    // then its quotes are escaped as in any label.
    EXPECT_NE(metrics.find("set=\"[1,{\\\"a\\\":\\\"<&>\\\"}]\""), std::string::npos);
    EXPECT_NE(metrics.find("bytes)\",issuer="), std::string::npos) << "the long subject is cut";
    EXPECT_NE(metrics.find("certcheck_findings{set=\"[1,{\\\"a\\\":\\\"<&>\\\"}]\",id=\"host.mismatch\",severity=\"error\"} 1"),
              std::string::npos);
    // The skip comes after the text checks, so those run on machines without promtool too.
    if (!installed("promtool")) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    const ProgramRun check = runShell("promtool check metrics < '" + file + "'");
    EXPECT_EQ(check.exitStatus, 0) << check.output;
    // No output is asked for as well as status 0, so a mere remark from promtool fails the test.
    EXPECT_EQ(check.output, "");
}

TEST_F(FormatsCli, JUnitOfAHostileFleetValidatesAgainstTheSchema) {
    const std::string file = output("fleet.xml");
    const ToolRun run = runReport({"--batch", manifest_, "--ca", ca_, "--format", "junit", "--output", file, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const std::string xml = readFile(file);
    EXPECT_EQ(firstControlCharacter(xml), "");
    EXPECT_NE(xml.find("tests=\"5\" failures=\"2\""), std::string::npos) << xml.substr(0, 400);
    // The blank after the tag name limits the match to opening tags with attributes; closing tags
    // and longer names do not count.
    EXPECT_EQ(countOf(xml, "<testcase "), 5u);
    EXPECT_EQ(countOf(xml, "<failure "), 2u);
    EXPECT_NE(xml.find("name=\"&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;\""), std::string::npos);
    EXPECT_NE(xml.find("type=\"host.mismatch\""), std::string::npos);
    // The id's markup and the subject's must not appear raw anywhere in the document, not only in
    // the attribute checked above.
    EXPECT_EQ(xml.find("<script>"), std::string::npos);
    EXPECT_EQ(xml.find("<b>"), std::string::npos);
    if (!installed("xmllint")) GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils)";
    // The schema's path is a macro that expands to a string literal and joins its neighbours at
    // compile time. Only the status is compared, because xmllint prints a line even for a document
    // that validates.
    const ProgramRun check = runShell("xmllint --noout --schema '" CERTCHECK_JUNIT_SCHEMA "' '" + file + "'");
    EXPECT_EQ(check.exitStatus, 0) << check.output;
}

TEST_F(FormatsCli, HtmlOfAHostileFleetShowsEveryNameAsText) {
    const std::string file = output("fleet.html");
    const ToolRun run = runReport({"--batch", manifest_, "--ca", ca_, "--format", "html", "--output", file, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const std::string page = readFile(file);
    EXPECT_EQ(firstControlCharacter(page), "");
    EXPECT_EQ(countOf(page, "<tr data-n="), 5u);
    // The one script element is the page's own. An id copied unescaped would make it two.
    EXPECT_EQ(countOf(page, "<script>"), 1u);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    // As libcrypto prints the name (RFC 2253), then as HTML.
    EXPECT_NE(page.find("&lt;b&gt;&amp;amp;\\&quot;quoted\\&quot; &#39;x&#39;&lt;/b&gt;\\0A\\1B[2J"), std::string::npos);
    // A run of 401 is absent although the subject holds 10000, so at most 400 of them are shown in
    // a row.
    EXPECT_EQ(page.find(std::string(401, 'n')), std::string::npos) << "the long subject is cut";
    EXPECT_EQ(countOf(page, "<div class=\"cert\""), 5u) << "three leaves, the shared intermediate and root once each";
}

// A scanned directory's name is bytes: one that is not UTF-8, or holds
// markup, reaches both formats escaped.
TEST_F(FormatsCli, ScannedNamesThatAreNotUtf8ReachBothFormatsEscaped) {
    const std::string live = output("live");
    ASSERT_EQ(::mkdir(live.c_str(), 0700), 0);
    // The hexadecimal escape ends at '<', which is no hex digit, so the name holds the single byte
    // 0xff. That byte occurs nowhere in valid UTF-8.
    const std::string lineage = live + "/www.example.test\xff<&>";
    ASSERT_EQ(::mkdir(lineage.c_str(), 0700), 0);
    {
        // Each stream is a temporary that is closed at the end of its statement, so both files are
        // complete before the tool reads them.
        std::ofstream(lineage + "/fullchain.pem") << readFile(bundle_);
        std::ofstream(lineage + "/privkey.pem") << readFile(key_);
    }
    for (const char* format : {"prometheus", "junit"}) {
        SCOPED_TRACE(format);
        const std::string file = output(std::string("scan.") + format);
        const ToolRun run = runReport({"--scan", live, "--ca", ca_, "--format", format, "--output", file, "--no-progress"});
        EXPECT_EQ(run.exitStatus, 7) << run.err;
        EXPECT_EQ(run.out, "");
        const std::string text = readFile(file);
        EXPECT_EQ(firstControlCharacter(text), "");
        // firstControlCharacter does not look for 0xff, so the raw byte needs a check of its own.
        EXPECT_EQ(text.find('\xff'), std::string::npos);
        // JUnit shows two backslashes before xff and Prometheus four, since a label value doubles
        // each backslash and XML leaves them alone. XML in turn escapes the markup, which
        // Prometheus keeps.
        const std::string name = std::string(format) == "junit" ? "www.example.test\\\\xff&lt;&amp;&gt;"
                                                                : "www.example.test\\\\\\\\xff<&>";
        EXPECT_NE(text.find(name), std::string::npos) << text.substr(0, 2000);
    }
    // Each checker is tried on its own, without a skip, so that a missing promtool does not also
    // leave out xmllint.
    if (installed("promtool")) {
        EXPECT_EQ(runShell("promtool check metrics < '" + output("scan.prometheus") + "'").exitStatus, 0);
    }
    if (installed("xmllint")) {
        EXPECT_EQ(runShell("xmllint --noout --schema '" CERTCHECK_JUNIT_SCHEMA "' '" + output("scan.junit") + "'").exitStatus, 0);
    }
}

// Standard output carries nothing; the file holds what standard output
// would have; the exit status is the run's.
TEST_F(FormatsCli, OutputTakesWhatStandardOutputWouldHave) {
    // The certificate does not carry shop.example.test, so the run has a definite outcome, 401, to
    // look for in each format.
    const std::vector<std::string> single = {"--ca", ca_, "--cert", bundle_, "--key", key_, "--host", "shop.example.test"};
    struct Case {
        const char* format;
        std::string expected;  // a part of the report
    };
    const std::vector<Case> cases = {
        {"json", "\"code\":401"},
        {"text", "outcome: 401 "},
        {"prometheus", "certcheck_set_outcome_code{set=\"shop.example.test\"} 401\n"},
        {"junit", "<testcase name=\"shop.example.test\""},
        {"html", "data-code=\"401\">1</td>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // A fresh copy for each format; the same arguments are then run twice, first without and
        // then with --output.
        std::vector<std::string> args = single;
        args.insert(args.end(), {"--format", c.format});
        const ToolRun toStdout = runReport(args);
        EXPECT_EQ(toStdout.exitStatus, 4);
        EXPECT_NE(toStdout.out.find(c.expected), std::string::npos) << toStdout.out;
        const std::string file = output(std::string("single.") + c.format);
        args.insert(args.end(), {"--output", file});
        const ToolRun toFile = runReport(args);
        EXPECT_EQ(toFile.exitStatus, 4);
        EXPECT_EQ(toFile.out, "");
        EXPECT_EQ(toFile.err, "");
        EXPECT_NE(readFile(file).find(c.expected), std::string::npos) << readFile(file);
        // The keyword struct is needed because stat also names the function.
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_NE(info.st_mode & S_IROTH, 0u) << "readable by a collector running as another user";
    }
    // Without --format a batch writes one JSON report a line, so the five sets must give five
    // lines in the file.
    const std::string lines = output("batch.jsonl");
    const ToolRun batch = runReport({"--batch", manifest_, "--ca", ca_, "--output", lines, "--no-progress"});
    EXPECT_EQ(batch.exitStatus, 7);
    EXPECT_EQ(batch.out, "");
    EXPECT_EQ(reportLinesOf(readFile(lines)).size(), 5u);
}

// Refused before any set is checked: the missing manifest is never the
// reason given, and no file appears.
TEST_F(FormatsCli, AnOutputThatCannotBeWrittenIsAUsageErrorFirst) {
    // Never created. A run that opened the manifest first would also end with 2, so only the
    // message tells the two orders apart.
    const std::string missingManifest = output("missing.jsonl");
    // A directory that does not exist, a regular file used as a directory, and a path that is
    // itself a directory.
    std::vector<std::string> unwritable = {output("no-such-dir/report.prom"), bundle_ + "/report.prom", dir_->path()};
    const std::string readOnly = output("read-only");
    // Mode 0500 lets the directory be listed but takes no new file, so entriesOf can still look
    // into it at the end.
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0500), 0);
    // Root writes a directory whatever its mode says.
    if (::geteuid() != 0) unwritable.push_back(readOnly + "/report.prom");
    for (const std::string& path : unwritable) {
        SCOPED_TRACE(path);
        const ToolRun run = runReport({"--batch", missingManifest, "--format", "prometheus", "--output", path});
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        // Searching backwards from position 0 can only match at the start, so this tests the
        // prefix and leaves the system's reason open.
        EXPECT_EQ(run.err.rfind("certcheck-report: cannot write " + path + ": ", 0), 0u) << run.err;
    }
    // Catches a temporary file left behind as well as a report.
    EXPECT_TRUE(entriesOf(readOnly).empty());
}

// The previous report stays whole, and nothing else is left beside it,
// when a batch cannot be read, when it holds no set, and when it is killed
// while it runs.
TEST_F(FormatsCli, AFailedOrInterruptedRunLeavesThePreviousFile) {
    // A directory of its own, so that its listing shows whatever a run left beside the report.
    const std::string reports = output("kept");
    ASSERT_EQ(::mkdir(reports.c_str(), 0700), 0);
    const std::string file = reports + "/certcheck.prom";
    { std::ofstream(file) << "previous\n"; }
    // A single empty line: the manifest can be read but holds no set.
    const std::string blank = dir_->write("blank.jsonl", "\n");
    for (const std::string& manifest : {output("missing.jsonl"), blank}) {
        const ToolRun run = runReport({"--batch", manifest, "--ca", ca_, "--format", "prometheus", "--output", file});
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(readFile(file), "previous\n");
    }
#ifndef CERTCHECK_EMULATOR
    // The manifest never ends: wherever the signal finds the run, no
    // report is complete.
    int toBatch[2];
    // The test keeps the writing end open until the child has been waited for, so the child never
    // meets the end of its input.
    ASSERT_EQ(::pipe(toBatch), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the reading end becomes standard input, and the copy of the writing end is
    // closed so that the test alone holds it.
    posix_spawn_file_actions_adddup2(&actions, toBatch[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, toBatch[1]);
    std::vector<std::string> args = {CERTCHECK_REPORT_BINARY, "--batch", "-", "--ca", ca_, "--format", "prometheus",
                                     "--output", file, "--no-progress"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
    // The list has to end with a null pointer.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 is success.
    ASSERT_EQ(::posix_spawn(&pid, CERTCHECK_REPORT_BINARY, &actions, nullptr, argv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toBatch[0]);
    const std::string line = set("\"a\"", bundle_, "www.example.test");
    // One short line fits into the pipe's buffer, so the write does not wait for the child to
    // read.
    ASSERT_EQ(::write(toBatch[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(toBatch[1]);
    // Death by the signal and an exit with a failure status are both accepted; only a successful
    // exit is wrong.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(file), "previous\n");
#endif
    // Checked after the failed runs and the killed one alike: the listing holds the old report and
    // no partial file.
    EXPECT_EQ(entriesOf(reports), std::vector<std::string>{"certcheck.prom"});
}

}  // namespace
