#include "product/journal.hpp"

#include <cstdio>

namespace zort {

journey::journey(std::ostream& out, bool tty, std::function<TimePoint()> now, std::function<int()> columns)
    : out_(out), tty_(tty), now_(std::move(now)), columns_(std::move(columns)) {}

void journey::lineText(const std::string& text) {
    if (tty_ && printed_) {
        out_ << '\n';
        printed_ = false;
    }
    drawn_ = 0;
    out_ << text << '\n';
    // The window reads a pipe: every line must reach it now, not when a buffer fills.
    out_.flush();
    last_ = TimePoint{};
}

void journey::step(int k, std::string_view title) {
    lineText(format("\n%d%s%d   %s", static_cast<int64_t>(k), lines::stepSeparator, static_cast<int64_t>(lines::stepCount),
                    title));
}

void journey::component(int64_t k, int64_t n, std::string_view label, std::string_view size) {
    lineText(format("\n%d%s%d   %s%s%s", k, lines::of, n, label, lines::componentSeparator, size));
}

void journey::fileCount(std::string_view what, int64_t k, int64_t n) {
    // Long passes over many files say where they are now and then, not at every file: the
    // first file, then whenever 3 seconds passed since the last line of any kind.
    TimePoint now = now_();
    if (k != 1 && now - last_ <= std::chrono::seconds(3)) return;
    lineText(format("%s%s%d%s%d", what, lines::fileWord, k, lines::of, n));
    last_ = now;
}

namespace {
size_t codePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Keeps the first `n` characters of a UTF-8 text, never splitting one.
void cutToCodePoints(std::string& s, size_t n) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (seen++ == n) {
            s.resize(i);
            return;
        }
    }
}

constexpr size_t lineWidth = 78;
}  // namespace

void journey::progress(std::string_view label, int64_t done, int64_t total, int64_t base, TimePoint start,
                       bool withSpeed) {
    if (total <= 0) return;
    TimePoint now = now_();
    auto interval = tty_ ? std::chrono::milliseconds(600) : std::chrono::milliseconds(10000);
    if (done != total && last_ != TimePoint{} && now - last_ < interval) return;
    last_ = now;

    int64_t percent = done * 100 / total;  // sizes stay far below the overflow point of 100x
    // A file that grows while hashed can pass its total; the bar then stays full.
    int64_t cells = percent / 10;
    if (cells > 10) cells = 10;
    if (cells < 0) cells = 0;
    std::string bar(static_cast<size_t>(cells), '=');
    bar.append(static_cast<size_t>(10 - cells), '.');

    std::string text = format("%s [%s] %d%%  %s / %s", label, bar, percent, volume(done), volume(total));
    if (withSpeed && base < done) {
        double elapsed = std::chrono::duration<double>(now - start).count();
        if (elapsed >= 3 && done < total) {
            double rate = static_cast<double>(done - base) / elapsed;
            text += "  " + volume(static_cast<int64_t>(rate)) + "/с";
            double remaining = static_cast<double>(total - done) / rate;
            if (remaining < 86400)
                text += "  ~ " + duration(static_cast<int64_t>(remaining) * 1000000000LL);
        }
    }
    if (tty_) {
        // A line as wide as the terminal (or wider) wraps, and "\r" then returns only to the
        // start of its last row: every redraw would leave a stale row behind.
        size_t width = lineWidth;
        if (int cols = columns_ ? columns_() : 0; cols > 0 && static_cast<size_t>(cols) - 1 < width)
            width = static_cast<size_t>(cols) - 1;
        size_t chars = codePoints(text);
        if (chars > width) cutToCodePoints(text, width);
        if (chars < width) text.append(width - chars, ' ');
        // A terminal that narrowed keeps what the wider line left to the right of the new one.
        if (width < drawn_) text += "\x1b[K";
        drawn_ = width;
        out_ << '\r' << text;
        printed_ = true;
    } else {
        out_ << text << '\n';
    }
    out_.flush();
}

std::string volume(int64_t n) {
    char buf[64];
    // printf rounds the exact binary value to nearest, ties to even: the rule the texts need.
    if (n >= 1073741824LL)
        std::snprintf(buf, sizeof buf, "%.2f ГиБ", static_cast<double>(n) / 1073741824.0);
    else if (n >= 1048576)
        std::snprintf(buf, sizeof buf, "%.1f МиБ", static_cast<double>(n) / 1048576.0);
    else if (n >= 1024)
        std::snprintf(buf, sizeof buf, "%.0f КиБ", static_cast<double>(n) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%lld Б", static_cast<long long>(n));
    return buf;
}

std::string duration(int64_t ns) {
    constexpr int64_t minute = 60LL * 1000000000LL;
    if (ns < minute) return "меньше минуты";
    int64_t m = ns / minute + ((ns % minute) >= minute / 2 ? 1 : 0);
    if (m < 60) return format("%d мин", m);
    return format("%d ч %d мин", m / 60, m % 60);
}

}  // namespace zort
