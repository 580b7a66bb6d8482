#include "file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Error readFailure(const std::string& path, const std::string& reason) {
    return Error::failure("file.unreadable", "cannot read " + path + ": " + reason);
}

Error tooLarge(const std::string& path, std::size_t limit) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string size = limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB"
                                               : std::to_string(limit) + " bytes";
    return readFailure(path, "File is larger than " + size);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Error readFile(const std::string& path, std::string& contents, std::size_t limit) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return readFailure(path, std::strerror(errno));

    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return readFailure(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return readFailure(path, std::strerror(EISDIR));
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > limit) {
        return tooLarge(path, limit);
    }

    // Capacity for everything that may be kept is reserved up front: the
    // buffer never reallocates, and only the pages actually filled are
    // touched, so an endless source costs one pass over limit + 1 bytes. That
    // one byte more is how an oversized stream is told from one that fits.
    std::string buffer;
    const std::size_t expected = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : limit;
    buffer.reserve(std::min(expected, limit) + 1);
    char chunk[64 * 1024];
    for (;;) {
        ssize_t got = ::read(file.get(), chunk, std::min(sizeof chunk, limit + 1 - buffer.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return readFailure(path, std::strerror(errno));
        }
        if (got == 0) break;
        buffer.append(chunk, static_cast<std::size_t>(got));
        if (buffer.size() > limit) return tooLarge(path, limit);
    }
    // A stream's reservation is far larger than what it held; a regular
    // file's is one byte over, not worth a copy.
    if (!S_ISREG(info.st_mode)) buffer.shrink_to_fit();
    contents = std::move(buffer);
    return {};
}
