// Giving disk space back: three builds installed one after the other, a rollback and a killed
// upgrade, then --prune declined and accepted, on a file system of the test's own so that the
// free space it reports moves only with what the installer does.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <memory>
#include <set>

#include "e2e/harness.hpp"
#include "base/fd.hpp"
#include "support/fstools.hpp"
#include "support/loopvolume.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

// A small tmpfs mounted on a folder for one test, unmounted on every way out.
class Tmpfs {
public:
    explicit Tmpfs(const std::string& at) : at_(at) {
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=192m,mode=0700") != 0)
            error_ = "cannot mount a tmpfs on " + at + ": " + std::strerror(errno) +
                     " (these tests need root, as CI has; they are not skipped)";
    }
    ~Tmpfs() {
        if (error_.empty() && ::umount(at_.c_str()) != 0) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    const std::string& error() const { return error_; }

private:
    std::string at_;
    std::string error_;
};

int64_t freeBytes(const std::string& path) {
    struct statvfs v {};
    if (::statvfs(path.c_str(), &v) != 0) return -1;
    return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
}

// The paths listed under a heading of the prune listing.
std::vector<std::string> listedUnder(const std::vector<std::string>& lines, const std::string& heading) {
    std::vector<std::string> paths;
    auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(heading, 0) == 0; });
    if (at == lines.end()) return paths;
    for (++at; at != lines.end() && at->rfind("  ", 0) == 0; ++at)
        if (at->rfind("    /", 0) == 0) paths.push_back(at->substr(4));
    return paths;
}

// The size text in a line "<prefix><size><suffix>".
std::string sizeIn(const std::vector<std::string>& lines, const std::string& prefix, const std::string& suffix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0 && l.size() >= prefix.size() + suffix.size() &&
            l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
            return l.substr(prefix.size(), l.size() - prefix.size() - suffix.size());
    return "";
}

// The bytes a size text stands for, and the most its rounding can hide.
std::pair<double, double> bytesOf(const std::string& text) {
    double v = std::stod(text);
    if (text.find("ГиБ") != std::string::npos) return {v * 1073741824.0, 0.005 * 1073741824.0};
    if (text.find("МиБ") != std::string::npos) return {v * 1048576.0, 0.05 * 1048576.0};
    if (text.find("КиБ") != std::string::npos) return {v * 1024.0, 0.5 * 1024.0};
    return {v, 0};
}

// The user's documents, carried from build to build: the same bytes wherever they now are.
void expectDocumentContents(const std::string& installation) {
    for (const auto& d : sampleDocuments()) EXPECT_EQ(readFile(installation + "/" + d.path), d.content) << d.path;
}

class PruneRun : public WholeRun {
protected:
    void SetUp() override {
        tmpfs_ = std::make_unique<Tmpfs>(home.home);
        ASSERT_EQ(tmpfs_->error(), "");
        makeDirs(home.desktop, 0700);
    }
    void TearDown() override { tmpfs_.reset(); }

private:
    std::unique_ptr<Tmpfs> tmpfs_;
};

