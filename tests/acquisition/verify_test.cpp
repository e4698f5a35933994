#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "acquisition/verify.hpp"
#include "support/content.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

using test::TempDir;

std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

Asset assetFor(const std::string& content) {
    return Asset{"model", "m", "https://registry.zort.test/m", test::sha256Hex(content), "", static_cast<int64_t>(content.size())};
}

TEST(Digest, AcceptsTheExactFileAfterAFullPassShown) {
    TempDir dir;
    std::string content = test::randomBytes(3 * 1024 * 1024 + 5);
    test::writeFile(dir / "f", content);
    std::ostringstream out;
    journey j(out, false);
    EXPECT_TRUE(digest(dir / "f", j, assetFor(content)));
    auto lines = linesOf(out.str());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Проверка SHA-256 на диске…");
    EXPECT_EQ(lines.back(), "Проверка [==========] 100%  3.0 МиБ / 3.0 МиБ");
}

TEST(Digest, RefusesWithoutHashingWhatIsNotTheRightRegularFile) {
    TempDir dir;
    std::string content = test::randomBytes(1000);
    Asset a = assetFor(content);
    test::writeFile(dir / "real", content);
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    test::makeDirs(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening it would block
    test::writeFile(dir / "short", content.substr(0, 999));
    test::writeFile(dir / "long", content + "x");
    for (const char* name : {"link", "folder", "fifo", "short", "long", "missing"}) {
        std::ostringstream out;
        journey j(out, false);
        EXPECT_FALSE(digest(dir / name, j, a)) << name;
        EXPECT_EQ(out.str(), "") << name;
    }
}

TEST(Digest, RefusesAChangedByteAfterAFullPass) {
    TempDir dir;
    std::string content = test::randomBytes(5000);
    Asset a = assetFor(content);
    for (size_t at : {size_t{0}, size_t{2500}, size_t{4999}}) {
        std::string changed = content;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        test::writeFile(dir / "f", changed);
        std::ostringstream out;
        journey j(out, false);
        EXPECT_FALSE(digest(dir / "f", j, a)) << at;
        EXPECT_EQ(out.str(), "Проверка SHA-256 на диске…\nПроверка [==========] 100%  5 КиБ / 5 КиБ\n") << at;
    }
}

TEST(Digest, RefusesAFileThatGrowsWhileHashedAndShowsTheOvershoot) {
    TempDir dir;
    std::string content = test::randomBytes(1 << 20);
    test::writeFile(dir / "f", content);
    std::ostringstream out;
    // The journey's clock is read once hashing has begun: that is when the file grows. Every
    // reading moves on 20 s so that no progress line is held back by the pace limit.
    int calls = 0;
    std::string path = dir / "f";
    journey j(out, false, [&] {
        if (calls++ == 0) {
            std::ofstream f(path, std::ios::binary | std::ios::app);
            f << test::randomBytes(1 << 20, 2);
        }
        return TimePoint{} + std::chrono::seconds(1000 + 20 * calls);
    });
    EXPECT_FALSE(digest(path, j, assetFor(content)));
    auto lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Проверка [==========] 100%  1.0 МиБ / 1.0 МиБ");
    EXPECT_EQ(lines[2], "Проверка [==========] 200%  2.0 МиБ / 1.0 МиБ");
}

TEST(CountProgress, CountsEverythingAndReportsEachRunningTotal) {
    std::vector<int64_t> reported;
    countProgress c{0, [&](int64_t n) { reported.push_back(n); }};
    char data[8] = {};
    EXPECT_EQ(c.Write(data, 3), 3u);
    EXPECT_EQ(c.Write(data, 0), 0u);
    EXPECT_EQ(c.Write(data, 8), 8u);
    EXPECT_EQ(c.n, 11);
    EXPECT_EQ(reported, (std::vector<int64_t>{3, 3, 11}));
}

}  // namespace
}  // namespace zort
