/*
 * Starts the certcheck and certcheck-report binaries as child processes, captures their exit
 * status and output, and checks that the two agree. Command lines are translated from certcheck's
 * options to the report's, and those with no counterpart are left out of the comparison. The
 * comparison runs certcheck with -debug, splits its output into message and code, and matches
 * these and the exit status against the report's JSON. Child output goes through files in a
 * temporary directory, which must outlive both the child and the reading.
 */
#include "run_tool.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cert_factory.h"

namespace {

// A file that cannot be opened reads as empty text, not as an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What is started and the arguments it is given before `args`. A cross
// build's binary cannot be started directly: it runs under the emulator the
// tests run under (words separated by spaces), which gives it `program` as
// its name.
struct Launch {
    std::string path;
    std::vector<std::string> argv;
};

Launch launchOf(const std::string& binary, const std::string& program) {
#ifdef CERTCHECK_EMULATOR
    std::vector<std::string> words;
    std::istringstream emulator(CERTCHECK_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    // With an emulator of "emu -L /sys", the child's arguments become emu -L /sys -0 program
    // binary, and the tool's own arguments follow. The first word is also the path to start, and
    // posix_spawn does not search PATH for it.
    words.insert(words.end(), {"-0", program, binary});
    return {words.front(), words};
#else
    // The path and argv[0] are separate: the tool sees `program` as its name whatever file is
    // started.
    return {binary, {program}};
#endif
}

// `environment` is the child's whole environment, not an addition to the parent's: by default the
// child sees no variables. It is taken by value because posix_spawn wants pointers to mutable
// strings.
ToolRun run(const std::string& binary, const std::vector<std::string>& args, const std::string& program,
            const std::string& stdinPath = "/dev/null", std::vector<std::string> environment = {}) {
    factory::TempDir dir;
    const std::string outPath = dir.path() + "/stdout";
    const std::string errPath = dir.path() + "/stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath.c_str(), O_RDONLY, 0);
    // Files rather than pipes: a child with much output cannot block on a full pipe while the
    // parent is still waiting for it to exit.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const Launch launch = launchOf(binary, program);
    std::vector<std::string> argvStrings = launch.argv;
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into `argvStrings`, which must not change from here until the spawn.
    for (auto& arg : argvStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, launch.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so any nonzero value means that no child was
    // started.
    if (rc != 0) throw std::runtime_error("cannot start " + binary);

    int status = 0;
    // Waits again when a signal interrupts the call.
    while (waitpid(pid, &status, 0) < 0) {
    }
    ToolRun run;
    // A child ended by a signal has no exit code and is recorded as -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
}

// certcheck's options and the report's spelling of each; a pass phrase goes
// into a file.
std::optional<std::vector<std::string>> reportArgsOf(const std::vector<std::string>& args,
                                                     const factory::TempDir& dir) {
    static const std::map<std::string, std::string> kSpelling = {
        {"-ca", "--ca"}, {"-cert", "--cert"}, {"-key", "--key"}, {"-host", "--host"}};
    std::vector<std::string> report{"--format", "json"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Dropped because the caller adds -debug to certcheck's side, and the JSON carries the
        // message and code anyway. It takes no value, so the pairing of options with values stays
        // intact.
        if (args[i] == "-debug") continue;
        // No result means the command line cannot be translated: here an option lacks its value,
        // and below a pass phrase contains a line break or an option is unknown. For example,
        // -cert a.pem -debug becomes --format json --cert a.pem.
        if (i + 1 == args.size()) return std::nullopt;
        const std::string& value = args[++i];
        if (args[i - 1] == "-pass") {
            if (value.find_first_of("\r\n") != std::string::npos) return std::nullopt;
            // The pass phrase file lives in the caller's `dir`, which must exist until the report
            // has run.
            report.insert(report.end(), {"--pass-file", dir.write("pass", value + "\n")});
            continue;
        }
        const auto spelled = kSpelling.find(args[i - 1]);
        if (spelled == kSpelling.end()) return std::nullopt;
        report.insert(report.end(), {spelled->second, value});
    }
    return report;
}

// Without -key, certcheck-report takes a key block of the bundle as the key
// (combined PEM) where certcheck refuses the bundle: the two differ there by
// design, and the report's side is tested on its own.
bool bundleHoldsKeyWithoutKeyFile(const std::vector<std::string>& args) {
    std::string bundle;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        // An empty -key value counts as no key at all. When -cert is repeated, the last one is
        // examined.
        if (args[i] == "-key" && !args[i + 1].empty()) return false;
        if (args[i] == "-cert") bundle = args[i + 1];
    }
    // The search text is the end of a PEM boundary line, so it matches plain, RSA, EC and
    // encrypted private keys alike.
    return !bundle.empty() && slurp(bundle).find("PRIVATE KEY-----") != std::string::npos;
}

// The process id separates test processes running side by side, and the atomic counter separates
// reports within one process, giving names such as 4711-0.json.
void keep(const std::string& report) {
    static std::atomic<unsigned> count{0};
    const std::string path = std::string(CERTCHECK_REPORTS_DIR) + "/" + std::to_string(getpid()) + "-" +
                             std::to_string(count++) + ".json";
    std::ofstream(path, std::ios::binary) << report;
}

}  // namespace

ToolRun runCertcheck(const std::vector<std::string>& args, const std::string& program) {
    return run(CERTCHECK_BINARY, args, program);
}

ToolRun runReport(const std::vector<std::string>& args, const std::string& stdinPath,
                  const std::vector<std::string>& environment) {
    return run(CERTCHECK_REPORT_BINARY, args, "certcheck-report", stdinPath, environment);
}

void expectReportAgrees(const std::vector<std::string>& certcheckArgs) {
    // An empty path means there is no report binary to compare with, so the check passes without
    // running anything.
    if (std::string_view(CERTCHECK_REPORT_BINARY).empty()) return;
    factory::TempDir dir;
    const std::optional<std::vector<std::string>> reportArgs = reportArgsOf(certcheckArgs, dir);
    if (!reportArgs || bundleHoldsKeyWithoutKeyFile(certcheckArgs)) return;
    std::vector<std::string> debugArgs = certcheckArgs;
    debugArgs.emplace_back("-debug");
    const ToolRun certcheck = runCertcheck(debugArgs);
    if (certcheck.exitStatus == 2 && !certcheck.err.empty()) return;  // a command line it refuses
    const ToolRun report = runReport(*reportArgs);
    SCOPED_TRACE("certcheck-report " + testing::PrintToString(*reportArgs));
    EXPECT_EQ(report.err, "");
    // Stored before parsing, so output that turns out to be malformed is kept too.
    keep(report.out);
    // Parsing without exceptions yields a discarded value for bad JSON, which the next assertion
    // turns into a test failure showing the raw output.
    const nlohmann::json parsed = nlohmann::json::parse(report.out, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << report.out;
    const nlohmann::json& outcome = parsed["outcome"];
    EXPECT_EQ(report.exitStatus, certcheck.exitStatus);
    EXPECT_EQ(outcome.value("exit", -1), certcheck.exitStatus);
    // certcheck -debug prints the message, then the code; a message of
    // several lines keeps its line ends.
    const std::size_t codeLine = certcheck.out.rfind('\n', certcheck.out.size() - 2);
    // The search for the last line break starts before the final one. For "ok\n0\n" it finds index
    // 2, so the message is "ok" and the code is "0\n", its line end included. With a single line
    // of output, the message is empty and that line is the code.
    const std::string message = codeLine == std::string::npos ? "" : certcheck.out.substr(0, codeLine);
    const std::string code = certcheck.out.substr(codeLine == std::string::npos ? 0 : codeLine + 1);
    EXPECT_EQ(std::to_string(outcome.value("code", -1)) + "\n", code);
    EXPECT_EQ(outcome.value("message", std::string()), message);
}

// certcheck runs a second time inside the comparison, with -debug added; the result returned is
// from the run with exactly the caller's arguments.
ToolRun runBoth(const std::vector<std::string>& args) {
    ToolRun certcheck = runCertcheck(args);
    expectReportAgrees(args);
    return certcheck;
}

std::vector<nlohmann::json> reportLinesOf(const std::string& out) {
    std::vector<nlohmann::json> reports;
    std::istringstream lines(out);
    // Each line must be a complete JSON document. A malformed or blank line makes parse() throw;
    // the line end after the last report adds no extra entry.
    for (std::string line; std::getline(lines, line);) reports.push_back(nlohmann::json::parse(line));
    return reports;
}