TEST_F(PruneRun, DeclinedChangesNothingAcceptedFreesWhatItListedAndKeepsRollbackAndCache) {
    const Plan& p3 = plan3();
    // Three builds one after the other, the third set aside by a rollback and installed again:
    // everything an installer leaves over time. The third build's installer owns the product.
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    ASSERT_NO_FATAL_FAILURE(upgrade());
    auto third = run("third", {"--no-reveal"});
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    ASSERT_TRUE(holds(home.product, p3.Build));
    auto back = run("third", {"--rollback"});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    ASSERT_TRUE(holds(home.product, p3.PreviousBuild));
    auto reinstalled = run("third", {"--no-reveal"});
    ASSERT_EQ(reinstalled.status, 0) << reinstalled.out << reinstalled.err;
    auto rejectedNames = home.versionsStartingWith("rejected-" + p3.Build + "-");
    ASSERT_EQ(rejectedNames.size(), 1u);
    const std::string rejected = home.versions + "/" + rejectedNames[0];
    writeFile(rejected + "/Workspaces/Report/after-upgrade.txt", "правка после обновления", 0600);
    const std::string oldBackup = home.backup(plan2());  // desktop-backup-<first build>
    ASSERT_TRUE(holds(oldBackup, plan1().Build));

    // Declined, in every way an answer can decline: the profile and the product stay as they were.
    const Tree profileBefore = snapshot(home.profile), productBefore = snapshot(home.product);
    for (const char* answer : {"q\n", "", "Q", "   ", "нет\n"}) {
        SCOPED_TRACE(std::string("answer \"") + answer + "\"");
        auto declined = run("third", {"--prune"}, answer);
        EXPECT_EQ(declined.status, 0) << declined.out << declined.err;
        EXPECT_EQ(declined.err, "");
        auto lines = journalLines(declined.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Ничего не удалено.");
        EXPECT_EQ(snapshot(home.profile), profileBefore);
        EXPECT_EQ(snapshot(home.product), productBefore);
    }

    const int64_t freeBefore = freeBytes(home.home);
    const Tree rejectedBefore = snapshot(rejected);
    auto accepted = run("third", {"--prune"}, "\n");
    const int64_t freeAfter = freeBytes(home.home);
    ASSERT_EQ(accepted.status, 0) << accepted.out << accepted.err;
    EXPECT_EQ(accepted.err, "");
    auto lines = journalLines(accepted.out);
    EXPECT_EQ(lines.front(), "ЗОРТ  /  Освобождение места на диске");

    // Exactly the old components and the old backup are offered.
    std::set<std::string> spare;
    for (const auto& p : listedUnder(lines, "Можно удалить")) spare.insert(p);
    std::set<std::string> expected = {oldBackup};
    for (const Plan* old : {&plan1(), &plan2()})
        for (const auto& a : old->Assets)
            if (std::none_of(p3.Assets.begin(), p3.Assets.end(), [&](const Asset& n) { return n.SHA256 == a.SHA256; }))
                expected.insert(home.cache + "/" + a.SHA256);
    EXPECT_EQ(spare, expected);
    // The second build's fast model is still linked from its backup, which a rollback needs: it
    // frees nothing.
    const std::string sharedModel = home.cache + "/" + plan2().Assets[2].SHA256;
    EXPECT_TRUE(inOrder(lines, {"  Модель другой версии в кэше, " + plan2().Assets[2].SHA256.substr(0, 12) +
                                    "… · 0 Б",
                                "    " + sharedModel,
                                "    Место не освободится: этот файл есть и в папках, которые остаются."}));
    std::set<std::string> kept;
    for (const auto& p : listedUnder(lines, "Остаётся на диске")) kept.insert(p);
    EXPECT_EQ(kept, (std::set<std::string>{home.product, rejected, home.backup(p3)}));

    // Only what was listed is gone.
    for (const auto& path : expected) EXPECT_FALSE(exists(path)) << path;
    Tree profileAfter = snapshot(home.profile);
    Tree expectedAfter = profileBefore;
    for (const auto& path : expected) {
        const std::string rel = path.substr(home.profile.size() + 1);
        std::erase_if(expectedAfter, [&](const auto& e) { return e.first == rel || e.first.rfind(rel + "/", 0) == 0; });
    }
    // Removing entries changes the times of the folders that held them, and models lose links.
    auto settled = [](Tree t) {
        for (auto& [key, e] : t) {
            e.mtimeNs = 0;
            if (e.kind == 'd') e.size = 0;
        }
        return t;
    };
    EXPECT_EQ(settled(profileAfter).size(), settled(expectedAfter).size());
    for (const auto& [key, e] : settled(expectedAfter)) {
        auto it = profileAfter.find(key);
        ASSERT_NE(it, profileAfter.end()) << key << " was not listed, yet it is gone";
        EXPECT_EQ(it->second.content, e.content) << key;
        EXPECT_EQ(it->second.inode, e.inode) << key;
    }
    EXPECT_EQ(snapshot(home.product), productBefore);
    EXPECT_EQ(snapshot(rejected), rejectedBefore) << "the folder set aside by the rollback holds the user's edit";

    // The size it printed is the space the file system got back.
    const std::string printed = sizeIn(lines, "Освобождено: ", ".");
    ASSERT_NE(printed, "") << accepted.out;
    EXPECT_EQ(sizeIn(lines, "Можно удалить — освободится ", ":"), printed);
    auto [bytes, rounding] = bytesOf(printed);
    const double measured = static_cast<double>(freeAfter - freeBefore);
    EXPECT_GT(measured, 1 << 20);
    EXPECT_LE(std::abs(measured - bytes), rounding + 4 * 4096) << "printed " << printed << ", measured " << measured;

    // What is left still works: the rollback puts the second build back, and the upgrade to the
    // third build again downloads nothing. The folder a rollback sets aside is named by the
    // second; the first rollback's folder of this same build is still there, so this one must
    // fall in a later second or it finds its name taken (and, rightly, moves nothing).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    server.clear();
    auto rollback = run("third", {"--rollback"});
    ASSERT_EQ(rollback.status, 0) << rollback.out << rollback.err;
    EXPECT_TRUE(holds(home.product, p3.PreviousBuild));
    expectDocumentContents(home.product);
    auto again = run("third", {"--no-reveal"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(server.log(), std::vector<std::string>{}) << "the third build's components stayed in the cache";
    EXPECT_TRUE(holds(home.product, p3.Build));
}

TEST_F(PruneRun, NothingToDeleteAsksNothing) {
    ASSERT_NO_FATAL_FAILURE(installFirst());
    const Tree before = snapshot(home.profile);
    auto r = run("first", {"--prune"}, "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(journalLines(r.out), (std::vector<std::string>{"ЗОРТ  /  Освобождение места на диске",
                                                              "Остаётся на диске (удалить можно только вручную):",
                                                              "  Установленный Зорт, редакция 8 · " +
                                                                  sizeIn(journalLines(r.out), "  Установленный Зорт, редакция 8 · ", ""),
                                                              "    " + home.product, "Удалять нечего.",
                                                              "Ничего не удалено."}));
    EXPECT_EQ(snapshot(home.profile), before);
}

// Whatever installer prunes, every rollback and re-upgrade that worked before still works and
// downloads nothing: three builds, the product left at the second (by a rollback) or the third.
struct RuleCase {
    const char* name;
    bool rolledBack;                    // the third build was rolled back to the second
    std::vector<const char*> pruners;   // the installers that prune, each answering Enter
    std::vector<std::pair<const char*, const char*>> after;  // runs that must still work: variant, option
    std::vector<const Plan* (*)()> holds;                     // the build each run leaves
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

const Plan* first() { return &plan1(); }
const Plan* second() { return &plan2(); }
const Plan* third() { return &plan3(); }

const RuleCase ruleCases[] = {
    {"RolledBackThenThirdPrunes", true, {"third"},
     {{"second", "--rollback"}, {"second", "--no-reveal"}, {"third", "--no-reveal"}}, {first, second, third}},
    {"RolledBackThenSecondPrunes", true, {"second"},
     {{"second", "--rollback"}, {"second", "--no-reveal"}, {"third", "--no-reveal"}}, {first, second, third}},
    {"ThirdInstalledOlderInstallersPrune", false, {"first", "second"},
     {{"third", "--rollback"}, {"third", "--no-reveal"}}, {second, third}},
};

class PruneRule : public WholeRun, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(PruneRule, EveryRollbackAndReupgradeStillWorksAndDownloadsNothing) {
    const RuleCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    ASSERT_NO_FATAL_FAILURE(upgrade());
    auto third = run("third", {"--no-reveal"});
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    if (c.rolledBack) {
        auto back = run("third", {"--rollback"});
        ASSERT_EQ(back.status, 0) << back.out << back.err;
        ASSERT_TRUE(holds(home.product, plan2().Build));
    }
    for (const char* pruner : c.pruners) {
        SCOPED_TRACE(std::string("prune by ") + pruner);
        auto pruned = run(pruner, {"--prune"}, "\n");
        ASSERT_EQ(pruned.status, 0) << pruned.out << pruned.err;
    }
    server.clear();
    for (size_t k = 0; k < c.after.size(); ++k) {
        SCOPED_TRACE(std::string(c.after[k].first) + " " + c.after[k].second);
        auto r = run(c.after[k].first, {c.after[k].second});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(holds(home.product, c.holds[k]()->Build));
        EXPECT_EQ(server.log(), std::vector<std::string>{}) << "nothing downloaded again";
        expectDocumentContents(home.product);
    }
}

INSTANTIATE_TEST_SUITE_P(WholeRun, PruneRule, ::testing::ValuesIn(ruleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The size printed beside a listed path ("  label · 12.3 МиБ" above "    path"); "" when not listed.
std::string listedSize(const std::vector<std::string>& lines, const std::string& path) {
    for (size_t k = 1; k < lines.size(); ++k)
        if (lines[k] == "    " + path) {
            const size_t dot = lines[k - 1].rfind(" · ");
            if (dot == std::string::npos) return "";
            std::string size = lines[k - 1].substr(dot + std::string(" · ").size());
            if (size.rfind("не менее ", 0) == 0) size = size.substr(std::string("не менее ").size());
            return size;
        }
    return "";
}

std::string randomText(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// A year of use on a file system of the test's own: three builds, documents carried as clones
// where the volume can, edits between the upgrades, a rollback and the upgrade again; then what
// the prune prints, item by item and in all, against what the volume reports free.
class PruneOnVolume : public WholeRun, public ::testing::WithParamInterface<const char*> {
protected:
    // The free space once it shows `expected` more than `before`: XFS frees deleted blocks in
    // the background after the flush, so the look is repeated for at most ten seconds.
    long long settledGain(const LoopVolume& volume, long long before, double expected, double slack) {
        long long gained = volume.freeBytes() - before;
        for (int k = 0; k < 100 && std::abs(static_cast<double>(gained) - expected) > slack; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gained = volume.freeBytes() - before;
        }
        return gained;
    }
    // Within 5 % of the measured gain, or 1 MiB, plus what the printed size's rounding hides.
    void expectFreed(const std::string& printed, long long gained, const std::string& what) {
        auto [bytes, rounding] = bytesOf(printed);
        const double slack = std::max(0.05 * static_cast<double>(gained), 1048576.0) + rounding;
        EXPECT_LE(std::abs(static_cast<double>(gained) - bytes), slack)
            << what << ": printed " << printed << ", the volume gained " << gained;
        std::printf("[ %s ] %s: printed %s, the volume gained %.1f MiB\n", GetParam(), what.c_str(), printed.c_str(),
                    static_cast<double>(gained) / 1048576.0);
    }
};

TEST_P(PruneOnVolume, PrintedSizesAreWhatTheVolumeGivesBack) {
    const std::string kind = GetParam();
    LoopVolume volume(kind, 480, home.home);
    ASSERT_EQ(volume.error(), "");
    makeDirs(home.desktop, 0700);
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    const std::vector<std::string> large = {"Workspaces/Отчёт/данные.bin", "System/Inbox/скан.pdf",
                                            "System/mirno/data/notes/архив.md"};
    for (size_t k = 0; k < large.size(); ++k) writeFile(home.product + "/" + large[k], randomText(12 << 20, k), 0644);
    ASSERT_NO_FATAL_FAILURE(upgrade());
    // Edits after each upgrade: a document rewritten, another grown.
    writeFile(home.product + "/" + large[0], randomText(12 << 20, 10), 0644);
    auto third = run("third", {"--no-reveal"});
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    writeFile(home.product + "/" + large[1], randomText(16 << 20, 11), 0644);
    auto back = run("third", {"--rollback"});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    auto again = run("third", {"--no-reveal"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    ASSERT_TRUE(holds(home.product, plan3().Build));

    auto listed = run("third", {"--prune"}, "q\n");
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    std::printf("[ %s ] the listing after a year of use:\n%s", kind.c_str(), listed.out.c_str());

    const long long before = volume.freeBytes();
    auto accepted = run("third", {"--prune"}, "\n");
    ASSERT_EQ(accepted.status, 0) << accepted.out << accepted.err;
    const auto lines = journalLines(accepted.out);
    std::string printed = sizeIn(lines, "Освобождено: ", ".");
    ASSERT_NE(printed, "") << accepted.out;
    if (printed.rfind("не менее ", 0) == 0) printed = printed.substr(std::string("не менее ").size());
    expectFreed(printed, settledGain(volume, before, bytesOf(printed).first, 1 << 20), "prune");

    // Each kept item alone, as the listing of the moment sizes it, removed by the user.
    for (const std::string& path : {home.backup(plan3()),
                                    home.versions + "/" + home.versionsStartingWith("rejected-")[0]}) {
        auto now = run("third", {"--prune"}, "q\n");
        const std::string size = listedSize(journalLines(now.out), path);
        ASSERT_NE(size, "") << path << "\n" << now.out;
        const long long start = volume.freeBytes();
        std::filesystem::remove_all(path);
        Fd root(::open(home.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::syncfs(root.get()), 0);
        expectFreed(size, settledGain(volume, start, bytesOf(size).first, 1 << 20), path.substr(home.versions.size() + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(WholeRun, PruneOnVolume, ::testing::Values("xfs", "btrfs", "ext4"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(WholeRun, StagingFolderOfAKilledUpgradeIsRemovedByTheNextInstallation) {
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    const std::string log = home.logs + "/trace";
    auto killed = test::run({"strace", "-f", "-qq", "-o", log, "-e", "trace=renameat2", "-e",
                             "inject=renameat2:signal=KILL:when=1", engine("second"), "--no-reveal"},
                            home.options(server));
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    auto left = home.stagingFolders();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(exists(home.versions + "/" + left[0] + "/" + sampleDocuments()[0].path));

    auto r = run("second", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(home.stagingFolders(), std::vector<std::string>{});
    EXPECT_EQ(namesIn(home.versions), std::set<std::string>{"desktop-backup-" + plan2().PreviousBuild});
    expectBuild(home.product, "build-2", plan2(), home.cache, true);
}

TEST_F(WholeRun, PruneWhileAnotherInstallerRunsIsRefusedAndDeletesNothing) {
    ASSERT_NO_FATAL_FAILURE(installFirstWithDocuments());
    ASSERT_NO_FATAL_FAILURE(upgrade());
    const Tree before = snapshot(home.profile);
    // Another installer holding the session lock, as a running one does.
    const std::string lockFile = home.profile + "/setup-session.lock";
    Forked other([&lockFile](int ready) {
        int fd = ::open(lockFile.c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(1);
        Forked::ready(ready);
    });
    auto r = run("second", {"--prune"}, "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(details(r.err), "another installation may be active");
    EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-BUSY");
    // Refused before anything was deleted: nothing claims a deletion had begun.
    EXPECT_EQ(journalLines(r.out), std::vector<std::string>{"ЗОРТ  /  Освобождение места на диске"});
    EXPECT_EQ(snapshot(home.profile), before);
}

}  // namespace
}  // namespace zort::e2e
