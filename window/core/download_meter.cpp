/*
 * Keeps two byte counts per component, planned and on disk, and derives the totals, the bar's
 * share, the speed and the time left from them. Progress reports touch only the component last
 * entered, clamped to its size; entering one fills in all those before it. The speed is measured
 * separately from pairs of samples, so a new run can clear it and leave the disk counts alone.
 */
#include "download_meter.hpp"

#include <algorithm>

namespace zort::window {

// onDisk_ takes its length from sizes_, which is ready by then because the class declares it
// first.
DownloadMeter::DownloadMeter(std::vector<int64_t> sizes) : sizes_(std::move(sizes)), onDisk_(sizes_.size(), 0) {
    // A negative size from a broken plan counts as nothing.
    for (auto& s : sizes_) s = std::max<int64_t>(s, 0);
}

void DownloadMeter::startRun() {
    index_ = 0;
    last_.reset();
    measuredBytes_ = 0;
    measuredTime_ = {};
}

size_t DownloadMeter::current() const {
    // With no sizes the subtraction would wrap around, so callers check for an empty list first.
    return std::min(sizes_.size() - 1, static_cast<size_t>(std::max<int64_t>(index_, 0)));
}

void DownloadMeter::enter(int64_t index) {
    index_ = std::max<int64_t>(index, 0);
    last_.reset();
    if (sizes_.empty()) return;
    for (size_t k = 0; k < current(); ++k) onDisk_[k] = sizes_[k];
}

void DownloadMeter::reached(int64_t bytes) {
    if (sizes_.empty()) return;
    size_t i = current();
    onDisk_[i] = std::max(onDisk_[i], std::clamp<int64_t>(bytes, 0, sizes_[i]));
}

void DownloadMeter::downloaded(int64_t bytes, Clock::time_point at) {
    if (sizes_.empty()) return;
    size_t i = current();
    bytes = std::clamp<int64_t>(bytes, 0, sizes_[i]);
    // Only two samples in a row from one component form a span: 10 MB at 1 s, then 14 MB at 3 s,
    // adds 4 MB and 2 s.
    if (last_ && last_->component == i && bytes >= last_->bytes && at >= last_->at) {
        measuredBytes_ += bytes - last_->bytes;
        measuredTime_ += at - last_->at;
    }
    last_ = Sample{i, bytes, at};
    reached(bytes);
}

void DownloadMeter::completed() {
    if (sizes_.empty()) return;
    onDisk_[current()] = sizes_[current()];
    last_.reset();
}

int64_t DownloadMeter::done() const {
    // Sizes are each below 2^63; their sum is taken in 128 bits and saturates.
    __int128 sum = 0;
    for (int64_t b : onDisk_) sum += b;
    return static_cast<int64_t>(std::min<__int128>(sum, INT64_MAX));
}

int64_t DownloadMeter::total() const {
    __int128 sum = 0;
    for (int64_t s : sizes_) sum += s;
    return static_cast<int64_t>(std::min<__int128>(sum, INT64_MAX));
}

int64_t DownloadMeter::percent() const {
    __int128 all = 0, have = 0;
    for (size_t k = 0; k < sizes_.size(); ++k) all += sizes_[k], have += onDisk_[k];
    if (all <= 0) return 0;
    return static_cast<int64_t>(have * 90 / all);
}

std::optional<double> DownloadMeter::rate() const {
    double seconds = std::chrono::duration<double>(measuredTime_).count();
    if (seconds < 3 || measuredBytes_ <= 0) return std::nullopt;
    return static_cast<double>(measuredBytes_) / seconds;
}

std::optional<int64_t> DownloadMeter::remainingNanoseconds() const {
    auto r = rate();
    if (!r) return std::nullopt;
    double ns = static_cast<double>(total() - done()) / *r * 1e9;
    // Beyond a year the number means nothing; it is capped rather than overflowed.
    return static_cast<int64_t>(std::min(ns, 365.0 * 86400 * 1e9));
}

}  // namespace zort::window
