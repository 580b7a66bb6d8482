/*
 * Cuts configuration text into logical lines, and one such line into a directive's name and words.
 * apacheLines joins continued lines and drops blank ones and comments; apacheDirective splits a
 * line's text, taking words with nextWord until nothing is left. The two share no state, so the
 * caller can change the text in between.
 */
#include "apache_lines.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// One word from the start of `rest`, which moves past it.
std::string nextWord(std::string_view& rest) {
    // rest must be non-empty and start with a non-blank, which the trimming in apacheDirective
    // ensures; on a leading blank an unquoted word would be empty and rest would never move.
    std::string word;
    const char quote = rest.front();
    if (quote == '"' || quote == '\'') {
        std::size_t at = 1;
        for (; at < rest.size() && rest[at] != quote; ++at) {
            // Only the quote in use can be escaped: "a\"b" gives a"b, while a backslash before
            // anything else stays.
            if (rest[at] == '\\' && at + 1 < rest.size() && rest[at + 1] == quote) ++at;
            word.push_back(rest[at]);
        }
        rest.remove_prefix(at < rest.size() ? at + 1 : at);
        return word;
    }
    std::size_t at = 0;
    while (at < rest.size() && !isBlank(rest[at])) ++at;
    word.assign(rest.substr(0, at));
    rest.remove_prefix(at);
    return word;
}

}  // namespace

std::vector<ApacheLine> apacheLines(std::string_view contents) {
    std::vector<ApacheLine> lines;
    std::string pending;
    std::size_t number = 0, begins = 0;
    while (!contents.empty()) {
        const std::size_t end = contents.find('\n');
        std::string_view physical = contents.substr(0, end);
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        ++number;
        if (pending.empty()) begins = number;
        if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
        const bool goesOn = !physical.empty() && physical.back() == '\\';
        if (goesOn) physical.remove_suffix(1);
        // Continued pieces keep their blanks, since those may be all that separates two words
        // across the break.
        pending += goesOn || !pending.empty() ? std::string(physical) : std::string(trimmed(physical));
        if (goesOn && !contents.empty()) continue;
        const std::string_view text = trimmed(pending);
        // The comment test comes after the joining, so a "#" line that ends in a backslash takes
        // the next line with it.
        if (!text.empty() && text.front() != '#') lines.push_back({begins, std::string(text)});
        pending.clear();
    }
    return lines;
}

ApacheDirective apacheDirective(std::string_view line) {
    ApacheDirective directive;
    std::string_view rest = trimmed(line);
    if (rest.starts_with('<') && rest.ends_with('>')) rest.remove_suffix(1);
    std::size_t at = 0;
    while (at < rest.size() && !isBlank(rest[at])) ++at;
    directive.name.assign(rest.substr(0, at));
    rest.remove_prefix(at);
    for (rest = trimmed(rest); !rest.empty(); rest = trimmed(rest)) directive.args.push_back(nextWord(rest));
    return directive;
}
