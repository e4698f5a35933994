#pragma once
// A re-armable one-shot timer on its own thread. It exists for as long as the object does:
// the destructor stops and joins the thread, so no way out of a download can leave it running.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zort {

class IdleTimer {
public:
    /// Starts the timer: `fire` runs once, on the timer's thread, when `limit` passes without
    /// a `rearm`. Time in which the process could not run (stopped by Ctrl+Z or SIGSTOP, the
    /// machine asleep) is not idle time: when the timer's own regular wake-ups show such a
    /// gap, it re-arms instead of firing.
    IdleTimer(std::chrono::nanoseconds limit, std::function<void()> fire);
    ~IdleTimer();
    IdleTimer(const IdleTimer&) = delete;
    IdleTimer& operator=(const IdleTimer&) = delete;

    /// Pushes the deadline to `limit` from now. Cheap enough to call for every read.
    void rearm();

private:
    void run();
    static int64_t nowNs();

    const int64_t limitNs_;
    const int64_t tickNs_;  // the longest the thread sleeps between looks at the clock
    std::function<void()> fire_;
    std::atomic<int64_t> deadlineNs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace zort
