// Upgrades from the first build holding the user's documents, the rollback, and what stops them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"
#include "support/installs.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

// Builds the expected request list from the first `count` assets in plan order. The result is
// compared for equality with the server's log, so both order and repeats matter. `count` must not
// exceed the number of assets, because the index is not checked.
std::vector<std::string> pathsOf(const Plan& plan, size_t count) {
    std::vector<std::string> paths;
    for (size_t k = 0; k < count; ++k) paths.push_back(urlPath(plan.Assets[k]));
    return paths;
}

// The second build's application and engine: the models are the same as the first build's.
std::vector<std::string> newComponents() { return pathsOf(plan2(), 2); }

// Compares whole lines, so a journal line that merely contains the text is not counted. The tests
// use it where a line must be absent or appear an exact number of times.
long countOf(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// The running product: another process holding its lock the way the product does.
std::unique_ptr<Forked> runningProduct(const Home& home) {
    const std::string lockFile = home.productLockFile();
    // O_CREAT makes only the lock file itself, so its folder has to exist before the child opens
    // it.
    makeDirs(lockFile.substr(0, lockFile.find_last_of('/')), 0700);
    // An fcntl record lock belongs to one process and is not inherited across fork, so the child
    // has to open the file and take the lock itself.
    return std::make_unique<Forked>([&lockFile](int ready) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock fl {};
        // Start and length stay zero from the initializer; counted from SEEK_SET, that locks the
        // whole file however long it grows.
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_SETLK returns at once when the lock is already held. The child then leaves through
        // _exit without reporting ready, and without running exit handlers copied from the test
        // process.
        if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
        Forked::ready(ready);
    });
}

// Works on its own copy of the map, so the caller's stays whole. Erasing a key that is absent
// changes nothing, which lets both sides of a comparison go through it.
std::map<std::string, std::string> without(std::map<std::string, std::string> m, const std::string& key) {
    m.erase(key);
    return m;
}

