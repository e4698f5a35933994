#include "acquisition/idle_timer.hpp"

#include <algorithm>

namespace zort {

namespace {
constexpr int64_t maxTickNs = 1000000000;  // one look a second at most, for long limits
}

IdleTimer::IdleTimer(std::chrono::nanoseconds limit, std::function<void()> fire)
    : limitNs_(limit.count()),
      tickNs_(std::max<int64_t>(1, std::min(maxTickNs, limitNs_ / 4))),
      fire_(std::move(fire)),
      deadlineNs_(nowNs() + limitNs_) {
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

int64_t IdleTimer::nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A re-arm only moves the deadline; the thread notices when it wakes at the old one, so the
// reading side never takes a lock.
void IdleTimer::rearm() { deadlineNs_.store(nowNs() + limitNs_, std::memory_order_relaxed); }

// The steady clock goes on while the process is stopped, so a deadline can pass without a
// single moment in which data could have been read. The thread therefore never sleeps longer
// than a tick: a wake-up that comes far later than asked for means the process could not
// run meanwhile, and the limit starts again from that moment.
void IdleTimer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    int64_t wakeAt = nowNs();
    while (!stop_) {
        int64_t now = nowNs();
        if (now - wakeAt > tickNs_) {
            rearm();
            now = nowNs();
        }
        int64_t deadline = deadlineNs_.load(std::memory_order_relaxed);
        if (now >= deadline) {
            lock.unlock();
            fire_();
            return;
        }
        wakeAt = std::min(deadline, now + tickNs_);
        wake_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wakeAt)));
    }
}

}  // namespace zort
