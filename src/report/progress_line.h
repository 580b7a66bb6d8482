#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// A batch's progress on standard error. On a terminal, one line rewritten
// in place (a carriage return, the text, an erase to the line's end) at
// most five times a second. Anywhere else (a log file, a pipe, a journal)
// plain lines, one every 10 seconds, with no carriage return or escape
// sequence: a log keeps every line it is given.
class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Write = std::function<void(std::string_view text)>;

    static constexpr std::chrono::milliseconds kTerminalInterval{200};
    static constexpr std::chrono::seconds kPlainInterval{10};

    // `clock` is read at construction, as the run's start, and at each
    // update; `write` takes what is shown.
    ProgressLine(bool terminal, Clock clock, Write write);

    // Whether an update now would be shown; shows nothing.
    bool due() const;
    // Shows `text` if due.
    void update(const std::string& text);
    // Shows `text` whatever the time, as the last line, with its line end.
    void last(const std::string& text);

private:
    bool terminal_;
    Clock clock_;
    Write write_;
    std::chrono::steady_clock::time_point shown_;
    bool shownOnce_ = false;
};
