// What the user's environment says about where things are: home and configuration folders
// written any way a shell allows, the desktop named by the XDG user-dirs file, and a desktop
// that is another mount of the same device.
#include <algorithm>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

// A run of `variant` with some variables of the environment set otherwise.
RunResult runWith(const Home& home, const ReleaseServer& server, const std::string& variant,
                  const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                  const std::string& input = "") {
    auto o = home.options(server, input);
    for (const auto& change : env) {
        auto same = [&](const auto& e) { return e.first == change.first; };
        o.setEnv.erase(std::remove_if(o.setEnv.begin(), o.setEnv.end(), same), o.setEnv.end());
        o.setEnv.push_back(change);
    }
    std::vector<std::string> argv = {engine(variant)};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run(argv, o);
}

TEST_F(WholeRun, HomeAndConfigFoldersAreUsedAsTyped) {
    makeDirs(home.dir() / "x");  // so that the system, too, finds the way through "x/.."
    const std::string root = home.dir().path();

    auto installed = runWith(home, server, "first", {"--no-reveal"}, {{"HOME", root + "/x/../home//"}});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    auto lines = journalLines(installed.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), home.product) << "the product folder is shown clean";
    expectBuild(home.product, "build-1", plan1(), home.cache, false);

    auto again = runWith(home, server, "first", {}, {{"HOME", root + "/./home"}}, "\nq\n");
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(inOrder(journalLines(again.out), {"Папка установки: " + home.product, "",
                                                  "Эта версия уже есть на компьютере. Ничего не перезаписано."}));

    auto upgraded = runWith(home, server, "second", {"--no-reveal"},
                            {{"XDG_CONFIG_HOME", home.home + "//.config/"}});
    ASSERT_EQ(upgraded.status, 0) << upgraded.out << upgraded.err;
    EXPECT_TRUE(holds(home.product, plan2().Build));

    auto rolledBack = runWith(home, server, "second", {"--rollback"}, {{"HOME", home.home + "/"}});
    ASSERT_EQ(rolledBack.status, 0) << rolledBack.out << rolledBack.err;
    EXPECT_TRUE(holds(home.product, plan1().Build));
    EXPECT_EQ(home.stagingFolders(), std::vector<std::string>{});
}

TEST_F(WholeRun, TheDesktopIsTheOneTheUserDirsFileNames) {
    const std::string russian = home.home + "/Рабочий стол";
    makeDirs(russian, 0700);
    writeFile(home.home + "/.config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n"
              "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    auto r = run("first", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto lines = journalLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), russian + "/Зорт");
    expectBuild(russian + "/Зорт", "build-1", plan1(), home.cache, false);
    EXPECT_EQ(namesIn(home.desktop), std::set<std::string>{});
}

TEST_F(WholeRun, ADesktopBoundFromElsewhereOnTheSameDeviceIsAnotherVolume) {
    // Same device, another mount: rename(2) and link(2) refuse to cross it. The bind mount
    // exists only in a private mount namespace that ends with the run.
    const std::string elsewhere = home.dir() / "elsewhere";
    makeDirs(elsewhere, 0700);
    ASSERT_EQ(lstatOf(elsewhere).st_dev, lstatOf(home.desktop).st_dev);
    auto r = test::run({"unshare", "-m", "--propagation", "private", "sh", "-c",
                        "mount --bind \"$1\" \"$2\" && exec \"$3\" --no-reveal", "sh", elsewhere, home.desktop,
                        engine("first")},
                       home.options(server));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-DIFFERENT-VOLUMES") << r.err;
    EXPECT_EQ(server.log(), std::vector<std::string>{});
    EXPECT_EQ(namesIn(home.cache), std::set<std::string>{});
    EXPECT_EQ(namesIn(elsewhere), std::set<std::string>{});
    EXPECT_EQ(readFile("/proc/self/mountinfo").find(home.desktop), std::string::npos);
}

}  // namespace
}  // namespace zort::e2e
