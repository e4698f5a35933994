// Listing a folder: every name the file system holds, the end told from a failure, and the
// folder closed by its one owner.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/directory.hpp"
#include "support/tempdir.hpp"

namespace zort::platform {
namespace {

// Directory order is not defined by the file system interface, so both sides are sorted before
// comparing. The parameter is a copy, and the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Each case makes its names in a new folder, lists them and compares the complete sets, so a
// missing name and an extra one both fail.
TEST(DirectoryTest, ListsEveryNameButTheFolderItselfAndItsParent) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // made as files, one of each as a folder
    };
    // A Linux file name may hold any byte but the slash and NUL, so names that are not valid UTF-8
    // must come back unchanged. Names such as "..." and "..a" fail a listing that skips by the
    // leading dots instead of comparing the whole name.
    const Case cases[] = {
        {"an empty folder", {}},
        {"plain names", {"a", "b", "c"}},
        {"names that only look like . and ..", {"...", ".hidden", "..a", ". ", "a."}},
        {"odd bytes", {"\xff\xfe", "new\nline", "tab\there", "\x01", " leading", "-dash", "back\\slash", "Зорт"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string folder = dir / "f";
        test::makeDirs(folder);
        for (size_t k = 0; k < c.names.size(); ++k) {
            // The first name becomes a folder, so that subfolders are shown to be listed like
            // files. With no names the loop does not run and the folder stays empty.
            if (k == 0)
                test::makeDirs(folder + "/" + c.names[k]);
            else
                test::writeFile(folder + "/" + c.names[k], "x");
        }
        auto listing = Directory::open(folder);
        ASSERT_TRUE(listing) << listing.error().text();
        EXPECT_EQ(listing->path(), folder);
        auto names = listing->names();
        ASSERT_TRUE(names) << names.error().text();
        EXPECT_EQ(sorted(*names), sorted(c.names));
        // After the last entry the listing stays at its end.
        auto after = listing->next();
        // Two answers in one: the outer value says that reading did not fail, the empty inner one
        // that no entry is left.
        ASSERT_TRUE(after);
        EXPECT_FALSE(*after);
    }
}

// Every failure must carry the path as it was asked for, even where a link or a parent is the
// cause. A link to a folder opens, since opendir follows links.
TEST(DirectoryTest, OpenFailsWithTheOperationThePathAndTheSystemError) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    test::makeDirs(dir / "real");
    ASSERT_EQ(::symlink("real", (dir / "linked").c_str()), 0);
    struct Case {
        const char* what;
        std::string path;
        int errnum;  // 0: opens
    };
    const Case cases[] = {
        {"a missing folder", dir / "missing", ENOENT},
        {"a file", dir / "file", ENOTDIR},
        {"below a file", dir / "file/sub", ENOTDIR},
        {"a link to nothing", dir / "dangling", ENOENT},
        {"a link to a folder", dir / "linked", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto listing = Directory::open(c.path);
        if (c.errnum == 0) {
            EXPECT_TRUE(listing) << listing.error().text();
            continue;
        }
        ASSERT_FALSE(listing);
        EXPECT_TRUE(listing.error().is(c.errnum)) << listing.error().text();
        EXPECT_EQ(listing.error().text(), "opendir " + c.path + ": " + std::strerror(c.errnum));
    }
    // The full message is written out once here, so the format is also checked without strerror
    // building the expected text.
    EXPECT_EQ(Directory::open(dir / "missing").error().text(),
              "opendir " + (dir / "missing") + ": No such file or directory");
}

// Descriptors made by dup share one read position. The first round leaves it at the end of the
// folder, so the second would list nothing if adopt did not go back to the start.
TEST(DirectoryTest, AnAdoptedFolderIsListedFromItsStartWhateverWasReadThroughItsTwin) {
    test::TempDir dir;
    for (const char* name : {"a", "b", "c"}) test::writeFile(dir / name, "x");
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    // Both listings read through descriptors that share one position.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Each listing gets a duplicate to own and close, which leaves the original descriptor
        // open for the next round.
        auto listing = Directory::adopt(Fd(::dup(folder.get())), dir.path());
        ASSERT_TRUE(listing) << listing.error().text();
        auto names = listing->names();
        ASSERT_TRUE(names) << names.error().text();
        EXPECT_EQ(sorted(*names), (std::vector<std::string>{"a", "b", "c"}));
    }
}

TEST(DirectoryTest, AdoptingAFileFailsAndClosesIt) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    // The bare number is kept because the Fd gives up ownership when it is moved into adopt, and
    // the test must still ask about it afterwards.
    int raw = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    auto listing = Directory::adopt(Fd(raw), dir / "file");
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().is(ENOTDIR));
    EXPECT_EQ(listing.error().text(), "fdopendir " + (dir / "file") + ": " + std::strerror(ENOTDIR));
    errno = 0;
    // F_GETFD fails with EBADF only when the number is not open. The kernel hands out the lowest
    // free number again, so nothing may open a descriptor between the close and this check.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// The inner block ends the listing's life at a known point: the descriptor must be open just
// before it and closed just after.
TEST(DirectoryTest, TheFolderIsClosedWithItsListing) {
    test::TempDir dir;
    int raw = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        auto listing = Directory::adopt(Fd(raw), dir.path());
        ASSERT_TRUE(listing);
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    errno = 0;
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace zort::platform
