// The controller driven through a recording view and a hand-played engine: states and their
// controls, output interpretation, outcomes and the close rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "controller_fixture.hpp"
#include "core/engine_output.hpp"
#include "core/installer_controller.hpp"
#include "product/layout.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

namespace zort::window {
namespace {

using test::RecordingView;

// Expected as the description after a run that fails without an error report from the engine. A
// missing or unstartable engine gets a different text, spelled out in the tests for those two
// failures.
const std::string failedMessage =
    "Установка не завершена. Предыдущая версия не заменена. Уже загруженные компоненты сохранятся.";

// What the controls show in one state.
struct Controls {
    // The fields mirror members of the recording view, so one value pins down the whole button
    // row. Description, status, log and progress are left out because they vary with what the
    // engine printed; the tests compare those separately.
    std::string title;
    std::string primaryTitle;
    bool primaryEnabled;
    bool secondaryVisible;
    std::string closeTitle;
    bool closeEnabled;
};

// One constant per look of the window, shared by the tests so that a changed caption is edited in
// one place. Closing stays enabled in four of the five; the secondary button shows only once the
// product is installed.
const Controls ready{"Установить Зорт", "Установить", true, false, "Закрыть", true};
const Controls running{"Установка Зорта", "Установка идёт", false, false, "Отменить", true};
// Differs from the running look only in the close button: the caption changes and the button is
// disabled, because from the commit step on the engine may no longer be interrupted.
const Controls committing{"Установка Зорта", "Установка идёт", false, false, "Завершается…", false};
const Controls failed{"Установка не завершена", "Повторить", true, false, "Закрыть", true};
const Controls installed{"Зорт установлен", "Открыть Зорт", true, true, "Закрыть", true};

// Uses EXPECT rather than ASSERT, so one run reports every control that differs. The label matters
// in loops, where the failing line alone would not tell which case broke.
void expectControls(const RecordingView& v, const Controls& c, const char* where) {
    EXPECT_EQ(v.title, c.title) << where;
    EXPECT_EQ(v.primaryTitle, c.primaryTitle) << where;
    EXPECT_EQ(v.primaryEnabled, c.primaryEnabled) << where;
    EXPECT_EQ(v.secondaryVisible, c.secondaryVisible) << where;
    EXPECT_EQ(v.closeTitle, c.closeTitle) << where;
    EXPECT_EQ(v.closeEnabled, c.closeEnabled) << where;
}

// Adds to the fixture a way to write install plans with chosen component sizes. The sizes are read
// while the controller launches, so a plan has to be written before launch() or runWith(); one
// written later would not reach that controller.
class ControllerTest : public test::ControllerFixture {
public:
    // Builds the plan by hand: {1000, 3000} becomes {"Assets":[{"Size":1000},{"Size":3000}]}. An
    // empty vector gives an empty list, which the controller treats like having no sizes.
    void withSizes(const std::vector<int64_t>& sizes) {
        std::string json = R"({"Assets":[)";
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Appended piece by piece: g++ 12 at -O3 misreads the insertion at the front that
            // `"..." + std::string` makes as an overlapping copy (-Wrestrict).
            json += i ? R"(,{"Size":)" : R"({"Size":)";
            json += std::to_string(sizes[i]);
            json += '}';
        }
        writePlan(json + "]}");
    }
};

// Covers what is shown before anything starts. The first download is the sum over the plan:
// 1073741824 + 536870912 = 1610612736 bytes, which is 1.5 ГиБ. The sizes are already there in the
// Ready state, without an engine having run.
TEST_F(ControllerTest, OpensReadyWithDestinationAndFirstDownload) {
    withSizes({1073741824, 536870912});
    auto& c = launch();
    EXPECT_TRUE(view.presented);
    EXPECT_EQ(c.state(), State::Ready);
    expectControls(view, ready, "ready");
    EXPECT_EQ(view.description,
              "Зорт будет установлен в папку «Зорт» на рабочем столе. Внутри будут приложение, System и Workspaces. "
              "Пароль администратора не требуется.");
#ifdef __APPLE__
    EXPECT_EQ(view.destination,
              "Куда: /home/anna/Desktop/Зорт\nПервая загрузка: 1.5 ГиБ. macOS попросит доступ к рабочему столу — "
              "нажмите «Разрешить».");
#else
    // Only macOS asks for the desktop.
    EXPECT_EQ(view.destination, "Куда: /home/anna/Desktop/Зорт\nПервая загрузка: 1.5 ГиБ.");
#endif
    EXPECT_EQ(view.status, "Нажмите «Установить». Все компоненты проверяются перед установкой.");
    EXPECT_EQ(view.log, "Пока ничего не загружается.");
    EXPECT_EQ(view.progress, 0);
    EXPECT_EQ(c.assetSizes(), (std::vector<int64_t>{1073741824, 536870912}));
}

// An unusable plan is no error to the user: the window opens as usual, the total reads 0.0 МиБ,
// and neither log nor status mentions it. The quoted size shows that a number given as a string is
// refused, not converted.
TEST_F(ControllerTest, APlanThatDoesNotDecodeLeavesNoSizesSilently) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"missing", [] {}},
        {"a folder in its place", [&] { zort::test::makeDirs(bundle + "/Contents/Resources/install-plan.json"); }},
        {"empty list", [&] { writePlan(R"({"Assets":[]})"); }},
        {"quoted size", [&] { writePlan(R"({"Assets":[{"Size":"5"}]})"); }},
        {"not JSON", [&] { writePlan("{\"Assets\":[{\"Size\":5}"); }},
    };
    for (const auto& c : cases) {
        // Each case starts without a plan. remove_all is used because the case before may have
        // left a folder at this path, and it accepts a path that does not exist.
        std::filesystem::remove_all(bundle + "/Contents/Resources/install-plan.json");
        c.prepare();
        auto& ctl = launch();
        EXPECT_TRUE(ctl.assetSizes().empty()) << c.name;
        EXPECT_NE(view.destination.find("Первая загрузка: 0.0 МиБ."), std::string::npos) << c.name;
        EXPECT_EQ(view.log, "Пока ничего не загружается.") << c.name;
        EXPECT_EQ(view.status, "Нажмите «Установить». Все компоненты проверяются перед установкой.") << c.name;
    }
}

