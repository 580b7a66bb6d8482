#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs tasks on a fixed set of threads and hands their results on in the
// order the tasks were given, each as soon as it and every one before it is
// done: the first results leave while later tasks still run, and at most
// `window` tasks are held at once, however many come.
class OrderedPool {
public:
    using Task = std::function<std::string()>;
    // `emit` is called for one result at a time, in order; false stops the
    // pool from emitting (the output is gone).
    using Emit = std::function<bool(const std::string&)>;

    OrderedPool(std::size_t threads, std::size_t window, Emit emit);
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;
    ~OrderedPool();

    // Waits while the window is full. False once emitting has failed.
    bool submit(Task task);
    // Waits for every task and its result; false if emitting failed.
    bool finish();

private:
    struct Slot {
        Task task;
        std::string result;
        bool started = false;
        bool done = false;
    };

    void work();
    void emitReady(std::unique_lock<std::mutex>& lock);

    Emit emit_;
    std::size_t window_;
    std::mutex mutex_;
    std::condition_variable taskReady_, slotFreed_;
    std::deque<Slot> slots_;  // the window, oldest first
    std::size_t nextToStart_ = 0;  // index into slots_
    bool emitting_ = false;
    bool closed_ = false;
    bool emitFailed_ = false;
    std::vector<std::thread> threads_;
};
