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

#include "product/journal.hpp"

namespace zort {

/// The timer's arithmetic, apart from its thread: one deadline, pushed by `rearm`, and the
/// looks the watching thread takes at a clock (the journal's kind, so tests give their own
/// times and never sleep). A look that comes more than a tick after the one asked for shows
/// time in which the process could not run, and counts as a re-arm.
class IdleWatch {
public:
    /// The first deadline is `limit` after `now`.
    IdleWatch(std::chrono::nanoseconds limit, TimePoint now);

    /// Pushes the deadline to `limit` after `now`. Safe from any thread.
    void rearm(TimePoint now);

    /// One look by the watching thread at time `now`: true when the limit has passed without a
    /// re-arm; otherwise false, with `nextLook` set to when to look again (never more than a
    /// tick ahead).
    bool expired(TimePoint now, TimePoint& nextLook);

    /// The longest the watching thread waits between two looks.
    std::chrono::nanoseconds tick() const { return std::chrono::nanoseconds(tickNs_); }

private:
    static int64_t ns(TimePoint t) { return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(); }

    const int64_t limitNs_;
    const int64_t tickNs_;
    std::atomic<int64_t> deadlineNs_;
    int64_t lookAtNs_;  // when the watching thread asked to look next (its own, unshared)
};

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

    IdleWatch watch_;
    std::function<void()> fire_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace zort
