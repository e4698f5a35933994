// How far a migration is, told on the journal's clock: the first file of each pass, then a
// line at most every 3 seconds.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "filetree/migrate.hpp"
#include "product/journal.hpp"
#include "support/installs.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> linesOf(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class MigrateProgressTest : public ::testing::Test {
protected:
    test::TempDir base;
    std::string previous = base / "Зорт", staged = base / "staging";
    std::string build;
    std::ostringstream out;
    TimePoint clock = TimePoint{} + 1h;

    void SetUp() override {
        build = test::makeInstall(previous, R"({"build":"previous"})");
        test::makeDirs(staged, 0700);
        // Ten documents in three of the folders, and an empty folder that counts for nothing.
        for (int k = 0; k < 4; ++k) test::writeFile(previous + "/Workspaces/w" + std::to_string(k), "w");
        for (int k = 0; k < 3; ++k) test::writeFile(previous + "/System/Inbox/i" + std::to_string(k), "i");
        for (int k = 0; k < 3; ++k) test::writeFile(previous + "/System/mirno/data/notes/n" + std::to_string(k), "");
        test::makeDirs(previous + "/System/Library/Files/empty");
    }
};

TEST_F(MigrateProgressTest, LinesArePacedOnTheJournalClock) {
    struct Case {
        const char* name;
        std::chrono::microseconds step;  // how far the clock moves at each reading
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        // A second for every file: more than 3 s have passed at every fourth file.
        {"slow",
         1s,
         {"Перенос: файл 1 из 10", "Перенос: файл 5 из 10", "Перенос: файл 9 из 10", "Проверка копий: файл 1 из 20",
          "Проверка копий: файл 5 из 20", "Проверка копий: файл 9 из 20", "Проверка копий: файл 13 из 20",
          "Проверка копий: файл 17 из 20"}},
        // Far under 3 s in all: the first file of each pass only.
        {"fast", 200us, {"Перенос: файл 1 из 10", "Проверка копий: файл 1 из 20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(staged);
        test::makeDirs(staged, 0700);
        out.str("");
        journey j(out, false, [&] { return clock += c.step; });
        auto st = migrateDesktopDocuments(previous, staged, build, {}, nullptr, &j);
        ASSERT_TRUE(st) << st.error().text();
        const auto lines = linesOf(out.str());
        EXPECT_EQ(lines, c.lines);
        for (const auto& l : lines) {
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(l[0]))) << l;
            EXPECT_EQ(l.find('%'), std::string::npos) << l;
        }
    }
}

}  // namespace
}  // namespace zort
