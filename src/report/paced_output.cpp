#include "paced_output.h"

#include <utility>

#include <pthread.h>
#include <signal.h>

PacedOutput::PacedOutput(Sink sink, std::chrono::milliseconds interval, std::size_t capacity)
    : sink_(std::move(sink)), interval_(interval), capacity_(capacity) {
    pending_.reserve(capacity_);
    // Started with every signal blocked, which it keeps: it may be made
    // before a batch takes SIGINT and SIGTERM on a thread of its own, and a
    // signal it took would end the process in the middle of a write.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    pacer_ = std::thread([this] { pace(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

PacedOutput::~PacedOutput() {
    (void)flush();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    gathered_.notify_all();
    pacer_.join();
}

// A line that comes once the interval has passed since the last write
// leaves at once, on the caller's thread: sets slower than the interval
// cost no hand-over. Otherwise it waits for the pacer, woken only when it
// had nothing to wait for.
bool PacedOutput::add(std::string_view lines) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return false;
    pending_.append(lines);
    if (pending_.size() >= capacity_ || std::chrono::steady_clock::now() - lastWrite_ >= interval_) {
        return writeGathered(lock);
    }
    if (pacerIdle_) gathered_.notify_all();
    return true;
}

bool PacedOutput::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    return writeGathered(lock);
}

// One writer at a time, so that lines leave in the order they came; the
// lock is let go while writing, so the sets' lines gather meanwhile.
bool PacedOutput::writeGathered(std::unique_lock<std::mutex>& lock) {
    written_.wait(lock, [this] { return !writing_; });
    if (failed_) pending_.clear();
    if (pending_.empty() || failed_) return !failed_;
    std::string text;
    text.reserve(capacity_);
    text.swap(pending_);
    writing_ = true;
    lock.unlock();
    const bool ok = sink_(text);
    lock.lock();
    lastWrite_ = std::chrono::steady_clock::now();
    writing_ = false;
    if (!ok) failed_ = true;
    written_.notify_all();
    return !failed_;
}

void PacedOutput::pace() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closing_) {
        if (pending_.empty()) {
            pacerIdle_ = true;
            gathered_.wait(lock, [this] { return closing_ || !pending_.empty(); });
            pacerIdle_ = false;
            continue;
        }
        const auto due = lastWrite_ + interval_;
        if (std::chrono::steady_clock::now() < due) {
            gathered_.wait_until(lock, due);
            continue;
        }
        (void)writeGathered(lock);
    }
}
