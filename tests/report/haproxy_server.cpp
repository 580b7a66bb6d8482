/*
 * Runs the haproxy binary on a configuration through the shell and turns its exit status and
 * output into a verdict. Without the binary, or when popen fails, valid stays false and the answer
 * empty, so callers read installed first.
 */
#include "haproxy_server.h"

#include <array>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kHaproxy = "/usr/sbin/haproxy";

// An inner quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b',
// one word to the shell.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

HaproxyVerdict haproxyCheck(const std::string& configPath) {
    HaproxyVerdict verdict;
    if (::access(kHaproxy, X_OK) != 0) return verdict;
    verdict.installed = true;
    const std::string command = std::string(kHaproxy) + " -c -f " + quoted(configPath) + " 2>&1";
    FILE* run = ::popen(command.c_str(), "r");
    if (!run) return verdict;
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), run)) > 0) verdict.answer.append(chunk.data(), got);
    // The loop has read to end of file first; a haproxy ended by a signal counts as not valid, as
    // WIFEXITED is then false.
    const int status = ::pclose(run);
    verdict.valid = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return verdict;
}
