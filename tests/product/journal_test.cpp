#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "platform/terminal.hpp"
#include "product/journal.hpp"

namespace zort {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
    TimePoint t = TimePoint{} + 1000h;
    std::function<TimePoint()> fn() {
        return [this] { return t; };
    }
};

TEST(VolumeTest, EdgesAndRounding) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 Б"},
        {1023, "1023 Б"},
        {1024, "1 КиБ"},
        {1536, "2 КиБ"},
        {2560, "2 КиБ"},  // an exact half goes to the even digit
        {1048575, "1024 КиБ"},
        {1048576, "1.0 МиБ"},
        {1073741823, "1024.0 МиБ"},
        {1073741824, "1.00 ГиБ"},
        {58853168, "56.1 МиБ"},
        {253467793, "241.7 МиБ"},
        {3389971840, "3.16 ГиБ"},
        {6594462816, "6.14 ГиБ"},
        {6687238848, "6.23 ГиБ"},
        {274290656, "261.6 МиБ"},
        {17258285121, "16.07 ГиБ"},
        {20401094656, "19.00 ГиБ"},
    };
    for (auto [n, want] : cases) EXPECT_EQ(volume(n), want) << n;
}

TEST(DurationTest, EdgesAndRounding) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "меньше минуты"}, {59, "меньше минуты"}, {60, "1 мин"},       {89, "1 мин"},
        {90, "2 мин"},        {3570, "1 ч 0 мин"},   {7260, "2 ч 1 мин"}, {3629, "1 ч 0 мин"},
    };
    for (auto [s, want] : cases) EXPECT_EQ(duration(s * 1000000000LL), want) << s;
    EXPECT_EQ(duration(59999999999LL), "меньше минуты");
}

TEST(JourneyTest, LineFormatsAndResetsThePace) {
    std::ostringstream out;
    ManualClock clk;
    journey j(out, false, clk.fn());
    j.line("Продолжаю с %s. Подключение к источнику…", volume(100));
    j.line("100%% готово");
    j.line("\n%d из %d   %s", 2, 6, "x");
    EXPECT_EQ(out.str(), "Продолжаю с 100 Б. Подключение к источнику…\n100% готово\n\n2 из 6   x\n");
    EXPECT_EQ(j.last(), TimePoint{});
}

TEST(JourneyTest, PipeFormPacesAtTenSecondsButAlwaysWritesTheFinalLine) {
    std::ostringstream out;
    ManualClock clk;
    journey j(out, false, clk.fn());
    TimePoint start = clk.t;
    const int64_t total = 58853168;
    j.progress("Загрузка", 0, total, 0, start, true);  // first after a journal line: at once
    clk.t += 9s;
    j.progress("Загрузка", 1000, total, 0, start, true);  // held back
    clk.t += 1s;
    j.progress("Загрузка", total / 2, total, 0, start, true);  // 10 s passed
    clk.t += 1ms;
    j.progress("Загрузка", total, total, 0, start, true);  // final: always
    EXPECT_EQ(out.str(),
              "Загрузка [..........] 0%  0 Б / 56.1 МиБ\n"
              "Загрузка [=====.....] 50%  28.1 МиБ / 56.1 МиБ  2.8 МиБ/с  ~ меньше минуты\n"
              "Загрузка [==========] 100%  56.1 МиБ / 56.1 МиБ\n");
}

