// The platform's calls that differ between systems: what they answer, and that a failure names
// the call that failed and its path, so that a report tells the user where to look.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "base/fd.hpp"
#include "platform/clone.hpp"
#include "platform/durability.hpp"
#include "platform/file_time.hpp"
#include "platform/volume.hpp"
#include "support/tempdir.hpp"

namespace zort::platform {
namespace {

using test::TempDir;

// The outcome of a call with a value, without its value.
template <class T>
Status statusOf(Result<T> r) {
    if (r) return {};
    return std::move(r).error();
}

TEST(SystemErrorsTest, EachFailureNamesItsCallAndPath) {
    TempDir dir;
    test::writeFile(dir / "source", "content");
    test::writeFile(dir / "taken", "someone else's");
    Fd source(::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(source.valid());

    struct Case {
        const char* what;
        std::function<Status()> call;
        int errnum;
        std::string text;
    };
    const Case cases[] = {
        {"copy onto a taken name", [&] { return statusOf(createCopy(source.get(), dir / "taken", 0600)); },
         EEXIST, "open " + dir / "taken" + ": "},
        {"copy into a missing folder",
         [&] { return statusOf(createCopy(source.get(), dir / "missing/copy", 0600)); }, ENOENT,
         "open " + dir / "missing/copy" + ": "},
        {"flush of a missing folder", [&] { return flushFolder(dir / "missing"); }, ENOENT,
         "open " + dir / "missing" + ": "},
        {"flush of a file as a folder", [&] { return flushFolder(dir / "source"); }, ENOTDIR,
         "open " + dir / "source" + ": "},
        {"mount of a missing path", [&] { return statusOf(sameMount(dir.path(), dir / "missing")); },
         ENOENT, "stat " + dir / "missing" + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Status s = c.call();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().errnum(), c.errnum);
        EXPECT_TRUE(s.error().text().starts_with(c.text)) << s.error().text();
    }
}

TEST(SystemErrorsTest, FolderFlushAndCopySucceedWhereTheyCan) {
    TempDir dir;
    test::writeFile(dir / "source", "content");
    EXPECT_TRUE(flushFolder(dir.path()));
    Fd source(::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC));
    auto copy = createCopy(source.get(), dir / "copy", 0600);
    ASSERT_TRUE(copy) << copy.error().text();
    EXPECT_TRUE(copy->fd.valid());
}

TEST(SystemErrorsTest, SameMountTellsOneMountFromAnother) {
    TempDir dir;
    test::makeDirs(dir / "a/b");
    auto same = sameMount(dir.path(), dir / "a/b");
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_TRUE(*same);
    // /proc is a mount of its own on every Linux system.
    auto other = sameMount(dir.path(), "/proc");
    ASSERT_TRUE(other) << other.error().text();
    EXPECT_FALSE(*other);
}

TEST(SystemErrorsTest, ModificationTimeKeepsNanoseconds) {
    TempDir dir;
    test::writeFile(dir / "f", "x");
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'234'567'890, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    struct timespec m = modificationTime(st);
    EXPECT_EQ(m.tv_sec, 1'234'567'890);
    // tmpfs and every local Linux file system keep nanoseconds.
    EXPECT_EQ(m.tv_nsec, 123'456'789);
}

}  // namespace
}  // namespace zort::platform
