#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// A batch's lines gathered and handed to `sink` together: one write for
// many sets where a write a set cost a system call each. Whole lines only,
// in the order given, and never held long: a line that comes once
// `interval` has passed since the last write leaves at once, others wait
// until it has passed, or until what is gathered reaches `capacity`. A
// reader thus sees each line while the sets after it are still being
// checked, however slow they are; a thread of its own writes what the
// interval releases.
class PacedOutput {
public:
    using Sink = std::function<bool(std::string_view text)>;
    static constexpr std::chrono::milliseconds kDefaultInterval{5};
    static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 10;

    explicit PacedOutput(Sink sink, std::chrono::milliseconds interval = kDefaultInterval,
                         std::size_t capacity = kDefaultCapacity);
    PacedOutput(const PacedOutput&) = delete;
    PacedOutput& operator=(const PacedOutput&) = delete;
    ~PacedOutput();  // writes what is left

    // Takes whole lines; false once a write has failed (later lines are
    // dropped).
    bool add(std::string_view lines);
    // Writes what is gathered now, and waits for a write under way; false
    // once a write has failed.
    bool flush();

private:
    void pace();
    bool writeGathered(std::unique_lock<std::mutex>& lock);

    Sink sink_;
    std::chrono::milliseconds interval_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable gathered_;
    std::string pending_;
    std::chrono::steady_clock::time_point lastWrite_{};
    bool pacerIdle_ = false;
    bool writing_ = false;
    bool failed_ = false;
    bool closing_ = false;
    std::condition_variable written_;
    std::thread pacer_;
};
