/*
 * Keeps a stack of open conditional blocks, so that a reader knows line by line whether the text
 * belongs to the configuration. A directive goes through handle, which pushes, updates or pops a
 * level, and enter works out the state of an .if or .elif branch. Lines must be fed in file order,
 * directives in skipped branches included, or the nesting is lost.
 */
#include "haproxy_conditions.h"

#include <algorithm>
#include <optional>

namespace {

// A whole number decides; nothing else is evaluated offline.
std::optional<bool> decided(const std::vector<HaproxyWord>& words) {
    if (words.size() != 2 || words[1].holdsVariable || words[1].text.empty()) return std::nullopt;
    const std::string& text = words[1].text;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // Looks for a nonzero digit instead of converting, so a long number cannot overflow: "00" is
    // false, "010" is true.
    return text.find_first_not_of('0') != std::string::npos;
}

}  // namespace

void HaproxyConditions::enter(Level& level, const std::vector<HaproxyWord>& words, std::size_t line) {
    level.line = line;
    if (level.taken) {
        level.active = false;
        return;
    }
    const std::optional<bool> holds = decided(words);
    // An undecided condition reads as active but does not set taken, so after an undecided .if the
    // .else branch is read too, and both are marked undecided.
    level.active = holds.value_or(true);
    level.undecided = !holds || level.earlierUndecided;
    level.earlierUndecided = level.earlierUndecided || !holds;
    level.taken = holds.value_or(false);
}

bool HaproxyConditions::handle(const std::vector<HaproxyWord>& words, std::size_t line, std::string& fault) {
    const std::string& keyword = words.front().text;
    if (keyword == ".if") {
        Level level;
        enter(level, words, line);
        levels_.push_back(level);
        return true;
    }
    if (keyword != ".elif" && keyword != ".else" && keyword != ".endif") return false;
    if (levels_.empty() || (keyword != ".endif" && levels_.back().elseSeen)) {
        fault = "'" + keyword + "' without a matching '.if'";
        return true;
    }
    Level& level = levels_.back();
    if (keyword == ".endif") {
        levels_.pop_back();
    } else if (keyword == ".elif") {
        enter(level, words, line);
    } else {
        level.elseSeen = true;
        level.line = line;
        level.active = !level.taken;
        level.undecided = level.earlierUndecided;
    }
    return true;
}

bool HaproxyConditions::active() const {
    return std::all_of(levels_.begin(), levels_.end(),
                       [](const Level& level) { return level.active; });
}

std::size_t HaproxyConditions::undecidedLine() const {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
        if (level->undecided) return level->line;
    }
    return 0;
}