// Takes one home through four runs: upgrade, rollback, a second rollback that must be refused, and
// a repeated upgrade. Each stage compares with contents or snapshots taken in an earlier one, so
// the stages cannot be reordered or split without laying that state again.
TEST_F(WholeRun, UpgradeCarriesDocumentsAndRollbackPutsThePreviousBuildBack) {
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    // Taken before the upgrade and used three times: for the backup, for the product after the
    // rollback, and for the backup made by the repeated upgrade.
    const auto previous = contents(home.product);
    const std::string backup = home.backup(plan2());

    auto r = run("second", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    auto lines = journalLines(r.out);
    EXPECT_TRUE(inOrder(lines, {"ЗОРТ  /  Установка тестовой версии · редакция 9", "", "2 / 3   Получение компонентов", "",
                                "1 из 4   Приложение Зорт   ·   199 КиБ", "Подключение к источнику…", "Файл проверен.", "",
                                "2 из 4   Движок локального ИИ   ·   1.4 МиБ", "Подключение к источнику…",
                                "Файл проверен.", "", "3 из 4   Быстрая языковая модель · Qwen3.5-4B Q4_K_M   ·   3.0 МиБ",
                                "Уже на компьютере. Проверка пройдена.", "",
                                "4 из 4   Поиск по документам · nomic-embed-text v1.5   ·   5.0 МиБ",
                                "Уже на компьютере. Проверка пройдена.", "", "3 / 3   Установка на компьютер",
                                "Проверка подписи приложения macOS…",
                                "Перенос и проверка ваших рабочих пространств и библиотеки…", "", "Зорт установлен.",
                                "Откройте Зорт.app в этой папке:", home.product}));
    // The product path alone is the final line, with nothing printed after it.
    EXPECT_EQ(lines.back(), home.product);
    EXPECT_EQ(server.log(), newComponents()) << "the models come from the cache";

    EXPECT_EQ(contents(backup), previous) << "the previous build is kept whole, documents and all";
    expectOriginalDocuments(backup);
    expectBuild(home.product, "build-2", plan2(), home.cache, true);
    expectCopiedDocuments(home.product, backup);
    // Equality with a single name also shows that no staging folder is left beside the backup.
    EXPECT_EQ(namesIn(home.versions), std::set<std::string>{"desktop-backup-" + plan2().PreviousBuild});
    const auto upgraded = contents(home.product);
    // Forgets the upgrade's two requests, so that the empty-log checks below speak for the
    // rollbacks and the repeated upgrade.
    server.clear();

    // The rejected folder's name ends in the rollback's time in Unix seconds. Reading the clock on
    // both sides of the run gives the range that suffix must fall in, without assuming how long
    // the run takes.
    const long long before = std::time(nullptr);
    auto back = run("second", {"--rollback"});
    const long long after = std::time(nullptr);
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(back.err, "");
    auto rejectedNames = home.versionsStartingWith("rejected-" + plan2().Build + "-");
    ASSERT_EQ(rejectedNames.size(), 1u);
    const std::string seconds = rejectedNames[0].substr(("rejected-" + plan2().Build + "-").size());
    // Stops the test here on an empty suffix, since the lines below read its first character and
    // convert it to a number.
    ASSERT_FALSE(seconds.empty());
    // The parameter is unsigned char because std::isdigit is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    EXPECT_TRUE(std::all_of(seconds.begin(), seconds.end(), [](unsigned char c) { return std::isdigit(c); }));
    EXPECT_NE(seconds[0], '0');
    EXPECT_GE(std::stoll(seconds), before);
    EXPECT_LE(std::stoll(seconds), after);
    const std::string rejected = home.versions + "/" + rejectedNames[0];
    EXPECT_EQ(journalLines(back.out),
              (std::vector<std::string>{
                  "Предыдущая версия восстановлена. Новая папка сохранена для поддержки и восстановления документов: " +
                      rejected,
                  "Откройте Зорт.app в папке:", home.product}));
    EXPECT_EQ(contents(home.product), previous);
    expectOriginalDocuments(home.product);
    EXPECT_EQ(contents(rejected), upgraded) << "the rejected build is set aside, not deleted";
    // The backup was moved back into place, not copied, so its path is free again. That is also
    // why the second rollback below finds nothing to restore.
    EXPECT_FALSE(exists(backup));
    EXPECT_EQ(server.log(), std::vector<std::string>{});

    // Snapshots of both folders are taken after the successful rollback, so the refused one can be
    // shown to leave the product, the rejected folder and `versions` itself as they were.
    const Tree restored = snapshot(home.product), versions = snapshot(home.versions);
    auto twice = run("second", {"--rollback"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(journalLines(twice.out), std::vector<std::string>{"Откат не выполнен. Файлы не удалялись."});
    EXPECT_EQ(details(twice.err), "verified rollback is unavailable; current files were not changed");
    EXPECT_EQ(supportCode(twice.err), "ZORT-INSTALL-UNEXPECTED");
    EXPECT_EQ(snapshot(home.product), restored);
    EXPECT_EQ(snapshot(home.versions), versions);

    const Tree rejectedTree = snapshot(rejected);
    auto again = run("second", {"--no-reveal"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(server.log(), std::vector<std::string>{}) << "everything is still in the cache";
    // All four components are now found on the computer; in the first upgrade only the two models
    // were, and the other two were downloaded.
    EXPECT_EQ(countOf(journalLines(again.out), "Уже на компьютере. Проверка пройдена."), 4);
    expectBuild(home.product, "build-2", plan2(), home.cache, true);
    expectCopiedDocuments(home.product, backup);
    // The restored first build was moved to the same backup path a second time, again with its
    // contents intact.
    EXPECT_EQ(contents(backup), previous);
    EXPECT_EQ(snapshot(rejected), rejectedTree) << "the folder a rollback set aside is the user's";
}

// The same lock stops two operations at different points. The upgrade has already downloaded and
// staged its components when it is refused, so the cache keeps them; the rollback is refused
// before either folder moves.
TEST_F(WholeRun, RunningProductStopsTheUpgradeAfterStagingAndTheRollbackBeforeMoving) {
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    const Tree installed = snapshot(home.product);
    {
        // The lock holder lives only as long as this block. The upgrade after the block has to
        // succeed, so it needs the lock to be free again.
        auto zort = runningProduct(home);
        auto r = run("second", {"--no-reveal"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-ZORT-RUNNING");
        EXPECT_EQ(details(r.err), "close Zort before updating; existing files were not changed");
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // error output begins with the advice to the user.
        EXPECT_EQ(r.err.rfind("Закройте сам Зорт и снова откройте установщик. Проверенные компоненты не нужно скачивать "
                              "заново. \n",
                              0),
                  0u)
            << r.err;
        auto lines = journalLines(r.out);
        EXPECT_TRUE(inOrder(lines, {"3 / 3   Установка на компьютер", "Поиск по документам · nomic-embed-text v1.5",
                                    "Проверка подписи приложения macOS…", "", "Установка не завершена."}));
        // With the signature line present and the migration line absent, the refusal is placed
        // between those two steps.
        EXPECT_EQ(countOf(lines, "Перенос и проверка ваших рабочих пространств и библиотеки…"), 0);
        EXPECT_EQ(server.log(), newComponents());
        EXPECT_EQ(namesIn(home.versions), std::set<std::string>{}) << "staging removed, nothing moved";
        EXPECT_EQ(snapshot(home.product), installed);
        // The refused run leaves every component of the second plan in the cache, which is what
        // the message promises about not downloading again.
        for (const auto& a : plan2().Assets) EXPECT_TRUE(exists(home.cache + "/" + a.SHA256)) << a.Name;
    }
    // Drops the two requests of the refused upgrade, which would otherwise show in the empty-log
    // check at the end.
    server.clear();
    ASSERT_NO_FATAL_FAILURE(upgrade());
    const std::string backup = home.backup(plan2());
    // A rollback moves both folders, so each needs its own snapshot to show that neither was
    // touched.
    const Tree upgraded = snapshot(home.product), kept = snapshot(backup);
    {
        auto zort = runningProduct(home);
        auto r = run("second", {"--rollback"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(journalLines(r.out), std::vector<std::string>{"Откат не выполнен. Файлы не удалялись."});
        EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-ZORT-RUNNING");
        EXPECT_EQ(details(r.err), "close Zort before updating; existing files were not changed");
        EXPECT_EQ(snapshot(home.product), upgraded);
        EXPECT_EQ(snapshot(backup), kept);
        // The rollback stopped before setting the current build aside.
        EXPECT_EQ(home.versionsStartingWith("rejected-"), std::vector<std::string>{});
        EXPECT_EQ(server.log(), std::vector<std::string>{});
    }
}

// What an earlier switch that was cut short left at the backup path.
struct LeftBehind {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    bool holdsPrevious;  // else the backup's identity file was damaged afterwards
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const LeftBehind& c, std::ostream* os) { *os << c.name; }

class InterruptedSwitch : public WholeRun, public ::testing::WithParamInterface<LeftBehind> {};

// Starts with no product folder and the old build at the backup path. If that backup can be
// verified, the run puts it back and performs a normal upgrade with migration; if not, it installs
// afresh and leaves the backup alone.
TEST_P(InterruptedSwitch, NextRunPutsAVerifiedBackupBackAndUpgrades) {
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    const std::string backup = home.backup(plan2());
    // Recreates the moment in a switch when the old folder has been moved away and the new one has
    // not yet taken its place.
    ASSERT_EQ(::rename(home.product.c_str(), backup.c_str()), 0);
    if (!GetParam().holdsPrevious) writeFile(backup + "/System/licensing/integrity.json", "{\"build\":\"damaged\"}\n");
    // Both records are taken after the possible damage. The verified backup travels back and
    // forth, so its contents are compared; the damaged one must not be touched at all, so its
    // snapshot is.
    const auto left = contents(backup);
    const Tree leftTree = snapshot(backup);

    auto r = run("second", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server.log(), newComponents());
    auto lines = journalLines(r.out);
    if (GetParam().holdsPrevious) {
        // Exactly one migration shows that the restored folder went through the usual upgrade.
        EXPECT_EQ(countOf(lines, "Перенос и проверка ваших рабочих пространств и библиотеки…"), 1);
        expectBuild(home.product, "build-2", plan2(), home.cache, true);
        expectCopiedDocuments(home.product, backup);
        EXPECT_EQ(contents(backup), left);
        expectOriginalDocuments(backup);
    } else {
        // Nothing verified to carry over: a new installation beside the untouched backup.
        EXPECT_EQ(countOf(lines, "Перенос и проверка ваших рабочих пространств и библиотеки…"), 0);
        expectBuild(home.product, "build-2", plan2(), home.cache, false);
        EXPECT_EQ(snapshot(backup), leftTree);
    }
    EXPECT_EQ(home.stagingFolders(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(WholeRun, InterruptedSwitch,
                         ::testing::Values(LeftBehind{"BackupHoldsThePreviousBuild", true},
                                           LeftBehind{"BackupOfAnotherBuild", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the upgrade against a document that never stops growing. The run must fail whichever check
// notices the change, and the old build must stay in place with its other files unchanged and the
// growing one intact up to its starting length.
TEST_F(WholeRun, DocumentWrittenDuringMigrationFailsTheUpgradeAndLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    const std::string key = "Workspaces/Report/journal.log";
    const std::string journal = home.product + "/" + key;
    std::string start;
    // Fills at least 4 MiB (4,194,304 bytes) with numbered lines, so copying and checking the file
    // takes time in which appends can land.
    for (int i = 0; start.size() < (4u << 20); ++i) start += "запись " + std::to_string(i) + "\n";
    writeFile(journal, start, 0644);
    // Must be read before the editor starts, because the journal changes from then on.
    const auto previous = contents(home.product);

    // An editor that keeps appending while the installer copies and checks.
    Forked editor([&journal](int ready) {
        // With O_APPEND each write goes to the end of the file, so the original text is never
        // overwritten. The prefix check near the end of the test depends on this.
        int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) _exit(1);
        Forked::ready(ready);
        static const char line[] = "ещё одна строка журнала\n";
        // The length leaves out the terminating NUL. The negation only consumes the result of
        // write, which compilers may otherwise warn about ignoring.
        for (;;) (void)!::write(fd, line, sizeof line - 1);
    });
    auto r = run("second", {"--no-reveal"});
    // The editor must stop before the checks, or the journal would go on changing while they read
    // it.
    editor.stop();

    EXPECT_EQ(r.status, 2) << r.out;
    const std::string why = details(r.err);
    // Which check sees the append first depends on timing, so four outcomes are accepted, each
    // naming the changed document or asking to close editors.
    EXPECT_TRUE(why == "source changed while reading: " + key || why == "source changed before copy: " + key ||
                why == "documents changed during update; close editors and retry" ||
                why == "changed during update: " + key)
        << why;
    EXPECT_TRUE(inOrder(journalLines(r.out), {"Перенос и проверка ваших рабочих пространств и библиотеки…", "",
                                              "Установка не завершена."}));
    EXPECT_TRUE(holds(home.product, plan1().Build));
    // The journal has grown and is left out on both sides; every other file must match exactly.
    EXPECT_EQ(without(contents(home.product), key), without(previous, key));
    EXPECT_EQ(readFile(journal).substr(0, start.size()), start) << "the document only grew";
    expectBuild(home.product, "build-1", plan1(), home.cache, true);
    EXPECT_EQ(namesIn(home.versions), std::set<std::string>{}) << "staging removed, nothing moved";
    EXPECT_EQ(server.log(), newComponents());
}

// What `versions` holds when the second build comes to a desktop with no product folder.
struct EarlierEntries {
    // Also used as the test name suffix, so the same naming rules apply as for LeftBehind.
    const char* name;
    std::vector<std::string> folders;  // relative to `versions`
    bool refused;                      // else a fresh installation without migration
};
void PrintTo(const EarlierEntries& c, std::ostream* os) { *os << c.name; }

// Only a folder whose whole name is 64 characters long, with no known prefix, makes the run
// refuse. The staging, backup and rejected prefixes keep similar names from being taken for an
// earlier layout.
const EarlierEntries earlierEntries[] = {
    {"NothingThere", {}, false},
    {"OnlyNamesThatNeverCount",
     {".stage-abc123", "desktop-backup-" + std::string(64, 'c'), "rejected-" + std::string(64, 'd') + "-1700000000"},
     false},
    {"AnEarlierLayoutFolderOfAnotherBuild", {std::string(64, 'e')}, true},
};

class NoPreviousFolder : public WholeRun, public ::testing::WithParamInterface<EarlierEntries> {};

TEST_P(NoPreviousFolder, InstallsFreshOrRefusesAnEarlierLayout) {
    const EarlierEntries& c = GetParam();
    // With all components already cached, the run has nothing to download, and the log must stay
    // empty in every case.
    home.seedCache(plan2());
    makeDirs(home.versions, 0700);
    // Each folder gets an identity file holding just the folder's own name, so it looks like an
    // installation but belongs to another build.
    for (const auto& f : c.folders) writeFile(home.versions + "/" + f + "/System/licensing/integrity.json", f, 0644);
    // The folder itself changes its time with the staging folder made and removed in it.
    auto entries = [&] {
        Tree t = snapshot(home.versions);
        // The empty key is the entry for `versions` itself; the entries below it keep their
        // relative paths.
        t.erase("");
        return t;
    };
    // The expected state is recorded before the run and then adjusted for the stale staging folder
    // that the run clears away.
    Tree versions = entries();
    // A staging folder left by a killed run is removed by the next installation.
    std::erase_if(versions, [](const auto& e) { return e.first.rfind(".stage-", 0) == 0; });

    auto r = run("second", {"--no-reveal"});
    auto lines = journalLines(r.out);
    EXPECT_EQ(countOf(lines, "Перенос и проверка ваших рабочих пространств и библиотеки…"), 0);
    EXPECT_EQ(entries(), versions) << "prior files unchanged, staging removed";
    EXPECT_EQ(server.log(), std::vector<std::string>{});
    if (c.refused) {
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-UPGRADE-PATH");
        EXPECT_EQ(details(r.err), "unsupported upgrade path; prior files unchanged");
        EXPECT_FALSE(exists(home.product));
    } else {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        expectBuild(home.product, "build-2", plan2(), home.cache, false);
    }
}

INSTANTIATE_TEST_SUITE_P(WholeRun, NoPreviousFolder, ::testing::ValuesIn(earlierEntries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WholeRun, DocumentNamesWithColonsAndBackslashesAreCarriedOver) {
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    // What users type, and what the Finder stores for a typed "/".
    const std::vector<std::string> keys = {"Workspaces/Встреча 10:30.txt", "Workspaces/Отчёт:2024/итог\\черновик.md",
                                           "System/Inbox/a\\b", "System/Library/Files/:"};
    // The content repeats the key, so two names that got mixed up would show as wrong content.
    for (const auto& key : keys) writeFile(home.product + "/" + key, "содержимое " + key, 0644);
    const auto previous = contents(home.product);

    auto r = run("second", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string backup = home.backup(plan2());
    EXPECT_EQ(contents(backup), previous);
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(readFile(home.product + "/" + key), "содержимое " + key);
        // Different inode numbers show that the product holds a file of its own and not a hard
        // link, through which an edit would also change the backup.
        EXPECT_NE(lstatOf(home.product + "/" + key).st_ino, lstatOf(backup + "/" + key).st_ino);
    }
    EXPECT_TRUE(holds(home.product, plan2().Build));
}

// Pins the change to one moment, after the migration has checked the documents and before anything
// is renamed. The last comparison before the switch has to find it.
TEST_F(WholeRun, DocumentSavedWhileTheStagedTreeIsFlushedFailsTheUpgradeWithNothingMoved) {
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    const std::string key = "Workspaces/Report/notes.txt";
    const Tree installed = snapshot(home.product);

    // The flush before the switch is held for a while, as a slow disk would hold it; the
    // user saves a document meanwhile, after the migration's checking pass.
    const std::string log = home.logs + "/trace";
    // strace follows child processes, logs only syncfs and renameat2, and holds each return from
    // syncfs for 3,000,000 microseconds, or 3 seconds. That is the window for saving the document.
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", log, "-e", "trace=syncfs,renameat2",
                                     "-e", "inject=syncfs:delay_exit=3000000", engine("second"), "--no-reveal"};
    test::Background upgrading(argv, home.options(server), home.logs);
    // Saving before syncfs shows in the log could be caught by the migration's own checks, and the
    // test would no longer reach the later one.
    ASSERT_TRUE(waitFor([&] { return readFile(log).find("syncfs(") != std::string::npos; })) << upgrading.outputSoFar();
    writeFile(home.product + "/" + key, "сохранено во время обновления\n", 0644);
    auto r = upgrading.wait();

    ASSERT_EQ(r.status, 2) << r.out << r.err;
    // Here the moment is fixed, so a single message is expected, unlike in the test with the
    // constantly writing editor.
    EXPECT_EQ(details(r.err), "changed during update: " + key);
    EXPECT_TRUE(inOrder(journalLines(r.out), {"Перенос и проверка ваших рабочих пространств и библиотеки…", "",
                                              "Установка не завершена."}));
    // The trace would show any renameat2 call, so its absence proves that the switch was never
    // begun with that call.
    for (const auto& c : traceOf(log)) EXPECT_NE(c.name, "renameat2") << "nothing moved";
    EXPECT_EQ(readFile(home.product + "/" + key), "сохранено во время обновления\n");
    Tree now = snapshot(home.product);
    Tree before = installed;
    // The saved document differs on purpose, so it is removed from both snapshots before the rest
    // is compared.
    now.erase(key);
    before.erase(key);
    EXPECT_EQ(now, before);
    EXPECT_TRUE(holds(home.product, plan1().Build));
    EXPECT_EQ(namesIn(home.versions), std::set<std::string>{}) << "staging removed";
}

}  // namespace
}  // namespace zort::e2e
