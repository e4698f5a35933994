// The user's folders as the environment names them, and the path rules every joined path follows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/folders.hpp"
#include "support/tempdir.hpp"

namespace zort::platform {
namespace {

// Sets environment variables for one test and puts the previous values back.
class Env {
public:
    // Each call stores the value it replaces, with nullopt for a variable that was not set, so
    // that an unset variable is not put back as an empty one.
    void set(const char* name, const std::optional<std::string>& value) {
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer getenv returned.
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Goes backwards so that the oldest value is written last. If HOME was A and is set to B and
    // then C, the list holds A, B; restoring B and then A ends at A, while the forward order would
    // leave B.
    ~Env() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    // One entry per call of set, not per name, in the order of the calls.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Cleaning works on the text alone, so none of these paths has to exist. At the root ".." has
// nowhere to go and is dropped, while in a relative path it stays: "a" with "../.." uses one ".."
// to cancel "a" and keeps the other.
TEST(FoldersTest, JoinCleansLikeALexicalPathJoin) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    } cases[] = {
        {"/home/u", "Desktop", "/home/u/Desktop"},
        {"/home/u//", "Desktop", "/home/u/Desktop"},
        {"/home/./u", ".config", "/home/u/.config"},
        {"/home/x/../u", "Desktop", "/home/u/Desktop"},
        {"/home/u/.config//", "MIRN/ZortTester/distribution/", "/home/u/.config/MIRN/ZortTester/distribution"},
        {"/", "..", "/"},
        {"/a", "../../b", "/b"},
        {"a", "../..", ".."},
        {"/a", "", "/a"},
        {"", "b/", "b"},
        {"/versions", ".stage-XXXXXX", "/versions/.stage-XXXXXX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " + " + c.b);
        EXPECT_EQ(join(c.a, c.b), c.joined);
    }
    // A path with nothing in it becomes the current folder, though an empty first part in join
    // adds nothing: "" with "b/" gives "b".
    EXPECT_EQ(cleanPath(""), ".");
    EXPECT_EQ(cleanPath("//"), "/");
}

TEST(FoldersTest, EnvironmentFoldersAreCleanWhereTheyAreRead) {
    test::TempDir dir;
    const std::string home = dir / "u";
    Env env;
    // The folder x is never made: the ".." is resolved in the text, and the result is the same
    // path as home.
    env.set("HOME", dir.path() + "/x/../u//");
    // Unset explicitly, so that the result does not depend on the environment of whoever runs the
    // tests.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(*homeFolder(), home);
    EXPECT_EQ(*userConfigFolder(), home + "/.config");
    EXPECT_EQ(*desktopFolder(), home + "/Desktop");

    env.set("XDG_CONFIG_HOME", home + "//.config/./");
    EXPECT_EQ(*userConfigFolder(), home + "/.config");
    // A relative configuration folder is no folder at all: the home folder's is taken.
    env.set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(*userConfigFolder(), home + "/.config");

    // An empty HOME counts as no home folder, and the desktop, which is looked for from it, fails
    // as well instead of becoming a path without a base.
    env.set("HOME", "");
    EXPECT_FALSE(homeFolder());
    EXPECT_FALSE(desktopFolder());
}

// The home folder comes from the argument, so this needs no environment. $HOME counts only as a
// whole name, which is why "$HOMEDIR/x" gives nothing, and the value must be quoted and either
// absolute or start with $HOME. Escapes are undone: the file's \"hi\" becomes "hi" with plain
// quotes.
TEST(FoldersTest, DesktopEntryOfUserDirsIsReadAsXdgUserDirReadsIt) {
    const std::string home = "/home/u";
    struct Case {
        const char* name;
        const char* text;
        const char* desktop;  // "" when the file names none
    } cases[] = {
        {"russian", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n", "/home/u/Рабочий стол"},
        {"absolute", "XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u"},
        {"comments and others",
         "# XDG_DESKTOP_DIR=\"$HOME/commented\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n"
         "  XDG_DESKTOP_DIR = \"$HOME/Стол\"\n",
         "/home/u/Стол"},
        {"last one wins", "XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"", "/home/u/b"},
        {"escapes", "XDG_DESKTOP_DIR=\"$HOME/say \\\"hi\\\"\"\n", "/home/u/say \"hi\""},
        {"relative is ignored", "XDG_DESKTOP_DIR=\"Desktop\"\n", ""},
        {"other variable is ignored", "XDG_DESKTOP_DIR=\"$HOMEDIR/x\"\n", ""},
        {"unquoted is ignored", "XDG_DESKTOP_DIR=$HOME/x\n", ""},
        {"empty file", "", ""},
        {"dotted", "XDG_DESKTOP_DIR=\"$HOME/./a/../Стол//\"\n", "/home/u/Стол"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktopFromUserDirs(c.text, home), c.desktop);
    }
}

// The same process gets different answers as the variable and the files change, so the folder has
// to be worked out again on each call and not remembered.
TEST(FoldersTest, LinuxDesktopComesFromTheUserDirsFileOfTheConfigFolder) {
    test::TempDir dir;
    const std::string home = dir / "home";
    Env env;
    env.set("HOME", home);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    test::writeFile(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    EXPECT_EQ(*desktopFolder(), home + "/Рабочий стол");

    // The file is looked for in the configuration folder in force, not beside the home folder.
    env.set("XDG_CONFIG_HOME", dir / "conf");
    // The folder conf does not exist yet, so the default name is used, even though the file under
    // home/.config is still there and names another desktop.
    EXPECT_EQ(*desktopFolder(), home + "/Desktop");
    test::writeFile(dir / "conf/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/elsewhere/Стол\"\n");
    EXPECT_EQ(*desktopFolder(), "/elsewhere/Стол");
}

TEST(FoldersTest, MakeFoldersErrorsNameOperationAndPath) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    auto r = makeFolders(dir / "file/sub", 0700);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ENOTDIR)) << r.error().text();
    // The error names the component that could not be a folder, "file", and not the full path that
    // was asked for, "file/sub".
    EXPECT_EQ(r.error().text(), "mkdir " + (dir / "file") + ": " + std::strerror(ENOTDIR));
    EXPECT_TRUE(makeFolders(dir / "a/b/c", 0700));
}

// What counts is whether a component leads to a folder, directly or through a link. Anything else
// in the way is refused with one and the same error, naming the first component that is no folder:
// "file/a/b" is refused at "file".
TEST(FoldersTest, MakeFoldersTakesFoldersInTheWayAndRefusesAnythingElse) {
    struct Case {
        const char* what;
        std::string make;     // relative to the test folder
        std::string refused;  // the path the error names; "" when making succeeds
    };
    const Case cases[] = {
        {"nothing there", "a/b/c", ""},
        {"a folder there", "real", ""},
        {"a folder on the way", "real/new", ""},
        {"a link to a folder there", "linked", ""},
        {"a link to a folder on the way", "linked/new", ""},
        {"a file there", "file", "file"},
        {"a file on the way", "file/a/b", "file"},
        {"a link to a file there", "to-file", "to-file"},
        {"a link to nothing there", "dangling", "dangling"},
        {"a link to nothing on the way", "dangling/a", "dangling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a new folder. Otherwise "linked/new" would find the folder that
        // "real/new" had made, as both are the same place.
        test::TempDir dir;
        test::makeDirs(dir / "real");
        test::writeFile(dir / "file", "x");
        ASSERT_EQ(::symlink("real", (dir / "linked").c_str()), 0);
        ASSERT_EQ(::symlink("file", (dir / "to-file").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
        Status r = makeFolders(dir / c.make, 0750);
        if (c.refused.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            struct stat st;
            // stat follows links, so a link to a folder passes as the folder it leads to.
            ASSERT_EQ(::stat((dir / c.make).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            continue;
        }
        ASSERT_FALSE(r);
        // A plain mkdir on an existing file or a dangling link reports EEXIST; here the caller
        // gets ENOTDIR for these as well, so one check covers every refusal.
        EXPECT_TRUE(r.error().is(ENOTDIR)) << r.error().text();
        EXPECT_EQ(r.error().text(), "mkdir " + (dir / c.refused) + ": Not a directory");
        EXPECT_FALSE(test::exists(dir / "nowhere")) << "nothing made where a link points";
        // The existing file must keep its content, also in the cases that reach it through a link.
        EXPECT_EQ(test::readFile(dir / "file"), "x");
    }
}

}  // namespace
}  // namespace zort::platform
