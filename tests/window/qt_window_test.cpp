// The Qt window offscreen, running stand-in engines as its bundle's Zort-Setup, and once the
// real engine.
#include <gtest/gtest.h>


#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QFontInfo>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>

#include "core/engine_output.hpp"
#include "qt_support.hpp"
#include "support/scoped_env.hpp"

namespace zort::window {
namespace {

using test::FakeWorkspace;
using test::StandIn;
using test::Ui;
using test::waitFor;

// Drives the installer window through its visible controls and checks title, status, progress, log
// and buttons after each stage of a run. A test usually writes a plan with component sizes and a
// shell script as the engine, launches the window, clicks the primary button and waits for a text
// or value to appear. Scripts stop at numbered gates, so a test can examine a state that would
// otherwise pass too quickly and then open the gate to let the run go on. Script and plan must be
// in place before the step that reads them: the plan before launch, the engine before the click.
// Later tests render the window to measure contrast, hold a real session lock, and run the built
// engine in a temporary home.
const char* sizes1000And3000 = R"({"Assets":[{"Size":1000},{"Size":3000}]})";

// Adds a teardown to the shared fixture, so that a failed ASSERT in the middle of a run does not
// leave a script waiting at its gate.
class QtWindowTest : public test::QtWindowFixture {
protected:
    Ui launch() { return open(); }
    void TearDown() override {
        // No stand-in may outlive its test.
        if (!app || !app->controller().processRecorded()) return;
        // Opening the three gates lets a script held at one of them finish by itself. Only if it
        // is still recorded after 3 seconds is the run stopped through the window.
        standIn.openGate(1), standIn.openGate(2), standIn.openGate(3);
        if (waitFor([&] { return !app->controller().processRecorded(); }, 3000)) return;
        // The watch must exist before close(): the stop question is modal, so close() does not
        // return until something answers it.
        test::AlertWatch stop("Остановить");
        app->window().close();
        waitFor([&] { return !app->controller().processRecorded(); });
    }
};

TEST_F(QtWindowTest, OpensAsAFixedWindowInTheReadyState) {
    // Written before launch, because the destination label shows the total without a click:
    // 1073741824 + 536870912 = 1610612736 bytes, which is 1.5 ГиБ.
    standIn.plan(R"({"Assets":[{"Size":1073741824},{"Size":536870912}]})");
    Ui ui = launch();
    ASSERT_TRUE(ui.title && ui.description && ui.destination && ui.status && ui.progress && ui.log && ui.primary &&
                ui.secondary && ui.close);
    EXPECT_TRUE(ui.window.isVisible());
    EXPECT_EQ(ui.window.windowTitle(), "Установка Зорта");
    // As on the Mac, where the screen has room (the offscreen screen is 800 × 600: the log
    // gives up what the window cannot have).
    QRect room = ui.window.screen()->availableGeometry();
    EXPECT_EQ(ui.window.width(), 720);
    // With all 600 pixels of the offscreen screen available this gives min(610, 560) = 560. On a
    // taller screen the full 610 applies.
    EXPECT_EQ(ui.window.height(), std::min(610, room.height() - 40));
    // Equal minimum and maximum sizes are what make the window fixed.
    EXPECT_EQ(ui.window.minimumSize(), ui.window.maximumSize());
    EXPECT_EQ(ui.title->text(), "Установить Зорт");
    EXPECT_TRUE(ui.destination->text().contains("Первая загрузка: 1.5 ГиБ."));
    EXPECT_EQ(ui.logText(), "Пока ничего не загружается.");
    EXPECT_TRUE(ui.log->isReadOnly());
    EXPECT_TRUE(QFontInfo(ui.log->font()).fixedPitch());
    EXPECT_EQ(QFontInfo(ui.log->font()).pixelSize(), 12);
    EXPECT_FALSE(ui.progress->isTextVisible());
    EXPECT_EQ(ui.progress->value(), 0);
    EXPECT_EQ(ui.primary->text(), "Установить");
    EXPECT_TRUE(ui.primary->isEnabled());
    EXPECT_FALSE(ui.secondary->isVisible());
    EXPECT_EQ(ui.close->text(), "Закрыть");
}

// Follows one run through its three gates: during the second component's connection, in the middle
// of its download, and in the last step. The checks between two gates rely on the engine being
// unable to move on.
TEST_F(QtWindowTest, AWholeSuccessfulRun) {
    standIn.plan(sizes1000And3000);
    standIn.engine(test::successfulEngine(standIn));
    Ui ui = launch();
    auto& controller = app->controller();
    ui.primary->click();
    EXPECT_EQ(ui.title->text(), "Установка Зорта");
    EXPECT_FALSE(ui.primary->isEnabled());
    EXPECT_EQ(ui.close->text(), "Отменить");

    // Half of a character has arrived and waits for the rest.
    ASSERT_TRUE(waitFor([&] { return controller.outputBuffer() == "\xD0"; })) << ui.status->text().toStdString();
    EXPECT_EQ(ui.status->text(),
              "Всего загружено: 1000 Б из 4 КиБ\nКомпонент 2 из 2 (Qwen3.5-4B Q4_K_M): подключение к источнику…");
    // Downloads fill the first 90 points of the bar: 1000 / 4000 × 90 = 22.5, cut to 22.
    EXPECT_EQ(ui.progress->value(), 22);  // the first component done: 1000 of 4000 bytes, of 90
    standIn.openGate(1);

    // 1.5 КиБ is 1536 bytes, so 2536 / 4000 × 90 = 57.06, shown as 57. The status rounds the same
    // 2536 bytes to 2 КиБ.
    ASSERT_TRUE(waitFor([&] { return ui.progress->value() == 57; }));  // 1000 + 1.5 КиБ of 4000 bytes, of 90
    EXPECT_EQ(ui.status->text(),
              "Всего загружено: 2 КиБ из 4 КиБ\nКомпонент 2 из 2 (Qwen3.5-4B Q4_K_M): загрузка, 1.5 КиБ из 2.9 КиБ");
    // The index counts from zero, so 1 is the component the status calls "2 из 2".
    EXPECT_EQ(controller.currentAsset(), 1);
    standIn.openGate(2);

    ASSERT_TRUE(waitFor([&] { return ui.status->text() == "Проверка подписи приложения macOS…"; }));
    // The last step moves within the 10 points left above the downloads, so the bar passes 90
    // before the engine has ended.
    EXPECT_EQ(ui.progress->value(), 92);
    EXPECT_EQ(ui.close->text(), "Завершается…");
    EXPECT_FALSE(ui.close->isEnabled());
    EXPECT_EQ(ui.description->text(),
              "Идёт установка на компьютер: распаковка, проверка подписи и перенос ваших документов. Этот шаг "
              "нельзя прервать. Окно сообщит, когда он закончится.");
    // The title bar's close box and Alt+F4 are refused too, without asking, and the window
    // says why.
    test::AlertWatch alert("Остановить");
    // close() returns false when the window refuses the request. The watch made above would have
    // caught a question, so an unseen alert proves that none was asked.
    EXPECT_FALSE(ui.window.close());
    EXPECT_TRUE(ui.window.isVisible());
    EXPECT_FALSE(alert.seen);
    EXPECT_EQ(ui.description->text(),
              "Окно нельзя закрыть, пока идёт установка на компьютер: этот шаг нельзя прервать. Окно сообщит, когда "
              "он закончится.");
    standIn.openGate(3);

    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
    EXPECT_EQ(ui.progress->value(), 100);
    EXPECT_EQ(ui.status->text(), "Установка завершена. Можно открыть Зорт.");
    EXPECT_EQ(ui.primary->text(), "Открыть Зорт");
    EXPECT_TRUE(ui.primary->isEnabled());
    EXPECT_TRUE(ui.secondary->isVisible());
    EXPECT_EQ(ui.close->text(), "Закрыть");
    EXPECT_TRUE(ui.close->isEnabled());
    QString log = ui.logText();
    EXPECT_TRUE(log.startsWith("ЗОРТ  /  Установка тестовой версии · редакция 8\n1 / 3   Подготовка\n"));
    EXPECT_TRUE(log.contains("\nЗагрузка [=====.....] 50%  1.5 КиБ / 2.9 КиБ"));
    EXPECT_TRUE(log.endsWith("\nЗорт установлен."));
    // U+FFFD is what a decoder puts in place of broken UTF-8. Its absence shows that the letter
    // split at the first gate was joined before decoding.
    EXPECT_FALSE(log.contains(QChar(0xFFFD)));

    ui.primary->click();
    ui.secondary->click();
    // The workspace records requests instead of carrying them out. Comparing whole vectors also
    // proves that each click made one request: the app to open, its folder to reveal.
    EXPECT_EQ(workspace.opened, std::vector<std::string>{"/home/anna/Desktop/Зорт/Зорт.app"});
    EXPECT_EQ(workspace.revealed, std::vector<std::string>{"/home/anna/Desktop/Зорт"});
}

TEST_F(QtWindowTest, TheEngineRunsWithOneArgumentInTheFolderHoldingTheBundle) {
    // pwd -P prints the path with symbolic links resolved, which is why the expected folder is
    // made canonical below. "$#" reports the argument count apart from the text of the arguments.
    standIn.engine("printf 'Папка: %s\\n' \"$(pwd -P)\"\nprintf 'Аргументы: %s %s\\n' \"$#\" \"$*\"\n"
                   "printf 'На stderr\\n' >&2\nexit 0\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
    std::string folder = std::filesystem::canonical(standIn.bundle() + "/..").string();
    // The exact comparison covers more than the argument: stderr lands in the same log as stdout,
    // the last newline adds no empty line, and exit status 0 adds no exit code line.
    EXPECT_EQ(ui.logText().toStdString(), "Папка: " + folder + "\nАргументы: 1 --no-reveal\nНа stderr");
}

TEST_F(QtWindowTest, AnEngineFailureShowsItsGuidanceAndSupportCode) {
    standIn.plan(sizes1000And3000);
    standIn.engine(test::failingEngine());
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Установка не завершена"; }));
    // A failure is split by audience: the code goes to the status, the advice to the description,
    // and the technical detail and exit code to the log.
    EXPECT_EQ(ui.status->text(), "Код ошибки: ZORT-INSTALL-NETWORK");
    EXPECT_EQ(ui.description->text(),
              "Загрузка прервана. Проверьте подключение к интернету и запустите установщик снова.");
    QString log = ui.logText();
    EXPECT_TRUE(log.contains("\nКод ошибки: ZORT-INSTALL-NETWORK\nПодробности: download interrupted"));
    EXPECT_TRUE(log.endsWith("\nКод завершения: 2"));
    EXPECT_EQ(ui.progress->value(), 39);  // where the run left it: (1000 + 750) / 4000 of 90
    EXPECT_EQ(ui.primary->text(), "Повторить");
    EXPECT_TRUE(ui.primary->isEnabled());
    EXPECT_FALSE(ui.secondary->isVisible());
    EXPECT_TRUE(ui.window.close());
}

// Asks to stop twice, by the button and by closing the window. The first question is answered with
// "Продолжить" and must change nothing, the second ends the run.
TEST_F(QtWindowTest, StoppingARunAsksAndEndsStoppedAtTheUsersRequest) {
    standIn.plan(sizes1000And3000);
    standIn.engine(test::waitingEngine());
    Ui ui = launch();
    ui.primary->click();
    // The second component stands at about 1.2 КиБ here: (1000 + 1229) / 4000 × 90 = 50.2, cut to
    // 50.
    ASSERT_TRUE(waitFor([&] { return ui.progress->value() == 50; }));
    QString running = ui.status->text();

    test::AlertWatch first("Продолжить");
    ui.close->click();
    ASSERT_TRUE(first.seen);
    EXPECT_EQ(first.text, "Остановить загрузку?");
    EXPECT_EQ(first.informative, "Уже загруженные компоненты сохранятся. Папка установленного Зорта не изменится.");
    EXPECT_EQ(first.defaultButton, "Остановить");
    EXPECT_EQ(first.buttons.size(), 2u);
    EXPECT_TRUE(ui.window.isVisible());
    EXPECT_EQ(ui.status->text(), running);
    // A stop sent in spite of the answer would take a moment to end the engine, so the run is
    // checked again after 200 ms.
    QTest::qWait(200);
    EXPECT_TRUE(app->controller().processRecorded());
    EXPECT_EQ(ui.title->text(), "Установка Зорта");

    test::AlertWatch second("Остановить");
    // Agreeing to stop does not close the window. It stays to show "Останавливаю…" until the
    // engine has ended, and then reports the result.
    EXPECT_FALSE(ui.window.close());
    ASSERT_TRUE(second.seen);
    EXPECT_EQ(ui.status->text(), "Останавливаю…");
    EXPECT_TRUE(ui.window.isVisible());
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Установка остановлена"; }));
    EXPECT_EQ(ui.status->text(), "Остановлено по вашей просьбе.");
    EXPECT_EQ(ui.description->text(),
              "Вы остановили установку. Уже загруженное сохранено: «Повторить» продолжит с того же места. Папка "
              "установленного Зорта не изменилась.");
    // The non-zero code is still logged, but since the user asked for the stop, the title says
    // stopped and not failed.
    EXPECT_TRUE(ui.logText().endsWith("\nКод завершения: 15"));
    EXPECT_TRUE(ui.window.isVisible());
    EXPECT_EQ(ui.primary->text(), "Повторить");
}

// No engine script is written, so the bundle has none to run. The results are checked straight
// after the click without waiting, because this failure is reported before click() returns.
TEST_F(QtWindowTest, AMissingEngineIsReportedUnderTheFirstLogLine) {
    Ui ui = launch();
    ui.primary->click();
    EXPECT_EQ(ui.title->text(), "Установка не завершена");
    EXPECT_EQ(ui.description->text(), "Установщик повреждён, его нужно скачать заново. Уже загруженные компоненты сохранятся.");
    EXPECT_EQ(ui.status->text(), "Код ошибки: ZORT-INSTALL-BOOTSTRAP");
    EXPECT_EQ(ui.logText(), "Пока ничего не загружается.\nZORT-INSTALL-BOOTSTRAP");
    EXPECT_EQ(ui.primary->text(), "Повторить");
}

TEST_F(QtWindowTest, AnEngineThatCannotBeExecutedFailsToStartThenARetryRuns) {
    // Mode 0644 leaves the file present but not executable. That yields the START code, where an
    // absent file yields BOOTSTRAP.
    standIn.engine("exit 0\n", 0644);
    Ui ui = launch();
    ui.primary->click();
    EXPECT_EQ(ui.title->text(), "Установка не завершена");
    EXPECT_EQ(ui.description->text(), "Установщик повреждён, его нужно скачать заново. Уже загруженные компоненты сохранятся.");
    EXPECT_EQ(ui.status->text(), "Код ошибки: ZORT-INSTALL-START");
    // The platform's reason is kept for support, in the log only.
    QString code = ui.logText();
    EXPECT_TRUE(code.startsWith("ZORT-INSTALL-START: ")) << code.toStdString();
    EXPECT_GT(code.size(), QString("ZORT-INSTALL-START: ").size());
    EXPECT_FALSE(app->controller().processRecorded());
    EXPECT_TRUE(ui.window.close());  // nothing runs: closing is allowed
    ui.window.show();

    // Replaces the script in the same bundle, now executable, so the same window can try again
    // without a relaunch.
    standIn.engine("printf 'Зорт установлен.\\n'\nexit 0\n", 0755);
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
    // Equality, not a suffix check: the retry must begin with an empty log, without the START line
    // of the failed attempt.
    EXPECT_EQ(ui.logText(), "Зорт установлен.");
    EXPECT_EQ(ui.progress->value(), 100);
}

TEST_F(QtWindowTest, ReturnPressesThePrimaryButtonOnlyWhenEnabled) {
    // The gate keeps the run going, so the second Return arrives while the primary button is
    // disabled.
    standIn.engine(standIn.waitGate(1) + "exit 0\n");
    Ui ui = launch();
    // Key events go by focus, so the window has to be active before Return is sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ui.window));
    QTest::keyClick(&ui.window, Qt::Key_Return);
    EXPECT_EQ(ui.title->text(), "Установка Зорта");
    ASSERT_TRUE(app->controller().processRecorded());
    QTest::keyClick(&ui.window, Qt::Key_Return);  // disabled while running: nothing happens
    EXPECT_EQ(ui.status->text(), "Подготовка…");
    standIn.openGate(1);
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
}

TEST_F(QtWindowTest, ClosingTheWindowEndsTheApplication) {
    Ui ui = launch();
    bool closed = false;
    // A zero timer fires once exec() is running, so the window is closed from inside the event
    // loop, as a user would do it.
    QTimer::singleShot(0, [&] { closed = ui.window.close(); });
    // A guard against a hang: if closing does not end the loop, it exits with 7 after 10 seconds
    // and the comparison with 0 fails.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(closed);
}

TEST_F(QtWindowTest, AMultiMegabyteLineWithoutSpacesNeitherHoldsNorFloodsTheWindow) {
    // A broken engine's garbage: 3 MB with no break anywhere, then a clean exit.
    standIn.engine("head -c 3000000 /dev/zero | tr '\\0' x\nprintf '\\n'\n" + standIn.waitGate(1) + "exit 0\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.status->text().startsWith("xxx"); }, 120000));
    // The status shows where it was cut, within its frame.
    EXPECT_TRUE(ui.status->text().endsWith(QChar(0x2026)));
    QRect box = ui.status->contentsRect();
    // Measures the text with the label's own font and word wrap. A run without spaces has no place
    // to wrap, so it would exceed the frame if it were not cut.
    EXPECT_LE(QFontMetrics(ui.status->font()).boundingRect(box, Qt::TextWordWrap, ui.status->text()).width(),
              box.width());
    standIn.openGate(1);
    // A generous bound: what fails here is a window that lays out megabytes for minutes.
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }, 120000));
    const auto& lines = app->controller().logLines();
    ASSERT_EQ(lines.size(), 1u);
    // Two limits apply in turn: the controller cuts the line it keeps to keptLineBytes, and the
    // log view shows only shownLogLength characters of it. As x takes one byte, bytes and
    // characters agree here.
    EXPECT_EQ(lines[0], std::string(keptLineBytes, 'x') + "…");
    EXPECT_EQ(ui.logText(), QString(shownLogLength, 'x') + "…");
    EXPECT_EQ(ui.status->text(), "Установка завершена. Можно открыть Зорт.");
    EXPECT_TRUE(ui.window.close());
}

TEST_F(QtWindowTest, TheStopQuestionClosesWhenTheRunEndsUnderIt) {
    standIn.engine(test::engineOpening() + standIn.waitGate(1) + "exit 0\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.status->text().endsWith("подключение к источнику…"); }));
    // The question is left unanswered while the engine ends.
    auto question = test::closeLeavingTheStopQuestion(ui.window, [&] { standIn.openGate(1); });
    EXPECT_FALSE(question.closed);
    ASSERT_TRUE(question.seen);
    EXPECT_FALSE(question.stale);
    // No modal widget may remain, or the window would be blocked by a question about a run that is
    // already over.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(ui.title->text(), "Зорт установлен");
    EXPECT_TRUE(ui.window.isVisible());  // closing was not asked for once more
    EXPECT_TRUE(ui.window.close());
}

TEST_F(QtWindowTest, TheStopQuestionClosesWhenTheLastStepBegins) {
    // The heading of step 3 makes the run uninterruptible while the question is open. The second
    // gate then holds it there, so that the Committing state can be checked.
    standIn.engine(test::engineOpening() + standIn.waitGate(1) + "printf '\\n3 / 3   Установка на компьютер\\n'\n" +
                   standIn.waitGate(2) + "exit 0\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.status->text().endsWith("подключение к источнику…"); }));
    auto question = test::closeLeavingTheStopQuestion(ui.window, [&] { standIn.openGate(1); });
    EXPECT_FALSE(question.closed);
    ASSERT_TRUE(question.seen);
    EXPECT_FALSE(question.stale);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The run goes on unharmed: the withdrawn question counts neither as consent to stop nor as a
    // request to close.
    EXPECT_EQ(app->controller().state(), State::Committing);
    EXPECT_TRUE(ui.description->text().startsWith("Идёт установка на компьютер"));
    standIn.openGate(2);
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
}

TEST_F(QtWindowTest, TheVersionAlreadyInPlaceIsShownInstalled) {
    // Exits with 2 like a real failure, so the error code alone has to turn the result into
    // installed. The code is followed by a space, which must not prevent its recognition.
    standIn.engine(test::engineOpening() +
                   "printf '\\nУстановка не завершена.\\n'\n"
                   "printf 'Эта версия уже установлена. \\nКод ошибки: ZORT-INSTALL-ALREADY-PRESENT \\n' >&2\n"
                   "printf 'Подробности: this version is already present\\n' >&2\n"
                   "exit 2\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return !app->controller().processRecorded(); }));
    EXPECT_EQ(ui.title->text(), "Зорт установлен");
    EXPECT_EQ(ui.status->text(), "Эта версия Зорта уже установлена.");
    EXPECT_EQ(ui.progress->value(), 100);
    EXPECT_EQ(ui.primary->text(), "Открыть Зорт");
    EXPECT_TRUE(ui.secondary->isVisible());
    ui.secondary->click();
    EXPECT_EQ(workspace.revealed, std::vector<std::string>{"/home/anna/Desktop/Зорт"});
}

TEST_F(QtWindowTest, ALongHomePathIsElidedInTheMiddle) {
    // Two long folder names, 180 and 60 letters, make the path far too wide for one line, while
    // its start and end stay easy to tell apart.
    const std::string home = "/home/" + std::string(180, 'a') + "/" + std::string(60, 'b');
    workspace.desktop = home + "/Desktop";
    standIn.plan(sizes1000And3000);
    Ui ui = launch();
    QString shown = ui.destination->text();
    QStringList lines = shown.split('\n');
    // Exactly two lines: the path must be shortened to fit one line, not wrapped, and the download
    // size keeps the other.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Куда: /home/aaa")) << shown.toStdString();
    EXPECT_TRUE(lines[0].endsWith("bbb/Desktop/Зорт")) << shown.toStdString();
    EXPECT_TRUE(lines[0].contains(QChar(0x2026))) << shown.toStdString();
    // 4000 bytes are about 0.004 МиБ, so one decimal gives 0.0.
    EXPECT_TRUE(lines[1].startsWith("Первая загрузка: 0.0 МиБ.")) << shown.toStdString();
#ifdef __APPLE__
    EXPECT_TRUE(lines[1].endsWith("«Разрешить».")) << shown.toStdString();
#else
    EXPECT_EQ(lines[1], "Первая загрузка: 0.0 МиБ.") << shown.toStdString();
#endif
    // Both lines whole inside the label's fixed frame.
    QRect inside = ui.destination->contentsRect();
    QRect needed = QFontMetrics(ui.destination->font()).boundingRect(inside, Qt::TextWordWrap, shown);
    EXPECT_LE(needed.height(), inside.height());
    EXPECT_LE(ui.destination->heightForWidth(ui.destination->width()), ui.destination->height());
    // The tooltip keeps the full path, the one place where the elided middle can still be read.
    EXPECT_EQ(ui.destination->toolTip().toStdString(), "Куда: " + home + "/Desktop/Зорт");
}

TEST_F(QtWindowTest, EveryViewHasANameForScreenReaders) {
    standIn.engine(test::waitingEngine());
    standIn.plan(sizes1000And3000);
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.progress->value() == 50; }));
    struct Case {
        QWidget* view;
        QString name;
    };
    // Built only after the bar has reached 50, since the names carry live values: the title, the
    // status and the primary button's name all follow the run.
    const Case cases[] = {
        {ui.title, "Заголовок: Установка Зорта"},
        {ui.status, "Состояние: Всего загружено: 2 КиБ из 4 КиБ\nКомпонент 2 из 2 (Qwen3.5-4B Q4_K_M): загрузка, 1.2 КиБ из 2.9 КиБ"},
        {ui.destination, "Куда и сколько: " + ui.destination->text()},
        {ui.progress, "Ход установки"},
        {ui.log, "Ход установки и диагностика"},
        {ui.primary, "Установка идёт"},
        {ui.close, "Отменить"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view->objectName().toStdString());
        // Asks through Qt's accessibility interface, as a screen reader does, so a name that is
        // set but not exposed would fail.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.view);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->text(QAccessible::Name), c.name);
    }
    EXPECT_TRUE(ui.description->accessibleName().startsWith("Описание: Получаю и проверяю компоненты."));
}

// The colours a view is drawn with, read from the window as rendered: its face is the most
// common colour inside it, its text the pixel that stands out most from the face. Smoothing
// only brings glyph edges closer to the face, so the ratio found is never above the true one.
struct Drawn {
    QColor face, text;
    // Contrast of text against face. It stays 1.0 when the view shows a single colour, so a view
    // with invisible text fails the legibility checks.
    double ratio;
};
Drawn drawn(QWidget* b) {
    // Grabs the whole window, not the view alone, so that a view without a background of its own
    // is measured on what lies behind it.
    QImage shot = b->window()->grab().toImage();
    // Leaves out 4 pixels on each side, where a border could pass for text. geometry() is relative
    // to the parent, so the view's parent must start at the window's origin.
    QRect r = b->geometry().adjusted(4, 4, -4, -4);
    // Forcing alpha to 255 makes pixels that differ only in alpha count as one colour.
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[shot.pixel(x, y) | 0xFF000000u];
    QColor face = test::mostCommon(counts);
    Drawn d{face, face, 1.0};
    for (const auto& [rgb, n] : counts) {
        double c = test::contrast(QColor(rgb), face);
        if (c > d.ratio) d = {face, QColor(rgb), c};
    }
    return d;
}

TEST_F(QtWindowTest, EveryButtonTextIsLegibleInEveryState) {
    standIn.engine(standIn.waitGate(1) + "printf '3 / 3   Установка на компьютер\\n'\n" + standIn.waitGate(2) +
                   "exit 0\n");
    Ui ui = launch();
    std::map<std::string, Drawn> seen;
    // Measures the visible buttons and files each result under state, object name and condition,
    // for example "running / primary disabled". The comparisons at the end look results up by
    // these exact keys.
    auto look = [&](const std::string& state) {
        for (QPushButton* b : {ui.primary, ui.secondary, ui.close}) {
            if (!b->isVisible()) continue;
            std::string name = state + " / " + b->objectName().toStdString() + (b->isEnabled() ? "" : " disabled") +
                               (b->isDown() ? " pressed" : "");
            SCOPED_TRACE(name + ": " + b->text().toStdString());
            Drawn d = drawn(b);
            // 4.5 to 1 is the WCAG AA minimum for text of normal size.
            EXPECT_GE(d.ratio, 4.5) << "face " << d.face.name().toStdString() << ", text " << d.text.name().toStdString() << ", ratio " << d.ratio;
            seen[name] = d;
        }
    };
    look("ready");
    // setDown() only draws the button as pressed. It emits no click, so no run starts, and the
    // result gets a key of its own ending in "pressed".
    ui.primary->setDown(true);
    look("ready");
    ui.primary->setDown(false);
    ui.primary->click();
    look("running");
    standIn.openGate(1);
    // The close button is disabled once the last step begins, which marks the moment to measure
    // the committing state.
    ASSERT_TRUE(waitFor([&] { return !ui.close->isEnabled(); }));
    look("committing");
    standIn.openGate(2);
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
    look("installed");
    // A disabled button still looks disabled: its face is not the enabled one.
    ASSERT_TRUE(seen.count("running / primary disabled") && seen.count("ready / primary"));
    EXPECT_NE(seen["running / primary disabled"].face, seen["ready / primary"].face);
    ASSERT_TRUE(seen.count("committing / closeButton disabled") && seen.count("running / closeButton"));
    EXPECT_NE(seen["committing / closeButton disabled"].text, seen["running / closeButton"].text);
}

TEST_F(QtWindowTest, TheDimmedDestinationTextIsLegible) {
    Ui ui = launch();
    Drawn d = drawn(ui.destination);
    EXPECT_GE(d.ratio, 4.5) << "face " << d.face.name().toStdString() << ", text " << d.text.name().toStdString() << ", ratio " << d.ratio;
}

TEST_F(QtWindowTest, AnInstallationLeftRunningInTheBackgroundIsWaitedFor) {
    // The engine of a force-quit window holds the installer session: a real kernel lock on the
    // real path, taken here as that engine takes it.
    test::BackgroundInstallation background;
    // A constructor cannot return a fatal failure to its caller, so a lock that could not be taken
    // is noticed here, before the test relies on it.
    ASSERT_FALSE(HasFailure());
    // The stand-in answers as the engine does: busy while the lock is held, then (the other
    // run having installed) the version already in place.
    std::string flag = background.home() + "/second-run";
    // The flag file tells the runs apart: the first finds none, creates it and answers busy, the
    // next finds it and answers already present. The window must therefore start the engine a
    // second time by itself.
    standIn.engine("if [ -e '" + flag + "' ]; then\n"
                   "  printf 'Эта версия уже установлена. \\nКод ошибки: ZORT-INSTALL-ALREADY-PRESENT \\n' >&2\n"
                   "  exit 2\nfi\n"
                   "touch '" + flag + "'\n"
                   "printf '\\nУстановка не завершена.\\n'\n"
                   "printf 'Уже идёт установка. Вернитесь в первое окно или закройте его и попробуйте снова. "
                   "\\nКод ошибки: ZORT-INSTALL-BUSY \\nПодробности: another installation may be active\\n' >&2\n"
                   "exit 2\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return app->controller().state() == State::Waiting; }));
    EXPECT_EQ(ui.status->text(), "Жду, когда закончится установка в фоне…");
    EXPECT_TRUE(ui.description->text().startsWith("Установка уже идёт в фоне"));
    // The engine's own advice speaks of a first window to go back to. An installation left in the
    // background has none, so that text must be replaced.
    EXPECT_FALSE(ui.description->text().contains("первое окно"));
    QTest::qWait(2500);  // it keeps waiting while the lock is held
    EXPECT_EQ(app->controller().state(), State::Waiting);
    background.end();
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }, 10000));
    // Differs from the plain "already installed" status, though the engine's final answer is the
    // same: the window remembers that it had been waiting.
    EXPECT_EQ(ui.status->text(), "Установка, которая шла в фоне, завершена. Можно открыть Зорт.");
}