TEST(JourneyTest, ExamplesOfProgressText) {
    struct Case {
        const char* label;
        int64_t done, total, base;
        std::chrono::seconds elapsed;
        bool withSpeed;
        const char* want;
    };
    const int64_t gib = 1073741824;
    const Case cases[] = {
        // 41% of 3.16 GiB after enough time for 12.3 MiB/s and about 3 minutes remaining.
        {"Загрузка", 1423000000, 3389971840, 0, std::chrono::seconds(110), true,
         "Загрузка [====......] 41%  1.33 ГиБ / 3.16 ГиБ  12.3 МиБ/с  ~ 3 мин"},
        {"Проверка", 847492960, 3389971840, 0, std::chrono::seconds(100), false,
         "Проверка [==........] 25%  808.2 МиБ / 3.16 ГиБ"},
        // Within its first 3 s a resumed download shows no speed.
        {"Загрузка", 300, 1000, 100, std::chrono::seconds(2), true, "Загрузка [===.......] 30%  300 Б / 1000 Б"},
        // The speed counts only the bytes of this run: 200 B in 4 s.
        {"Загрузка", 300, 1000, 100, std::chrono::seconds(4), true,
         "Загрузка [===.......] 30%  300 Б / 1000 Б  50 Б/с  ~ меньше минуты"},
        // Nothing new fetched in this run: no speed.
        {"Загрузка", 100, 1000, 100, std::chrono::seconds(10), true, "Загрузка [=.........] 10%  100 Б / 1000 Б"},
        // A day or more remaining: the speed without the estimate.
        {"Загрузка", 1, 100 * gib, 0, std::chrono::seconds(10), true,
         "Загрузка [..........] 0%  1 Б / 100.00 ГиБ  0 Б/с"},
        // A file that grew past its size while hashed: drawn, not broken.
        {"Проверка", 1500, 1000, 0, std::chrono::seconds(1), false, "Проверка [==========] 150%  1 КиБ / 1000 Б"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        ManualClock clk;
        journey j(out, false, clk.fn());
        TimePoint start = clk.t;
        clk.t += c.elapsed;
        j.progress(c.label, c.done, c.total, c.base, start, c.withSpeed);
        EXPECT_EQ(out.str(), std::string(c.want) + "\n");
    }
}

TEST(JourneyTest, NothingForAnEmptyTotal) {
    std::ostringstream out;
    ManualClock clk;
    journey j(out, false, clk.fn());
    j.progress("Загрузка", 0, 0, 0, clk.t, true);
    j.progress("Загрузка", 5, -1, 0, clk.t, true);
    EXPECT_EQ(out.str(), "");
}

TEST(JourneyTest, TerminalFormRedrawsInPlaceAndEndsBeforeTheNextLine) {
    std::ostringstream out;
    ManualClock clk;
    journey j(out, true, clk.fn());
    TimePoint start = clk.t;
    j.progress("Проверка", 0, 1000, 0, start, false);
    clk.t += 599ms;
    j.progress("Проверка", 500, 1000, 0, start, false);  // held back
    clk.t += 1ms;
    j.progress("Проверка", 600, 1000, 0, start, false);
    j.line("Файл проверен.");
    j.line("Следующая строка");
    std::string first = "Проверка [..........] 0%  0 Б / 1000 Б";
    std::string second = "Проверка [======....] 60%  600 Б / 1000 Б";
    // Each redraw: a carriage return and the line padded with spaces to 78 characters.
    std::string expected;
    for (const std::string& s : {first, second}) {
        size_t chars = 0;
        for (unsigned char ch : s) chars += (ch & 0xC0) != 0x80;
        expected += '\r';
        expected += s;
        expected.append(78 - chars, ' ');
    }
    expected += "\nФайл проверен.\nСледующая строка\n";
    EXPECT_EQ(out.str(), expected);
}

// A pseudo-terminal of a given width, with an output stream on its terminal side and a small
// screen model on the other: enough of a terminal (wrapping at the right edge, carriage
// return, line feed, erase to the end of the row) to see what a person would.
class Pty {
public:
    explicit Pty(int cols) {
        struct winsize ws {};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = 24;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        cols_ = cols;
    }
    ~Pty() {
        ::close(master_);
        ::close(slave_);
    }
    std::ostream& out() { return stream_; }
    int slave() const { return slave_; }
    void resize(int cols) {
        struct winsize ws {};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = 24;
        ::ioctl(master_, TIOCSWINSZ, &ws);
        cols_ = cols;
    }
    /// What the terminal received so far (line feeds as the terminal sends them, "\r\n").
    std::string received() {
        stream_.flush();
        std::string got;
        char buf[4096];
        // The terminal hands data across asynchronously: read until it has been quiet a while.
        for (;;) {
            struct pollfd p {master_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) break;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        all_ += got;
        return got;
    }
    /// The screen's rows after everything received, as a terminal of the current width shows them.
    std::vector<std::string> screen() {
        received();
        std::vector<std::vector<std::string>> rows(1);
        size_t row = 0, col = 0;
        for (size_t i = 0; i < all_.size();) {
            unsigned char c = static_cast<unsigned char>(all_[i]);
            if (c == '\r') {
                col = 0;
                ++i;
            } else if (c == '\n') {
                if (++row == rows.size()) rows.emplace_back();
                ++i;
            } else if (all_.compare(i, 3, "\x1b[K") == 0) {
                if (rows[row].size() > col) rows[row].resize(col);
                i += 3;
            } else {
                size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                if (col == static_cast<size_t>(cols_)) {  // the pending wrap of a full row
                    col = 0;
                    if (++row == rows.size()) rows.emplace_back();
                }
                if (rows[row].size() <= col) rows[row].resize(col + 1, " ");
                rows[row][col++] = all_.substr(i, len);
                i += len;
            }
        }
        std::vector<std::string> text;
        for (const auto& r : rows) {
            std::string line;
            for (const auto& ch : r) line += ch;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text.push_back(line);
        }
        return text;
    }

private:
    // Writes straight to the terminal side, as the engine's standard output would.
    struct FdBuf : std::streambuf {
        int fd;
        explicit FdBuf(int f) : fd(f) {}
        int overflow(int c) override {
            if (c == EOF) return 0;
            char ch = static_cast<char>(c);
            return ::write(fd, &ch, 1) == 1 ? c : EOF;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            return ::write(fd, s, static_cast<size_t>(n));
        }
    };
    int master_ = -1, slave_ = -1, cols_ = 0;
    std::string all_;
    FdBuf buf_{-1};
    std::ostream stream_{nullptr};

public:
    void attach() {
        buf_.fd = slave_;
        stream_.rdbuf(&buf_);
    }
};

size_t charsOf(const std::string& s) {
    size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
}

TEST(JourneyTest, TerminalProgressStaysOnOneRowOfAnyWidth) {
    const std::string longLabel = "Быстрая языковая модель · Qwen3.5-4B Q4_K_M · загрузка компонента";
    for (int cols : {40, 60, 78, 120}) {
        SCOPED_TRACE(cols);
        Pty pty(cols);
        pty.attach();
        ManualClock clk;
        journey j(pty.out(), true, clk.fn(), [&] { return platform::terminalColumns(pty.slave()); });
        TimePoint start = clk.t;
        j.line("Подключение к источнику…");
        j.progress(longLabel, 0, 1000, 0, start, false);  // longer than any row here
        for (int64_t done : {100, 400, 700}) {
            clk.t += 1s;
            j.progress("Загрузка", done, 1000, 0, start, false);
        }
        clk.t += 1s;
        j.progress("Загрузка", 1000, 1000, 0, start, false);
        j.line("Файл проверен.");

        const size_t width = std::min<size_t>(78, static_cast<size_t>(cols) - 1);
        // Every redraw is exactly the row's width: no wrap, nothing of the one before left over.
        std::string sent = pty.received();
        for (size_t at = sent.find('\r'); at != std::string::npos; at = sent.find('\r', at + 1)) {
            size_t end = sent.find_first_of("\r\n", at + 1);
            std::string drawn = sent.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            if (drawn.empty()) continue;  // the "\r" of a line feed
            EXPECT_EQ(charsOf(drawn), width) << drawn;
        }
        // The last redraw, cut at the row's width where it does not fit (43 characters).
        std::string last = "Загрузка [==========] 100%  1000 Б / 1000 Б";
        if (width < 43) last = cols == 40 ? "Загрузка [==========] 100%  1000 Б / 10" : last;
        EXPECT_EQ(pty.screen(), (std::vector<std::string>{"Подключение к источнику…", last, "Файл проверен.", ""}));
    }
}

TEST(JourneyTest, TerminalLongTextIsCutAtACharacterAndANarrowedTerminalIsCleared) {
    Pty pty(100);
    pty.attach();
    ManualClock clk;
    journey j(pty.out(), true, clk.fn(), [&] { return platform::terminalColumns(pty.slave()); });
    const std::string label(40, 'x');
    j.progress(label + "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", 1, 2, 0, clk.t, false);
    std::string first = pty.received();
    EXPECT_EQ(first, "\r" + label + std::string("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ"));  // 78 characters
    pty.resize(40);
    clk.t += 1s;
    j.progress("Загрузка", 2, 2, 0, clk.t, false);
    EXPECT_EQ(pty.received(), std::string("\rЗагрузка [==========] 100%  2 Б / 2 Б  \x1b[K"));
    // Unknown width: the usual 78.
    std::ostringstream out;
    journey plain(out, true, clk.fn(), [] { return 0; });
    plain.progress(std::string(90, 'y'), 1, 2, 0, clk.t, false);
    std::string full(1, '\r');
    full.append(78, 'y');
    EXPECT_EQ(out.str(), full);
}

// The shapes the window reads, byte for byte as the engine has always written them.
TEST(ProgressShapesTest, EachShapeIsWrittenAsBefore) {
    ManualClock clock;
    struct Case {
        const char* what;
        std::function<void(Progress&)> write;
        std::string bytes;
    };
    const Case cases[] = {
        {"first step", [](Progress& p) { p.step(1, "Подготовка"); }, "\n1 / 3   Подготовка\n"},
        {"last step", [](Progress& p) { p.step(3, "Установка на компьютер"); }, "\n3 / 3   Установка на компьютер\n"},
        {"component", [](Progress& p) { p.component(2, 6, "Движок Кеста", "1.21 ГиБ"); },
         "\n2 из 6   Движок Кеста   ·   1.21 ГиБ\n"},
        {"file count", [](Progress& p) { p.fileCount("Перенос", 1, 120); }, "Перенос: файл 1 из 120\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        journey j(out, false, clock.fn());
        c.write(j);
        EXPECT_EQ(out.str(), c.bytes);
    }
}

// A pass over many files says where it is at its first file, then only after 3 s without a line.
TEST(ProgressShapesTest, FileCountsArePaced) {
    ManualClock clock;
    std::ostringstream out;
    journey j(out, false, clock.fn());
    j.fileCount("Распаковка", 1, 5);
    clock.t += 2s;
    j.fileCount("Распаковка", 2, 5);
    clock.t += 1500ms;
    j.fileCount("Распаковка", 3, 5);
    j.line("Строка журнала");
    j.fileCount("Распаковка", 4, 5);
    clock.t += 1s;
    j.fileCount("Распаковка", 5, 5);
    EXPECT_EQ(out.str(), "Распаковка: файл 1 из 5\nРаспаковка: файл 3 из 5\nСтрока журнала\nРаспаковка: файл 4 из 5\n");
}

}  // namespace
}  // namespace zort
