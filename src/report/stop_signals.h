#pragma once

#include <functional>
#include <thread>

// SIGINT and SIGTERM taken, while this lives, by a thread of its own rather
// than by whichever thread they would strike: the default action ends the
// process wherever it is, a report line half written included. Both are
// blocked in the constructing thread, and so in every thread it starts
// afterwards; construct this before any other thread. `onSignal` runs on
// the watching thread with the signal's number and must end the process.
// Once this is gone the signals stay blocked: one that comes then is
// pending when the process exits, and changes nothing.
class StopSignals {
public:
    explicit StopSignals(std::function<void(int)> onSignal);
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

private:
    void watch();

    std::function<void(int)> onSignal_;
    int signals_ = -1;         // a signalfd
    int wake_[2] = {-1, -1};  // written to end the watch
    std::thread watcher_;
};
