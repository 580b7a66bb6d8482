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

Launch launchOf(const std::string& program) {
#ifdef CERTCHECK_EMULATOR
    std::vector<std::string> words;
    std::istringstream emulator(CERTCHECK_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    words.insert(words.end(), {"-0", program, CERTCHECK_BINARY});
    return {words.front(), words};
#else
    return {CERTCHECK_BINARY, {program}};
#endif
}

}  // namespace

ToolRun runCertcheck(const std::vector<std::string>& args, const std::string& program) {
    factory::TempDir dir;
    const std::string outPath = dir.path() + "/stdout";
    const std::string errPath = dir.path() + "/stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const Launch launch = launchOf(program);
    std::vector<std::string> argvStrings = launch.argv;
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};

    pid_t pid = 0;
    int rc = posix_spawn(&pid, launch.path.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " CERTCHECK_BINARY);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ToolRun run;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
}
