#include "acquisition/idle_timer.hpp"

namespace zort {

IdleTimer::IdleTimer(std::chrono::nanoseconds limit, std::function<void()> fire)
    : limitNs_(limit.count()), fire_(std::move(fire)), deadlineNs_(nowNs() + limitNs_) {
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

void IdleTimer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        int64_t deadline = deadlineNs_.load(std::memory_order_relaxed);
        if (nowNs() >= deadline) {
            lock.unlock();
            fire_();
            return;
        }
        wake_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    }
}

}  // namespace zort
