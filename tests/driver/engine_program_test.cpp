/*
 * Runs the built installer as a child process under a temporary home and compares its exit status,
 * both output streams and the files it leaves behind. The environment and the input are set per
 * run, so the results do not depend on the user's own profile. A second binary with a plan that
 * does not decode covers the failure that comes before any dialogue.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/tempdir.hpp"

// The real engine program, built with the release plan, run under a temporary home.
namespace zort {
namespace {

const std::string engine = std::string(ZORT_BINARY_DIR) + "/bin/Zort-Setup";
const std::string brokenEngine = std::string(ZORT_BINARY_DIR) + "/variants/broken-plan/Zort-Setup";

// Drops XDG_CONFIG_HOME so that a value from the developer's session cannot lead the engine out of
// the temporary home. With the default input the child meets end of input at its first prompt.
test::RunOptions inHome(const std::string& home, std::string input = "") {
    test::RunOptions o;
    o.setEnv = {{"HOME", home}, {"XDG_CONFIG_HOME", "\x01unset"}};
    o.input = std::move(input);
    return o;
}

// Directory iteration has no guaranteed order, so the paths are sorted before they are compared.
// Folders are listed as well as files, which lets a test notice an empty folder left behind.
std::vector<std::string> listTree(const std::string& root) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(EngineProgramTest, OpeningLinesOfTheReleasePlanThenDeclineAtEndOfInput) {
    test::TempDir home;
    // The desktop folder has to exist beforehand, or the run would stop with status 2 as in the
    // next test.
    test::makeDirs(home / "Desktop");
    auto r = test::run({engine}, inHome(home.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The expected text is split around the free-space figure, which depends on the disk of the
    // machine: the head ends just before the number and the tail starts after it.
    const std::string head =
        "ЗОРТ  /  Установка тестовой версии · редакция 8\n\n1 / 3   Подготовка\nПервая загрузка: 16.07 ГиБ · 6 "
        "компонентов. Уже загруженные файлы будут проверены на диске.\nДля чистой установки рекомендуем 19.00 ГиБ "
        "свободного места на диске.\nСейчас свободно: ";
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    const std::string tail = "Во время загрузки Ctrl+C остановит установщик. Чтобы продолжить, откройте его снова.\n"
                             "Папка установки: " +
                             home.path() +
                             "/Desktop/Зорт\nНажмите Enter для установки. Чтобы выйти без установки, введите "
                             "Q.\nУстановка не начата.\n";
    // Without this check a shorter output would make the subtraction below wrap around and
    // substr() throw instead of giving a readable failure.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    // Declining must leave the home as it was, with no profile folder or lock left in it.
    EXPECT_EQ(listTree(home.path()), std::vector<std::string>{"Desktop"});
}

TEST(EngineProgramTest, MissingDesktopStopsTheInteractiveRunAndCreatesNothing) {
    test::TempDir home;
    // The line break would accept the installation, so it is the missing desktop that ends the
    // run, before the folder line is printed.
    auto r = test::run({engine}, inHome(home.path(), "\n"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Сейчас свободно: "), std::string::npos);
    EXPECT_EQ(r.out.find("Папка установки"), std::string::npos);
    EXPECT_EQ(r.err, "desktop unavailable: lstat " + home / "Desktop" + ": No such file or directory\n");
    EXPECT_TRUE(listTree(home.path()).empty());
}

TEST(EngineProgramTest, UnknownOptions) {
    test::TempDir home;
    for (auto args : std::vector<std::vector<std::string>>{{"--Rollback"}, {"a", "b"}, {"--no-reveal", "x"}}) {
        // The program path goes in front because run() receives the whole command line, not just
        // the options.
        args.insert(args.begin(), engine);
        auto r = test::run(args, inHome(home.path()));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Unknown installer option\n");
    }
}

TEST(EngineProgramTest, UnsetHomeGivesTheProfileReport) {
    test::RunOptions o;
    // HOME is dropped too, so the engine has no place for its profile and reports that before it
    // prints the opening.
    o.setEnv = {{"HOME", "\x01unset"}, {"XDG_CONFIG_HOME", "\x01unset"}};
    auto r = test::run({engine, "--no-reveal"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Не удалось определить локальный профиль.\nКод ошибки: ZORT-INSTALL-PROFILE \nПодробности: $HOME is not "
              "defined\n");
}

TEST(EngineProgramTest, PlanThatDoesNotDecode) {
    test::TempDir home;
    auto r = test::run({brokenEngine, "--no-reveal"}, inHome(home.path()));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid embedded plan\n");
}

}  // namespace
}  // namespace zort
