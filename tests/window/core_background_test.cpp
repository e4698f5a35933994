// A window that meets an installation left running in the background by a window that was
// force-quit: it waits for its end and then shows the outcome.
#include <gtest/gtest.h>

#include "core/installer_controller.hpp"
#include "fakes.hpp"
#include "support/tempdir.hpp"

namespace zort::window {
namespace {

// What the engine prints when the setup lock is taken. The line with the code decides, together
// with the exit status: the same lines followed by status 9 count as a plain failure.
const std::vector<std::string> busyReport = {
    "Установка не завершена.", "Уже идёт установка. Вернитесь в первое окно или закройте его и попробуйте снова. ",
    "Код ошибки: ZORT-INSTALL-BUSY ", "Подробности: another installation may be active"};
// Opens like a failure and ends with status 2 as well, yet after a wait it means the background
// installation succeeded.
const std::vector<std::string> alreadyPresentReport = {
    "Установка не завершена.", "Эта версия уже установлена. Откройте Зорт из указанной папки. Файлы не перезаписаны. ",
    "Код ошибки: ZORT-INSTALL-ALREADY-PRESENT ", "Подробности: this version is already present"};

class BackgroundTest : public ::testing::Test {
public:
    zort::test::TempDir dir;
    std::string bundle = dir / "Apps/ZortInstaller.app";
    test::RecordingView view;
    test::FakeLauncher launcher;
    test::FakeWorkspace workspace;
    // The probe reads this member at each call, so a test can free the lock at any point by
    // clearing it.
    bool busy = true;
    // Declared last so that it is destroyed first, before the view, launcher and workspace it was
    // given.
    std::unique_ptr<InstallerController> c;

    void SetUp() override {
        zort::test::writeFile(bundle + "/Contents/Resources/Zort-Setup", "#!/bin/sh\n", 0755);
        c = std::make_unique<InstallerController>(bundle, view, launcher, workspace);
        c->setBusyProbe([this] { return busy; });
        c->applicationDidFinishLaunching();
    }
    // Plays the engine started last to its end: its output first, then its exit. Needs a run
    // already started by primaryAction or checkBackground.
    void run(const std::vector<std::string>& lines, int status) {
        for (const auto& l : lines) launcher.last().output(l + "\n");
        launcher.last().exit(status);
    }
};

TEST_F(BackgroundTest, WaitsForTheInstallationInTheBackgroundThenShowsItsOutcome) {
    c->primaryAction();
    run(busyReport, 2);
    EXPECT_EQ(c->state(), State::Waiting);
    EXPECT_TRUE(view.waiting);
    EXPECT_EQ(view.title, "Установка Зорта");
    EXPECT_EQ(view.description,
              "Установка уже идёт в фоне: её начало окно установщика, которое было закрыто. Когда она закончится, "
              "здесь появится результат. Это окно можно закрыть — установка в фоне продолжится.");
    EXPECT_EQ(view.status, "Жду, когда закончится установка в фоне…");
    // Takes the last line of the log; without a line break rfind gives npos, and adding 1 wraps to
    // 0, the whole log.
    EXPECT_EQ(view.log.substr(view.log.rfind('\n') + 1), "Код завершения: 2");
    EXPECT_FALSE(view.primaryEnabled);
    EXPECT_TRUE(view.closeEnabled);
    EXPECT_TRUE(c->windowShouldClose());  // nothing of this window runs

    c->checkBackground();
    EXPECT_EQ(launcher.engines.size(), 1u);
    busy = false;
    // The window cannot see how the other installation ended, so once the lock is free it starts
    // the engine again and reads the outcome from that second run.
    c->checkBackground();
    ASSERT_EQ(launcher.engines.size(), 2u);
    EXPECT_FALSE(view.waiting);
    EXPECT_EQ(c->state(), State::Running);
    c->checkBackground();  // only while waiting
    EXPECT_EQ(launcher.engines.size(), 2u);
    run(alreadyPresentReport, 2);
    EXPECT_EQ(c->state(), State::Installed);
    EXPECT_EQ(view.status, "Установка, которая шла в фоне, завершена. Можно открыть Зорт.");
}

// Waiting needs three things at once: the busy code, exit status 2 and a lock still held. Each row
// breaks at least one and must end in Failed.
TEST_F(BackgroundTest, OnlyALiveHolderIsWaitedFor) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int status;
        bool busy;
        State state;
    };
    const Case cases[] = {
        // An earlier installer's marker: nothing holds the lock, so waiting would never end.
        {"the lock is free", busyReport, 2, false, State::Failed},
        {"another code", {"Совет.", "Код ошибки: ZORT-INSTALL-NETWORK"}, 2, true, State::Failed},
        {"no report", {}, 2, true, State::Failed},
        {"the code, then a signal", busyReport, 9, true, State::Failed},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Gives each row a new controller. The launcher is kept, so run reaches the new engine
        // because it asks for the last one.
        SetUp();
        busy = k.busy;
        c->primaryAction();
        run(k.lines, k.status);
        EXPECT_EQ(c->state(), k.state);
        EXPECT_FALSE(view.waiting);
    }
}

}  // namespace
}  // namespace zort::window
