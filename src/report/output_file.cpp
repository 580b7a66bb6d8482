#include "output_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "message_text.h"

namespace {

struct PathParts {
    std::string directory, name;
};

PathParts partsOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The signals that end a run early: one that comes while the report takes
// its name must find the old file or the new one, nothing between.
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool endingSignalPending() {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return false;
    for (const int signal : kEndingSignals) {
        if (sigismember(&pending, signal) == 1) return true;
    }
    return false;
}

// Holds every signal for its lifetime.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        (void)::pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    (void)::umask(mask);
    return 0666 & ~mask;
}

// A name beside the target that no one else uses; hidden and without the
// target's suffix, so a collector that reads "*.prom" passes it over.
std::string scratchName(const PathParts& parts, unsigned attempt) {
    return parts.directory + "/." + parts.name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
}

// Gives the open file of no name a name of its own. Through /proc first,
// which needs no privilege; AT_EMPTY_PATH where /proc is not mounted.
bool linkUnnamed(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

Result<OutputFile> OutputFile::open(const std::string& path) {
    auto refuse = [&path](const std::string& reason) {
        return Error::failure("cannot write " + escapedText(path) + ": " + reason);
    };
    const PathParts parts = partsOf(path);
    struct stat info {};
    if (parts.name.empty() || (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        return refuse("is a directory");
    }
    const int fd = ::open(parts.directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return OutputFile(path, fd, "");
    // A file system without unnamed files: a named one, removed unless
    // committed.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return refuse(std::strerror(errno));
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = scratchName(parts, attempt);
        const int named = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (named >= 0) return OutputFile(path, named, std::move(name));
        if (errno != EEXIST) return refuse(std::strerror(errno));
    }
    return refuse("no free name for a temporary file beside it");
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), tempName_(std::move(other.tempName_)),
      failed_(other.failed_) {
    other.tempName_.clear();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) (void)::close(fd_);
    if (!tempName_.empty()) (void)::unlink(tempName_.c_str());
}

bool OutputFile::write(std::string_view text) {
    while (!failed_ && !text.empty()) {
        const ssize_t put = ::write(fd_, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            failed_ = true;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return !failed_;
}

Error OutputFile::failure(const std::string& reason) const {
    return Error::failure("cannot write " + escapedText(path_) + ": " + reason);
}

Error OutputFile::commit() {
    if (failed_) return failure("a write failed");
    if (::fchmod(fd_, newFileMode()) != 0 || ::fsync(fd_) != 0) return failure(std::strerror(errno));
    const SignalsHeld held;
    if (tempName_.empty()) {
        const PathParts parts = partsOf(path_);
        for (unsigned attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
            std::string name = scratchName(parts, attempt);
            if (linkUnnamed(fd_, name)) {
                tempName_ = std::move(name);
            } else if (errno != EEXIST) {
                return failure(std::strerror(errno));
            }
        }
        if (tempName_.empty()) return failure("no free name for a temporary file beside it");
    }
    // The run was asked to stop: the old report stays, and the signal is
    // taken as soon as it is released.
    // The scratch name goes while signals are still held, so a handler that
    // ends the process at once leaves nothing behind.
    Error outcome;
    if (endingSignalPending()) {
        outcome = failure("interrupted");
    } else if (::rename(tempName_.c_str(), path_.c_str()) != 0) {
        outcome = failure(std::strerror(errno));
    }
    if (outcome) (void)::unlink(tempName_.c_str());
    tempName_.clear();
    return outcome;
}
