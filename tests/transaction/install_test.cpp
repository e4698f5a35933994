// The transaction's refusals, through the real functions: a user's home in a temporary folder,
// components already in the cache, and the code-signature tool of the unit tests (/bin/false),
// so that no run here goes past the signature check.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

#include "platform/folders.hpp"
#include "product/layout.hpp"
#include "support/fstools.hpp"
#include "support/installs.hpp"
#include "support/settings.hpp"
#include "support/tempdir.hpp"
#include "transaction/install.hpp"
#include "transaction/rollback.hpp"
#include "transaction/target.hpp"

namespace zort {
namespace {

using test::exists;
using test::lstatOf;

// Points HOME and XDG_CONFIG_HOME at a folder for the lifetime of the object.
class HomeEnv {
public:
    // The old values are read in the initialiser list, before the body overwrites them. The
    // environment belongs to the whole process, so objects whose lifetimes overlap must end in
    // reverse order, or an outer value would be restored too early.
    explicit HomeEnv(const std::string& home) : home_(save("HOME")), config_(save("XDG_CONFIG_HOME")) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    }
    ~HomeEnv() {
        restore("HOME", home_);
        restore("XDG_CONFIG_HOME", config_);
    }

private:
    // The flag tells an unset variable from one set to an empty string, which the string alone
    // could not. The value is copied because a later setenv may invalidate the pointer that getenv
    // returned.
    static std::pair<bool, std::string> save(const char* name) {
        const char* v = std::getenv(name);
        return {v != nullptr, v ? v : ""};
    }
    static void restore(const char* name, const std::pair<bool, std::string>& v) {
        if (v.first)
            ::setenv(name, v.second.c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::pair<bool, std::string> home_, config_;
};

// Gives every test its own home, plan and output. The members depend on their order of
// declaration: the paths build on one another, and env needs home. Destruction runs backwards, so
// the environment is restored before the temporary folder goes. The members are public because the
// case tables reach them through a reference to the fixture.
class InstallTest : public ::testing::Test {
public:
    test::TempDir dir;
    std::string home = dir / "home";
    std::string profile = home + "/Library/Application Support/MIRN/ZortTester/distribution";
    std::string cache = profile + "/cache", versions = profile + "/versions";
    std::string product = home + "/Desktop/Зорт";
    HomeEnv env{home};
    Plan plan = test::planFor(R"({"build":"B"})", "");
    std::ostringstream out;

    // Makes the desktop but not Library, so that a test can tell from a missing Library that a
    // refused run created nothing.
    void SetUp() override { test::makeDirs(home + "/Desktop"); }

    // Runs the installation with the plan as it stands at the call; tests change plan first and
    // then call this, often several times. The journey is new for each run, but its text goes on
    // collecting in out.
    Result<std::string> install() {
        journey j(out, false);
        return installWithUI(profile, j, plan, test::settings());
    }
    // A component whose file is already verified in the cache.
    Asset cached(const std::string& kind, const std::string& name, const std::string& content, const std::string& path) {
        // The hash serves both as the expected digest and as the name of the cache file, and Size
        // comes from the same content, so the entry agrees with itself. The file is written at the
        // time of the call: clearing Library afterwards would delete it. The URL uses the reserved
        // .test domain, which no real server answers.
        Asset a;
        a.Kind = kind;
        a.Name = name;
        a.URL = "https://release.zort.test/" + name;
        a.SHA256 = test::sha256Hex(content);
        a.Path = path;
        a.Size = static_cast<int64_t>(content.size());
        test::writeFile(cache + "/" + a.SHA256, content, 0600);
        return a;
    }
};

TEST_F(InstallTest, APlanForAnotherPlatformOrWithoutABuildCreatesNothing) {
    // Kept aside because the loop overwrites plan.Build, and the later cases are derived from the
    // valid value.
    const std::string build = plan.Build;
    struct Case {
        const char* what;
        std::string platform, build;
    };
    // Each row spoils one of the two fields and leaves the other valid. The capital build keeps
    // the length and changes the first character; the short one loses exactly that character.
    // "Darwin" shows that the platform is compared with regard to case.
    const Case cases[] = {
        {"linux", "linux", build},       {"Darwin", "Darwin", build},         {"empty platform", "", build},
        {"no build", "darwin", ""},      {"capital build", "darwin", "A" + build.substr(1)},
        {"short build", "darwin", build.substr(1)},
    };
    // The cases share one home without clearing it, so the checks for an empty desktop and a
    // missing Library cover the earlier cases too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan.Platform = c.platform;
        plan.Build = c.build;
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "installer platform or build mismatch");
        EXPECT_FALSE(exists(home + "/Library"));
        EXPECT_EQ(test::namesIn(home + "/Desktop"), std::set<std::string>{});
    }
}

// Each of the three folders is replaced by a symbolic link, once to an existing folder and once to
// nothing. The dangling form matters because a check that follows links would take it for a
// missing folder and might go on to create it.
TEST_F(InstallTest, ALinkInPlaceOfAProfileFolderIsRefusedDanglingOrNot) {
    struct Case {
        const char* what;
        std::string folder;
        bool dangling;
    };
    const Case cases[] = {
        {"profile", profile, false}, {"profile, dangling", profile, true}, {"cache", cache, false},
        {"cache, dangling", cache, true}, {"versions", versions, false}, {"versions, dangling", versions, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a symbolic link itself and does not descend into its target, so the
        // folder it points to has to be cleared separately.
        std::filesystem::remove_all(home + "/Library");
        std::filesystem::remove_all(dir / "elsewhere");
        // Makes real folders down to the parent, so the link is the one irregular thing on the
        // path. For the cache case this means that the profile itself is a real folder.
        test::makeDirs(platform::parentFolder(c.folder));
        const std::string target = dir / "elsewhere";
        if (!c.dangling) test::makeDirs(target);
        ASSERT_EQ(::symlink(target.c_str(), c.folder.c_str()), 0);
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "unsafe installation directory");
        EXPECT_TRUE(S_ISLNK(lstatOf(c.folder).st_mode)) << "the link stays as it was";
        EXPECT_EQ(exists(target), !c.dangling) << "nothing made where it points";
        if (!c.dangling) {
            EXPECT_EQ(test::namesIn(target), std::set<std::string>{});
        }
        // In the cases where the profile is the link, this path leads through it, so the check
        // also covers a lock file made inside the target.
        EXPECT_FALSE(exists(profile + "/setup-session.lock"));
    }
}

TEST_F(InstallTest, FreeSpaceBelowTheRecommendationStopsBeforeAnyDownload) {
    // A cached component of an unknown kind: a run past the check stops at it in phase 3.
    plan.Assets = {cached("plugin", "extra", "plugin bytes", "System/x")};
    struct Case {
        const char* what;
        int64_t recommended;
        bool refused;
    };
    // The largest 64-bit value forces the refusal whatever the disk. Zero and below switch the
    // check off, and the run then has to reach the unknown component.
    const Case cases[] = {
        {"more than any disk holds", std::numeric_limits<int64_t>::max(), true},
        {"zero: no check", 0, false},
        {"below zero: no check", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan.RecommendedFreeBytes = c.recommended;
        // Emptied for each case because the journal is matched from its first character:
        // rfind(text, 0) gives 0 just when the output begins with that text, so words left by an
        // earlier run would break the match.
        out.str("");
        auto r = install();
        ASSERT_FALSE(r);
        if (c.refused) {
            EXPECT_EQ(r.error().errnum(), ENOSPC) << r.error().text();
            EXPECT_EQ(r.error().text(), Error::system(ENOSPC).text()) << "unwrapped";
            EXPECT_EQ(out.str().find("2 / 3"), std::string::npos) << "nothing fetched";
            // What it needs and what is free, in the words of the journal.
            EXPECT_EQ(out.str().rfind("Для установки нужно не меньше " + volume(c.recommended) +
                                          " свободного места. Сейчас свободно: ",
                                      0),
                      0u)
                << out.str();
        } else {
            EXPECT_EQ(r.error().text(), "unknown component");
        }
    }
}

TEST_F(InstallTest, FreeSpaceExactlyAsRecommendedPasses) {
    // On a volume of the test's own, in a mount namespace of a child process, so that no other
    // program changes the free space between the measure and the check.
    pid_t pid = ::fork();
    // From here the child reports through its exit code, because a gtest failure recorded in its
    // copy of the process would not reach the parent.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The new mount namespace comes first, then propagation is made private from the root
        // down; otherwise the tmpfs could appear in the parent's namespace as well. These calls
        // need privileges, and without them the child ends with 100 and the test fails.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("zort-home", home.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0)
            _exit(100);
        // The fresh tmpfs hides the desktop that SetUp made, so it is made again. The cached
        // component also has to be written after the mount in order to lie on this volume.
        test::makeDirs(home + "/Desktop");
        plan.Assets = {cached("plugin", "extra", "plugin bytes", "System/x")};
        // A first refused run makes every folder and lock file the check finds afterwards.
        plan.RecommendedFreeBytes = std::numeric_limits<int64_t>::max();
        if (auto r = install(); r || r.error().errnum() != ENOSPC) _exit(101);
        // A failed measurement becomes -1 and ends with 102 below, together with a volume that has
        // no space left.
        const int64_t free = freeSpace(home + "/Desktop").value_or(-1);
        if (free <= 0) _exit(102);
        struct Case {
            int64_t recommended;
            bool refused;
        };
        int code = 0;
        // The limit itself must pass. With 5000 bytes free, recommendations of 4999 and 5000 go on
        // to the unknown component and 5001 is refused. The space is measured once, so the runs
        // have to leave the volume as full as they found it, or the limit would shift between
        // cases.
        for (Case c : {Case{free - 1, false}, Case{free, false}, Case{free + 1, true}}) {
            ++code;
            plan.RecommendedFreeBytes = c.recommended;
            auto r = install();
            if (r) _exit(110 + code);
            // A wrong decision about space gives 121 to 123, so 123 means that one byte too few
            // was accepted. The next line gives 131 or 132 when the check passed but the run
            // stopped for another reason.
            if (c.refused != (r.error().errnum() == ENOSPC)) _exit(120 + code);
            if (!c.refused && r.error().text() != "unknown component") _exit(130 + code);
        }
        // _exit skips destructors, so the child's copy of the fixture does not delete the
        // temporary folder that the parent still uses.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 100: no private volume; 101, 102: the first run or the measure; 11x, 12x, 13x: case x.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(InstallTest, StagingRefusalsKeepTheCacheAndLeaveNoStagingFolder) {
    struct Case {
        const char* what;
        // A function and not a ready list, because building the assets writes their cache files,
        // and that must happen after the loop has removed Library.
        std::function<std::vector<Asset>(InstallTest&)> assets;
        std::string error;
        int errnum;
    };
    const Case cases[] = {
        {"a component of an unknown kind",
         [](InstallTest& t) { return std::vector<Asset>{t.cached("plugin", "extra", "plugin bytes", "System/x")}; },
         "unknown component", 0},
        {"a model path already taken",
         [](InstallTest& t) {
             // The contents differ, so there are two cache files, but both ask for the same staged
             // path. The first is linked there and the second link fails with EEXIST.
             return std::vector<Asset>{t.cached("model", "first", "first model", "System/models/m.bin"),
                                       t.cached("model", "second", "second model", "System/models/m.bin")};
         },
         "", EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home + "/Library");
        plan.Assets = c.assets(*this);
        auto r = install();
        ASSERT_FALSE(r);
        // The staging folder's name has a part the test cannot know. The message is therefore
        // compared in two pieces, its beginning up to ".stage-" and its end from the model path
        // on.
        if (c.errnum == EEXIST) {
            const Asset& second = plan.Assets[1];
            EXPECT_TRUE(r.error().is(EEXIST));
            EXPECT_EQ(r.error().text().rfind("cache and installation require a local volume with hard links: link " +
                                                 cache + "/" + second.SHA256 + " " + versions + "/.stage-",
                                             0),
                      0u)
                << r.error().text();
            const std::string tail = "/System/models/m.bin: " + Error::system(EEXIST).text();
            EXPECT_EQ(r.error().text().substr(r.error().text().size() - tail.size()), tail) << r.error().text();
        } else {
            EXPECT_EQ(r.error().text(), c.error);
        }
        // Staging links files out of the cache, so removing the staging folder must take away its
        // own links and leave the cached files for the next attempt.
        for (const Asset& a : plan.Assets) EXPECT_TRUE(exists(cache + "/" + a.SHA256)) << a.Name;
        EXPECT_EQ(test::namesIn(versions), std::set<std::string>{}) << "staging removed";
        EXPECT_FALSE(exists(product));
    }
}

TEST_F(InstallTest, RollbackIsRefusedByAPlanThatCannotRollBack) {
    // Both builds are present on disk as a rollback needs them, so the plan is what remains to
    // cause a refusal.
    const Plan upgrade = test::planFor(R"({"build":"B"})", R"({"build":"P"})");
    test::makeInstall(product, R"({"build":"B"})");
    test::makeInstall(versions + "/desktop-backup-" + upgrade.PreviousBuild, R"({"build":"P"})");
    struct Case {
        const char* what;
        std::function<void(Plan&)> change;
    };
    const Case cases[] = {
        {"no previous build", [](Plan& p) { p.PreviousBuild = ""; }},
        {"previous build in capitals", [](Plan& p) { p.PreviousBuild[0] = 'A'; }},
        {"another platform", [](Plan& p) { p.Platform = "linux"; }},
        {"no build", [](Plan& p) { p.Build = ""; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes a fresh copy, so the faults do not add up, and upgrade keeps the valid
        // PreviousBuild that the backup path below is made from.
        Plan p = upgrade;
        c.change(p);
        journey j(out, false);
        auto r = rollback(profile, j, p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "rollback is not available for this installer");
        EXPECT_TRUE(exists(versions + "/desktop-backup-" + upgrade.PreviousBuild));
        EXPECT_EQ(test::readFile(product + "/System/licensing/integrity.json"), R"({"build":"B"})");
        EXPECT_FALSE(exists(home + "/.config/MIRN")) << "the product lock was never taken";
    }
}

}  // namespace
}  // namespace zort
