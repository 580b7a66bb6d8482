#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Reads a stream line by line from a file descriptor, as it arrives: a line
// is handed out as soon as its end has been read, so a writer that waits for
// the first result is never kept waiting. A line longer than the limit is
// read to its end and dropped, never held whole: it comes back as too long.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

    struct Line {
        std::string text;  // without its line end (LF, or CR LF)
        bool tooLong = false;
    };
    // The next line, or nothing at the end of the stream. A last line
    // without a line end still counts. A read error ends the stream and is
    // remembered in failed().
    std::optional<Line> next();
    bool failed() const { return failed_; }
    std::size_t bytesRead() const { return bytesRead_; }

private:
    bool fill();

    int fd_;
    std::size_t limit_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    std::size_t bytesRead_ = 0;
};
