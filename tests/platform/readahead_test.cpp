// Asking for a file to be read ahead: only a regular file reached without a link is asked
// for, and nothing it meets in its place makes it wait or fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/readahead.hpp"
#include "support/tempdir.hpp"

namespace zort::platform {
namespace {

TEST(ReadAheadTest, AsksForTheWholeOfARegularFileAndForNothingElse) {
    test::TempDir dir;
    test::writeFile(dir / "file", std::string(100000, 'x'));
    test::writeFile(dir / "empty", "");
    test::makeDirs(dir / "folder");
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    // A pipe with no writer: opening it for reading would wait for one unless told not to.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        long long asked;
    };
    const Case cases[] = {
        {"a regular file", dir / "file", 100000},
        {"an empty file", dir / "empty", 0},
        {"nothing there", dir / "missing", 0},
        {"a folder", dir / "folder", 0},
        {"a link to a regular file", dir / "link", 0},
        {"a pipe", dir / "pipe", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAhead(c.path), c.asked);
    }
}

}  // namespace
}  // namespace zort::platform
