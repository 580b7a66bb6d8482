#include "file_reader.h"

#include <cerrno>
#include <cstring>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Error readFailure(const std::string& path, const std::string& reason) {
    return Error::failure("cannot read " + path + ": " + reason);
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
    if (S_ISDIR(info.st_mode)) return readFailure(path, "is a directory");
    const std::string tooLarge = "larger than " + std::to_string(limit >> 20) + " MiB";
    if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) > limit) {
        return readFailure(path, tooLarge);
    }

    // A regular file's size is known, so one read usually fills the buffer;
    // other files (pipes, devices) grow it as they deliver.
    std::string buffer;
    std::size_t expected = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
    buffer.resize(std::max<std::size_t>(expected + 1, 4096));
    std::size_t used = 0;
    for (;;) {
        if (used == buffer.size()) buffer.resize(std::min(buffer.size() * 2, limit + 1));
        ssize_t got = ::read(file.get(), buffer.data() + used, buffer.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return readFailure(path, std::strerror(errno));
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
        if (used > limit) return readFailure(path, tooLarge);
    }
    buffer.resize(used);
    contents = std::move(buffer);
    return {};
}
