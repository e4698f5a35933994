#pragma once
// The engine's one clock for pacing and rates: steady, so a change of the system time never
// stalls or floods the progress lines.
#include <chrono>

namespace zort {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

}  // namespace zort