// Checks the launch request itself, then the switch to the running look. Starting empties the log,
// so the placeholder shown in the Ready state is gone before the first output arrives.
TEST_F(ControllerTest, StartsTheBundledEngineInTheBundlesFolder) {
    auto& c = launch();
    c.primaryAction();
    ASSERT_EQ(launcher.engines.size(), 1u);
    const auto& l = launcher.last().launch;
    EXPECT_EQ(l.program, bundle + "/Contents/Resources/Zort-Setup");
    EXPECT_EQ(l.arguments, std::vector<std::string>{"--no-reveal"});
    EXPECT_EQ(l.workingDirectory, dir / "Apps");
    EXPECT_EQ(c.state(), State::Running);
    EXPECT_TRUE(c.processRecorded());
    expectControls(view, running, "running");
    EXPECT_EQ(view.description,
              "Получаю и проверяю компоненты. Окно можно оставить в фоне. Если остановить загрузку, следующий "
              "запуск продолжит с проверенных данных.");
    EXPECT_EQ(view.status, "Подготовка…");
    EXPECT_EQ(view.log, "");
    // A second start while the engine runs does not start another.
    c.startInstall();
    EXPECT_EQ(launcher.engines.size(), 1u);
}

// One run's output as the pipe would deliver it. The chunks are passed on unchanged, so a line
// ends only where a chunk contains a break; the last field is what must still be waiting in the
// buffer afterwards.
struct ChunkCase {
    const char* name;
    std::vector<std::string> chunks;
    std::string log;
    std::string status;
    std::string buffer;
};

// Chunk borders carry no meaning: bytes collect until CR or LF, and only then is the line decoded,
// trimmed and logged. Decoding earlier would break the first case, where the two bytes of "р" (D1
// 80) arrive in separate chunks. Empty results are dropped, which is why CR LF needs no special
// treatment: the LF merely ends an empty line. Each invalid byte turns into its own U+FFFD, so FF
// D0 gives two.
TEST_F(ControllerTest, SplitsOutputIntoTrimmedLines) {
    const std::string fffd = "\xEF\xBF\xBD";
    const ChunkCase cases[] = {
        {"a character split across chunks",
         {"1 из 2   shell   ·   1000 Б\nЗаг\xD1", "\x80узка [=====.....] 50%  500 Б / 1000 Б\n"},
         "1 из 2   shell   ·   1000 Б\nЗагрузка [=====.....] 50%  500 Б / 1000 Б",
         "Компонент 1 из 2 (shell): загрузка, 500 Б из 1000 Б",
         ""},
        {"a line without its break waits", {"Подключение к ", "источнику…"}, "", "Подготовка…", "Подключение к источнику…"},
        {"CR LF is one line and an empty one", {"one\r\ntwo\r\n"}, "one\ntwo", "two", ""},
        {"a bare CR ends a line",
         {"\rЗагрузка [..........] 0%  0 Б / 1000 Б    \rЗагрузка [==========] 100%  1000 Б / 1000 Б\n"},
         "Загрузка [..........] 0%  0 Б / 1000 Б\nЗагрузка [==========] 100%  1000 Б / 1000 Б",
         "Загрузка [==========] 100%  1000 Б / 1000 Б",
         ""},
        {"blank and space-only lines leave no trace", {"\n\n   \n\t\n\xC2\xA0\nx\n\n"}, "x", "x", ""},
        {"surrounding white space is trimmed", {"  \xE3\x80\x80Файл проверен.\t \n"}, "Файл проверен.", "Файл проверен.", ""},
        {"invalid bytes become U+FFFD", {"bad \xFF\xD0 byte\n"}, "bad " + fffd + fffd + " byte", "bad " + fffd + fffd + " byte", ""},
        {"a byte at a time", {"a", "b", "\r", "\n", "c", "\n"}, "ab\nc", "c", ""},
    };
    // The checks come before exit(0) because a successful end replaces the status with the message
    // of the installed state.
    for (const auto& k : cases) {
        auto& c = launch();
        c.primaryAction();
        for (const auto& chunk : k.chunks) launcher.last().output(chunk);
        EXPECT_EQ(view.log, k.log) << k.name;
        EXPECT_EQ(view.status, k.status) << k.name;
        EXPECT_EQ(c.outputBuffer(), k.buffer) << k.name;
        launcher.last().exit(0);
    }
}

