// The window reads exactly what the engine's journal writes: the lines of each progress shape,
// written by the real journal, are recognised by the window's readers with their numbers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/engine_output.hpp"
#include "product/journal.hpp"

namespace zort::window {
namespace {

// The journal's lines, one by one, without the blank line a heading starts with.
std::vector<std::string> written(const std::function<void(Progress&)>& write) {
    std::ostringstream out;
    journey j(out, false);
    write(j);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(ProgressLinesTest, ComponentHeadingsAreReadWithTheirPositionAndName) {
    auto lines = written([](Progress& p) { p.component(4, 11, "Модель Qwen3.5-4B Q4_K_M", "2.50 ГиБ"); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(headerPosition(lines[0]), 4);
    EXPECT_EQ(headerName(lines[0]), "Модель Qwen3.5-4B Q4_K_M");
}

TEST(ProgressLinesTest, FileCountsOfEachPassAreReadWithTheirNumbers) {
    for (std::string_view pass : {lines::unpacking, lines::copying, lines::checkingCopies}) {
        SCOPED_TRACE(std::string(pass));
        auto out = written([&](Progress& p) { p.fileCount(pass, 1, 1843); });
        ASSERT_EQ(out.size(), 1u);
        auto count = fileCount(out[0], std::string(pass) + std::string(lines::fileWord));
        ASSERT_TRUE(count);
        EXPECT_EQ(count->k, 1);
        EXPECT_EQ(count->n, 1843);
        // A step heading or a component heading is never taken for a file count.
        EXPECT_FALSE(headerPosition(out[0]));
    }
}

TEST(ProgressLinesTest, StepHeadingsAreNoComponentHeadings) {
    auto lines = written([](Progress& p) {
        p.step(2, "Получение компонентов");
        p.step(3, "Установка на компьютер");
    });
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(headerPosition(line));
    }
}

}  // namespace
}  // namespace zort::window
