// certcheck-report --batch, run as a process: each manifest line gets the
// verdict a single run gives, in order, streamed, whatever the other lines
// hold.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

class BatchCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        factory::Chain chain = factory::typicalChain({"www.example.test"});
        const factory::ChainFiles files = factory::writeChainFiles(*dir_, chain);
        ca_ = files.ca;
        bundle_ = files.bundle;
        key_ = files.key;
        otherKey_ = dir_->write("other.pem", factory::traditionalPem(chain.interKey.get()));
        fifo_ = dir_->path() + "/fifo.pem";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string set(const std::string& fields) { return "{" + fields + "}\n"; }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::string ca_, bundle_, key_, otherKey_, fifo_;
};

TEST_F(BatchCli, EachLineGetsTheVerdictOfASingleRun) {
    const std::string manifest = dir_->write(
        "manifest.jsonl",
        set(R"("id": "good", "cert": "bundle.pem", "key": "key.pem", "host": "www.example.test")") + "\n" +
            set(R"("id": [1], "cert": "bundle.pem", "key": "other.pem", "host": "www.example.test")") +
            set(R"("cert": "bundle.pem", "hots": "www.example.test")") + "\x01\xff garbage\n" +
            set(R"("cert": "fifo.pem", "key": "key.pem", "host": "www.example.test")") +
            set(R"("cert": "/dev/zero", "key": "key.pem", "host": "www.example.test")") +
            set(R"("cert": "bundle.pem", "host": "www.example.test", "margin_days": 3000001)") +
            "{\"cert\": \"" + std::string(2u << 20, 'x') + "\"}\n" +
            set(R"("cert": "bundle.pem", "host": "www.example.test")") +
            set(R"("ca_store": "fifo.pem", "cert": "bundle.pem", "host": "www.example.test")"));
    const ToolRun run = runReport({"--batch", manifest, "--ca", ca_, "--jobs", "2", "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.err, "");
    const std::vector<json> reports = reportLinesOf(run.out);
    struct Expected {
        json id;
        unsigned code;
        const char* stage;
        std::string message;  // the start of it
    };
    const std::vector<Expected> expected = {
        {"good", 0, nullptr, "success"},
        {json::array({1}), 501, "pair", "Server certificate is inconsistent with server key"},
        {4, 101, "manifest", "line 4: unknown key \"hots\""},
        {5, 101, "manifest", "line 5: not a JSON object"},
        {6, 202, "load-cert", "cannot read " + fifo_ + ": not a regular file"},
        {7, 202, "load-cert", "cannot read /dev/zero: not a regular file"},
        {8, 101, "manifest", "line 8: \"margin_days\" must be"},
        {9, 101, "manifest", "line 9: longer than 1 MiB"},
        {10, 0, nullptr, "success"},
        {11, 201, "load-ca", "cannot read " + fifo_ + ": not a regular file"},
    };
    ASSERT_EQ(reports.size(), expected.size()) << run.out.substr(0, 2000);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i]["id"], expected[i].id);
        EXPECT_EQ(reports[i]["outcome"]["code"], expected[i].code);
        EXPECT_EQ(reports[i]["outcome"]["stage"], expected[i].stage ? json(expected[i].stage) : json(nullptr));
        EXPECT_EQ(reports[i]["outcome"]["message"].get<std::string>().rfind(expected[i].message, 0), 0u)
            << reports[i]["outcome"]["message"];
    }
    // The one line in pair mode with a CA from the command line is a full
    // check: the same verdict as a single run of it.
    const ToolRun single = runReport(
        {"--ca", ca_, "--cert", bundle_, "--key", otherKey_, "--host", "www.example.test"});
    EXPECT_EQ(json::parse(single.out)["outcome"], reports[1]["outcome"]);
}

// A manifest's pass file, like its other files, is read only when regular:
// a FIFO no one writes, a terminal or /dev/zero fails its set's key stage
// at once, and the sets after it are checked.
TEST_F(BatchCli, PassFilesThatAreNotRegularFailTheirSetAtOnce) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string pty = ::ptsname(terminal);
    const std::string passFile = dir_->write("pass.txt", "not needed\n");
    std::string manifest;
    for (const std::string& pass : {fifo_, pty, std::string("/dev/zero"), passFile}) {
        manifest += set(R"("cert": "bundle.pem", "key": "key.pem", "host": "www.example.test", "pass_file": )" +
                        json(pass).dump());
    }
    const ToolRun run = runReport({"--batch", dir_->write("pass-files.jsonl", manifest), "--no-progress"});
    ::close(terminal);
    EXPECT_EQ(run.exitStatus, 7);
    const std::vector<json> reports = reportLinesOf(run.out);
    ASSERT_EQ(reports.size(), 4u) << run.out.substr(0, 2000);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string path = i == 0 ? fifo_ : i == 1 ? pty : "/dev/zero";
        EXPECT_EQ(reports[i]["outcome"]["code"], 203);
        EXPECT_EQ(reports[i]["outcome"]["message"], "cannot read the pass phrase from " + path + ": not a regular file");
    }
    EXPECT_EQ(reports[3]["outcome"]["code"], 0);
}

