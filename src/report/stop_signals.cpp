/*
 * Blocks SIGINT and SIGTERM and has a watcher thread read them from a signalfd, polled beside a
 * pipe whose one written byte tells the thread to end.
 */
#include "stop_signals.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    // The mask must be set first: an unblocked signal would still take its default action instead
    // of staying pending for the signalfd to read.
    const sigset_t set = stopSignalSet();
    (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signals_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;  // then the signals only wait, pending
    watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
    if (watcher_.joinable()) {
        (void)!::write(wake_[1], "", 1);
        watcher_.join();
    }
    // Closed only after the join, since the watcher polls these descriptors until it returns; -1
    // marks one that was not opened.
    for (int fd : {signals_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void StopSignals::watch() {
    for (;;) {
        pollfd watched[2] = {{signals_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        signalfd_siginfo info{};
        if (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            onSignal_(static_cast<int>(info.ssi_signo));
        }
    }
}