TEST_F(ControllerTest, AnOverlongLineIsKeptInPartAndShownCut) {
    // Garbage from a broken engine: one line far longer than any the engine prints, arriving
    // in pipe-sized chunks. Only its first part is held, however long it grows.
    withSizes({1000, 3000});
    auto& c = runWith({});
    const std::string chunk(65536, 'x');
    launcher.last().output("2 из 2 50% ");
    for (int i = 0; i < 800; ++i) {  // 50 MiB
        launcher.last().output(chunk);
        ASSERT_LE(c.outputBuffer().size(), keptLineBytes) << "after chunk " << i;
    }
    launcher.last().output("\nФайл проверен.\n");
    EXPECT_TRUE(c.outputBuffer().empty());
    // The part kept is read as the line: its header counts (and "Файл проверен." then completes
    // the component it named, the last one: the downloads' whole share).
    EXPECT_EQ(c.currentAsset(), 1);
    EXPECT_EQ(c.lastPercent(), 90);
    ASSERT_EQ(c.logLines().size(), 2u);
    const std::string& kept = c.logLines()[0];
    // The ellipsis is added after the cut and is not counted in the limit. It takes three bytes in
    // UTF-8, so the last four bytes of the kept line are one "x" and the ellipsis.
    EXPECT_EQ(kept.size(), keptLineBytes + std::string("…").size());
    EXPECT_EQ(kept.substr(0, std::string("2 из 2 50% xxx").size()), "2 из 2 50% xxx");
    EXPECT_EQ(kept.substr(kept.size() - 4), "x…");
    EXPECT_EQ(c.logLines()[1], "Файл проверен.");
    // The view gets the line cut to what can be laid out.
    auto firstBreak = view.log.find('\n');
    EXPECT_EQ(view.log.substr(0, firstBreak), elideLine(kept, shownLogLength));
    EXPECT_EQ(view.log.substr(firstBreak), "\nФайл проверен.");
}