// Bytes no JSON writer makes, each line followed by a good set: every one
// ends with its own outcome, and the set after it is still checked.
TEST_F(BatchCli, BinaryGarbageLinesEndWithTheirOutcome) {
    const std::string good = set(R"("cert": "bundle.pem", "key": "key.pem", "host": "www.example.test")");
    struct Case {
        const char* name;
        std::string line;  // without its line end
        std::string message;
    };
    const std::vector<Case> cases = {
        {"nul bytes", std::string(100, '\0'), "holds a NUL byte"},
        // The parser alone would end the text at the NUL and check the set.
        {"nul after the object", good.substr(0, good.size() - 1) + std::string(1, '\0') + "junk", "holds a NUL byte"},
        {"invalid UTF-8", "{\"id\": \"\xff\xfe\", \"cert\": \"bundle.pem\", \"host\": \"www.example.test\"}",
         "not a JSON object"},
        {"overlong UTF-8", "{\"id\": \"\xc0\xaf\", \"cert\": \"bundle.pem\", \"host\": \"www.example.test\"}",
         "not a JSON object"},
        {"lone surrogate", R"({"id": "\ud800", "cert": "bundle.pem", "host": "www.example.test"})", "not a JSON object"},
        {"escaped nul in a path", R"({"cert": "bundle.pem\u0000.old", "key": "key.pem", "host": "www.example.test"})",
         "\"cert\" holds a NUL character"},
        // Once a stack overflow that ended the whole batch.
        {"half a million brackets", R"({"id": )" + std::string(500000, '[') + std::string(500000, ']') + "}",
         "nested deeper than 64 levels"},
        {"unclosed brackets", std::string(1000000, '['), "nested deeper than 64 levels"},
    };
    std::string manifest;
    for (const Case& c : cases) manifest += c.line + "\n" + good;
    const ToolRun run = runReport({"--batch", dir_->write("garbage.jsonl", manifest), "--ca", ca_, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.err, "");
    const std::vector<json> reports = reportLinesOf(run.out);
    ASSERT_EQ(reports.size(), 2 * cases.size()) << run.out.substr(0, 2000);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const json& bad = reports[2 * i];
        const std::size_t line = 2 * i + 1;
        EXPECT_EQ(bad["id"], line);
        EXPECT_EQ(bad["outcome"]["code"], 101);
        EXPECT_EQ(bad["outcome"]["message"], "line " + std::to_string(line) + ": " + cases[i].message);
        EXPECT_EQ(reports[2 * i + 1]["id"], line + 1);
        EXPECT_EQ(reports[2 * i + 1]["outcome"]["code"], 0);
    }
}

TEST_F(BatchCli, EmptyOrUnreadableManifestsAndMisusedOptionsAreUsageErrors) {
    const std::string blank = dir_->write("blank.jsonl", "\n  \n");
    const ToolRun empty = runReport({"--batch", blank, "--ca", ca_});
    EXPECT_EQ(empty.exitStatus, 2);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find("names no certificate set"), std::string::npos) << empty.err;
    EXPECT_EQ(runReport({"--batch", dir_->path() + "/missing.jsonl"}).exitStatus, 2);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--batch", blank, "--host", "a.test"}, {"--batch", blank, "--verbose"},
          {"--verbose", "--format", "text"}, {"--jobs", "2"}, {"--batch", blank, "--jobs", "0"}}) {
        const ToolRun run = runReport(args);
        EXPECT_EQ(run.exitStatus, 2) << args[2];
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
}

