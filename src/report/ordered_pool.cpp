#include "ordered_pool.h"

#include <utility>

OrderedPool::OrderedPool(std::size_t threads, std::size_t window, Emit emit)
    : emit_(std::move(emit)), window_(window < threads ? threads : window) {
    for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) threads_.emplace_back([this] { work(); });
}

OrderedPool::~OrderedPool() { (void)finish(); }

bool OrderedPool::submit(Task task) {
    std::unique_lock<std::mutex> lock(mutex_);
    slotFreed_.wait(lock, [this] { return slots_.size() < window_ || emitFailed_; });
    if (emitFailed_) return false;
    slots_.push_back({std::move(task), {}, false, false});
    taskReady_.notify_one();
    return true;
}

bool OrderedPool::finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        slotFreed_.wait(lock, [this] { return slots_.empty() || emitFailed_; });
        closed_ = true;
    }
    taskReady_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return !emitFailed_;
}

void OrderedPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        taskReady_.wait(lock, [this] { return nextToStart_ < slots_.size() || closed_; });
        if (nextToStart_ >= slots_.size()) return;
        Slot* slot = &slots_[nextToStart_++];
        slot->started = true;
        Task task = std::move(slot->task);
        lock.unlock();
        std::string result = task();
        lock.lock();
        // The deque only loses slots from the front, and only done ones, so
        // this one has not moved.
        slot->result = std::move(result);
        slot->done = true;
        emitReady(lock);
    }
}

// One thread at a time writes, in order; the others carry on with tasks.
void OrderedPool::emitReady(std::unique_lock<std::mutex>& lock) {
    if (emitting_) return;
    emitting_ = true;
    while (!slots_.empty() && slots_.front().done) {
        std::string result = std::move(slots_.front().result);
        slots_.pop_front();
        --nextToStart_;
        const bool failedBefore = emitFailed_;
        lock.unlock();
        const bool written = failedBefore || emit_(result);
        lock.lock();
        if (!written) emitFailed_ = true;
        // The submitter waits for half the window, not for each slot: it
        // then hands on several tasks for one wake-up, where waking it for
        // every result cost more than some tasks.
        if (slots_.size() <= window_ / 2 || emitFailed_) slotFreed_.notify_all();
    }
    emitting_ = false;
}
