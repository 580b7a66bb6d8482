#include "file_reader.h"
#include "message_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a pipe or device gets at first; most streams are small.
constexpr std::size_t kFirstStreamRoom = std::size_t{64} << 10;

Error readFailure(const std::string& path, const std::string& reason) {
    return Error::failure("file.unreadable", "cannot read " + escapedText(path) + ": " + reason);
}

Error tooLarge(const std::string& path, std::size_t limit) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string size = limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB"
                                               : std::to_string(limit) + " bytes";
    return readFailure(path, "File is larger than " + size);
}

// A large file's buffer is filled at once: in pages of 2 MiB, where the
// system offers them on request, a 64 MiB file costs 32 page faults rather
// than 16,384, most of its reading time. Only the whole pages inside the
// buffer's reserved room are asked for; refusal changes nothing.
void adviseHugePages(std::string& buffer) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    char* start = buffer.data();
    const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
    if (buffer.capacity() < head + kHugePage) return;
    const std::size_t whole = (buffer.capacity() - head) / kHugePage * kHugePage;
    (void)::madvise(start + head, whole, MADV_HUGEPAGE);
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

Error readFile(const std::string& path, std::string& contents, std::size_t limit, FileKinds kinds) {
    const int nonBlocking = kinds == FileKinds::regularOnly ? O_NONBLOCK : 0;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | nonBlocking));
    if (file.get() < 0) return readFailure(path, std::strerror(errno));

    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return readFailure(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return readFailure(path, std::strerror(EISDIR));
    if (kinds == FileKinds::regularOnly && !S_ISREG(info.st_mode)) return readFailure(path, "not a regular file");
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > limit) {
        return tooLarge(path, limit);
    }

    // The bytes are read straight into the buffer that is handed out. A
    // regular file's buffer is sized from its length once; a stream's grows
    // by doubling, so an endless source costs one pass over limit + 1 bytes.
    // That one byte more is how an input that grew past the limit (or an
    // oversized stream) is told from one that fits.
    const std::size_t cap = limit + 1;
    std::size_t room = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : kFirstStreamRoom;
    std::string buffer;
    buffer.reserve(std::min(room, cap));
    adviseHugePages(buffer);
    buffer.resize(std::min(room, cap));
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) buffer.resize(std::min(buffer.size() * 2, cap));
        ssize_t got = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return readFailure(path, std::strerror(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        if (filled > limit) return tooLarge(path, limit);
    }
    buffer.resize(filled);
    // A stream's buffer may be up to twice what it held; a regular file's is
    // one byte over, not worth a copy.
    if (!S_ISREG(info.st_mode)) buffer.shrink_to_fit();
    contents = std::move(buffer);
    return {};
}
