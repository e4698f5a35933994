// What the window tells the user when a run ends or reaches its last step: the engine's own
// guidance and support code, a stop the user chose, an engine that cannot start, and the
// step that cannot be interrupted.
#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "core/installer_controller.hpp"
#include "support/tempdir.hpp"

namespace zort::window {
namespace {

// Drives the installer controller through whole runs and compares the state, texts and buttons
// left in the recording view. Runs start through runWith, usually with engine lines to play, and
// then the test delivers an exit status or tries to close the window. The generic message below is
// expected wherever no guidance came with a code, and the exit status stands in for a code that is
// absent. A report and a stop request both belong to one run and must be gone when primaryAction
// starts the next.
const std::string defaultMessage =
    "Установка не завершена. Предыдущая версия не заменена. Уже загруженные компоненты сохранятся.";
const std::string networkGuide =
    "Загрузка не завершена. Проверьте соединение и заново откройте установщик. Ранее полученные данные останутся "
    "в кэше.";

// The engine's failure report as the window reads it: the journal's closing line on standard
// output, then guidance, code and details on standard error (each guidance and code line ends
// in a space, which the window trims).
std::vector<std::string> report(const std::string& guide, const std::string& code, const std::string& details) {
    // The order matters: the window must show the line just before the code as guidance, not the
    // closing line above it.
    return {"Установка не завершена.", guide + " ", "Код ошибки: " + code + " ", "Подробности: " + details};
}

// The plan has two components of 1000 and 3000 bytes, which the headings "1 из 2" and "2 из 2" in
// the tests refer to.
class OutcomeTest : public test::ControllerFixture {
public:
    OutcomeTest() : ControllerFixture(R"({"Assets":[{"Size":1000},{"Size":3000}]})") {}
    // With no line break in the log, rfind gives npos and npos + 1 wraps to 0, so the whole log is
    // returned.
    std::string lastLogLine() const { return view.log.substr(view.log.rfind('\n') + 1); }
};

TEST_F(OutcomeTest, AFailureSaysWhyAndGivesTheSupportCode) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int status;
        std::string description, statusLine;
    };
    // An older report with another guide and code comes first, so the test fails if the window
    // keeps the first one it sees or mixes the two.
    std::vector<std::string> twoReports = report("Старый совет.", "ZORT-INSTALL-HTTP", "unexpected response (500)");
    for (const auto& l : report(networkGuide, "ZORT-INSTALL-NETWORK", "download interrupted")) twoReports.push_back(l);
    // A code with no line before it keeps the generic description but is still shown. A code line
    // with nothing after the colon counts as no report: "Совет." is not taken as guidance, and the
    // exit status fills the status line.
    const Case cases[] = {
        {"the engine's report", report(networkGuide, "ZORT-INSTALL-NETWORK", "download interrupted, retry to resume"), 2,
         networkGuide, "Код ошибки: ZORT-INSTALL-NETWORK"},
        {"a busy installation",
         report("Уже идёт установка. Вернитесь в первое окно или закройте его и попробуйте снова.", "ZORT-INSTALL-BUSY",
                "another installation may be active"),
         2, "Уже идёт установка. Вернитесь в первое окно или закройте его и попробуйте снова.",
         "Код ошибки: ZORT-INSTALL-BUSY"},
        {"the last report counts", twoReports, 2, networkGuide, "Код ошибки: ZORT-INSTALL-NETWORK"},
        {"no report: killed", {"1 из 2   shell   ·   1000 Б", "Подключение к источнику…"}, 9, defaultMessage,
         "Код завершения: 9"},
        {"a code line first of all", {"Код ошибки: ZORT-INSTALL-UNEXPECTED"}, 2, defaultMessage,
         "Код ошибки: ZORT-INSTALL-UNEXPECTED"},
        {"an empty code", {"Совет.", "Код ошибки: "}, 2, defaultMessage, "Код завершения: 2"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto& c = runWith(k.lines);
        launcher.last().exit(k.status);
        EXPECT_EQ(c.state(), State::Failed);
        EXPECT_EQ(view.title, "Установка не завершена");
        EXPECT_EQ(view.description, k.description);
        EXPECT_EQ(view.status, k.statusLine);
        // The exit status stays in the log, as its last line.
        EXPECT_EQ(lastLogLine(), "Код завершения: " + std::to_string(k.status));
        EXPECT_EQ(view.primaryTitle, "Повторить");
    }
}

TEST_F(OutcomeTest, AReportCountsForTheRunThatPrintedItOnly) {
    auto& c = runWith(report(networkGuide, "ZORT-INSTALL-NETWORK", "x"));
    launcher.last().exit(2);
    c.primaryAction();
    // primaryAction started a second engine, so last() is now a different process from the one
    // that printed the report. It ends without a word, and the first run's guide and code must not
    // reappear.
    launcher.last().exit(2);
    EXPECT_EQ(view.description, defaultMessage);
    EXPECT_EQ(view.status, "Код завершения: 2");
}

TEST_F(OutcomeTest, AStopTheUserChoseIsNotAFailure) {
    auto& c = runWith({"1 из 2   shell   ·   1000 Б", "Загрузка [=====.....] 50%  500 Б / 1000 Б"});
    view.answer = [] { return true; };
    // Agreeing to stop does not close the window yet: the close is refused while the engine is
    // still ending. The fake only counts the terminate request and keeps running, so the test has
    // to deliver the exit itself.
    EXPECT_FALSE(c.windowShouldClose());
    ASSERT_EQ(launcher.last().terminations, 1);
    // 15 is the number of SIGTERM. Together with the stop request it makes the run Stopped and not
    // Failed.
    launcher.last().exit(15);
    EXPECT_EQ(c.state(), State::Stopped);
    EXPECT_EQ(view.title, "Установка остановлена");
    EXPECT_EQ(view.description,
              "Вы остановили установку. Уже загруженное сохранено: «Повторить» продолжит с того же места. Папка "
              "установленного Зорта не изменилась.");
    EXPECT_EQ(view.status, "Остановлено по вашей просьбе.");
    EXPECT_EQ(lastLogLine(), "Код завершения: 15");
    EXPECT_EQ(view.primaryTitle, "Повторить");
    EXPECT_TRUE(view.primaryEnabled);
    EXPECT_FALSE(view.secondaryVisible);
    EXPECT_EQ(view.closeTitle, "Закрыть");
    // With the engine gone there is nothing left to ask about, so the same call now lets the
    // window close.
    EXPECT_TRUE(c.windowShouldClose());
}

TEST_F(OutcomeTest, AnEngineThatFailsOnItsOwnAfterAStopIsAFailure) {
    // The stop was asked for, but the engine had already failed: its own report stands.
    auto& c = runWith({"1 из 2   shell   ·   1000 Б"});
    view.answer = [] { return true; };
    EXPECT_FALSE(c.windowShouldClose());
    // Output must still be read after the terminate request, because the report that explains the
    // failure can arrive between the request and the exit.
    for (const auto& l : report(networkGuide, "ZORT-INSTALL-NETWORK", "x")) launcher.last().output(l + "\n");
    launcher.last().exit(2);
    EXPECT_EQ(c.state(), State::Failed);
    EXPECT_EQ(view.description, networkGuide);
    // A later run that ends by a signal was not stopped by the user.
    c.primaryAction();
    launcher.last().exit(15);
    EXPECT_EQ(c.state(), State::Failed);
    EXPECT_EQ(view.status, "Код завершения: 15");
}

TEST_F(OutcomeTest, AnEngineThatCannotStartSaysTheInstallerIsDamaged) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string status, log;
    };
    // The cases share one bundle and launcher and must run in this order: the first deletes the
    // engine file, the second writes it back and then sets a start error that stays set.
    const Case cases[] = {
        {"missing", [&] { std::remove((bundle + "/Contents/Resources/Zort-Setup").c_str()); },
         "Код ошибки: ZORT-INSTALL-BOOTSTRAP", "Пока ничего не загружается.\nZORT-INSTALL-BOOTSTRAP"},
        {"not executable",
         [&] {
             zort::test::writeFile(bundle + "/Contents/Resources/Zort-Setup", "#!/bin/sh\n", 0644);
             // The fake launcher never looks at the file mode; this error is what makes start()
             // fail, and its text must reach the log unchanged.
             launcher.startError = "execvp: Permission denied";
         },
         "Код ошибки: ZORT-INSTALL-START", "ZORT-INSTALL-START: execvp: Permission denied"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        k.damage();
        // No lines are passed because no engine comes up. For the same reason launcher.last() must
        // not be called in this test: it would take back() of an empty vector.
        auto& c = runWith({});
        EXPECT_EQ(c.state(), State::Failed);
        EXPECT_EQ(view.title, "Установка не завершена");
        EXPECT_EQ(view.description,
                  "Установщик повреждён, его нужно скачать заново. Уже загруженные компоненты сохранятся.");
        EXPECT_EQ(view.status, k.status);
        // The platform's own words are for support: in the log only.
        EXPECT_EQ(view.log, k.log);
        EXPECT_EQ(view.description.find("execvp"), std::string::npos);
    }
}

