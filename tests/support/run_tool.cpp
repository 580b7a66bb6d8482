#include "run_tool.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cert_factory.h"

namespace {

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
    words.insert(words.end(), {"-0", program, binary});
    return {words.front(), words};
#else
    return {binary, {program}};
#endif
}

ToolRun runProgram(const Launch& launch, const std::vector<std::string>& args, const std::string& stdinPath,
            std::vector<std::string> environment) {
    factory::TempDir dir;
    const std::string outPath = dir.path() + "/stdout";
    const std::string errPath = dir.path() + "/stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> argvStrings = launch.argv;
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, launch.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + launch.path);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ToolRun result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

}  // namespace

ToolRun runCertcheck(const std::vector<std::string>& args, const std::string& program) {
    return runProgram(launchOf(CERTCHECK_BINARY, program), args, "/dev/null", {});
}

ToolRun runCertcheckReport(const std::vector<std::string>& args, const std::string& stdinPath,
                           const std::vector<std::string>& environment) {
    return runProgram(launchOf(CERTCHECK_REPORT_BINARY, "certcheck-report"), args, stdinPath, environment);
}