// Three limits apply at different places. The status shows 300 characters and the log view 1000,
// while the stored line is bounded by keptLineBytes, counted in bytes. A line of 1001 characters
// is therefore stored whole but shown shortened in both places. The first two count characters:
// 301 times "Ж" is 602 bytes and loses just one letter.
TEST_F(ControllerTest, LongLinesAreCutWhereShownNotWhereKept) {
    const std::string cyrillic = "Ж";  // two bytes: cut between characters, never inside one
    struct Case {
        const char* name;
        std::string line;
        std::string status;  // what the status line shows
    };
    const std::string long1001(1001, 'a'), long301(301, 'b');
    const Case cases[] = {
        {"short", "Файл проверен.", "Файл проверен."},
        {"exactly the status limit", std::string(300, 'b'), std::string(300, 'b')},
        {"one past the status limit", long301, std::string(300, 'b') + "…"},
        {"counted in characters", [&] {
             std::string t;
             for (int i = 0; i < 301; ++i) t += cyrillic;
             return t;
         }(),
         [&] {
             std::string t;
             for (int i = 0; i < 300; ++i) t += cyrillic;
             return t + "…";
         }()},
        {"past the log limit", long1001, std::string(300, 'a') + "…"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto& c = runWith({k.line});
        EXPECT_EQ(view.status, k.status);
        EXPECT_EQ(c.logLines(), std::vector<std::string>{k.line});
        EXPECT_EQ(view.log, elideLine(k.line, shownLogLength));
        launcher.last().exit(0);
    }
    EXPECT_EQ(elideLine(long1001, shownLogLength), std::string(1000, 'a') + "…");
    // A line cut where it is kept ends before a character split by the cut.
    auto& c = runWith({});
    // One byte short of the limit plus a two-byte letter is one byte too many, so the cut falls
    // inside "Ж". The half letter has to be dropped, or the stored line would end in an invalid
    // byte.
    launcher.last().output(std::string(keptLineBytes - 1, 'z') + cyrillic + "\n");
    ASSERT_EQ(c.logLines().size(), 1u);
    EXPECT_EQ(c.logLines()[0], std::string(keptLineBytes - 1, 'z') + "…");
}

// The component index counts from 0, so the header "2 из 2" gives 1. The last percentage is the
// controller's own figure and may exceed 100; the bar is what the view receives, never above 100.
struct ProgressCase {
    const char* name;
    std::vector<int64_t> sizes;
    std::vector<std::string> lines;
    int64_t currentAsset;
    int64_t lastPercent;
    int bar;
};

// Downloads fill 90 of the bar's 100 points: bytes on disk × 90 / bytes of the plan, rounded down.
// With {1000, 3000}, the second component at 1.5 КиБ gives (1000 + 1536) × 90 / 4000 = 57, while a
// bare 50% gives 2500 × 90 / 4000 = 56. The commit marker lifts the bar to 92 unless it is already
// higher. Lower values are ignored, so the order of the lines in a case matters.
TEST_F(ControllerTest, MovesTheBarByBytesOfAllComponents) {
    const std::string big = "99999999999999999999";
    // Some results are less obvious. At 100% the component counts whole: 2.9 КиБ taken literally
    // is 2969 bytes and would stop at 89. For "3 из 5", two of five equal components are done, so
    // 20 × 90 / 50 = 36. With the largest numbers the first component gives 45 and the second 45%
    // of INT64_MAX, together 4150517416584649158; the products on the way do not fit 64 bits, so
    // plain int64_t arithmetic would overflow.
    const ProgressCase cases[] = {
        // The sizes the line shows are finer than its percentage: 1.5 КиБ is 1536 bytes, not 1500.
        {"second of two at 50%", {1000, 3000}, {"2 из 2   model   ·   2.9 КиБ", "Загрузка [=====.....] 50%  1.5 КиБ / 2.9 КиБ"}, 1, 57, 57},
        {"last component at 100%", {1000, 3000}, {"2 из 2   model   ·   2.9 КиБ", "Загрузка [==========] 100%  2.9 КиБ / 2.9 КиБ"}, 1, 90, 90},
        // A header says that every component before it is on disk: the bar counts them at once.
        {"header 0 of 5", {10, 10, 10, 10, 10}, {"3 из 5   x   ·   10 Б", "0 из 5   x   ·   10 Б"}, 0, 36, 36},
        {"the unpacking line is no header", {1000, 3000}, {"2 из 2   model   ·   2.9 КиБ", "Распаковка: файл 1 из 3"}, 1, 22, 22},
        {"a header beyond the sizes uses the last", {1000, 3000}, {"5 из 2   x   ·   1 Б", "Загрузка [=====.....] 50%"}, 4, 56, 56},
        {"a lower percentage leaves the bar", {1000, 3000}, {"2 из 2", "50%", "1 из 2", "Проверка [=.........] 10%"}, 0, 56, 56},
        {"a percentage beyond 64 bits counts as 0", {1000, 3000}, {"2 из 2", "50%", big + "%"}, 1, 56, 56},
        {"a header beyond 64 bits counts as 1", {1000, 3000}, {"1 из 2", big + " из 2"}, 0, 0, 0},
        {"all sizes 0: the component's own percentage", {0, 0}, {"1 из 2", "37%", "2 из 2", "20%"}, 1, 37, 37},
        {"no sizes: progress lines move nothing", {}, {"1 из 2", "Загрузка [=====.....] 50%"}, 0, 0, 0},
        {"header and percentage on one line: header first", {1000, 3000}, {"2 из 2 at 50%"}, 1, 56, 56},
        {"the commit marker at 40", {100}, {"1 из 1", "Загрузка 45%", "3 / 3   Установка на компьютер"}, 0, 92, 92},
        {"the commit marker at 95", {0}, {"95%", "3 / 3   Установка на компьютер"}, 0, 95, 95},
        {"the commit marker without sizes", {}, {"50%", "3 / 3   Установка на компьютер"}, 0, 92, 92},
        {"more than 100% keeps the bar at its end", {1}, {"1000%"}, 0, 900, 100},
        {"largest numbers everywhere", {INT64_MAX, INT64_MAX}, {"2 из 2", "9223372036854775807%"}, 1, 4150517416584649158, 100},
    };
    // The plan is rewritten before each run because the controller takes its sizes at launch. As a
    // bar never moves back, each case also needs a new controller, and it is checked before
    // exit(0) fills the bar.
    for (const auto& k : cases) {
        withSizes(k.sizes);
        auto& c = runWith(k.lines);
        EXPECT_EQ(c.currentAsset(), k.currentAsset) << k.name;
        EXPECT_EQ(c.lastPercent(), k.lastPercent) << k.name;
        EXPECT_EQ(view.progress, k.bar) << k.name;
        launcher.last().exit(0);
    }
}

// The marker line alone moves the controller to Committing; the engine sends no other signal.
// Later output, even the marker repeated, must neither bring back the running look nor move the
// bar from 92.
TEST_F(ControllerTest, TheCommitMarkerDisablesClosing) {
    auto& c = runWith({"3 / 3   Установка на компьютер"});
    EXPECT_EQ(c.state(), State::Committing);
    EXPECT_TRUE(c.commitStarted());
    expectControls(view, committing, "committing");
    EXPECT_EQ(view.status, "3 / 3   Установка на компьютер");
    launcher.last().output("shell\n\n3 / 3   Установка на компьютер\n");
    expectControls(view, committing, "marker again");
    EXPECT_EQ(view.progress, 92);
}

// Exit status 0 decides success. Unlike a failed run, it adds no line about the exit status, so
// the log stays as the engine left it. The recorded process is cleared, and the installed path is
// the desktop folder plus the product's folder.
TEST_F(ControllerTest, SuccessShowsInstalledAtFullBar) {
    auto& c = runWith({"ЗОРТ  /  Установка тестовой версии · редакция 8", "Зорт установлен."});
    std::string log = view.log;
    launcher.last().exit(0);
    EXPECT_EQ(c.state(), State::Installed);
    EXPECT_FALSE(c.processRecorded());
    expectControls(view, installed, "installed");
    EXPECT_EQ(view.progress, 100);
    EXPECT_EQ(view.description, "На рабочем столе готова папка «Зорт». Внутри находятся приложение, System и Workspaces.");
    EXPECT_EQ(view.status, "Установка завершена. Можно открыть Зорт.");
    EXPECT_EQ(view.log, log);
    EXPECT_EQ(c.installedPath(), "/home/anna/Desktop/Зорт");
}

// The bar stays where the run ended: 2500 of 4000 bytes × 90 = 56. The exit status goes to both
// the status line and the end of the log, and no installed path is set.
TEST_F(ControllerTest, AFailedRunShowsItsStatusAndKeepsTheBar) {
    withSizes({1000, 3000});
    auto& c = runWith({"2 из 2", "50%"});
    launcher.last().exit(2);
    EXPECT_EQ(c.state(), State::Failed);
    EXPECT_FALSE(c.processRecorded());
    expectControls(view, failed, "failed");
    // Without a report from the engine: the general message and the exit status.
    EXPECT_EQ(view.description, failedMessage);
    EXPECT_EQ(view.status, "Код завершения: 2");
    EXPECT_EQ(view.log, "2 из 2\n50%\nКод завершения: 2");
    EXPECT_EQ(view.progress, 56);
    EXPECT_FALSE(c.installedPath());
}

// Being already installed counts as success only if two things meet: exit status 2 and a line that
// gives the code after "Код ошибки:". The same code in the details line is not enough, nor is the
// right line with status 15. In a failed run a reported code takes the place of the exit status in
// the status line.
TEST_F(ControllerTest, TheVersionAlreadyInPlaceIsShownInstalled) {
    // The engine's report for it, as it prints it on standard error before ending with 2.
    const std::vector<std::string> alreadyPresent = {
        "Установка не завершена.", "Эта версия уже установлена. ", "Код ошибки: ZORT-INSTALL-ALREADY-PRESENT ",
        "Подробности: this version is already present"};
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int status;
        State state;
        std::string failedStatus;
    };
    const Case cases[] = {
        {"status 2 with the code", alreadyPresent, 2, State::Installed, ""},
        {"status 2 with another code", {"Код ошибки: ZORT-INSTALL-NETWORK"}, 2, State::Failed,
         "Код ошибки: ZORT-INSTALL-NETWORK"},
        {"the code only mentioned", {"Подробности: ZORT-INSTALL-ALREADY-PRESENT"}, 2, State::Failed,
         "Код завершения: 2"},
        {"the code, then another status", alreadyPresent, 15, State::Failed, "Код ошибки: ZORT-INSTALL-ALREADY-PRESENT"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto& c = runWith(k.lines);
        launcher.last().exit(k.status);
        EXPECT_EQ(c.state(), k.state);
        if (k.state == State::Installed) {
            expectControls(view, installed, k.name);
            EXPECT_EQ(view.progress, 100);
            EXPECT_EQ(view.status, "Эта версия Зорта уже установлена.");
            EXPECT_EQ(c.installedPath(), "/home/anna/Desktop/Зорт");
        } else {
            expectControls(view, failed, k.name);
            EXPECT_EQ(view.status, k.failedStatus);
        }
    }
    // The code counts for the run that printed it only.
    auto& c = runWith(alreadyPresent);
    // Status 15 leaves this run failed although the code was printed. The retry then ends with 2
    // and prints nothing; if the code were carried over, the retry would wrongly be taken for
    // installed.
    launcher.last().exit(15);
    c.primaryAction();
    launcher.last().exit(2);
    EXPECT_EQ(c.state(), State::Failed);
}

// A retry clears the log and the current component but not what is known to be on disk. The first
// run showed 56, of which only the 1000 bytes of the first component are certain: 1000 × 90 / 4000
// = 22.
TEST_F(ControllerTest, ARetryStartsAfreshFromWhatIsOnDisk) {
    withSizes({1000, 3000});
    auto& c = runWith({"2 из 2", "50%"});
    launcher.last().exit(2);
    c.primaryAction();
    ASSERT_EQ(launcher.engines.size(), 2u);
    EXPECT_EQ(c.state(), State::Running);
    expectControls(view, running, "retry");
    EXPECT_EQ(view.log, "");
    // The first component is on disk (the header of the second said so); a bare percentage
    // names no bytes.
    EXPECT_EQ(view.progress, 22);
    EXPECT_EQ(c.lastPercent(), 22);
    EXPECT_EQ(c.currentAsset(), 0);
    // A stale exit of the first engine reaches nobody.
    launcher.engines[0]->exit(0);
    EXPECT_EQ(c.state(), State::Running);
}

// The end of a run neither logs nor discards an unfinished line. It stays in the buffer across the
// retry, which clears the log, so "Загрузка 1" and "0%" come out as one line.
TEST_F(ControllerTest, APartialLineJoinsTheNextRunsOutput) {
    auto& c = runWith({});
    launcher.last().output("Загрузка 1");
    launcher.last().exit(15);
    c.primaryAction();
    launcher.last().output("0%\n");
    EXPECT_EQ(view.log, "Загрузка 10%");
}

// The engine's presence is checked before the log is cleared, so the placeholder text remains and
// the code is added below it. No launch is attempted, hence the empty engine list.
TEST_F(ControllerTest, AMissingEngineFailsWithoutReset) {
    std::filesystem::remove(bundle + "/Contents/Resources/Zort-Setup");
    auto& c = launch();
    c.primaryAction();
    EXPECT_TRUE(launcher.engines.empty());
    EXPECT_EQ(c.state(), State::Failed);
    expectControls(view, failed, "bootstrap");
    EXPECT_EQ(view.description, "Установщик повреждён, его нужно скачать заново. Уже загруженные компоненты сохранятся.");
    EXPECT_EQ(view.status, "Код ошибки: ZORT-INSTALL-BOOTSTRAP");
    EXPECT_EQ(view.log, "Пока ничего не загружается.\nZORT-INSTALL-BOOTSTRAP");
    EXPECT_FALSE(c.processRecorded());
}

// Here the engine file exists, so the log has already been cleared when starting fails, and the
// launcher's error is the only line. Nothing stays recorded as running, which lets the next press
// of the button start normally once the launcher works.
TEST_F(ControllerTest, ALaunchFailureLeavesOnlyItsCodeInTheLog) {
    launcher.startError = "execvp: Permission denied";
    auto& c = launch();
    c.primaryAction();
    EXPECT_EQ(c.state(), State::Failed);
    expectControls(view, failed, "start");
    EXPECT_EQ(view.description, "Установщик повреждён, его нужно скачать заново. Уже загруженные компоненты сохранятся.");
    EXPECT_EQ(view.status, "Код ошибки: ZORT-INSTALL-START");
    EXPECT_EQ(view.log, "ZORT-INSTALL-START: execvp: Permission denied");
    EXPECT_FALSE(c.processRecorded());
    launcher.startError.reset();
    c.primaryAction();
    EXPECT_EQ(c.state(), State::Running);
}

// The counters say how the controller reacted: an alert is a question to the user, a beep a
// refusal without one, a termination a stop request to the engine.
struct CloseCase {
    const char* name;
    std::function<void(ControllerTest&)> into;  // brings the controller into the state
    bool answer;                                // the alert's answer, if it is asked
    bool closes;
    int alerts, beeps, terminations;
    std::string status;  // "" = unchanged
};

// Only a running engine leads to a question, and even after "stop" the window stays open, since
// the engine still has to end. During the commit there is just a beep. The last case separates
// state from process: the controller still believes it is running, but the engine is gone, so
// there is nothing to ask about.
TEST_F(ControllerTest, CloseRulesInEachState) {
    auto start = [](ControllerTest& t) { t.controller->primaryAction(); };
    const CloseCase cases[] = {
        {"ready", [](ControllerTest&) {}, false, true, 0, 0, 0, ""},
        {"running, continue", start, false, false, 1, 0, 0, ""},
        {"running, stop", start, true, false, 1, 0, 1, "Останавливаю…"},
        {"committing",
         [&](ControllerTest& t) {
             start(t);
             t.launcher.last().output("3 / 3   Установка на компьютер\n");
         },
         true, false, 0, 1, 0, ""},
        {"failed",
         [&](ControllerTest& t) {
             start(t);
             t.launcher.last().exit(2);
         },
         true, true, 0, 0, 0, ""},
        {"installed",
         [&](ControllerTest& t) {
             start(t);
             t.launcher.last().exit(0);
         },
         true, true, 0, 0, 0, ""},
        {"engine ended, exit not yet handled",
         [&](ControllerTest& t) {
             start(t);
             t.launcher.last().running = false;
         },
         true, true, 0, 0, 0, ""},
    };
    for (const auto& k : cases) {
        // Resets the counters, so the numbers expected are those of this case alone. The launcher
        // is not reset and keeps the engines of earlier cases. The answer can be set only after
        // this line, which would wipe it.
        view = RecordingView{};
        launch();
        k.into(*this);
        view.answer = [&] { return k.answer; };
        std::string before = view.status;
        // No engine exists yet in the "ready" case, and last() needs one. Taking the difference
        // counts only what windowShouldClose() itself sent.
        int terminationsBefore = launcher.engines.empty() ? 0 : launcher.last().terminations;
        EXPECT_EQ(controller->windowShouldClose(), k.closes) << k.name;
        EXPECT_EQ(view.alerts, k.alerts) << k.name;
        EXPECT_EQ(view.beeps, k.beeps) << k.name;
        int terminations = launcher.engines.empty() ? 0 : launcher.last().terminations;
        EXPECT_EQ(terminations - terminationsBefore, k.terminations) << k.name;
        EXPECT_EQ(view.status, k.status.empty() ? before : k.status) << k.name;
    }
}

// Stopping takes two steps: the confirmed alert sends one termination and leaves the state at
// Running, and the exit that follows makes it Stopped. Status 15 is the number of SIGTERM. Without
// a stop request the same status means Failed, as the test of the version already in place shows.
TEST_F(ControllerTest, AStoppedRunEndsStoppedWithStatus15InTheLog) {
    auto& c = runWith({"1 из 6   shell   ·   56.1 МиБ"});
    view.answer = [] { return true; };
    EXPECT_FALSE(c.windowShouldClose());
    EXPECT_EQ(c.state(), State::Running);
    EXPECT_EQ(launcher.last().terminations, 1);
    launcher.last().exit(15);
    EXPECT_EQ(c.state(), State::Stopped);
    EXPECT_EQ(view.status, "Остановлено по вашей просьбе.");
    EXPECT_EQ(view.log.substr(view.log.rfind('\n') + 1), "Код завершения: 15");
    EXPECT_TRUE(c.windowShouldClose());
}

// The answer callback runs inside windowShouldClose(), so whatever it does to the engine happens
// while the question is open. The controller must therefore look at the run again after the answer
// instead of relying on what it saw before asking. In all three rounds the user says yes and no
// termination may follow.
TEST_F(ControllerTest, AStopConfirmedTooLateSendsNothing) {
    // While the alert is open the engine goes on: it may end, or reach its commit step.
    auto& c = runWith({});
    view.answer = [&] {
        launcher.last().exit(2);
        return true;
    };
    auto& first = launcher.last();
    EXPECT_FALSE(c.windowShouldClose());
    EXPECT_EQ(first.terminations, 0);
    EXPECT_EQ(view.status, "Код завершения: 2");
    EXPECT_EQ(view.dismissals, 1);  // the end of the run closed the question

    c.primaryAction();
    view.answer = [&] {
        launcher.last().running = false;  // ended; its exit is still on the way
        return true;
    };
    EXPECT_FALSE(c.windowShouldClose());
    EXPECT_EQ(launcher.last().terminations, 0);
    EXPECT_EQ(view.status, "Подготовка…");
    // Delivers the exit held back above. The run has to be over before the next primaryAction()
    // can start an engine, and this exit closes no question, as none is open; the count of
    // dismissals below relies on that.
    launcher.last().exit(2);

    c.primaryAction();
    view.answer = [&] {
        launcher.last().output("3 / 3   Установка на компьютер\n");
        return true;
    };
    EXPECT_FALSE(c.windowShouldClose());
    EXPECT_EQ(launcher.last().terminations, 0);
    // The last step closed the question: its answer came too late to count.
    EXPECT_EQ(view.dismissals, 2);
    EXPECT_EQ(view.status, "3 / 3   Установка на компьютер");
}

// In the Installed state the primary button opens the application and starts no engine. If opening
// is refused, the application is revealed in its folder instead. The secondary action reveals the
// product's folder, and does nothing while the run is still going.
TEST_F(ControllerTest, OpensTheProductOrRevealsIt) {
    auto& c = runWith({});
    c.showFolder();
    EXPECT_TRUE(workspace.revealed.empty());
    launcher.last().exit(0);

    c.primaryAction();
    EXPECT_EQ(workspace.opened, std::vector<std::string>{"/home/anna/Desktop/Зорт/Зорт.app"});
    EXPECT_TRUE(workspace.revealed.empty());
    EXPECT_EQ(launcher.engines.size(), 1u);

    workspace.openSucceeds = false;
    c.primaryAction();
    EXPECT_EQ(workspace.revealed, std::vector<std::string>{"/home/anna/Desktop/Зорт/Зорт.app"});
    EXPECT_EQ(c.state(), State::Installed);

    c.showFolder();
    EXPECT_EQ(workspace.revealed.back(), "/home/anna/Desktop/Зорт");
}

// With reportLater the workspace holds its refusals until the test calls them. The first arrives
// while the controller lives and reveals the application. The second arrives after reset(), so the
// callback must notice that its controller is gone and not touch it; "c" is dangling from that
// point on.
TEST_F(ControllerTest, ARefusalThatArrivesAfterTheControllerIsGoneDoesNothing) {
    auto& c = runWith({});
    launcher.last().exit(0);
    workspace.openSucceeds = false;
    workspace.reportLater = true;
    c.primaryAction();
    c.primaryAction();
    ASSERT_EQ(workspace.refusals.size(), 2u);
    workspace.refusals[0]();
    EXPECT_EQ(workspace.revealed, std::vector<std::string>{"/home/anna/Desktop/Зорт/Зорт.app"});
    controller.reset();
    workspace.refusals[1]();
    EXPECT_EQ(workspace.revealed.size(), 1u);
}

// Success does not depend on knowing the desktop, but the path does. With no path there is nothing
// to open, so the primary button starts the engine again even though the state is Installed.
TEST_F(ControllerTest, WithoutADesktopTheProductIsNotKnownAfterSuccess) {
    workspace.desktop.reset();
    auto& c = runWith({});
    launcher.last().exit(0);
    EXPECT_EQ(c.state(), State::Installed);
    EXPECT_FALSE(c.installedPath());
    c.primaryAction();
    EXPECT_EQ(launcher.engines.size(), 2u);
}

// The window and the engine work out the destination through separate functions. This test ties
// them together with the platform's real lookup under a temporary HOME; if they drifted apart, the
// window would offer to open a folder the engine never filled.
TEST_F(ControllerTest, FindsTheProductWhereTheEnginePutsIt) {
    zort::test::TempDir home;
    zort::test::ScopedEnv env("HOME", home.path());
    workspace.desktop = platformDesktopFolder();
    // A controller of its own, built after the desktop has been replaced. Being declared after the
    // temporary home and the environment, it is also destroyed before them.
    InstallerController c(bundle, view, launcher, workspace);
    c.applicationDidFinishLaunching();
    c.primaryAction();
    launcher.last().exit(0);
    auto desktop = zort::desktopPath();
    ASSERT_TRUE(desktop.ok());
    EXPECT_EQ(c.installedPath(), zort::destinationFor(*desktop));
    EXPECT_EQ(c.installedPath(), home.path() + "/Desktop/Зорт");
    EXPECT_EQ(view.destination.substr(0, view.destination.find('\n')), "Куда: " + home.path() + "/Desktop/Зорт");
}

}  // namespace
}  // namespace zort::window
