#include "file_reader.h"
#include "message_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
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

// A stream opened without waiting has no writer yet, perhaps, and a read
// would find its end at once: wait as a blocking open would have, for the
// first bytes or the writer's end, then read it as a blocking stream.
Error awaitWriter(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    while (::poll(&waiting, 1, -1) < 0) {
        if (errno != EINTR) return Error::failure(std::strerror(errno));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return Error::failure(std::strerror(errno));
    return {};
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

OpenedInput openInput(const std::string& path, FileKinds kinds) {
    OpenedInput opened{FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)), {}};
    const int fd = opened.file.get();
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        opened.failure = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        opened.failure = std::strerror(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        if (kinds == FileKinds::regularOnly) {
            opened.failure = "not a regular file";
        } else if (Error waited = awaitWriter(fd)) {
            opened.failure = waited.message();
        }
    }
    if (!opened.failure.empty()) opened.file = FileDescriptor();
    return opened;
}

Error readFile(const std::string& path, std::string& contents, std::size_t limit, FileKinds kinds) {
    const OpenedInput opened = openInput(path, kinds);
    if (!opened.failure.empty()) return readFailure(path, opened.failure);
    return readOpenFile(opened.file.get(), path, contents, limit);
}

Error readInput(const std::string& path, std::string& contents, FileKinds kinds, bool standardInput,
                const MemoryFiles* memory) {
    if (memory != nullptr) {
        if (const auto held = memory->find(path); held != memory->end()) {
            if (!held->second.ok()) return held->second.error();
            contents = held->second.value();
            return {};
        }
    }
    if (standardInput && path == "-") return readOpenFile(STDIN_FILENO, "standard input", contents);
    return readFile(path, contents, kMaxInputFileSize, kinds);
}

Error readOpenFile(int fd, const std::string& path, std::string& contents, std::size_t limit) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return readFailure(path, std::strerror(errno));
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
        ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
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
