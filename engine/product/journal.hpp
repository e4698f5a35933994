#pragma once
// The progress journal: the engine's only voice while it works, and the protocol the window
// reads. Readable Russian lines, and paced progress lines in a terminal form and a pipe form.
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "base/format.hpp"
#include "product/clock.hpp"
#include "product/progress.hpp"

namespace zort {

class journey : public Progress {
public:
    /// `now` is the clock; tests pass their own to check pacing without sleeping. `columns`
    /// tells the terminal's width at each redraw of the terminal form (0: unknown).
    journey(std::ostream& out, bool tty, std::function<TimePoint()> now = [] { return Clock::now(); },
            std::function<int()> columns = [] { return 0; });
    journey(const journey&) = delete;
    journey& operator=(const journey&) = delete;

    /// Formats the message (%s, %d, %%) and writes it as a journal line.
    template <class... A>
    void line(std::string_view fmt, const A&... a) {
        lineText(formatArgs(fmt, {FmtArg(a)...}));
    }
    /// Writes an already formatted journal line.
    void lineText(const std::string& text);

    /// Writes a progress line, subject to the pace limit (600 ms on a terminal, 10 s on a pipe).
    /// On a terminal the line is redrawn in place: padded to 78 characters, or to the width
    /// less one in a narrower terminal, cut to that many characters, never wrapping.
    void progress(std::string_view label, int64_t done, int64_t total, int64_t base, TimePoint start,
                  bool withSpeed) override;

    void step(int k, std::string_view title) override;
    void component(int64_t k, int64_t n, std::string_view label, std::string_view size) override;
    void fileCount(std::string_view what, int64_t k, int64_t n) override;

    TimePoint now() const { return now_(); }
    /// When the last progress line (or extraction message) was written; zero after a journal line.
    TimePoint last() const { return last_; }
    void setLast(TimePoint t) { last_ = t; }
    bool tty() const { return tty_; }

private:
    std::ostream& out_;
    bool tty_;
    TimePoint last_{};
    bool printed_ = false;
    size_t drawn_ = 0;  // characters of the progress line now on the terminal's row
    std::function<TimePoint()> now_;
    std::function<int()> columns_;
};

/// Size text: "%.2f ГиБ", "%.1f МиБ", "%.0f КиБ" or "%d Б".
std::string volume(int64_t bytes);
/// Time text of a span in nanoseconds: "меньше минуты", "%d мин" or "%d ч %d мин".
std::string duration(int64_t nanoseconds);

}  // namespace zort
