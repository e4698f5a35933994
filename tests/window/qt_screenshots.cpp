// Each state of the window on a real X server (Xvfb), saved as a PNG into the build folder for
// a person to look at, with the checks a person would make: every text whole inside its
// frame, the log in a fixed-pitch font.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "qt_support.hpp"

namespace zort::window {
namespace {

using test::StandIn;
using test::Ui;
using test::waitFor;

// The release plan's six components, as the engine prints them.
const char* releasePlan =
    R"({"Assets":[{"Size":58853168},{"Size":253467793},{"Size":3389971840},{"Size":6594462816},)"
    R"({"Size":6687238848},{"Size":274290656}]})";

// Each line is a shell printf command, so \\n reaches the shell as \n and %% prints one percent
// sign. The figures agree with releasePlan: 58853168 bytes are 56.1 MiB, and the six sizes add up
// to 17258285121 bytes, or 16.07 GiB. The text stops in the third component at 41 % with no exit,
// so each caller appends how the run goes on: a gate, a sleep or a report.
std::string releaseOpening() {
    return "printf 'ЗОРТ  /  Установка тестовой версии · редакция 8\\n'\n"
           "printf '\\n1 / 3   Подготовка\\nПервая загрузка: 16.07 ГиБ · 6 компонентов. Уже загруженные файлы "
           "будут проверены на диске.\\n'\n"
           "printf 'Для чистой установки рекомендуем 19.00 ГиБ свободного места на диске.\\n'\n"
           "printf 'Сейчас свободно: 79.55 ГиБ.\\n'\n"
           "printf 'Во время загрузки Ctrl+C остановит установщик. Чтобы продолжить, откройте его снова.\\n'\n"
           "printf '\\n2 / 3   Получение компонентов\\n'\n"
           "printf '\\n1 из 6   shell   ·   56.1 МиБ\\n'\n"
           "printf 'Уже на компьютере. Проверка пройдена.\\n'\n"
           "printf '\\n2 из 6   engine   ·   241.7 МиБ\\n'\n"
           "printf 'Проверка SHA-256 на диске…\\n'\n"
           "printf 'Проверка [==========] 100%%  241.7 МиБ / 241.7 МиБ\\n'\n"
           "printf 'Файл проверен.\\n'\n"
           "printf '\\n3 из 6   Qwen3.5-4B Q4_K_M   ·   3.16 ГиБ\\n'\n"
           "printf 'Продолжаю с 1.20 ГиБ. Подключение к источнику…\\n'\n"
           "printf 'Загрузка [===.......] 38%%  1.20 ГиБ / 3.16 ГиБ\\n'\n"
           "printf 'Загрузка [====......] 41%%  1.33 ГиБ / 3.16 ГиБ  12.3 МиБ/с  ~ 3 мин\\n'\n";
}

// The desktop's font size in points, when the run stands for a user who chose a larger one:
// on a desktop, Qt's platform theme hands the application that font; here main() sets it.
const char* fontPointsVariable = "ZORT_SCREENSHOT_FONT_POINTS";

// A test writes its engine script, launches, presses the primary button where a run is needed, and
// waits for a text or state that proves the state was reached. Then shoot() checks the layout and
// saves the picture. A script that stops at gate 1 holds its state still meanwhile, and TearDown
// lets it finish.
class Screenshots : public test::QtWindowFixture {
protected:
    // Runs before the test body, so a test can still replace the desktop path as long as it does
    // so before launch().
    void SetUp() override {
        standIn.plan(releasePlan);
        workspace.desktop = "/home/anna/Desktop";
    }
    // The pictures are read back from the X server, so the window has to be exposed before
    // anything is grabbed.
    Ui launch() {
        Ui ui = open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&ui.window));
        return ui;
    }

