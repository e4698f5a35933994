// The whole download's bytes and the time left, measured from the engine's progress lines.
#include <gtest/gtest.h>

#include "core/download_meter.hpp"
#include "core/engine_output.hpp"
#include "core/installer_controller.hpp"
#include "fakes.hpp"
#include "support/tempdir.hpp"

namespace zort::window {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadMeter::Clock;

// Checks download progress at three levels: the byte and rate arithmetic of DownloadMeter, the
// readers that turn the engine's size texts into bytes, and the status text the controller shows
// for a fed run. Time is handed in as points counted from t0, so rates and remaining times come
// out the same on each run and nothing waits. The meter is driven directly, with startRun before
// the component calls, while the last test sends engine lines through FakeLauncher and reads the
// result from RecordingView.
const Clock::time_point t0{};

TEST(DownloadMeter, MeasuresTheRateOnlyBetweenDownloadLinesOfOneComponent) {
    constexpr int64_t mib = 1 << 20;
    DownloadMeter m({100 * mib, 400 * mib});
    m.startRun();
    m.enter(0);
    m.downloaded(0, t0);
    EXPECT_FALSE(m.rate());  // one line measures nothing
    m.downloaded(20 * mib, t0 + 2s);
    EXPECT_FALSE(m.rate());  // under 3 seconds measured
    // 50 MiB gained over 5 s passes the 3 second minimum, and 50 / 5 gives 10 MiB/s.
    m.downloaded(50 * mib, t0 + 5s);
    ASSERT_TRUE(m.rate());
    EXPECT_DOUBLE_EQ(*m.rate(), 10.0 * mib);
    // 450 MiB left at 10 MiB/s.
    EXPECT_EQ(m.remainingNanoseconds(), 45'000'000'000);
    // The time spent connecting to the next component and checking it is not download time.
    m.completed();
    m.enter(1);
    m.downloaded(0, t0 + 65s);
    m.downloaded(100 * mib, t0 + 70s);
    // Measured stretches add up across components: 50 MiB in 5 s plus 100 MiB in 5 s is 150 MiB in
    // 10 s. The 50 MiB that completed() fills in for component 0 must stay out of the rate, just
    // like the 60 s gap.
    EXPECT_DOUBLE_EQ(*m.rate(), 150.0 * mib / 10);
    EXPECT_EQ(m.done(), 200 * mib);
    // Downloading fills only 90 points of the bar: 200 of 500 MiB is 40%, and 40% of 90 is 36.
    EXPECT_EQ(m.percent(), 36);
    // A new run keeps the bytes and measures its rate afresh.
    m.startRun();
    EXPECT_FALSE(m.rate());
    EXPECT_EQ(m.done(), 200 * mib);
    // A restart from zero in the new run never takes bytes away.
    m.enter(1);
    m.downloaded(0, t0 + 100s);
    EXPECT_EQ(m.done(), 200 * mib);
}

TEST(DownloadMeter, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<int64_t> sizes;
        std::function<void(DownloadMeter&)> run;
        int64_t done, percent;
    };
    // Bytes are held between 0 and the component's size, and percent is done / total * 90. For
    // {10, 20, 30}, enter(7) leaves 10 + 20 of 60 done, which gives 45. Two INT64_MAX sizes also
    // give 45, so the total must neither wrap nor be cut to 64 bits.
    const Case cases[] = {
        {"no sizes", {}, [](DownloadMeter& m) { m.enter(3), m.reached(10), m.completed(); }, 0, 0},
        {"a header beyond the sizes: every size before the last", {10, 20, 30},
         [](DownloadMeter& m) { m.enter(7); }, 30, 45},
        {"bytes beyond the component are the component", {10, 20}, [](DownloadMeter& m) { m.reached(1000); }, 10, 30},
        {"negative bytes are none", {10, 20}, [](DownloadMeter& m) { m.reached(-5); }, 0, 0},
        {"a negative size counts as nothing", {-10, 20}, [](DownloadMeter& m) { m.enter(1), m.completed(); }, 20, 90},
        {"the largest sizes", {INT64_MAX, INT64_MAX}, [](DownloadMeter& m) { m.enter(1); }, INT64_MAX, 45},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DownloadMeter m(k.sizes);
        m.startRun();
        k.run(m);
        EXPECT_EQ(m.done(), k.done);
        EXPECT_EQ(m.percent(), k.percent);
    }
}

TEST(EngineSizes, ReadsTheEnginesSizeTexts) {
    struct Case {
        const char* text;
        std::optional<int64_t> bytes;
    };
    // Fractions of a byte are dropped: 3.16 * 2^30 is 3393024163.84 and reads as 3393024163. A
    // decimal point needs digits after it, and four are too many. 5000000000 ГиБ is refused
    // although its 5.4e18 bytes would fit int64_t, so the accepted range ends below that of the
    // type.
    const Case cases[] = {
        {"0 Б", 0},           {"1000 Б", 1000},       {"3 КиБ", 3072},      {"1.5 КиБ", 1536},
        {"241.7 МиБ", 253440819}, {"3.16 ГиБ", 3393024163}, {"16.07 ГиБ", 17255031111},
        {"ГиБ", std::nullopt}, {"1. ГиБ", std::nullopt}, {"1.2345 ГиБ", std::nullopt}, {"-1 Б", std::nullopt},
        {"1 ТиБ", std::nullopt}, {"99999999999999999999 Б", std::nullopt}, {"5000000000 ГиБ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(volumeBytes(c.text), c.bytes);
    }
    auto s = progressSizes("Загрузка [====......] 41%  1.33 ГиБ / 3.16 ГиБ  12.3 МиБ/с  ~ 3 мин");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->done, 1428076625);
    EXPECT_EQ(s->total, 3393024163);
    EXPECT_FALSE(progressSizes("Загрузка [====......] 41%"));
    EXPECT_EQ(headerName("3 из 6   Qwen3.5-4B Q4_K_M   ·   3.16 ГиБ"), "Qwen3.5-4B Q4_K_M");
    EXPECT_EQ(headerName("3 из 6"), "");
}

TEST(DownloadStatus, ShowsTheTimeLeftForTheWholeDownload) {
    zort::test::TempDir dir;
    std::string bundle = dir / "Apps/ZortInstaller.app";
    zort::test::writeFile(bundle + "/Contents/Resources/Zort-Setup", "#!/bin/sh\n", 0755);
    zort::test::writeFile(bundle + "/Contents/Resources/install-plan.json",
                          R"({"Assets":[{"Size":1073741824},{"Size":5368709120}]})");
    test::RecordingView view;
    test::FakeLauncher launcher;
    test::FakeWorkspace workspace;
    InstallerController c(bundle, view, launcher, workspace);
    Clock::time_point now = t0;
    // The clock reads now by reference, so each += below moves the controller's time before the
    // next line arrives.
    c.setClock([&] { return now; });
    c.applicationDidFinishLaunching();
    c.primaryAction();
    auto feed = [&](const std::string& line) { launcher.last().output(line + "\n"); };
    feed("1 из 2   shell   ·   1.00 ГиБ");
    // No download line came for the first component, yet its whole 1 GiB must count as done.
    feed("Уже на компьютере. Проверка пройдена.");
    feed("2 из 2   model   ·   5.00 ГиБ");
    feed("Подключение к источнику…");
    now += 4s;
    feed("Загрузка [..........] 0%  0 Б / 5.00 ГиБ");
    EXPECT_EQ(view.status, "Всего загружено: 1.00 ГиБ из 6.00 ГиБ\nКомпонент 2 из 2 (model): источник ответил, жду "
                           "первых данных…");
    now += 10s;
    // 1024 + 100 MiB is 1.098 GiB, shown rounded as 1.10, and 502 s is 8.4 minutes, shown as 8.
    feed("Загрузка [..........] 2%  100.0 МиБ / 5.00 ГиБ  10.0 МиБ/с  ~ 8 мин");
    // 4.90 ГиБ left at 10 МиБ/с: 502 s.
    EXPECT_EQ(view.status, "Всего загружено: 1.10 ГиБ из 6.00 ГиБ · осталось около 8 мин\nКомпонент 2 из 2 "
                           "(model): загрузка, 100.0 МиБ из 5.00 ГиБ");
    now += 10s;
    feed("Загрузка [==========] 99%  5.00 ГиБ / 5.00 ГиБ");
    EXPECT_EQ(view.status.substr(0, view.status.find('\n')), "Всего загружено: 6.00 ГиБ из 6.00 ГиБ");
}

}  // namespace
}  // namespace zort::window
