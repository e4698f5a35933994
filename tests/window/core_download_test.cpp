// The bar and the status while components are fetched: the whole installation by bytes,
// what is on disk counted at once, never back on a retry, and what happens before the first
// byte of a component.
#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "core/installer_controller.hpp"

namespace zort::window {
namespace {

// Every test here works with two components of 1000 and 3000 bytes, 4000 in total. The controller
// is launched in SetUp(), so a test begins in the Ready state and has to call primaryAction()
// before feeding lines.
class DownloadTest : public test::ControllerFixture {
public:
    DownloadTest() : ControllerFixture(R"({"Assets":[{"Size":1000},{"Size":3000}]})") {}
    void SetUp() override {
        ControllerFixture::SetUp();
        launch();
    }
};

// Checks which lines count as bytes on disk. The first component whole gives 1000 × 90 / 4000 =
// 22. A resume at 1.5 КиБ adds 1536 bytes and gives 57. For 0.9 КиБ it is 921 bytes and 43, where
// 29% of 3000 would give only 42. The 9 ГиБ are capped at the component's 1000 bytes.
TEST_F(DownloadTest, WhatIsOnDiskCountsAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int bar;  // of 90 for the downloads: (bytes on disk × 90) / 4000
    };
    const Case cases[] = {
        {"a component verified on disk", {"1 из 2   shell   ·   1000 Б", "Проверка SHA-256 на диске…",
                                          "Уже на компьютере. Проверка пройдена."}, 22},
        {"a component downloaded and verified", {"1 из 2   shell   ·   1000 Б", "Подключение к источнику…",
                                                 "Файл проверен."}, 22},
        {"the next header: every component before it", {"2 из 2   model   ·   2.9 КиБ"}, 22},
        {"a resumed partial from where it stands",
         {"2 из 2   model   ·   2.9 КиБ", "Продолжаю с 1.5 КиБ. Подключение к источнику…"}, 57},
        {"bytes read from the sizes shown, finer than the percentage",
         {"2 из 2   model   ·   2.9 КиБ", "Загрузка [==........] 29%  0.9 КиБ / 2.9 КиБ"}, 43},
        {"a size shown beyond the component counts as the component", {"Загрузка [==========] 100%  9 ГиБ / 9 ГиБ"}, 22},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Called again by hand, on top of GoogleTest's own call, to get a fresh controller: the
        // bar never moves back, so a higher value from the case before would hide a lower one.
        SetUp();
        controller->primaryAction();
        feed(k.lines);
        EXPECT_EQ(view.progress, k.bar);
    }
}

// The retry keeps 57, not 22, because the progress line gave sizes and its 1536 bytes count as
// being on disk. A bare percentage would not have survived the stop.
TEST_F(DownloadTest, ARetryStartsWhereTheBytesOnDiskAre) {
    controller->primaryAction();
    feed({"1 из 2   shell   ·   1000 Б", "Файл проверен.", "2 из 2   model   ·   2.9 КиБ",
          "Загрузка [=====.....] 50%  1.5 КиБ / 2.9 КиБ"});
    ASSERT_EQ(view.progress, 57);
    launcher.last().exit(15);
    controller->primaryAction();
    EXPECT_EQ(view.progress, 57);
    // The new run checks again what is on disk: its lines never take the bar back.
    feed({"1 из 2   shell   ·   1000 Б", "Проверка SHA-256 на диске…", "Проверка [=.........] 10%  100 Б / 1000 Б",
          "Уже на компьютере. Проверка пройдена.", "2 из 2   model   ·   2.9 КиБ",
          "Продолжаю с 1.5 КиБ. Подключение к источнику…", "Загрузка [=====.....] 50%  1.5 КиБ / 2.9 КиБ"});
    EXPECT_EQ(view.progress, 57);
    // The first line beyond what was known moves the bar again: 2.2 КиБ is 2252 bytes, and 3252 ×
    // 90 / 4000 = 73.
    feed({"Загрузка [=======...] 75%  2.2 КиБ / 2.9 КиБ"});
    EXPECT_EQ(view.progress, 73);
}

// From the first header on, the status has two lines: the total over the plan and the component's
// current step. Lines before any header, and those from the commit marker on, are shown as they
// are. The total is rounded to whole units: 4000 bytes read as 4 КиБ, and 1000 + 1536 = 2536 as 2
// КиБ.
TEST_F(DownloadTest, TheStatusIsTheWholeInstallationAndWhatTheComponentDoes) {
    controller->primaryAction();
    feed({"ЗОРТ  /  Установка тестовой версии · редакция 8"});
    EXPECT_EQ(view.status, "ЗОРТ  /  Установка тестовой версии · редакция 8");
    struct Step {
        const char* line;
        std::string status;
    };
    // The steps build on each other within one run, so their order is part of the test. A
    // component's name may contain spaces and reaches to the next separator. A download line with
    // 0 bytes means waiting for data, and a line with no wording of its own is quoted after the
    // component's name. Restarting a component does not lower the total.
    const Step steps[] = {
        {"1 из 2   shell   ·   1000 Б", "Всего загружено: 0 Б из 4 КиБ\nКомпонент 1 из 2 (shell): подготовка…"},
        {"Проверка SHA-256 на диске…",
         "Всего загружено: 0 Б из 4 КиБ\nКомпонент 1 из 2 (shell): проверка того, что уже есть на диске…"},
        {"Уже на компьютере. Проверка пройдена.",
         "Всего загружено: 1000 Б из 4 КиБ\nКомпонент 1 из 2 (shell): уже на компьютере, проверен."},
        {"2 из 2   Qwen3.5-4B Q4_K_M   ·   2.9 КиБ",
         "Всего загружено: 1000 Б из 4 КиБ\nКомпонент 2 из 2 (Qwen3.5-4B Q4_K_M): подготовка…"},
        {"Подключение к источнику…",
         "Всего загружено: 1000 Б из 4 КиБ\nКомпонент 2 из 2 (Qwen3.5-4B Q4_K_M): подключение к источнику…"},
        {"Загрузка [..........] 0%  0 Б / 2.9 КиБ",
         "Всего загружено: 1000 Б из 4 КиБ\nКомпонент 2 из 2 (Qwen3.5-4B Q4_K_M): источник ответил, жду первых "
         "данных…"},
        {"Загрузка [=====.....] 50%  1.5 КиБ / 2.9 КиБ",
         "Всего загружено: 2 КиБ из 4 КиБ\nКомпонент 2 из 2 (Qwen3.5-4B Q4_K_M): загрузка, 1.5 КиБ из 2.9 КиБ"},
        {"Источник не поддержал докачку. Заново получаю только этот компонент.",
         "Всего загружено: 2 КиБ из 4 КиБ\nКомпонент 2 из 2 (Qwen3.5-4B Q4_K_M): Источник не поддержал докачку. "
         "Заново получаю только этот компонент."},
        {"Файл проверен.", "Всего загружено: 4 КиБ из 4 КиБ\nКомпонент 2 из 2 (Qwen3.5-4B Q4_K_M): загружен и проверен."},
        {"3 / 3   Установка на компьютер", "3 / 3   Установка на компьютер"},
        {"Распаковка: файл 1 из 3", "Распаковка: файл 1 из 3"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.line);
        feed({s.line});
        EXPECT_EQ(view.status, s.status);
    }
    // The log keeps the engine's own lines.
    EXPECT_NE(view.log.find("\nЗагрузка [=====.....] 50%  1.5 КиБ / 2.9 КиБ\n"), std::string::npos);
}

}  // namespace
}  // namespace zort::window