    // Saves what the X server shows of a window, into ZORT_SCREENSHOTS when set, with the
    // scale in the name.
    static void save(QWidget& w, const QString& name) {
        // Reads the pixels from the screen instead of asking the widget to paint itself, so the
        // window must already be shown and painted.
        QPixmap shot = w.screen()->grabWindow(w.winId());
        // A failed ASSERT leaves only save(); the calling test goes on with the failure recorded.
        ASSERT_FALSE(shot.isNull());
        // An empty variable counts as unset, and the folder fixed at build time is used instead.
        QString dir = qEnvironmentVariableIsEmpty("ZORT_SCREENSHOTS") ? QString(ZORT_SCREENSHOT_DIR)
                                                                       : qEnvironmentVariable("ZORT_SCREENSHOTS");
        QDir().mkpath(dir);
        QString scale = qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR") ? "1" : qEnvironmentVariable("QT_SCALE_FACTOR");
        QString font = qEnvironmentVariableIsEmpty(fontPointsVariable)
                           ? QString()
                           : "-font" + qEnvironmentVariable(fontPointsVariable) + "pt";
        // With neither variable set, "1-ready" becomes 1-ready-scale1.png. With a scale factor of
        // 2 and an 18 point font it becomes 1-ready-scale2-font18pt.png, so runs with different
        // settings don't overwrite each other's pictures.
        QString path = dir + "/" + name + "-scale" + scale + font + ".png";
        ASSERT_TRUE(shot.save(path)) << path.toStdString();
    }
    // Takes any widget, because the stop alert is checked with it as well as the main window.
    // Hidden labels and labels without word wrap are passed over.
    static void expectLabelsWhole(QWidget& w, const QString& name) {
        for (QLabel* l : w.findChildren<QLabel*>()) {
            if (!l->isVisible() || !l->wordWrap()) continue;
            // Compares the height the text needs at the label's present width with the height the
            // layout gave it. A text that needs 60 pixels in a label 40 high fails.
            EXPECT_LE(l->heightForWidth(l->width()), l->height())
                << name.toStdString() << ": " << l->objectName().toStdString() << " is cut off: "
                << l->text().toStdString();
        }
    }
    // Saves the window after checking that nothing is cut off.
    void shoot(Ui& ui, const QString& name) {
        // waitFor() returns as soon as the text has changed, which can be before the layout and
        // the repaint are done. This pause runs the event loop so that the measurements and the
        // grabbed pixels show the settled window.
        QTest::qWait(300);
        expectLabelsWhole(ui.window, name);
        for (QPushButton* b : {ui.primary, ui.secondary, ui.close}) {
            if (!b->isVisible()) continue;
            // The text must leave more than 16 pixels of the button's width free: a caption 100
            // pixels wide needs a button of at least 117.
            EXPECT_LT(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 16, b->width())
                << name.toStdString() << ": button " << b->text().toStdString();
        }
        // QFontInfo describes the font that was really found on this machine, not the one that was
        // asked for.
        EXPECT_TRUE(QFontInfo(ui.log->font()).fixedPitch());
        // The whole window on the screen, at every scale; as on the Mac where there is room.
        QRect room = ui.window.screen()->availableGeometry();
        // frameGeometry() includes the window manager's frame, so a title bar pushed off the
        // screen fails too.
        EXPECT_TRUE(room.contains(ui.window.frameGeometry()))
            << name.toStdString() << ": frame " << ui.window.frameGeometry().width() << "x"
            << ui.window.frameGeometry().height() << " on " << room.width() << "x" << room.height();
        for (QWidget* b : {static_cast<QWidget*>(ui.primary), static_cast<QWidget*>(ui.close)})
            EXPECT_TRUE(ui.window.rect().contains(b->geometry())) << name.toStdString() << ": " << b->objectName().toStdString();
        // The exact size is expected only with unscaled text and enough height. Heights here are
        // in scaled units: a 1080 pixel screen at scale factor 2 offers at most 540, so the check
        // is skipped there.
        if (room.height() >= 700 && ui.window.textScale() == 1) {
            EXPECT_EQ(ui.window.size(), QSize(720, 610));
        }
        // A larger desktop font makes the window's text larger, the status line's among it.
        if (int points = qEnvironmentVariableIntValue(fontPointsVariable); points > 0) {
            // Points become pixels at 72 to the inch. For 18 points at 96 dpi that is 24 pixels,
            // and the status font must then be at least floor(14 * 24 / 13) = 25 pixels.
            double desktopPixels = points * ui.window.logicalDpiY() / 72.0;
            EXPECT_GE(QFontInfo(ui.status->font()).pixelSize(), qFloor(14 * desktopPixels / 13))
                << name.toStdString() << ": the status line keeps a small font under a " << points << " pt desktop";
        }
        save(ui.window, name);
    }
    void TearDown() override {
        if (!app || !app->controller().processRecorded()) return;
        standIn.openGate(1), standIn.openGate(2);
        waitFor([&] { return !app->controller().processRecorded(); });
    }
};

