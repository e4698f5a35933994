#pragma once
// What the engine reports while it works, in the four shapes the window follows: the step of
// the installation, the component being fetched, a count of files in a long pass, and bytes of
// a transfer or a check. The journal writes them as lines; the shapes of those lines are fixed
// here once, for the journal that writes them and the window that reads them.
#include <cstdint>
#include <string_view>

#include "product/clock.hpp"

namespace zort {

/// The pieces of the progress lines that a reader recognises them by.
namespace lines {
/// The installation has this many steps; a step heading reads "\n<k> / 3   <title>".
inline constexpr int stepCount = 3;
inline constexpr std::string_view stepSeparator = " / ";
/// A component heading reads "\n<k> из <n>   <label>   ·   <size>".
inline constexpr std::string_view of = " из ";
inline constexpr std::string_view componentSeparator = "   ·   ";
/// A file count reads "<pass>: файл <k> из <n>".
inline constexpr std::string_view fileWord = ": файл ";
inline constexpr std::string_view unpacking = "Распаковка";
inline constexpr std::string_view copying = "Перенос";
inline constexpr std::string_view checkingCopies = "Проверка копий";
/// A byte count reads "<label> [==....] <p>%  <done> / <total>" and, while downloading, a rate
/// and the time left.
inline constexpr std::string_view downloading = "Загрузка";
inline constexpr std::string_view checking = "Проверка";
}  // namespace lines

class Progress {
public:
    virtual ~Progress() = default;
    /// Heading of step `k` (1 to lines::stepCount) with its title. Cannot fail.
    virtual void step(int k, std::string_view title) = 0;
    /// Heading of component `k` of `n`, with its label and its size as text. Cannot fail.
    virtual void component(int64_t k, int64_t n, std::string_view label, std::string_view size) = 0;
    /// File `k` of `n` of the pass `what` is about to be read. Paced: the first file of a pass,
    /// then only after 3 seconds without a line. Cannot fail.
    virtual void fileCount(std::string_view what, int64_t k, int64_t n) = 0;
    /// `done` of `total` bytes of the work `label`, `base` of them there before `start` (a
    /// resumed download); `withSpeed` adds the rate and the time left. Paced: at most one line
    /// in 600 ms on a terminal and in 10 s on a pipe, the last one always. Cannot fail.
    virtual void progress(std::string_view label, int64_t done, int64_t total, int64_t base, TimePoint start,
                          bool withSpeed) = 0;
};

}  // namespace zort
