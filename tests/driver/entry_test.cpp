/*
 * Drives runEngine() through its modes with string streams for the console and a fake in place of
 * the real services. A run passes its options and typed input in, the fake answers from fields the
 * test has set and records what was asked of it, and the test then compares status, both streams
 * and the list of calls. Because the fake writes through the same journey as the engine, the
 * expected output also fixes where the work falls between prompts. The recorded calls outlive a
 * run, so a test that runs the engine twice clears them before it compares them again.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "driver/entry.hpp"
#include "driver/vocabulary.hpp"
#include "support/scoped_env.hpp"
#include "support/settings.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

// Stands in for the installation, the rollback and the desktop, so that every outcome of
// the console flow can be reached; records what the flow asked of it.
class FakeServices : public EngineServices {
public:
    Result<std::string> installResult = std::string("/home/u/Desktop/Зорт");
    Result<RolledBack> rollbackResult = RolledBack{"/home/u/Desktop/Зорт", "/p/versions/rejected-b-1"};
    // Answers to successive target requests; the last one repeats once they run out. The list must
    // not be empty.
    std::vector<Result<std::string>> targets = {std::string("/home/u/Desktop/Зорт")};
    // 30 shifted left by 30 bits is 30 GiB, above the 19 GiB the plan recommends, so by default no
    // advice about freeing space is printed.
    std::function<std::optional<int64_t>(const std::string&)> free = [](const std::string&) {
        return std::optional<int64_t>(int64_t{30} << 30);
    };
    // What the prune does once it has asked: freed bytes when confirmed, nothing when declined.
    int64_t pruneFrees = int64_t{5} << 20;
    // When set, the freed size is a lower bound, and the final message has to say so.
    bool pruneAtLeast = false;
    // When set, it is returned whatever the answer to the confirmation was.
    std::optional<Error> pruneError;
    Status openResult;
    Status revealResult;
    // Calls in the order they arrive, with their arguments where a test needs them; confirmations
    // of a prune are recorded here too.
    std::vector<std::string> calls;

    Result<std::string> installWithUI(const std::string& profile, journey& j, const Plan&) override {
        calls.push_back("install " + profile);
        // The marker line shows in the output where the installation ran, so text printed too
        // early or too late breaks the comparison.
        j.line("(installing)");
        return installResult;
    }
    Result<RolledBack> rollback(const std::string&, journey&, const Plan&) override {
        calls.push_back("rollback");
        return rollbackResult;
    }
    Result<std::optional<Freed>> prune(const std::string& profile, journey& j, const Plan&,
                                         const std::function<bool()>& confirm) override {
        calls.push_back("prune " + profile);
        j.line("(listing)");
        // The question is asked after the listing, as the user must see what would be deleted
        // first. The answer is recorded before an error is returned, so a failing prune still
        // shows whether it was confirmed.
        bool yes = confirm();
        calls.push_back(yes ? "confirmed" : "declined");
        if (pruneError) return *pruneError;
        // An empty optional means declined, which is different from having freed zero bytes.
        if (!yes) return std::optional<Freed>{};
        return std::optional<Freed>{Freed{pruneFrees, pruneAtLeast}};
    }
    Result<std::string> installationTarget() override {
        calls.push_back("target");
        // The call was recorded just above, so n is at least 1. With two targets the first call
        // gives index 0, the second index 1, and a third stays at 1.
        size_t n = std::count(calls.begin(), calls.end(), "target");
        return targets[std::min(n, targets.size()) - 1];
    }
    std::optional<int64_t> freeSpace(const std::string& path) override {
        calls.push_back("free " + path);
        return free(path);
    }
    Status openProduct(const std::string& folder) override {
        calls.push_back("open " + folder);
        return openResult;
    }
    Status reveal(const std::string& entry) override {
        calls.push_back("reveal " + entry);
        return revealResult;
    }
};

// The six sizes add up to 17258285121 bytes, shown as 16.07 ГиБ, and the recommended 20401094656
// bytes are exactly 19 GiB. The opening text below depends on both.
const char* planJson = R"({"Platform":"darwin","Sequence":8,"RecommendedFreeBytes":20401094656,
  "Assets":[{"Size":58853168},{"Size":253467793},{"Size":3389971840},{"Size":6594462816},
            {"Size":6687238848},{"Size":274290656}]})";

struct Outcome {
    int status;
    std::string out, err;
};

class EntryTest : public ::testing::Test {
protected:
    // Must stay declared before env, whose initializer already uses the path of this folder;
    // members are built in the order of declaration.
    test::TempDir home;
    FakeServices fake;
    test::ScopedEnv env{std::vector<test::ScopedEnv::Change>{{"HOME", home.path()}, {"XDG_CONFIG_HOME", std::nullopt}}};
    // Each run gets new streams, but the fake and its recorded calls are shared by the runs of one
    // test. Input is fixed in advance, so a prompt that goes beyond it meets end of input instead
    // of waiting.
    Outcome runIt(std::vector<std::string> args, const std::string& input, const char* plan = planJson) {
        std::istringstream in(input);
        std::ostringstream out, err;
        int status = runEngine(args, test::settings(plan), fake, {in, out, err, false});
        return {status, out.str(), err.str()};
    }
    // With XDG_CONFIG_HOME removed, the configuration folder is .config under the temporary home.
    std::string profile() const { return home.path() + "/.config/MIRN/ZortTester/distribution"; }
};

// Holds for the default plan and the default free space; a test that changes either has to spell
// out its own text.
const std::string opening =
    "ЗОРТ  /  Установка тестовой версии · редакция 8\n"
    "\n1 / 3   Подготовка\nПервая загрузка: 16.07 ГиБ · 6 компонентов. Уже загруженные файлы будут проверены на "
    "диске.\n"
    "Для чистой установки рекомендуем 19.00 ГиБ свободного места на диске.\n"
    "Сейчас свободно: 30.00 ГиБ.\n"
    "Во время загрузки Ctrl+C остановит установщик. Чтобы продолжить, откройте его снова.\n";
const std::string askInstall =
    "Папка установки: /home/u/Desktop/Зорт\nНажмите Enter для установки. Чтобы выйти без установки, введите Q.\n";
const std::string installedTail =
    "(installing)\n\nЗорт установлен.\nОткройте Зорт.app в этой папке:\n/home/u/Desktop/Зорт\n";
const std::string askOpen =
    "Папка Зорт готова на рабочем столе. Enter: открыть Зорт    1: показать папку    Q: закончить\n";

TEST_F(EntryTest, NoArgumentAndInteractiveAreTheSameDialogue) {
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--interactive"}}) {
        fake.calls.clear();
        // The first blank line accepts the installation and the second opens the product.
        auto o = runIt(args, "\n\n");
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, opening + askInstall + installedTail + askOpen);
        EXPECT_EQ(o.err, "");
        // Free space is asked for the parent of the target, since the target folder itself need
        // not exist yet.
        std::vector<std::string> want = {"target", "free /home/u/Desktop", "install " + profile(),
                                         "open /home/u/Desktop/Зорт"};
        EXPECT_EQ(fake.calls, want);
    }
}

TEST_F(EntryTest, FirstPromptDeclinesOnAnythingButABlankLine) {
    // Input that ends before a line break has ended: no answer, whatever it held.
    for (const char* input : {"Q\n", "q\n", "yes\n", " x\n", "", "Q", " ", "да", "\t"}) {
        fake.calls.clear();
        auto o = runIt({}, input);
        EXPECT_EQ(o.status, 0) << input;
        EXPECT_EQ(o.out, opening + askInstall + "Установка не начата.\n") << input;
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "install " + profile()), 0);
    }
    // Spaces and tabs are ignored once the line has ended, so this counts as plain Enter.
    auto o = runIt({}, " \t \n");
    EXPECT_EQ(o.out, opening + askInstall + installedTail + askOpen);
}

TEST_F(EntryTest, LastPromptOpensRevealsOrEnds) {
    struct Case {
        const char* input;
        // What the desktop refuses. Revealing is tried after a failed opening, and a failure of
        // both still ends with status 0, because the installation itself succeeded.
        bool openFails, revealFails;
        std::string tail;
        // The calls that follow the installation; an empty list means that the answer opened and
        // revealed nothing.
        std::vector<std::string> lastCalls;
    };
    // Opening takes the product folder, while revealing takes the application inside it.
    const std::string entry = "/home/u/Desktop/Зорт/Зорт.app";
    // Each input starts with the line break that accepts the installation; what follows answers
    // the last prompt. "\n 1 \n" reveals because the answer is trimmed, while "\n1" ends without a
    // line break and does nothing.
    const std::vector<Case> cases = {
        {"\n\n", false, false, "", {"open /home/u/Desktop/Зорт"}},
        {"\n  \n", true, false, "Не удалось открыть Зорт. Показываю папку.\n",
         {"open /home/u/Desktop/Зорт", "reveal " + entry}},
        {"\n\n", true, true,
         "Не удалось открыть Зорт. Показываю папку.\nНе удалось открыть папку автоматически. Путь указан выше.\n",
         {"open /home/u/Desktop/Зорт", "reveal " + entry}},
        {"\n 1 \n", false, false, "", {"reveal " + entry}},
        {"\n1\n", false, true, "Не удалось открыть папку автоматически. Путь указан выше.\n", {"reveal " + entry}},
        {"\nQ\n", false, false, "", {}},
        {"\n2\n", false, false, "", {}},
        {"\n", false, false, "", {}},
        {"\n ", false, false, "", {}},
        {"\n1", false, false, "", {}},
    };
    for (const auto& c : cases) {
        fake.calls.clear();
        fake.openResult = c.openFails ? Status(Error("open failed")) : Status();
        fake.revealResult = c.revealFails ? Status(Error("reveal failed")) : Status();
        auto o = runIt({}, c.input);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, opening + askInstall + installedTail + askOpen + c.tail) << c.input;
        // Skips the target, free-space and install calls, which come first in every case here.
        std::vector<std::string> last(fake.calls.begin() + 3, fake.calls.end());
        EXPECT_EQ(last, c.lastCalls) << c.input;
    }
}

TEST_F(EntryTest, NoRevealAsksNothingAndNeverOpens) {
    // The input is empty, so any prompt would be taken as declined and the installation would not
    // appear among the calls.
    auto o = runIt({"--no-reveal"}, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, opening + installedTail);
    std::vector<std::string> want = {"target", "free /home/u/Desktop", "install " + profile()};
    EXPECT_EQ(fake.calls, want);
}

TEST_F(EntryTest, AlreadyPresentFailsWithoutRevealButEndsLikeSuccessInteractively) {
    // The same failure has two outcomes: status 2 with a report when nothing may be asked, and a
    // normal ending with the last prompt when a person is present.
    fake.installResult = Error("release already present; nothing overwritten");
    auto o = runIt({"--no-reveal"}, "");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, opening + "(installing)\n\nУстановка не завершена.\n");
    EXPECT_EQ(o.err, failureReport(fake.installResult.error(), ZORT_TEST_SUPPORT_EMAIL));
    EXPECT_NE(o.err.find("\nКод ошибки: ZORT-INSTALL-ALREADY-PRESENT \nПодробности: release already present"),
              std::string::npos);

    fake.calls.clear();
    // The two answers differ to show that the folder is resolved again after the installation: the
    // printed path is the second one, not the one offered at the first prompt.
    fake.targets = {std::string("/home/u/Desktop/Зорт"), std::string("/again/Зорт")};
    o = runIt({}, "\nq\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, opening + askInstall +
                         "(installing)\n\nЭта версия уже есть на компьютере. Ничего не перезаписано.\n"
                         "Откройте Зорт.app в этой папке:\n/again/Зорт\n" +
                         askOpen);
    EXPECT_EQ(o.err, "");

    // The second resolution failing ends the run silently with status 2.
    fake.calls.clear();
    fake.targets = {std::string("/home/u/Desktop/Зорт"), Error("desktop unavailable: gone")};
    o = runIt({}, "\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, opening + askInstall + "(installing)\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(EntryTest, FailureReportIsGuidanceCodeAndDetails) {
    fake.installResult = Error("another installation may be active");
    auto o = runIt({"--no-reveal"}, "");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, opening + "(installing)\n\nУстановка не завершена.\n");
    EXPECT_EQ(o.err,
              "Уже идёт установка. Вернитесь в первое окно или закройте его и попробуйте снова. \nКод ошибки: "
              "ZORT-INSTALL-BUSY \nПодробности: another installation may be active\n");
}

TEST_F(EntryTest, InteractiveRunWithoutATargetStops) {
    // The opening is still printed, but the run stops before the question, so the line break in
    // the input is not used.
    fake.targets = {Error::wrap("desktop unavailable: %w", Error::system(ENOENT))};
    auto o = runIt({}, "\n");
    EXPECT_EQ(o.status, 2);
    // The free-space walk starts at the configuration folder when there is no target.
    EXPECT_EQ(fake.calls[1], "free " + home.path() + "/.config");
    EXPECT_EQ(o.out, opening);
    EXPECT_EQ(o.err, "desktop unavailable: " + Error::system(ENOENT).text() + "\n");
}

TEST_F(EntryTest, FreeSpaceWalkClimbsUntilAnAnswerOrTheRoot) {
    // Only /home answers, so the walk has to climb from the desktop folder through /home/u to
    // reach it. The 1 GiB it reports is below the recommended 19 GiB, which brings up the advice
    // to free space first.
    fake.free = [](const std::string& p) -> std::optional<int64_t> {
        if (p == "/home") return int64_t{1} << 30;
        return std::nullopt;
    };
    auto o = runIt({"--no-reveal"}, "");
    EXPECT_NE(o.out.find("Сейчас свободно: 1.00 ГиБ.\nЕсли устанавливаете впервые, освободите место до начала "
                         "загрузки.\nВо время"),
              std::string::npos);
    // The first call is the target; the three after it are the steps of the walk.
    std::vector<std::string> walked(fake.calls.begin() + 1, fake.calls.begin() + 4);
    std::vector<std::string> want = {"free /home/u/Desktop", "free /home/u", "free /home"};
    EXPECT_EQ(walked, want);

    fake.calls.clear();
    // With no answer anywhere the walk must still end at the root. The free-space line is then
    // left out and the installation goes ahead, as an unknown amount is no reason to refuse.
    fake.free = [](const std::string&) { return std::nullopt; };
    o = runIt({"--no-reveal"}, "");
    EXPECT_EQ(o.out.find("Сейчас свободно"), std::string::npos);
    EXPECT_NE(o.out.find("рекомендуем 19.00 ГиБ свободного места на диске.\nВо время"), std::string::npos);
    EXPECT_EQ(fake.calls.back(), "install " + profile());
    EXPECT_EQ(fake.calls[fake.calls.size() - 2], "free /");
}

TEST_F(EntryTest, TheOpeningCountsComponentsInRussian) {
    struct Case {
        int count;
        const char* words;
    };
    const Case cases[] = {{1, "1 компонент"}, {4, "4 компонента"}, {11, "11 компонентов"}, {21, "21 компонент"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::string plan = R"({"Sequence":3,"Assets":[)";
        // Each asset is one byte, so the total in bytes equals the count: 4 assets read "4 Б · 4
        // компонента". The comma goes before all entries but the first.
        for (int i = 0; i < c.count; ++i) plan += i ? R"(,{"Size":1})" : R"({"Size":1})";
        plan += "]}";
        auto o = runIt({"--no-reveal"}, "", plan.c_str());
        EXPECT_NE(o.out.find(std::string("Первая загрузка: ") + (c.count == 1 ? "1 Б" : std::to_string(c.count) + " Б") +
                             " · " + c.words + ". Уже загруженные"),
                  std::string::npos)
            << o.out;
    }
}

TEST_F(EntryTest, NoRecommendationWithoutRecommendedBytesAndAnEmptyPlan) {
    // Without recommended bytes there is nothing to compare with, so both the recommendation and
    // the free-space query drop out. An empty list of assets is still a valid plan and installs.
    auto o = runIt({"--no-reveal"}, "", R"({"Sequence":3,"Assets":[]})");
    EXPECT_EQ(o.out,
              "ЗОРТ  /  Установка тестовой версии · редакция 3\n\n1 / 3   Подготовка\nПервая загрузка: 0 Б · 0 "
              "компонентов. Уже загруженные файлы будут проверены на диске.\nВо время загрузки Ctrl+C остановит "
              "установщик. Чтобы продолжить, откройте его снова.\n" +
                  installedTail);
    EXPECT_EQ(std::count_if(fake.calls.begin(), fake.calls.end(), [](auto& c) { return c.rfind("free", 0) == 0; }), 0);
}

TEST_F(EntryTest, RollbackPrintsOnlyItsOutcome) {
    auto o = runIt({"--rollback"}, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Откройте Зорт.app в папке:\n/home/u/Desktop/Зорт\n");
    // A rollback downloads nothing, so neither the opening nor the free-space walk takes place.
    std::vector<std::string> want = {"target", "rollback"};
    EXPECT_EQ(fake.calls, want);

    fake.rollbackResult = Error("verified rollback is unavailable; current files were not changed");
    o = runIt({"--rollback"}, "");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "Откат не выполнен. Файлы не удалялись.\n");
    EXPECT_EQ(o.err, failureReport(fake.rollbackResult.error(), ZORT_TEST_SUPPORT_EMAIL));

    // Here the files have already moved and just the sync failed. The status is still 2, but the
    // message must not claim that the rollback did not happen.
    fake.rollbackResult = Error::wrap("the previous version is in place, but the disk did not confirm the move: %w",
                                      Error::system("fsync", "/home/u/Desktop", EIO));
    o = runIt({"--rollback"}, "");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "Предыдущая версия восстановлена, но диск не подтвердил, что перенос сохранён. Файлы не удалялись.\n");
    EXPECT_EQ(o.err, failureReport(fake.rollbackResult.error(), ZORT_TEST_SUPPORT_EMAIL));
}

// The heading comes before the fake's listing and the question after it, so this text also fixes
// the order of the prune dialogue.
const std::string pruneOpening = "ЗОРТ  /  Освобождение места на диске\n(listing)\n"
    "Нажмите Enter, чтобы удалить то, что перечислено под «Можно удалить». Чтобы выйти без удаления, введите Q.\n";

TEST_F(EntryTest, PruneDeletesOnlyOnABlankLineEndedByALineBreak) {
    struct Case {
        const char* input;
        bool confirmed;
    };
    // Only the first line counts: "\nq\n" has confirmed before the q could be read. Two spaces
    // without a line break do not confirm, so input that is cut off deletes nothing.
    for (const Case& c : std::vector<Case>{{"\n", true},
                                           {" \t \n", true},
                                           {"\nq\n", true},
                                           {"q\n", false},
                                           {"Q", false},
                                           {"да\n", false},
                                           {"", false},
                                           {"  ", false}}) {
        SCOPED_TRACE(std::string("input \"") + c.input + "\"");
        fake.calls.clear();
        auto o = runIt({"--prune"}, c.input);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        // The fake reports 5 shifted left by 20 bits, which is 5 MiB.
        EXPECT_EQ(o.out, pruneOpening + (c.confirmed ? "Освобождено: 5.0 МиБ.\n" : "Ничего не удалено.\n"));
        std::vector<std::string> want = {"target", "prune " + profile(), c.confirmed ? "confirmed" : "declined"};
        EXPECT_EQ(fake.calls, want) << "no installation, no free-space walk, no reveal";
    }
}

TEST_F(EntryTest, PruneThatCannotKnowEveryBlockSaysAtLeast) {
    fake.pruneAtLeast = true;
    auto o = runIt({"--prune"}, "\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, pruneOpening + "Освобождено: не менее 5.0 МиБ.\n");
}

TEST_F(EntryTest, PruneFailureIsReportedLikeEveryOtherMode) {
    // The permission error is wrapped once, and the report must still find its code through the
    // wrapper.
    fake.pruneError = Error::wrap("cleanup: %w", Error::system(EACCES, "unlinkat /p/versions/x: Permission denied"));
    auto o = runIt({"--prune"}, "\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, pruneOpening) << "the prune itself says whether a deletion had begun";
    EXPECT_EQ(o.err, failureReport(*fake.pruneError, ZORT_TEST_SUPPORT_EMAIL));
    EXPECT_NE(o.err.find("ZORT-INSTALL-PERMISSION"), std::string::npos) << o.err;
}

TEST_F(EntryTest, UnknownOptionsPrintNothingOnStandardOutput) {
    // Options are matched exactly, including case, and two of them are refused even when both are
    // known. An empty argument is not the same as none and does not start the dialogue.
    for (auto args : std::vector<std::vector<std::string>>{
             {"--Rollback"}, {"--Prune"}, {"--prune", "--no-reveal"}, {"a", "b"}, {"--no-reveal", "x"}, {"--rollback", "--rollback"}, {"-h"}, {""}}) {
        fake.calls.clear();
        auto o = runIt(args, "\n");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Unknown installer option\n");
        std::vector<std::string> want = {"target"};  // resolved before the option is read, nothing else
        EXPECT_EQ(fake.calls, want);
    }
}

TEST_F(EntryTest, BrokenPlanAndMissingHome) {
    // The sequence is text instead of a number, which makes the whole plan invalid; nothing is
    // printed on standard output.
    auto o = runIt({"--no-reveal"}, "", R"({"Sequence":"8"})");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Invalid embedded plan\n");

    test::ScopedEnv noHome("HOME", "");
    o = runIt({"--no-reveal"}, "");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("Не удалось определить локальный профиль.\nКод ошибки: ZORT-INSTALL-PROFILE \nПодробности: ", 0),
              0u)
        << o.err;
    // The calls were not cleared between the two runs, so this covers both: neither failure
    // reached a service.
    EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace zort
