// A plan whose texts go beyond ASCII, made by the release tool, embedded by the build and
// installed: every byte of its names and paths reaches the user and the disk unchanged.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

// The names make-fixtures.sh gives the components, as the shell passed them to the tool.
const std::string shellName = "Зорт \"оболочка\" \\ C:\\Программы";
const std::string engineName = "движок 'кеста' \\\"";
const std::string fastName = "Qwen3.5-4B «Быстрая» \"кавычки\" \\ косая \\\\ двойная\tтаб ✓ 🚀 ?\?= %s %d */ {}";
const std::string embedName = "nomic-embed-text «Поиск по-русски» \\n";
const std::string fastFolder = "System/kesta-models/модели «быстрые» \"q\" 'и'";

TEST_F(WholeRun, APlanWithCyrillicQuotesAndBackslashesIsBuiltInAndInstalls) {
    auto plan = decodePlan(readFile(releaseDir() + "/plan-text.json"));
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->Assets.size(), 4u);
    EXPECT_EQ(plan->Assets[0].Name, shellName);
    EXPECT_EQ(plan->Assets[1].Name, engineName);
    EXPECT_EQ(plan->Assets[2].Name, fastName);
    EXPECT_EQ(plan->Assets[3].Name, embedName);
    EXPECT_EQ(plan->Assets[2].Path, fastFolder + "/sha256-" + plan->Assets[2].SHA256);

    auto r = run("text", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The engine shows what it carries: the names come out of the embedded plan byte for byte.
    auto lines = journalLines(r.out);
    EXPECT_TRUE(inOrder(lines, {"3 из 4   Быстрая языковая модель · " + fastName + "   ·   3.0 МиБ",
                                "4 из 4   Поиск по документам · " + embedName + "   ·   5.0 МиБ",
                                "Быстрая языковая модель · " + fastName, "Поиск по документам · " + embedName}))
        << r.out;
    expectBuild(home.product, "build-1", *plan, home.cache, false);
    EXPECT_TRUE(S_ISDIR(lstatOf(home.product + "/" + fastFolder).st_mode));
}

}  // namespace
}  // namespace zort::e2e
