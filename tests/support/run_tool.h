#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Runs the built certcheck binary and captures what it leaves behind.
struct ToolRun {
    int exitStatus = -1;  // -1 when the process did not exit normally
    std::string out;      // standard output
    std::string err;      // standard error
};

// `args` excludes the program name; `program` is what the process sees as
// its name (argv[0]).
ToolRun runCertcheck(const std::vector<std::string>& args, const std::string& program = "certcheck");

// Runs the built certcheck-report; `args` excludes the program name. Its
// standard input is read from `stdinPath`, and its environment is
// `environment` alone ("NAME=value" entries).
ToolRun runReport(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
                  const std::vector<std::string>& environment = {});

// The reports of a batch, one JSON document a line.
std::vector<nlohmann::json> reportLinesOf(const std::string& out);

// Runs certcheck-report on the inputs that `certcheckArgs` name and expects
// certcheck's verdict from it: the same exit status, code and message (the
// one certcheck -debug prints). Command lines certcheck refuses, and those
// the report cannot spell (a pass phrase with a line end), are left out, and
// so is a bundle holding a key block where no -key is given, which the
// report reads as bundle and key.
// Each report is kept in the reports directory, which a later test checks
// against the schema.
void expectReportAgrees(const std::vector<std::string>& certcheckArgs);

// runCertcheck, then expectReportAgrees on the same arguments.
ToolRun runBoth(const std::vector<std::string>& args);
