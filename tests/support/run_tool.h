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