// An id comes back as the manifest wrote it: two ids beyond 64 bits stay
// two, and one beyond a double's range is a number like any other.
TEST_F(BatchCli, IdsAreEchoedAsWritten) {
    const std::vector<std::string> ids = {"18446744073709551616", "18446744073709551617", "1e400", "-0.50E+01",
                                          R"({"host":"a","n":[1,2.0]})", R"("caf\u00e9")"};
    const std::vector<std::string> echoed = {"18446744073709551616", "18446744073709551617", "1e400", "-0.50E+01",
                                             R"({"host":"a","n":[1,2.0]})", "\"caf\xc3\xa9\""};
    std::string manifest;
    for (const std::string& id : ids) {
        manifest += R"({"id": )" + id + R"(, "cert": "bundle.pem", "key": "key.pem", "host": "www.example.test"})" "\n";
    }
    manifest += R"({"id": 1e400, "cert": "bundle.pem", "key": "key.pem", "host": "www.example.test", "id": 7})" "\n";
    const ToolRun run = runReport({"--batch", dir_->write("ids.jsonl", manifest), "--no-progress"});
    EXPECT_EQ(run.exitStatus, 0) << run.out.substr(0, 2000);
    std::istringstream lines(run.out);
    std::string line;
    for (const std::string& id : echoed) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.rfind("{\"id\":" + id + ",\"schema_version\":", 0), 0u) << line.substr(0, 200);
        // No parser here: a JSON library would refuse 1e400 as the manifest
        // reader once did.
        EXPECT_NE(line.find(R"("outcome":{"exit":0,"code":0,)"), std::string::npos) << line.substr(0, 400);
    }
    // The last of a repeated name counts, as the parser keeps it.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind("{\"id\":7,", 0), 0u) << line.substr(0, 200);
}

// Runs in `directory` until it goes out of scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& directory) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    ~WorkingDirectory() { std::filesystem::current_path(before_); }

private:
    std::filesystem::path before_;
};

// A path on the command line is the working directory's, one in a manifest
// the manifest's directory's: --ca fleet/root.pem beside --batch
// fleet/manifest.jsonl is not read as fleet/fleet/root.pem.
TEST_F(BatchCli, CommandLinePathsAreTheWorkingDirectorysAndManifestPathsTheManifests) {
    factory::TempDir top;
    for (const char* directory : {"fleet", "store", "live", "live/www.example.test"}) {
        ASSERT_EQ(::mkdir((top.path() + "/" + directory).c_str(), 0700), 0) << directory;
    }
    const std::vector<std::pair<std::string, std::string>> links = {
        {"fleet/bundle.pem", bundle_}, {"fleet/key.pem", key_}, {"fleet/root.pem", ca_}, {"store/root.pem", ca_},
        {"live/www.example.test/fullchain.pem", bundle_}, {"live/www.example.test/privkey.pem", key_}};
    for (const auto& [name, target] : links) {
        ASSERT_EQ(::symlink(target.c_str(), (top.path() + "/" + name).c_str()), 0) << name;
    }
    top.write("fleet/manifest.jsonl", set(R"("cert": "bundle.pem", "key": "key.pem", "host": "www.example.test")"));
    const WorkingDirectory inTop(top.path());
    const std::vector<std::vector<std::string>> runs = {
        {"--batch", "fleet/manifest.jsonl", "--ca", "fleet/root.pem"},
        {"--batch", "fleet/manifest.jsonl", "--ca-store", "store"},
        {"--batch", "fleet/manifest.jsonl", "--ca-store", "fleet/root.pem"},
        {"--scan", "live", "--ca", "fleet/root.pem"},
        {"--scan", "live", "--ca-store", "store"},
    };
    for (std::vector<std::string> args : runs) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2] + " " + args[3]);
        args.emplace_back("--no-progress");
        const ToolRun run = runReport(args);
        EXPECT_EQ(run.exitStatus, 0) << run.out;
        const std::vector<json> reports = reportLinesOf(run.out);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["outcome"]["code"], 0) << reports[0]["outcome"]["message"];
    }
}

// The writer sends the second line only after the first result has come
// back: a batch that held its output until the manifest ended would wait
// forever.
// Starts certcheck-report with `args`, its descriptors as `actions` set
// them, in an empty environment; 0 when it could not start.
pid_t spawnReport(std::vector<std::string> args, const posix_spawn_file_actions_t& actions) {
    args.insert(args.begin(), CERTCHECK_REPORT_BINARY);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, CERTCHECK_REPORT_BINARY, &actions, nullptr, argv.data(), envp) == 0 ? pid : 0;
}

