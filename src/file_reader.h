#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "error.h"

// No certificate material comes near this size; anything larger is a wrong
// path (a device, a log, a disk image) and is refused before it fills memory.
inline constexpr std::size_t kMaxInputFileSize = 64u << 20;

// Which files a read takes: any that can be read (a pipe, a device), or
// regular files only, for runs that must never wait on a file no one writes.
enum class FileKinds { readable, regularOnly };

// An open descriptor, closed with its owner.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// A file opened for reading, or the reason it was not ("not a regular
// file", or the system's words), for the caller's message.
struct OpenedInput {
    FileDescriptor file;
    std::string failure;  // empty when opened
};

// Opens `path` the one way every reader of the tools opens a file: the open
// never waits (not for a FIFO's writer, not for a device), no terminal
// becomes the process's, and a directory is refused. A regular file's reads
// then never wait either: one that would (a file of /proc that streams, such
// as /proc/kmsg) fails at once with EAGAIN. With regularOnly every other
// file is refused. With readable, a stream (a pipe, a FIFO, a terminal, a
// device: what the person who named it on the command line is there to feed)
// is read as it comes: the first read waits for its writer, as an open
// would have.
OpenedInput openInput(const std::string& path, FileKinds kinds);

// Reads what is left of `fd` into `contents`, `path` naming it in a failure.
// Refuses more than `limit` bytes; reading stops one byte past the limit, so
// an endless source such as /dev/zero ends at once. A read that would wait
// (EAGAIN) is a failure, never waited on.
Error readOpenFile(int fd, const std::string& path, std::string& contents, std::size_t limit = kMaxInputFileSize);

// openInput, then readOpenFile: the whole file at `path` into `contents`.
Error readFile(const std::string& path, std::string& contents, std::size_t limit = kMaxInputFileSize,
               FileKinds kinds = FileKinds::readable);

// Material that is held in memory, not in files (a Kubernetes secret's
// values), under the names its findings give it ("default/web tls.crt"):
// the contents, or the failure reading them gives (a value that did not
// decode). A name found here is never looked for on the file system.
using MemoryFiles = std::map<std::string, Result<std::string>, std::less<>>;

// readFile under kMaxInputFileSize; with `standardInput`, "-" names
// standard input, read to its end as a stream and named so in a failure.
// A name that `memory` holds is read from there.
Error readInput(const std::string& path, std::string& contents, FileKinds kinds, bool standardInput,
                const MemoryFiles* memory = nullptr);
