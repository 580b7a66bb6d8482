#pragma once

#include <string>
#include <string_view>
#include <vector>

// A small command-line option parser. Options are written "-name" or
// "--name", text options take "=value" or the next argument, boolean options
// take only "=value". Reading stops at the first non-option argument, a lone
// "-", an empty argument, or after "--".
class OptionParser {
public:
    void addText(std::string name, std::string help, std::string* target);
    void addBool(std::string name, std::string help, bool* target);

    struct Outcome {
        bool ok = true;
        // For a malformed command line or -h/-help: what goes to standard
        // error (the error line, if any, then the usage text).
        std::string diagnostics;
    };

    // `args` excludes the program name; `program` is used in the usage text.
    Outcome parse(std::string_view program, const std::vector<std::string>& args);

    std::string usage(std::string_view program) const;

private:
    struct Option {
        std::string name;
        std::string help;
        std::string* text = nullptr;
        bool* flag = nullptr;
    };
    std::vector<Option> options_;
};

// Parses argv; on a malformed command line writes the diagnostics to
// standard error and ends the process with status 2.
void parseOrExit(OptionParser& parser, int argc, char** argv);
