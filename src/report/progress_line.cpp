#include "progress_line.h"

#include <utility>

ProgressLine::ProgressLine(bool terminal, Clock clock, Write write)
    : terminal_(terminal), clock_(std::move(clock)), write_(std::move(write)), shown_(clock_()) {}

// A terminal shows its first update at once; a log's first line waits a
// whole interval, so a short batch leaves only its last line.
bool ProgressLine::due() const {
    const auto since = clock_() - shown_;
    if (terminal_) return !shownOnce_ || since >= kTerminalInterval;
    return since >= kPlainInterval;
}

void ProgressLine::update(const std::string& text) {
    if (!due()) return;
    shown_ = clock_();
    shownOnce_ = true;
    write_(terminal_ ? "\r" + text + "\x1b[K" : text + "\n");
}

void ProgressLine::last(const std::string& text) {
    shown_ = clock_();
    shownOnce_ = true;
    write_(terminal_ ? "\r" + text + "\x1b[K\n" : text + "\n");
}
