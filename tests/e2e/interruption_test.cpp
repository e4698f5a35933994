// Runs cut short: killed while downloading, while another installer works, and at each
// rename of a commit or a rollback.
#include <signal.h>

#include <algorithm>
#include <set>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

long countOf(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// Stalls the last component partway, kills the run once the bytes are on disk, then runs again
// against an ordinary source. The second run must ask for the missing tail alone and still end in
// a complete installation.
TEST_F(WholeRun, KilledDownloadResumesWithARangeForTheMissingBytesOnly) {
    const Asset& model = plan1().Assets[3];
    // 1048576 + 12345 = 1060921 bytes, about 1.01 MiB, which the resumed run prints as 1.0. As the
    // number is not a round one, a resume that rounds its offset down to a whole block fails the
    // range check below.
    const int64_t cut = 1048576 + 12345;
    Answer stalled;
    stalled.stallAfter = cut;
    stalled.stallMs = 60000;
    server.answer(model, stalled);
    const std::string part = home.cache + "/" + model.SHA256 + ".part";

    auto first = home.start("first", {"--no-reveal"}, server);
    // The wait is for the exact size on disk, since the source sends nothing past `cut` before it
    // stalls. Killing earlier would leave a shorter partial, and the range expected below would
    // not match.
    ASSERT_TRUE(waitFor([&] { return lstatOf(part).st_size == cut; })) << first->outputSoFar();
    first->signal(SIGKILL);
    auto killed = first->wait();
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    EXPECT_EQ(readFile(part), readFile(servedFile(model)).substr(0, cut)) << "every byte received is on disk";
    auto printed = journalLines(killed.out);
    EXPECT_TRUE(inOrder(printed, {"4 из 4   Поиск по документам · nomic-embed-text v1.5   ·   5.0 МиБ",
                                  "Подключение к источнику…"}));
    EXPECT_EQ(printed.back(), "Подключение к источнику…");
    // The whole set of names is compared: three finished components under their bare hashes and
    // the fourth only as `.part`. A partial under its final name, or a stray file, fails here.
    std::set<std::string> cached = {model.SHA256 + ".part"};
    for (size_t k = 0; k < 3; ++k) cached.insert(plan1().Assets[k].SHA256);
    EXPECT_EQ(namesIn(home.cache), cached);
    EXPECT_FALSE(exists(home.product));

    server.restore(model);
    server.clear();
    auto r = run("first", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The list has a single entry, so the three cached components cause no request at all. For
    // this cut it ends in `Range: bytes=1060921-`, open-ended from the first byte not yet held.
    EXPECT_EQ(server.log(), std::vector<std::string>{urlPath(model) + " Range: bytes=" + std::to_string(cut) + "-"});
    auto lines = journalLines(r.out);
    EXPECT_EQ(countOf(lines, "Уже на компьютере. Проверка пройдена."), 3);
    EXPECT_TRUE(inOrder(lines, {"4 из 4   Поиск по документам · nomic-embed-text v1.5   ·   5.0 МиБ",
                                "Продолжаю с 1.0 МиБ. Подключение к источнику…", "Файл проверен."}));
    EXPECT_FALSE(exists(part));
    EXPECT_EQ(readFile(home.cache + "/" + model.SHA256), readFile(servedFile(model)));
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
}

// Holds the first installer in its last download and runs a second one to its end on the same
// home. The second must give up with the busy code while the first goes on to finish.
TEST_F(WholeRun, SecondInstallerIsTurnedAwayAtOnceWhileTheFirstDownloads) {
    const Asset& model = plan1().Assets[3];
    Answer slow;
    // The pause comes after exactly 1 MiB and lasts 3 seconds. The second installer has to start
    // and end inside it, and the first then continues without help.
    slow.stallAfter = 1048576;
    slow.stallMs = 3000;
    server.answer(model, slow);
    const std::string part = home.cache + "/" + model.SHA256 + ".part";

    auto first = home.start("first", {"--no-reveal"}, server);
    ASSERT_TRUE(waitFor([&] { return lstatOf(part).st_size == 1048576; })) << first->outputSoFar();
    auto second = run("first", {"--no-reveal"});
    EXPECT_TRUE(first->running()) << "the second installer must not wait for the first";
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(supportCode(second.err), "ZORT-INSTALL-BUSY");
    EXPECT_EQ(details(second.err), "another installation may be active");
    EXPECT_EQ(second.err.rfind("Уже идёт установка. Вернитесь в первое окно или закройте его и попробуйте снова. \n", 0),
              0u);
    auto lines = journalLines(second.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Установка не завершена.");
    EXPECT_EQ(second.out.find("2 / 3"), std::string::npos);

    auto done = first->wait();
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_EQ(server.log(), allPaths(plan1())) << "one request per component, all of them the first installer's";
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
}

// strace arguments that record every rename of the run, with whole paths.
std::vector<std::string> traced(const std::string& log) {
    // `-f` follows threads and children, `-s 4096` keeps strace from shortening long paths, and
    // `-o` keeps the trace out of the run's own error output, which tests compare. All three
    // rename calls are listed, so a move made through another of them is seen too.
    return {"strace", "-f", "-qq", "-s", "4096", "-o", log, "-e", "trace=rename,renameat,renameat2"};
}

// Puts the strace words in front of the engine and its one argument. strace ends as its child
// ended, with the same exit status or by the same signal, so callers can read `status` as the
// engine's own.
RunResult runTraced(const Home& home, const ReleaseServer& server, const std::vector<std::string>& strace,
                    const std::string& variant, const std::string& arg) {
    std::vector<std::string> argv = strace;
    argv.push_back(engine(variant));
    argv.push_back(arg);
    test::RunOptions options = home.options(server);
    // In a sanitized build, LeakSanitizer stops the threads of an ending process with ptrace,
    // which a process strace already traces refuses: the leak check is the untraced runs' job.
    options.setEnv.emplace_back("LSAN_OPTIONS", "detect_leaks=0");
    return test::run(argv, options);
}

// The moves of a run: each rename's source and destination.
std::vector<std::vector<std::string>> movesOf(const std::vector<TracedCall>& calls) {
    std::vector<std::vector<std::string>> moves;
    for (const auto& c : calls) {
        std::vector<std::string> m = {c.name};
        m.insert(m.end(), c.strings.begin(), c.strings.end());
        moves.push_back(m);
    }
    return moves;
}

// Runs a fresh installation, an upgrade and a rollback in turn on one home, each traced. With the
// components already cached, the only renames left are the folder moves, and their order gives the
// numbers used in `killPoints`.
TEST_F(WholeRun, CachedRunsRenameOnlyTheFoldersTheyCommit) {
    // The kill points below count renameat2 calls; this shows which calls those are.
    home.seedCache(plan1());
    const std::string log = home.logs + "/trace";
    auto fresh = runTraced(home, server, traced(log), "first", "--no-reveal");
    ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;
    EXPECT_EQ(countOf(journalLines(fresh.out), "Уже на компьютере. Проверка пройдена."), 4);
    auto calls = traceOf(log);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "renameat2");
    ASSERT_EQ(calls[0].strings.size(), 2u);
    EXPECT_EQ(calls[0].strings[0].rfind(home.versions + "/.stage-", 0), 0u) << calls[0].strings[0];
    EXPECT_EQ(calls[0].strings[1], home.product);

    writeDocuments(home.product);
    home.seedCache(plan2());
    const std::string staged = home.versions + "/.stage-";
    auto up = runTraced(home, server, traced(log), "second", "--no-reveal");
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    calls = traceOf(log);
    ASSERT_EQ(calls.size(), 2u);
    // An upgrade moves the old build to the backup path first and the staged one into the freed
    // place second. Between the two calls nothing stands at the product path, the state that
    // `Start::Interrupted` reproduces.
    EXPECT_EQ(movesOf({calls[0]}),
              (std::vector<std::vector<std::string>>{{"renameat2", home.product, home.backup(plan2())}}));
    EXPECT_EQ(calls[1].name, "renameat2");
    ASSERT_EQ(calls[1].strings.size(), 2u);
    EXPECT_EQ(calls[1].strings[0].rfind(staged, 0), 0u);
    EXPECT_EQ(calls[1].strings[1], home.product);

    auto back = runTraced(home, server, traced(log), "second", "--rollback");
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    calls = traceOf(log);
    auto rejected = home.versionsStartingWith("rejected-");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(movesOf(calls), (std::vector<std::vector<std::string>>{
                                  {"renameat2", home.product, home.versions + "/" + rejected[0]},
                                  {"renameat2", home.backup(plan2()), home.product}}));
    EXPECT_EQ(server.log(), std::vector<std::string>{});
}

// Where the run that is killed starts from.
enum class Start {
    Empty,        // nothing installed: the commit of a fresh installation
    Installed,    // the first build with documents: the commit of an upgrade
    Upgraded,     // the upgrade done: the rollback
    Interrupted,  // the first build with documents left at the backup path: put back, then the upgrade
};

// One row of the kill table. `rename` counts from 1 and names the call that does not happen: with
// 2, the first move is complete and the second has not begun.
struct KillPoint {
    const char* name;
    Start start;
    int rename;              // the renameat2 call at whose entry the run dies
    bool runAfterCompletes;  // else the run after reports the build already present
    const char* lastLine;    // what the killed run printed last
};
void PrintTo(const KillPoint& c, std::ostream* os) { *os << c.name; }

const char* const signature = "Проверка подписи приложения macOS…";
const char* const migration = "Перенос и проверка ваших рабочих пространств и библиотеки…";
const char* const preparation = "Во время загрузки Ctrl+C остановит установщик. Чтобы продолжить, откройте его снова.";
// The last line of a migration of the seven sample documents: their check began at once.
const char* const checking = "Проверка копий: файл 1 из 14";

// The numbers follow each start's sequence of moves. From `Interrupted` there are three: 1 puts
// the first build back, 2 moves it aside, 3 moves the new one in. Only a rollback killed at 1
// leaves the second build in place, so only there does the next run find it already present.
const KillPoint killPoints[] = {
    {"FreshCommit", Start::Empty, 1, true, signature},
    {"UpgradeMovingThePreviousBuildAside", Start::Installed, 1, true, checking},
    {"UpgradeMovingTheNewBuildIn", Start::Installed, 2, true, checking},
    // A rollback prints nothing before its switch.
    {"RollbackMovingTheNewBuildAside", Start::Upgraded, 1, false, ""},
    {"RollbackMovingThePreviousBuildBack", Start::Upgraded, 2, true, ""},
    // The put-back comes before anything is fetched.
    {"PutBackOfAnInterruptedSwitch", Start::Interrupted, 1, true, preparation},
    {"UpgradeAfterPutBackMovingThePreviousBuildAside", Start::Interrupted, 2, true, checking},
    {"UpgradeAfterPutBackMovingTheNewBuildIn", Start::Interrupted, 3, true, checking},
};

// Looks for the first build in the folders a move could have taken it to, so the same check serves
// before and after the second run, whatever the kill point.
class KilledAtRename : public WholeRun, public ::testing::WithParamInterface<KillPoint> {
protected:
    // The folders that may hold a complete installation after any of these runs.
    std::vector<std::string> places() const {
        std::vector<std::string> p = {home.product, home.backup(plan2())};
        for (const auto& n : home.versionsStartingWith("rejected-")) p.push_back(home.versions + "/" + n);
        return p;
    }
    // The user's documents as they were written are still in the first build, wherever it is.
    void expectDocumentsKept() const {
        int found = 0;
        for (const auto& place : places()) {
            if (!holds(place, plan1().Build)) continue;
            ++found;
            expectOriginalDocuments(place);
        }
        EXPECT_EQ(found, 1) << "the first build is in exactly one place";
    }
};

TEST_P(KilledAtRename, LosesNoDocumentAndTheNextRunFinishes) {
    const KillPoint& k = GetParam();
    const bool documents = k.start != Start::Empty;
    if (k.start == Start::Empty) {
        home.seedCache(plan1());
    } else {
        ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
        home.seedCache(plan2());
        if (k.start == Start::Upgraded) {
            ASSERT_NO_FATAL_FAILURE(upgrade());
        }
        if (k.start == Start::Interrupted) {
            // Moving the folder by hand gives the state between an upgrade's two moves: no
            // product, and the first build at the backup path.
            ASSERT_EQ(::rename(home.product.c_str(), home.backup(plan2()).c_str()), 0);
        }
    }
    const std::string variant = k.start == Start::Empty ? "first" : "second";
    const std::string log = home.logs + "/trace";
    auto strace = traced(log);
    // Added to the trace options, this makes strace deliver SIGKILL on the chosen call: a row with
    // 3 gives `when=3`, and calls 1 and 2 go through.
    strace.insert(strace.end(), {"-e", "inject=renameat2:signal=KILL:when=" + std::to_string(k.rename)});

    auto killed = runTraced(home, server, strace, variant, k.start == Start::Upgraded ? "--rollback" : "--no-reveal");
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    auto calls = traceOf(log);
    ASSERT_EQ(calls.size(), static_cast<size_t>(k.rename));
    EXPECT_EQ(calls.back().name, "renameat2");
    EXPECT_EQ(calls.back().result, "?") << "killed at the entry of the rename, before it moved anything";
    auto printed = journalLines(killed.out);
    EXPECT_EQ(printed.empty() ? "" : printed.back(), k.lastLine);
    if (documents) expectDocumentsKept();

    auto after = run(variant, {"--no-reveal"});
    auto lines = journalLines(after.out);
    if (k.runAfterCompletes) {
        ASSERT_EQ(after.status, 0) << after.out << after.err;
        EXPECT_TRUE(inOrder(lines, {"3 / 3   Установка на компьютер", "", "Зорт установлен."}));
        // With documents, the migration is announced once in this run even where the killed run
        // had already got past it, because the work starts anew. A fresh installation has nothing
        // to migrate.
        EXPECT_EQ(countOf(lines, migration), documents ? 1 : 0);
    } else {
        EXPECT_EQ(after.status, 2);
        EXPECT_EQ(supportCode(after.err), "ZORT-INSTALL-ALREADY-PRESENT") << after.err;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Установка не завершена.");
    }
    EXPECT_EQ(server.log(), std::vector<std::string>{}) << "everything was in the cache";
    if (!documents) {
        expectBuild(home.product, "build-1", plan1(), home.cache, false);
        return;
    }
    expectDocumentsKept();
    expectBuild(home.product, "build-2", plan2(), home.cache, true);
    const std::string backup = home.backup(plan2());
    EXPECT_TRUE(holds(backup, plan1().Build));
    expectCopiedDocuments(home.product, backup);
}

// Dies between a rollback's two moves and then asks for the rollback again. Unlike in the cases
// above, the second command is a rollback too, and it has to complete the pair and not start a new
// one.
TEST_F(WholeRun, ARollbackCutShortBetweenItsMovesIsFinishedByARollback) {
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    home.seedCache(plan2());
    ASSERT_NO_FATAL_FAILURE(upgrade());
    const std::string backup = home.backup(plan2());
    const auto previous = contents(backup);
    const std::string log = home.logs + "/trace";
    auto strace = traced(log);
    // The first move is done and the second is not: the product path is empty, the second build
    // lies in a rejected folder and the first is still at the backup path.
    strace.insert(strace.end(), {"-e", "inject=renameat2:signal=KILL:when=2"});
    auto killed = runTraced(home, server, strace, "second", "--rollback");
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    ASSERT_FALSE(exists(home.product));
    auto rejected = home.versionsStartingWith("rejected-" + plan2().Build + "-");
    ASSERT_EQ(rejected.size(), 1u);
    const std::string aside = home.versions + "/" + rejected[0];
    const Tree asideTree = snapshot(aside);

    auto finished = runTraced(home, server, traced(log), "second", "--rollback");
    ASSERT_EQ(finished.status, 0) << finished.out << finished.err;
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(journalLines(finished.out),
              (std::vector<std::string>{
                  "Предыдущая версия восстановлена. Новая папка сохранена для поддержки и восстановления документов: " +
                      aside,
                  "Откройте Зорт.app в папке:", home.product}));
    // A single move: with nothing at the product path there is nothing to set aside, and only the
    // backup has to return.
    EXPECT_EQ(movesOf(traceOf(log)), (std::vector<std::vector<std::string>>{{"renameat2", backup, home.product}}));
    EXPECT_EQ(contents(home.product), previous);
    expectOriginalDocuments(home.product);
    EXPECT_FALSE(exists(backup));
    EXPECT_EQ(snapshot(aside), asideTree) << "the build set aside stays as it was";
    EXPECT_EQ(home.versionsStartingWith("rejected-"), rejected);

    auto twice = run("second", {"--rollback"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(details(twice.err), "verified rollback is unavailable; current files were not changed");
    EXPECT_EQ(server.log(), std::vector<std::string>{});
}

// The row's name becomes the end of the test's name, for example `/FreshCommit`. GoogleTest needs
// these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(WholeRun, KilledAtRename, ::testing::ValuesIn(killPoints),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WholeRun, ACompressingSourceIsRefusedAndThePartialStaysATruePrefix) {
    // A proxy that compresses although asked for identity answers the resume; its bytes must
    // not join the partial file, or the next run resumes after them into an integrity failure.
    const Asset& engineZip = plan1().Assets[1];
    const std::string part = home.cache + "/" + engineZip.SHA256 + ".part";
    const std::string served = readFile(servedFile(engineZip));
    const int64_t cut = 500000;
    Answer broken;
    // Unlike a stall, this ends the connection after 500000 bytes, so the first run fails by
    // itself with status 2 and keeps what it received.
    broken.cutAfter = cut;
    server.answer(engineZip, broken);
    auto first = run("first", {"--no-reveal"});
    ASSERT_EQ(first.status, 2) << first.out << first.err;
    ASSERT_EQ(readFile(part), served.substr(0, cut));

    Answer compressing;
    compressing.contentEncoding = "gzip";
    server.answer(engineZip, compressing);
    server.clear();
    auto refused = run("first", {"--no-reveal"});
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_EQ(supportCode(refused.err), "ZORT-INSTALL-HTTP") << refused.err;
    EXPECT_EQ(details(refused.err), "unexpected response (Content-Encoding: gzip)");
    EXPECT_EQ(readFile(part), served.substr(0, cut)) << "not a byte of the compressed answer was kept";
    EXPECT_FALSE(exists(home.product));

    server.restore(engineZip);
    server.clear();
    auto r = run("first", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto log = server.log();
    // The components that follow may be requested in this run too, so the log is searched for the
    // resume and not compared as a whole.
    EXPECT_NE(std::find(log.begin(), log.end(), urlPath(engineZip) + " Range: bytes=" + std::to_string(cut) + "-"),
              log.end());
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
}

}  // namespace
}  // namespace zort::e2e