TEST_F(BatchCli, ResultsStreamWhileTheManifestIsStillBeingWritten) {
#ifdef CERTCHECK_EMULATOR
    GTEST_SKIP() << "spawns the binary itself, which a cross build cannot";
#endif
    int toBatch[2];
    int fromBatch[2];
    ASSERT_EQ(::pipe(toBatch), 0);
    ASSERT_EQ(::pipe(fromBatch), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toBatch[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromBatch[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toBatch[1]);
    posix_spawn_file_actions_addclose(&actions, fromBatch[0]);
    const pid_t pid = spawnReport({"--batch", "-", "--ca", ca_, "--no-progress"}, actions);
    ASSERT_GT(pid, 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toBatch[0]);
    ::close(fromBatch[1]);

    const std::string line = "{\"cert\": \"" + bundle_ + "\", \"key\": \"" + key_ + "\", \"host\": \"www.example.test\"}\n";
    ASSERT_EQ(::write(toBatch[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string first;
    char c = 0;
    while (::read(fromBatch[0], &c, 1) == 1 && c != '\n') first += c;
    EXPECT_EQ(json::parse(first)["outcome"]["code"], 0);
    ASSERT_EQ(::write(toBatch[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(toBatch[1]);
    std::string rest;
    while (::read(fromBatch[0], &c, 1) == 1) rest += c;
    ::close(fromBatch[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(json::parse(rest)["id"], 2);
}

// Lines are written together, but never held back for the sets after
// them: the second set waits for its pass phrase on standard input, which
// comes only once the first set's line has been read, in each format that
// writes a line a set. A batch that held its lines until the next set was
// done would wait forever (the read gives up after a minute instead).
TEST_F(BatchCli, ALineLeavesWhileTheNextSetIsStillBeingChecked) {
#ifdef CERTCHECK_EMULATOR
    GTEST_SKIP() << "spawns the binary itself, which a cross build cannot";
#endif
    const std::string manifest = dir_->write(
        "waits.jsonl", set(R"("id": 1, "cert": "bundle.pem", "key": "key.pem", "host": "www.example.test")") +
                           set(R"("id": 2, "cert": "bundle.pem", "key": "key.pem", "host": "www.example.test", )"
                               R"("pass_file": "-")"));
    for (const std::vector<std::string>& format : {std::vector<std::string>{"--format", "json"},
                                                   std::vector<std::string>{"--format", "text", "--verbose"}}) {
        SCOPED_TRACE(format[1]);
        int toBatch[2];
        int fromBatch[2];
        ASSERT_EQ(::pipe(toBatch), 0);
        ASSERT_EQ(::pipe(fromBatch), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toBatch[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromBatch[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toBatch[1]);
        posix_spawn_file_actions_addclose(&actions, fromBatch[0]);
        std::vector<std::string> args = {"--batch", manifest, "--jobs", "1", "--no-progress", "--color", "never"};
        args.insert(args.end(), format.begin(), format.end());
        const pid_t pid = spawnReport(args, actions);
        ASSERT_GT(pid, 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toBatch[0]);
        ::close(fromBatch[1]);

        std::string first;
        char c = 0;
        pollfd readable{fromBatch[0], POLLIN, 0};
        while (::poll(&readable, 1, 60'000) == 1 && ::read(fromBatch[0], &c, 1) == 1 && c != '\n') first += c;
        EXPECT_EQ(c, '\n') << "no whole first line: " << first;
        if (format[1] == "json") {
            EXPECT_EQ(json::parse(first)["id"], 1);
        } else {
            EXPECT_EQ(first.rfind("PASS 1 0 ", 0), 0u) << first;
        }
        ASSERT_EQ(::write(toBatch[1], "unused\n", 7), 7);
        ::close(toBatch[1]);
        std::string rest;
        while (::read(fromBatch[0], &c, 1) == 1) rest += c;
        ::close(fromBatch[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << rest;
        if (format[1] == "json") {
            EXPECT_EQ(json::parse(rest)["id"], 2);
        }
    }
}

// SIGINT or SIGTERM in the middle of a long batch: the lines written are
// whole and in order, nothing follows them, the exit status says which
// signal, and the progress line's end how many sets have no report.
TEST_F(BatchCli, ASignalEndsTheBatchBetweenWholeLines) {
#ifdef CERTCHECK_EMULATOR
    GTEST_SKIP() << "spawns the binary itself, which a cross build cannot";
#endif
    constexpr std::size_t kSets = 200'000;
    std::string manifest;
    const std::string line = set(R"("cert": "bundle.pem", "key": "key.pem", "host": "www.example.test")");
    for (std::size_t i = 0; i < kSets; ++i) manifest += line;
    const std::string manifestPath = dir_->write("long.jsonl", manifest);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string out = dir_->path() + "/interrupted.out", err = dir_->path() + "/interrupted.err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = spawnReport({"--batch", manifestPath, "--ca", ca_, "--jobs", "4", "--progress"}, actions);
        ASSERT_GT(pid, 0);
        posix_spawn_file_actions_destroy(&actions);
        // Once results are leaving, the batch is in full flow.
        struct stat written {};
        while (::stat(out.c_str(), &written) != 0 || written.st_size == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(::kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);

        std::ifstream outFile(out);
        const std::string lines((std::istreambuf_iterator<char>(outFile)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), '\n') << "a line cut short";
        const std::vector<json> reports = reportLinesOf(lines);
        ASSERT_LT(reports.size(), kSets) << "the batch ended before the signal came";
        for (std::size_t i = 0; i < reports.size(); ++i) {
            ASSERT_EQ(reports[i]["id"], i + 1) << "in order, none missing";
        }
        std::ifstream errFile(err);
        const std::string progress((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
        // Standard error is a file: plain lines, none rewritten in place.
        const std::string end = ", interrupted: " + std::to_string(kSets - reports.size()) + " not checked\n";
        ASSERT_GE(progress.size(), end.size());
        EXPECT_EQ(progress.substr(progress.size() - end.size()), end);
        const std::size_t lastLine = progress.rfind('\n', progress.size() - 2);
        EXPECT_EQ(progress.substr(lastLine == std::string::npos ? 0 : lastLine + 1).find(std::to_string(reports.size()) + " sets, "), 0u)
            << progress;
        EXPECT_EQ(progress.find_first_of("\r\x1b"), std::string::npos);
    }
}

// What a report holds that depends on the second it was made.
json timeless(json report) {
    report.erase("id");
    report.erase("checked_at");
    for (json& cert : report["certificates"]) cert.erase("seconds_left");
    return report;
}

// Sets of one batch share the parse of a CA file or store they name alike;
// each report is still the one a single run of its set gives, down to the
// CA's spelling, its block's line and the byte-order mark's hint, and a
// set whose CA fails between them fails alone.
TEST_F(BatchCli, SetsSharingACaOrAStoreReportAsSingleRunsDo) {
    factory::TempDir shared;
    factory::Chain chain = factory::typicalChain({"www.example.test"});
    const std::string ca = shared.write("ca.pem", "\xef\xbb\xbf# the root\n" + factory::pem(chain.root.get()));
    ASSERT_EQ(::symlink(ca.c_str(), (shared.path() + "/link.pem").c_str()), 0);
    const std::string bundle = shared.write("bundle.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
    const std::string key = shared.write("key.pem", factory::traditionalPem(chain.leafKey.get()));
    factory::TempDir store;
    store.write("root.pem", factory::pem(chain.root.get()));
    store.write("notes.txt", "no certificate\n");

    const std::vector<std::vector<std::string>> sets = {
        {"--ca", ca},
        {"--ca", shared.path() + "/./ca.pem"},
        {"--ca", shared.path() + "/missing.pem"},
        {"--ca", shared.path() + "/link.pem"},
        {"--ca", ca},
        {"--ca-store", store.path()},
        {"--ca-store", store.path() + "/."},
        {"--ca-store", store.path()},
    };
    std::string manifest;
    for (const std::vector<std::string>& set : sets) {
        const json line = {{set[0] == "--ca" ? "ca" : "ca_store", set[1]}, {"cert", bundle}, {"key", key},
                           {"host", "www.example.test"}};
        manifest += line.dump() + "\n";
    }
    const ToolRun run = runReport({"--batch", shared.write("sets.jsonl", manifest), "--jobs", "2", "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7) << run.err;
    const std::vector<json> reports = reportLinesOf(run.out);
    ASSERT_EQ(reports.size(), sets.size()) << run.out.substr(0, 2000);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(sets[i][1]);
        std::vector<std::string> args = sets[i];
        for (const char* arg : {"--cert", bundle.c_str(), "--key", key.c_str(), "--host", "www.example.test"}) {
            args.emplace_back(arg);
        }
        const ToolRun single = runReport(args);
        EXPECT_EQ(timeless(reports[i]), timeless(json::parse(single.out)));
    }
    EXPECT_EQ(reports[0]["certificates"][0]["line"], 2);
    EXPECT_EQ(reports[2]["outcome"]["code"], 201);
    EXPECT_EQ(reports[6]["certificates"][0]["file"], store.path() + "/./root.pem");
}

}  // namespace
