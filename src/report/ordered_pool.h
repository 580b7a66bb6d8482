#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Runs tasks on a fixed set of threads and hands their results on in the
// order the tasks were given, each as soon as it and every one before it is
// done: the first results leave while later tasks still run, and at most
// `window` tasks are held at once, however many come.
template <class Result>
class OrderedPool {
public:
    using Task = std::function<Result()>;
    // `emit` is called for one result at a time, in order; false stops the
    // pool from emitting (the output is gone).
    using Emit = std::function<bool(const Result&)>;

    OrderedPool(std::size_t threads, std::size_t window, Emit emit)
        : emit_(std::move(emit)), window_(window < threads ? threads : window) {
        for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) threads_.emplace_back([this] { work(); });
    }
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;
    ~OrderedPool() { (void)finish(); }

    // Waits while the window is full. False once emitting has failed or
    // the pool was stopped.
    bool submit(Task task) {
        std::unique_lock<std::mutex> lock(mutex_);
        slotFreed_.wait(lock, [this] { return slots_.size() < window_ || emitFailed_ || stopped_; });
        if (emitFailed_ || stopped_) return false;
        slots_.push_back({std::move(task), {}, false, false});
        taskReady_.notify_one();
        return true;
    }

    // Waits for every task and its result, or once stopped for the tasks
    // running; false if emitting failed.
    bool finish() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            slotFreed_.wait(lock, [this] { return slots_.empty() || emitFailed_ || stopped_; });
            closed_ = true;
        }
        taskReady_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return !emitFailed_;
    }

    // For a process about to end: no task starts after this, the result
    // being emitted is emitted whole, then every result already done at the
    // front, and nothing after, whatever finishes later. Returns how many
    // tasks of the window were left unemitted.
    std::size_t stop() {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_ = true;
        taskReady_.notify_all();
        slotFreed_.notify_all();
        emitDone_.wait(lock, [this] { return !emitting_; });
        emitting_ = true;  // for good: no other thread emits again
        while (!slots_.empty() && slots_.front().done && !emitFailed_) {
            if (!emit_(slots_.front().result)) emitFailed_ = true;
            slots_.pop_front();
        }
        return slots_.size();
    }

private:
    struct Slot {
        Task task;
        Result result;
        bool started = false;
        bool done = false;
    };

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            taskReady_.wait(lock, [this] { return nextToStart_ < slots_.size() || closed_ || stopped_; });
            if (stopped_ || nextToStart_ >= slots_.size()) return;
            Slot* slot = &slots_[nextToStart_++];
            slot->started = true;
            Task task = std::move(slot->task);
            lock.unlock();
            Result result = task();
            lock.lock();
            // The deque only loses slots from the front, and only done ones, so
            // this one has not moved.
            slot->result = std::move(result);
            slot->done = true;
            emitReady(lock);
        }
    }

    // One thread at a time writes, in order; the others carry on with tasks.
    void emitReady(std::unique_lock<std::mutex>& lock) {
        if (emitting_) return;
        emitting_ = true;
        while (!stopped_ && !slots_.empty() && slots_.front().done) {
            Result result = std::move(slots_.front().result);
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
        emitDone_.notify_all();
    }

    Emit emit_;
    std::size_t window_;
    std::mutex mutex_;
    std::condition_variable taskReady_, slotFreed_, emitDone_;
    std::deque<Slot> slots_;  // the window, oldest first
    std::size_t nextToStart_ = 0;  // index into slots_
    bool emitting_ = false;
    bool closed_ = false;
    bool emitFailed_ = false;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};
