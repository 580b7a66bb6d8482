#pragma once

#include <string>
#include <vector>

#include "haproxy_words.h"

// HAProxy's conditional blocks (.if, .elif, .else, .endif). A condition
// that is a whole number is decided here; any other (an environment
// variable's, a feature's, a version's) is not evaluated offline, and the
// lines it governs are read as though it held, marked as such.
class HaproxyConditions {
public:
    // True when `words` is one of the four directives, handled here;
    // `fault` names a directive out of place.
    bool handle(const std::vector<HaproxyWord>& words, std::size_t line, std::string& fault);
    // Whether the lines read now are the configuration's.
    bool active() const;
    // The line of the innermost condition not evaluated that governs the
    // lines read now; 0 when none.
    std::size_t undecidedLine() const;
    // The line of an .if never closed; 0 when none.
    std::size_t openLine() const { return levels_.empty() ? 0 : levels_.back().line; }

private:
    struct Level {
        std::size_t line = 0;
        bool active = true;
        bool undecided = false;     // this branch's condition, or an earlier one's, not evaluated
        bool earlierUndecided = false;
        bool taken = false;         // an earlier branch is known to hold
        bool elseSeen = false;
    };
    void enter(Level& level, const std::vector<HaproxyWord>& words, std::size_t line);

    std::vector<Level> levels_;
};
