/*
 * Reads command-line flags into variables that the caller registered by pointer, and builds the
 * usage text from the same registrations. Options must be added before parsing; parsing then walks
 * the arguments and writes each value as it is met, so a failure leaves earlier targets already
 * changed. The positions of secret values are noted on the way, and parseOrExit uses them to blank
 * those values in argv.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <utility>

#include "message_text.h"

namespace {

// Only these exact spellings count: "tRUE" or "yes" gives nullopt, which the caller reports as a
// parse error.
std::optional<bool> parseBoolWord(std::string_view word) {
    static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "true", "True", "TRUE"};
    static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "false", "False", "FALSE"};
    if (std::find(kTrue.begin(), kTrue.end(), word) != kTrue.end()) return true;
    if (std::find(kFalse.begin(), kFalse.end(), word) != kFalse.end()) return false;
    return std::nullopt;
}

}  // namespace

// The target must outlive parsing. It is written only when the flag occurs, so a value set
// beforehand serves as the default. Which of the two pointers is set tells a text option from a
// boolean one.
void OptionParser::addText(std::string name, std::string help, std::string* target) {
    options_.push_back({std::move(name), std::move(help), target, nullptr});
}

void OptionParser::addSecret(std::string name, std::string help, std::string* target) {
    addText(std::move(name), std::move(help), target);
    options_.back().secret = true;
}

void OptionParser::addBool(std::string name, std::string help, bool* target) {
    options_.push_back({std::move(name), std::move(help), nullptr, target});
}

OptionParser::Outcome OptionParser::parse(std::string_view program, const std::vector<std::string>& args) {
    std::size_t next = 0;
    while (next < args.size()) {
        const std::string& arg = args[next];
        // A lone "-" is an operand, not a flag, and like any operand it ends the flags.
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") break;
        Outcome outcome = readOption(program, args, next);
        if (!outcome.ok) return outcome;
    }
    return {};
}

OptionParser::Outcome OptionParser::readOption(std::string_view program, const std::vector<std::string>& args,
                                               std::size_t& next) {
    const std::string& arg = args[next++];
    std::string_view body(arg);
    // One dash or two mean the same. The body can't be empty, since parse() stops at "--" and at
    // anything shorter than two characters.
    body.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (body[0] == '-' || body[0] == '=') return fail(program, "bad flag syntax: " + escapedText(arg));

    // A name is never empty, so an '=' in front cannot end it.
    const std::size_t equals = body.find('=', 1);
    // "--port=80" gives the name "port" and the value "80". "-port=" gives an empty value, which
    // differs from none at all.
    const std::string name(body.substr(0, equals));
    const std::optional<std::string> value =
        equals == std::string_view::npos ? std::nullopt : std::optional<std::string>(body.substr(equals + 1));

    Option* option = find(name);
    if (option == nullptr) {
        // Tested only after the lookup, so a program may register its own "h" or "help".
        if (name == "h" || name == "help") return {false, usage(program)};
        return fail(program, "flag provided but not defined: -" + escapedText(name));
    }
    if (option->flag != nullptr) {
        // A boolean never takes the next argument: "-v false" sets true, and "false" then ends the
        // flags.
        std::optional<bool> word = value ? parseBoolWord(*value) : true;
        if (!word) {
            return fail(program, "invalid boolean value " + quoteValue(*value) + " for -" + name + ": parse error");
        }
        *option->flag = *word;
        return {};
    }
    if (value) {
        *option->text = *value;
        // `next` is already past this argument, hence the -1. For "--key=abc" the offset is 9 - 3
        // = 6, where "abc" begins.
        if (option->secret) secretSpans_.push_back({next - 1, arg.size() - value->size()});
    } else if (next < args.size()) {
        // Noted before `next` moves on, while it still indexes the value. The value is taken even
        // if it starts with a dash.
        if (option->secret) secretSpans_.push_back({next, 0});
        *option->text = args[next++];
    } else {
        return fail(program, "flag needs an argument: -" + name);
    }
    return {};
}

OptionParser::Option* OptionParser::find(std::string_view name) {
    auto found = std::find_if(options_.begin(), options_.end(),
                              [name](const Option& option) { return option.name == name; });
    return found == options_.end() ? nullptr : &*found;
}

OptionParser::Outcome OptionParser::fail(std::string_view program, const std::string& message) const {
    return {false, message + "\n" + usage(program)};
}

std::string OptionParser::usage(std::string_view program) const {
    // Sorts pointers, leaving the registration order in options_ alone.
    std::vector<const Option*> sorted;
    for (const Option& option : options_) sorted.push_back(&option);
    std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) { return a->name < b->name; });

    std::string text = "Usage of " + escapedText(program) + ":\n";
    for (const Option* option : sorted) {
        text += "  -" + option->name + (option->text != nullptr ? " string" : "") + "\n";
        text += "    \t" + option->help + "\n";
    }
    return text;
}

void parseOrExit(OptionParser& parser, int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    OptionParser::Outcome outcome = parser.parse(argc > 0 ? argv[0] : "certcheck", args);
    if (outcome.ok) {
        for (const OptionParser::SecretSpan& span : parser.secretSpans()) {
            // args leaves out the program name, so its index i is argv[i + 1]. Overwriting in
            // place hides the secret from tools that read the process's arguments from this
            // memory; the target keeps its own copy.
            char* value = argv[span.arg + 1] + span.offset;
            std::memset(value, '*', std::strlen(value));
        }
        return;
    }
    (void)std::fwrite(outcome.diagnostics.data(), 1, outcome.diagnostics.size(), stderr);
    (void)std::fflush(stderr);
    // A request for help ends here too, as its outcome is not ok.
    std::exit(2);
}
