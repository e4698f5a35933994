#include "acquisition/idle_timer.hpp"

#include <algorithm>

namespace zort {

namespace {
constexpr int64_t maxTickNs = 1000000000;  // one look a second at most, for long limits
}

IdleWatch::IdleWatch(std::chrono::nanoseconds limit, TimePoint now)
    : limitNs_(limit.count()),
      tickNs_(std::max<int64_t>(1, std::min(maxTickNs, limitNs_ / 4))),
      deadlineNs_(ns(now) + limitNs_),
      lookAtNs_(ns(now)) {}

// A re-arm only moves the deadline; the thread notices when it wakes at the old one, so the
// reading side never takes a lock.
void IdleWatch::rearm(TimePoint now) { deadlineNs_.store(ns(now) + limitNs_, std::memory_order_relaxed); }

// The steady clock goes on while the process is stopped, so a deadline can pass without a
// single moment in which data could have been read. The thread therefore never sleeps longer
// than a tick: a wake-up that comes far later than asked for means the process could not
// run meanwhile, and the limit starts again from that moment.
bool IdleWatch::expired(TimePoint now, TimePoint& nextLook) {
    int64_t at = ns(now);
    if (at - lookAtNs_ > tickNs_) rearm(now);
    int64_t deadline = deadlineNs_.load(std::memory_order_relaxed);
    if (at >= deadline) return true;
    lookAtNs_ = std::min(deadline, at + tickNs_);
    nextLook = TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(lookAtNs_)));
    return false;
}

IdleTimer::IdleTimer(std::chrono::nanoseconds limit, std::function<void()> fire)
    : watch_(limit, Clock::now()), fire_(std::move(fire)) {
    thread_ = std::thread([this] { run(); });
}

IdleTimer::~IdleTimer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void IdleTimer::rearm() { watch_.rearm(Clock::now()); }

void IdleTimer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        TimePoint nextLook;
        if (watch_.expired(Clock::now(), nextLook)) {
            lock.unlock();
            fire_();
            return;
        }
        wake_.wait_until(lock, nextLook);
    }
}

}  // namespace zort
