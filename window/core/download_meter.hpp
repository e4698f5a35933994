#pragma once
// The whole download as the engine's lines tell it: how many of the plan's bytes are on disk,
// and how long the rest takes at the rate measured between its progress lines.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zort::window {

class DownloadMeter {
public:
    using Clock = std::chrono::steady_clock;

    /// `sizes`: the plan's component sizes in bytes, in plan order.
    explicit DownloadMeter(std::vector<int64_t> sizes = {});

    /// A new run. What is on disk stays counted (the next run finds it there); the rate is
    /// measured afresh.
    void startRun();
    /// The engine moved to component `index` (0-based; beyond the list: the last): every
    /// component before it is on disk and verified.
    void enter(int64_t index);
    /// The current component has at least `bytes` on disk (a resumed part, a check in progress).
    void reached(int64_t bytes);
    /// A download progress line: the current component has `bytes` at `at`. Measures the rate
    /// from one such line of a component to the next, so that connecting and checking never
    /// count as time spent downloading.
    void downloaded(int64_t bytes, Clock::time_point at);
    /// The current component is on disk whole and verified.
    void completed();

    /// Bytes on disk of the whole plan, never more than `total()`.
    int64_t done() const;
    int64_t total() const;
    /// The downloads' share of the bar: `done()` of `total()` scaled to 0..90; 0 without a total.
    int64_t percent() const;
    /// Bytes per second over this run's measured spans; nothing before 3 seconds of them.
    std::optional<double> rate() const;
    /// The time the rest of the plan takes at `rate()`, in nanoseconds; nothing without a rate.
    std::optional<int64_t> remainingNanoseconds() const;

private:
    size_t current() const;

    std::vector<int64_t> sizes_;
    std::vector<int64_t> onDisk_;
    int64_t index_ = 0;
    struct Sample {
        size_t component;
        int64_t bytes;
        Clock::time_point at;
    };
    std::optional<Sample> last_;
    int64_t measuredBytes_ = 0;
    Clock::duration measuredTime_{};
};

}  // namespace zort::window