const std::string commitDescription =
    "Идёт установка на компьютер: распаковка, проверка подписи и перенос ваших документов. Этот шаг нельзя "
    "прервать. Окно сообщит, когда он закончится.";

TEST_F(OutcomeTest, TheLastStepSaysWhatHappensAndThatItCannotBeInterrupted) {
    auto& c = runWith({"2 из 2   model   ·   2.9 КиБ", "Загрузка [==========] 100%  2.9 КиБ / 2.9 КиБ",
                       "3 / 3   Установка на компьютер"});
    EXPECT_EQ(c.state(), State::Committing);
    EXPECT_EQ(view.description, commitDescription);
    // A finished download stands at 90 and the last step opens at 92, which leaves the rest of the
    // bar for the copy lines.
    EXPECT_EQ(view.progress, 92);
    // The copy lines move the bar through what is left of it, never back and never to its end.
    struct Step {
        const char* line;
        int bar;
    };
    // The values fit 92 + 7 * k / n, rounded down: 1 of 200 gives 92, 100 of 200 gives 95 and 200
    // of 200 gives 99. Each step builds on the one before: 50 of 200 would be 93 but stays at 95,
    // 999 of 200 is held at 99, and a count of 0 files must not divide.
    const Step steps[] = {{"Перенос: файл 1 из 200", 92},   {"Перенос: файл 100 из 200", 95},
                          {"Перенос: файл 50 из 200", 95},  {"Проверка копий: файл 10 из 400", 95},
                          {"Перенос: файл 200 из 200", 99}, {"Перенос: файл 999 из 200", 99},
                          {"Перенос: файл 5 из 0", 99}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.line);
        launcher.last().output(std::string(s.line) + "\n");
        EXPECT_EQ(view.progress, s.bar);
        EXPECT_EQ(view.status, s.line);
    }
    // A close attempt is refused, and the window says why.
    EXPECT_FALSE(c.windowShouldClose());
    // The refusal is a beep and a new description. No stop question is opened, since its answer
    // could not be honoured any more.
    EXPECT_EQ(view.beeps, 1);
    EXPECT_EQ(view.alerts, 0);
    EXPECT_EQ(view.description,
              "Окно нельзя закрыть, пока идёт установка на компьютер: этот шаг нельзя прервать. Окно сообщит, когда "
              "он закончится.");
    // Only a successful exit brings the bar to 100.
    launcher.last().exit(0);
    EXPECT_EQ(c.state(), State::Installed);
    EXPECT_EQ(view.progress, 100);
}

TEST_F(OutcomeTest, AStopQuestionOpenWhenTheLastStepBeginsIsClosed) {
    auto& c = runWith({"2 из 2   model   ·   2.9 КиБ"});
    // Starts as true so that the check below also fails if the question is never asked.
    bool openWhenAnswered = true;
    view.answer = [&] {
        // The engine reaches its last step while the question is on screen, as an event arriving
        // inside a modal dialog would. The controller must close the question at once, so
        // alertOpen is already false on the next line.
        launcher.last().output("3 / 3   Установка на компьютер\n");
        openWhenAnswered = view.alertOpen;
        return true;
    };
    EXPECT_FALSE(c.windowShouldClose());
    EXPECT_FALSE(openWhenAnswered);
    EXPECT_EQ(view.dismissals, 1);
    // The answer was yes, but a dismissed question counts as no, so the engine must not be told to
    // end in the middle of the copy.
    EXPECT_EQ(launcher.last().terminations, 0);
    EXPECT_EQ(c.state(), State::Committing);
    EXPECT_EQ(view.description, commitDescription);
}

}  // namespace
}  // namespace zort::window
