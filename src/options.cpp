#include "options.h"

#include <cstdio>
#include <cstdlib>

void OptionParser::addText(std::string name, std::string help, std::string* target) {
    options_.push_back({std::move(name), std::move(help), target, nullptr});
}

void OptionParser::addBool(std::string name, std::string help, bool* target) {
    options_.push_back({std::move(name), std::move(help), nullptr, target});
}

// Placeholder until the parser lands: reads "-name value" and "-flag" only.
OptionParser::Outcome OptionParser::parse(std::string_view, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        for (auto& option : options_) {
            if (args[i] != "-" + option.name) continue;
            if (option.flag != nullptr) *option.flag = true;
            else if (i + 1 < args.size()) *option.text = args[++i];
        }
    }
    return {};
}

std::string OptionParser::usage(std::string_view) const { return {}; }

void parseOrExit(OptionParser& parser, int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    OptionParser::Outcome outcome = parser.parse(argc > 0 ? argv[0] : "certcheck", args);
    if (outcome.ok) return;
    std::fputs(outcome.diagnostics.c_str(), stderr);
    std::exit(2);
}
