#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A small command-line option parser. Options are written "-name" or
// "--name", text options take "=value" or the next argument, boolean options
// take only "=value". Reading stops at the first non-option argument, a lone
// "-", an empty argument, or after "--"; what follows is left alone.
class OptionParser {
public:
    void addText(std::string name, std::string help, std::string* target);
    void addBool(std::string name, std::string help, bool* target);
    // A text option whose value must not stay readable in the process's
    // argument list (a pass phrase): see parseOrExit.
    void addSecret(std::string name, std::string help, std::string* target);

    // Where a secret value was found: the argument's index in `args` and the
    // value's offset in it.
    struct SecretSpan {
        std::size_t arg;
        std::size_t offset;
    };
    const std::vector<SecretSpan>& secretSpans() const { return secretSpans_; }

    struct Outcome {
        bool ok = true;
        // For a malformed command line or -h/-help: what goes to standard
        // error (the error line, if any, then the usage text).
        std::string diagnostics;
    };

    // `args` excludes the program name; `program` is used in the usage text.
    // Targets of options read before a fault keep the values they were given.
    Outcome parse(std::string_view program, const std::vector<std::string>& args);

    // "Usage of PROGRAM:", then each option sorted by name with its help text.
    std::string usage(std::string_view program) const;

private:
    struct Option {
        std::string name;
        std::string help;
        std::string* text = nullptr;
        bool* flag = nullptr;
        bool secret = false;
    };

    // Reads the option at args[next] and advances `next` past it and its value.
    Outcome readOption(std::string_view program, const std::vector<std::string>& args, std::size_t& next);
    Option* find(std::string_view name);
    Outcome fail(std::string_view program, const std::string& message) const;

    std::vector<Option> options_;
    std::vector<SecretSpan> secretSpans_;
};

// Parses argv; on a malformed command line writes the diagnostics to
// standard error and ends the process with status 2. Secret values are then
// overwritten in argv, so other users of the machine cannot read them from
// the process list for longer than the parse takes.
void parseOrExit(OptionParser& parser, int argc, char** argv);
