#pragma once

#include <string>
#include <vector>

// Runs the built certcheck binary and captures what it leaves behind.
struct ToolRun {
    int exitStatus = -1;  // -1 when the process did not exit normally
    std::string out;      // standard output
    std::string err;      // standard error
};

// `args` excludes the program name; `program` is what the process sees as
// its name (argv[0]).
ToolRun runCertcheck(const std::vector<std::string>& args, const std::string& program = "certcheck");

// Runs the built certcheck-report binary with `args`, its standard input
// read from `stdinPath`, in an environment of `environment` alone
// ("NAME=value" entries).
ToolRun runCertcheckReport(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
                           const std::vector<std::string>& environment = {});
