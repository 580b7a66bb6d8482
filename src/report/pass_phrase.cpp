/*
 * Reads pass phrases from a file, standard input or an already open descriptor, and hands back
 * either the first line or the whole list of lines. Both readers open the source through
 * OpenedSource and check its failure text before touching the descriptor. They then collect raw
 * bytes in a WipedBuffer, cut the lines out of it and copy them into the returned strings. A
 * failure on the way becomes an error that names the source, and the buffer is wiped on those
 * paths too.
 */
#include "pass_phrase.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include <openssl/crypto.h>
#include <unistd.h>

namespace {

// A read buffer that is wiped whatever way the reading ends.
class WipedBuffer {
public:
    WipedBuffer() : bytes_(std::make_unique<char[]>(kMaxPassPhraseRead)) {}
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    // The whole capacity is wiped, not just the filled part, so the destructor need not know how
    // far a read got. OPENSSL_cleanse is used because a compiler may drop a plain memset on memory
    // about to be freed.
    ~WipedBuffer() { OPENSSL_cleanse(bytes_.get(), kMaxPassPhraseRead); }
    char* data() { return bytes_.get(); }

private:
    std::unique_ptr<char[]> bytes_;
};

// Closes the descriptor it opened, and only that one: standard input and a
// descriptor handed over by number stay open. A file is opened as every
// input is (openInput).
class OpenedSource {
public:
    explicit OpenedSource(const PassPhraseSource& source) {
        if (const auto* file = std::get_if<PassPhraseFile>(&source)) {
            if (file->path == "-") {
                fd_ = STDIN_FILENO;
            } else {
                OpenedInput opened = openInput(file->path, file->kinds);
                failure_ = std::move(opened.failure);
                owned_ = std::move(opened.file);
                // Taken from owned_ after the move, since owned_ is what keeps the descriptor open
                // while this object lives.
                fd_ = owned_.get();
            }
        } else if (const auto* descriptor = std::get_if<PassPhraseDescriptor>(&source)) {
            fd_ = descriptor->fd;
        }
    }
    int fd() const { return fd_; }
    const std::string& failure() const { return failure_; }

private:
    // Stays -1 when the source is std::monostate, which readPassPhraseLines takes as no source.
    int fd_ = -1;
    FileDescriptor owned_;
    std::string failure_;
};

Error readFailure(const PassPhraseSource& source, const std::string& reason) {
    return Error::failure("cannot read the pass phrase from " + passPhraseSourceName(source) + ": " + reason);
}

// Reads until a line end has arrived, the source ends or the buffer is full;
// a pipe or terminal may deliver the line in pieces.
Result<std::size_t> readFirstLine(int fd, char* buffer) {
    std::size_t filled = 0;
    while (filled < kMaxPassPhraseRead) {
        const ssize_t got = ::read(fd, buffer + filled, kMaxPassPhraseRead - filled);
        if (got < 0) {
            // A signal cut the read short before any byte arrived, so it is tried again, not
            // reported.
            if (errno == EINTR) continue;
            return Error::failure(std::strerror(errno));
        }
        if (got == 0) break;
        // Only the new piece is searched: an LF in an earlier piece would have ended the loop.
        // Bytes after the LF may come along in the same read, so for "abc\ndef" this returns 7 and
        // the caller does the cutting.
        const bool lineEnded = std::memchr(buffer + filled, '\n', static_cast<std::size_t>(got)) != nullptr;
        filled += static_cast<std::size_t>(got);
        if (lineEnded) break;
    }
    return filled;
}

}  // namespace

std::string passPhraseSourceName(const PassPhraseSource& source) {
    if (const auto* file = std::get_if<PassPhraseFile>(&source)) {
        return file->path == "-" ? "standard input" : file->path;
    }
    if (const auto* descriptor = std::get_if<PassPhraseDescriptor>(&source)) {
        return "descriptor " + std::to_string(descriptor->fd);
    }
    return "nowhere";
}

Result<std::string> readPassPhrase(const PassPhraseSource& source) {
    if (std::holds_alternative<std::monostate>(source)) return std::string();
    const OpenedSource opened(source);
    if (!opened.failure().empty()) return readFailure(source, opened.failure());

    WipedBuffer buffer;
    Result<std::size_t> filled = readFirstLine(opened.fd(), buffer.data());
    if (!filled.ok()) return readFailure(source, filled.error().message());
    const std::string_view read(buffer.data(), filled.value());
    std::size_t end = read.find('\n');
    if (end == std::string_view::npos) {
        // A full buffer without an LF cannot tell whether the line goes on, so it is refused
        // instead of cut short. With room left, the source has simply ended and the last line
        // needs no LF.
        if (read.size() == kMaxPassPhraseRead) return readFailure(source, "its first line is longer than 64 KiB");
        end = read.size();
    } else if (end > 0 && read[end - 1] == '\r') {
        --end;
    }
    return std::string(read.substr(0, end));
}

Result<std::vector<std::string>> readPassPhraseLines(const PassPhraseSource& source) {
    const OpenedSource opened(source);
    if (!opened.failure().empty()) return readFailure(source, opened.failure());
    if (opened.fd() < 0) return std::vector<std::string>{std::string()};
    WipedBuffer buffer;
    std::size_t filled = 0;
    for (;;) {
        // Tested before reading: with no room left, read would be asked for zero bytes and its 0
        // would pass for the end of the source.
        if (filled == kMaxPassPhraseRead) {
            return readFailure(source, "longer than " + std::to_string(kMaxPassPhraseRead / 1024) + " KiB");
        }
        const ssize_t got = ::read(opened.fd(), buffer.data() + filled, kMaxPassPhraseRead - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return readFailure(source, std::strerror(errno));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    std::vector<std::string> lines;
    const std::string_view text(buffer.data(), filled);
    // "a\r\n\nb" gives "a", "" and "b": blank lines stay as empty phrases. A closing LF adds no
    // extra one, because at then equals the size and the loop stops.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        at = end + 1;
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}
