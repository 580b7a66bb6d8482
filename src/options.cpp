#include "options.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

std::optional<bool> parseBoolWord(std::string_view word) {
    static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "true", "True", "TRUE"};
    static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "false", "False", "FALSE"};
    if (std::find(kTrue.begin(), kTrue.end(), word) != kTrue.end()) return true;
    if (std::find(kFalse.begin(), kFalse.end(), word) != kFalse.end()) return false;
    return std::nullopt;
}

struct Rune {
    char32_t value;
    std::size_t length;
};

// One UTF-8 sequence from the start of `text`. Overlong forms, surrogates and
// values past U+10FFFF are refused: they are not text, only bytes.
std::optional<Rune> decodeRune(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return Rune{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Rune{value, length};
}

// Code points that show nothing or move the cursor: C1 controls, spaces other
// than the ASCII one, invisible format characters, private use and
// noncharacters. Unassigned code points would need the full Unicode tables
// and are shown as they are.
bool isInvisible(char32_t c) {
    static constexpr std::array<std::pair<char32_t, char32_t>, 16> kRanges{{
        {0x80, 0xA0}, {0xAD, 0xAD}, {0x600, 0x605}, {0x61C, 0x61C}, {0x1680, 0x1680}, {0x180E, 0x180E},
        {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000}, {0xE000, 0xF8FF},
        {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
    }};
    if ((c & 0xFFFE) == 0xFFFE) return true;
    return std::any_of(kRanges.begin(), kRanges.end(),
                       [c](const auto& range) { return c >= range.first && c <= range.second; });
}

void appendHex(std::string& out, unsigned long value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void appendEscapedAscii(std::string& out, unsigned char c) {
    static constexpr std::string_view kNamed = "\aa\bb\ff\nn\rr\tt\vv\"\"\\\\";
    for (std::size_t i = 0; i < kNamed.size(); i += 2) {
        if (kNamed[i] == static_cast<char>(c)) {
            out += '\\';
            out += kNamed[i + 1];
            return;
        }
    }
    if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        appendHex(out, c, 2);
        return;
    }
    out += static_cast<char>(c);
}

void appendRune(std::string& out, std::string_view bytes, char32_t value) {
    if (!isInvisible(value)) {
        out += bytes;
    } else if (value < 0x10000) {
        out += "\\u";
        appendHex(out, value, 4);
    } else {
        out += "\\U";
        appendHex(out, value, 8);
    }
}

}  // namespace

std::string quoteValue(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        std::optional<Rune> rune = decodeRune(text);
        if (!rune) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        if (rune->length == 1) appendEscapedAscii(out, static_cast<unsigned char>(text[0]));
        else appendRune(out, text.substr(0, rune->length), rune->value);
        text.remove_prefix(rune->length);
    }
    return out + "\"";
}

std::string quoteExcerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return quoteValue(text);
    std::size_t cut = limit;
    // Back to the first byte of a UTF-8 sequence (at most three steps).
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) --cut;
    return quoteValue(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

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
    body.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (body[0] == '-' || body[0] == '=') return fail(program, "bad flag syntax: " + arg);

    // A name is never empty, so an '=' in front cannot end it.
    const std::size_t equals = body.find('=', 1);
    const std::string name(body.substr(0, equals));
    const std::optional<std::string> value =
        equals == std::string_view::npos ? std::nullopt : std::optional<std::string>(body.substr(equals + 1));

    Option* option = find(name);
    if (option == nullptr) {
        if (name == "h" || name == "help") return {false, usage(program)};
        return fail(program, "flag provided but not defined: -" + name);
    }
    if (option->flag != nullptr) {
        std::optional<bool> word = value ? parseBoolWord(*value) : true;
        if (!word) {
            return fail(program, "invalid boolean value " + quoteValue(*value) + " for -" + name + ": parse error");
        }
        *option->flag = *word;
        return {};
    }
    if (value) {
        *option->text = *value;
        if (option->secret) secretSpans_.push_back({next - 1, arg.size() - value->size()});
    } else if (next < args.size()) {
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
    std::vector<const Option*> sorted;
    for (const Option& option : options_) sorted.push_back(&option);
    std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) { return a->name < b->name; });

    std::string text = "Usage of " + std::string(program) + ":\n";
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
            char* value = argv[span.arg + 1] + span.offset;
            std::memset(value, '*', std::strlen(value));
        }
        return;
    }
    (void)std::fwrite(outcome.diagnostics.data(), 1, outcome.diagnostics.size(), stderr);
    (void)std::fflush(stderr);
    std::exit(2);
}
