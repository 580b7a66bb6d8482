/*
 * Hands out lines from a growing buffer: next() looks for a newline in what is held and calls
 * fill() for one more read only when there is none. Text before start_ is already consumed and
 * stays until fill() erases it, so an offset kept across a fill must count from start_, as
 * searched does.
 */
#include "line_reader.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {
constexpr std::size_t kChunk = std::size_t{64} << 10;
}  // namespace

bool LineReader::fill() {
    if (ended_) return false;
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t held = buffer_.size();
    buffer_.resize(held + kChunk);
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data() + held, kChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            failed_ = got < 0;
            ended_ = true;
            buffer_.resize(held);
            return false;
        }
        buffer_.resize(held + static_cast<std::size_t>(got));
        bytesRead_ += static_cast<std::size_t>(got);
        return true;
    }
}

std::optional<LineReader::Line> LineReader::next() {
    Line line;
    std::size_t searched = 0;  // of the line, from start_
    for (;;) {
        const auto end = buffer_.find('\n', start_ + searched);
        if (end != std::string::npos) {
            if (!line.tooLong) line.text.assign(buffer_, start_, end - start_);
            start_ = end + 1;
            break;
        }
        searched = buffer_.size() - start_;
        // Over the limit, what has been read of the line is dropped as it
        // comes: only its end is still looked for.
        if (searched > limit_) {
            line.tooLong = true;
            buffer_.clear();
            start_ = 0;
            searched = 0;
        }
        if (!fill()) {
            // A stream that ends in a newline yields no extra empty line, while an overlong last
            // line, whose text is gone, is still reported.
            if (buffer_.size() == start_ && !line.tooLong) return std::nullopt;
            if (!line.tooLong) line.text.assign(buffer_, start_, std::string::npos);
            start_ = buffer_.size();
            break;
        }
    }
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    // A line whose end was already buffered never met the limit check in the loop, so its length
    // is tested here.
    if (line.text.size() > limit_) {
        line.tooLong = true;
        line.text.clear();
    }
    return line;
}