TEST(QtRealEngine, ARunWithoutReachableHostsEndsFailedWithTheEnginesLines) {
    // The bundle built beside this test: the real engine from the release plan, whose hosts
    // do not resolve.
    zort::test::TempDir home;
    // Set before the application is created, so that the window and the engine it starts see the
    // temporary home. nullopt removes XDG_CONFIG_HOME, which could otherwise point back to the
    // user's real configuration.
    zort::test::ScopedEnv env(
        std::vector<zort::test::ScopedEnv::Change>{{"HOME", home.path()}, {"XDG_CONFIG_HOME", std::nullopt}});
    FakeWorkspace workspace;
    workspace.desktop = home.path() + "/Desktop";
    InstallerApp app(ZORT_BINARY_DIR "/ZortInstaller.app", workspace);
    app.applicationDidFinishLaunching();
    Ui ui(app.window());
    EXPECT_TRUE(ui.destination->text().contains("Первая загрузка: 16.1 ГиБ."));
    ui.primary->click();
    bool ended = waitFor([&] { return !app.controller().processRecorded(); }, 180000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ui.title->text(), "Установка не завершена");
    // Only the prefix of the code is compared, since the exact failure depends on how the machine
    // reports an unreachable host.
    EXPECT_TRUE(ui.status->text().startsWith("Код ошибки: ZORT-INSTALL-")) << ui.status->text().toStdString();
    // The engine's heading repeats the window title, so the description has to begin with the
    // guidance that follows it.
    EXPECT_FALSE(ui.description->text().startsWith("Установка не завершена.")) << ui.description->text().toStdString();
    QString log = ui.logText();
    EXPECT_TRUE(log.startsWith("ЗОРТ  /  Установка тестовой версии · редакция 8\n1 / 3   Подготовка\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("\nКод ошибки: ZORT-INSTALL-")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("\nКод завершения: 2"));
    EXPECT_FALSE(ui.secondary->isVisible());
}

}  // namespace
}  // namespace zort::window