TEST_F(Screenshots, RunningEarly) {
    standIn.engine("printf 'ЗОРТ  /  Установка тестовой версии · редакция 8\\n'\n"
                   "printf '\\n2 / 3   Получение компонентов\\n'\n"
                   "printf '\\n1 из 6   shell   ·   56.1 МиБ\\n'\n"
                   "printf 'Подключение к источнику…\\n'\n" +
                   standIn.waitGate(1) + "exit 0\n");
    // The script is held at gate 1 before it prints any download line, so the picture shows a run
    // without download figures.
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.status->text().endsWith("подключение к источнику…"); }));
    shoot(ui, "2-running-early");
}

TEST_F(Screenshots, AlreadyInstalled) {
    // The engine exits with status 2 here, yet the window is expected to show the installed title,
    // because the error code says this version is already present.
    standIn.engine(releaseOpening() +
                   "printf '\\nУстановка не завершена.\\n'\n"
                   "printf 'Эта версия уже установлена. Откройте Зорт из указанной папки. Файлы не перезаписаны. \\n"
                   "Код ошибки: ZORT-INSTALL-ALREADY-PRESENT \\nПодробности: this version is already present\\n' >&2\n"
                   "exit 2\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
    shoot(ui, "6-already-installed");
}

TEST_F(Screenshots, StoppedByTheUser) {
    // exec puts sleep in the place of the shell, so stopping the process leaves no child behind.
    standIn.engine(releaseOpening() + "exec sleep 600\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.status->text().contains("загрузка,"); }));
    // The watch has to exist before close() is called, because the question is answered while
    // close() is still running. close() then returns false: the window stays open to show the
    // stopped state.
    test::AlertWatch stop("Остановить");
    EXPECT_FALSE(ui.window.close());
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Установка остановлена"; }));
    shoot(ui, "7-stopped-by-user");
}

TEST_F(Screenshots, EngineMissing) {
    // No engine script is written, so the bundle has no Zort-Setup. The error is expected as soon
    // as click() returns, hence no waitFor().
    Ui ui = launch();
    ui.primary->click();
    EXPECT_EQ(ui.status->text(), "Код ошибки: ZORT-INSTALL-BOOTSTRAP");
    shoot(ui, "8-engine-missing");
}

TEST_F(Screenshots, Ready) {
    Ui ui = launch();
    EXPECT_EQ(ui.title->text(), "Установить Зорт");
    shoot(ui, "1-ready");
}

TEST_F(Screenshots, Running) {
    // Two download lines of one component, 3 seconds apart: the rate and the time left appear.
    standIn.engine(releaseOpening() + "sleep 3.2\n" +
                   "printf 'Загрузка [====......] 47%%  1.50 ГиБ / 3.16 ГиБ  12.3 МиБ/с  ~ 3 мин\\n'\n" +
                   standIn.waitGate(1) + "exit 0\n");
    Ui ui = launch();
    ui.primary->click();
    // This wait spans the script's 3.2 second sleep; gate 1 then holds the run at 47 %.
    ASSERT_TRUE(waitFor([&] { return ui.status->text().contains("осталось"); }));
    shoot(ui, "3-running-mid");
}

TEST_F(Screenshots, RunningWithALongHomeAndAGarbageLine) {
    // Long enough that the destination label has to shorten the path, which the ellipsis check
    // below confirms.
    workspace.desktop = "/home/" + std::string(120, 'a') + "/Рабочий стол";
    // Sends 300000 x characters as one line, with the line break only at the end. The status line
    // must show its beginning and end in an ellipsis.
    standIn.engine(releaseOpening() + "head -c 300000 /dev/zero | tr '\\0' x\nprintf '\\n'\n" + standIn.waitGate(1) +
                   "exit 0\n");
    Ui ui = launch();
    EXPECT_TRUE(ui.destination->text().contains(QChar(0x2026)));
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.status->text().contains("xxx"); }));
    EXPECT_TRUE(ui.status->text().endsWith(QChar(0x2026)));
    shoot(ui, "2b-running-long-home-and-line");
}

