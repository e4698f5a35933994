/*
 * Fixes the exact text of sizes, durations and progress lines, and the pace at which progress is
 * written. A journey gets its clock as a function, so the tests move time by hand and need no
 * waiting. It remembers when progress was last written: calls that come too soon are dropped, and
 * an ordinary line resets that memory so the next progress shows at once. A pipe receives whole
 * lines ten seconds apart, while a terminal redraws one line every 600 ms.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "driver/journal.hpp"

namespace zort {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
    // Starts far from TimePoint{}, the value that stands for nothing written yet. From zero, the
    // first progress would seem to follow another one immediately and be held back.
    TimePoint t = TimePoint{} + 1000h;
    // The function refers to this object, so the clock must outlive the journey and a change of t
    // is seen at the next call.
    std::function<TimePoint()> fn() {
        return [this] { return t; };
    }
};

TEST(VolumeTest, EdgesAndRounding) {
    // The unit is chosen before rounding, so one byte below a MiB reads "1024 КиБ" and not "1.0
    // МиБ". KiB have no decimals, MiB one and GiB two.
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
    // Minutes are rounded before they are split into hours: 3570 s is 59.5 minutes, becomes 60 and
    // reads "1 ч 0 мин". Below 60 s nothing is rounded up.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "меньше минуты"}, {59, "меньше минуты"}, {60, "1 мин"},       {89, "1 мин"},
        {90, "2 мин"},        {3570, "1 ч 0 мин"},   {7260, "2 ч 1 мин"}, {3629, "1 ч 0 мин"},
    };
    for (auto [s, want] : cases) EXPECT_EQ(duration(s * 1000000000LL), want) << s;
    // One nanosecond short of a minute still counts as less than a minute.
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
    // The reset time is what lets a progress line follow a journal line without waiting for the
    // pace.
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
    // Half the file in 10 s is 29426584 bytes, or 2.8 MiB per second; the other half needs about
    // 10 s more.
    j.progress("Загрузка", total / 2, total, 0, start, true);  // 10 s passed
    clk.t += 1ms;
    // Just 1 ms has passed, but reaching the total overrides the pace, or the log could end below
    // 100%. Speed and estimate are left out, as nothing remains.
    j.progress("Загрузка", total, total, 0, start, true);  // final: always
    EXPECT_EQ(out.str(),
              "Загрузка [..........] 0%  0 Б / 56.1 МиБ\n"
              "Загрузка [=====.....] 50%  28.1 МиБ / 56.1 МиБ  2.8 МиБ/с  ~ меньше минуты\n"
              "Загрузка [==========] 100%  56.1 МиБ / 56.1 МиБ\n");
}

TEST(JourneyTest, ExamplesOfProgressText) {
    struct Case {
        const char* label;
        // base is what was already on disk when this run began; it counts towards the percentage
        // but not towards the speed.
        int64_t done, total, base;
        std::chrono::seconds elapsed;
        bool withSpeed;
        const char* want;
    };
    const int64_t gib = 1073741824;
    // Percentages and bar cells are cut, not rounded: 41.98% shows as 41% with four cells. In the
    // first case 1423000000 bytes in 110 s leave about 152 s, which rounds to 3 minutes.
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
        // A new journey per case has written nothing yet, so its single progress call is not held
        // back.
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
    // A total of zero or less has no percentage, so nothing is written, even with the speed
    // requested.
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
    // 599 ms is just under the terminal pace; one more millisecond reaches it, so the limit itself
    // is enough.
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
        // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
        // skipped. A Cyrillic letter takes two bytes, so padding by byte length would come out too
        // short.
        for (unsigned char ch : s) chars += (ch & 0xC0) != 0x80;
        expected += '\r';
        expected += s;
        // Padding covers what a longer previous drawing may have left on the line. Both texts are
        // shorter than 78, so the subtraction cannot wrap.
        expected.append(78 - chars, ' ');
    }
    // The first journal line closes the open progress line with a line break; the second finds
    // none open and adds nothing extra.
    expected += "\nФайл проверен.\nСледующая строка\n";
    EXPECT_EQ(out.str(), expected);
}

TEST(JourneyTest, TerminalLongTextIsWrittenWhole) {
    std::ostringstream out;
    ManualClock clk;
    journey j(out, true, clk.fn());
    // Longer than the 78 characters of padding, so the text must be neither cut nor padded. No
    // line break follows, as the progress line is still open.
    std::string label(90, 'x');
    j.progress(label, 1, 2, 0, clk.t, false);
    EXPECT_EQ(out.str(), "\r" + label + " [=====.....] 50%  1 Б / 2 Б");
}

}  // namespace
}  // namespace zort