TEST_F(Screenshots, StopAlert) {
    standIn.engine(releaseOpening() + standIn.waitGate(1) + "exit 0\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.status->text().contains("загрузка,"); }));
    // The callback runs while the alert is open and before its button is pressed, which is the
    // only time the alert can be photographed. Choosing to continue leaves the run at gate 1 for
    // TearDown to finish.
    test::AlertWatch alert("Продолжить", [](QWidget& box) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
        QTest::qWait(300);
        expectLabelsWhole(box, "alert");
        save(box, "2a-stop-alert");
    });
    EXPECT_FALSE(ui.window.close());
    // Without this check the test would pass with no picture if the alert never appeared, since
    // the callback would not have run.
    EXPECT_TRUE(alert.seen);
}

TEST_F(Screenshots, Committing) {
    standIn.engine(releaseOpening() +
                   "printf 'Загрузка [==========] 100%%  3.16 ГиБ / 3.16 ГиБ\\n'\n"
                   "printf '\\n3 / 3   Установка на компьютер\\n'\n"
                   "printf 'shell\\n'\n"
                   "printf 'Распаковка: файл 1 из 1843\\n'\n" +
                   standIn.waitGate(1) + "exit 0\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.status->text().startsWith("Распаковка"); }));
    // During the commit step the close button's caption changes to say that the run is finishing.
    EXPECT_EQ(ui.close->text(), "Завершается…");
    shoot(ui, "4-committing");
}

TEST_F(Screenshots, FailedForARefusedServer) {
    // The engine's report for a server that refuses the connection.
    standIn.engine(releaseOpening() +
                   "printf '\\nУстановка не завершена.\\n'\n"
                   "printf 'Загрузка не завершена. Проверьте соединение и заново откройте установщик. Ранее "
                   "полученные данные останутся в кэше. \\n' >&2\n"
                   "printf 'Код ошибки: ZORT-INSTALL-NETWORK \\n' >&2\n"
                   "printf 'Подробности: download connection failed: Could not connect to server\\n' >&2\n"
                   "exit 2\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Установка не завершена"; }));
    // The script prints a space after the code; the status line is expected without it.
    EXPECT_EQ(ui.status->text(), "Код ошибки: ZORT-INSTALL-NETWORK");
    shoot(ui, "5-failed-refused-server");
}

TEST_F(Screenshots, Installed) {
    standIn.engine(releaseOpening() +
                   "printf '\\n3 / 3   Установка на компьютер\\n'\n"
                   "printf 'Проверка подписи приложения macOS…\\n'\n"
                   "printf '\\nЗорт установлен.\\n'\n"
                   "exit 0\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
    shoot(ui, "6-installed");
}

TEST_F(Screenshots, WaitingForAnInstallationInTheBackground) {
    // Made before launch() so that the window sees the changed HOME and the held lock. It is
    // destroyed at the end of the test body, before the fixture's app would be, which is why the
    // app is reset explicitly.
    test::BackgroundInstallation background;
    // The constructor can only record a failure, not stop the test. Without the lock the window
    // would have no background installation to wait for.
    ASSERT_FALSE(HasFailure());
    std::string opening = releaseOpening();
    // Keeps the opening only up to the start of step 2, so the engine reports that it is busy
    // before any component is mentioned.
    standIn.engine(opening.substr(0, opening.find("printf '\\n2 / 3")) +
                   "printf '\\nУстановка не завершена.\\n'\n"
                   "printf 'Уже идёт установка. Вернитесь в первое окно или закройте его и попробуйте снова. "
                   "\\nКод ошибки: ZORT-INSTALL-BUSY \\nПодробности: another installation may be active\\n' >&2\n"
                   "exit 2\n");
    Ui ui = launch();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return app->controller().state() == State::Waiting; }));
    shoot(ui, "9-waiting-for-the-background");
    // The window goes before the lock does, so that it never starts a run of its own.
    app.reset();
}

}  // namespace
}  // namespace zort::window

int main(int argc, char** argv) {
    // These pictures are of the real X rendering: no offscreen stand-in.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt would abort the process if it could not reach a display; this gives a readable message
    // and an ordinary failure status.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        fprintf(stderr, "no X display: run this under scripts/with-x-server.sh\n");
        return 1;
    }
    // Qt picks its platform plugin here, so QT_QPA_PLATFORM has to be set before this line.
    QApplication app(argc, argv);
    // An unset variable or one that is not a number reads as 0 and leaves the font alone. The font
    // is set before any test makes a window.
    if (int points = qEnvironmentVariableIntValue(zort::window::fontPointsVariable); points > 0) {
        QFont desktop = QApplication::font();
        desktop.setPointSize(points);
        QApplication::setFont(desktop);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
