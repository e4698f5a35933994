// The window's copy of the plan: strict decoding of the sizes, and the destination summary.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/plan_sizes.hpp"

namespace zort::window {
namespace {

using Sizes = std::optional<std::vector<int64_t>>;

// Checks how the window reads component sizes from the plan's JSON and words them for the user.
// Decoding is all or nothing: one bad entry gives nullopt for the whole plan, which is different
// from the empty list of a plan without components. The sizes are then summed into one text with a
// single decimal, and destinationSummary places that text beside the target folder. The number
// format must not follow the process locale, so one test switches the locale on purpose.
TEST(DecodeAssetSizes, AcceptsOnlyExactNamesAndSigned64BitIntegers) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    // Unknown members are skipped, but Assets and Size must match letter for letter. 1000.0 and
    // 1e3 are refused although their value is whole, because only integer notation counts. Both
    // ends of the int64_t range are accepted and one step past either is not; negative sizes pass
    // here, so later code has to cope with them.
    const std::pair<std::string, Sizes> cases[] = {
        {R"({"Assets":[{"Size":1000},{"Size":3000}]})", std::vector<int64_t>{1000, 3000}},
        {R"({"Sequence":8,"Assets":[{"Kind":"shell","Size":5,"Extra":{"x":[1]}}],"Other":null})",
         std::vector<int64_t>{5}},
        {R"({"Assets":[]})", std::vector<int64_t>{}},
        {R"({"Assets":[{"Size":9223372036854775807},{"Size":-9223372036854775808}]})",
         std::vector<int64_t>{max, min}},
        {R"({"Assets":[{"Size":-1}]})", std::vector<int64_t>{-1}},
        {R"({"Assets":[{"Size":9223372036854775808}]})", std::nullopt},
        {R"({"Assets":[{"Size":-9223372036854775809}]})", std::nullopt},
        {R"({"Assets":[{"Size":"1000"}]})", std::nullopt},
        {R"({"Assets":[{"Size":1.5}]})", std::nullopt},
        {R"({"Assets":[{"Size":1000.0}]})", std::nullopt},
        {R"({"Assets":[{"Size":1e3}]})", std::nullopt},
        {R"({"Assets":[{"Size":null}]})", std::nullopt},
        {R"({"Assets":[{"Size":true}]})", std::nullopt},
        {R"({"Assets":[{"Size":1},{}]})", std::nullopt},
        {R"({"Assets":[{"size":1}]})", std::nullopt},
        {R"({"assets":[{"Size":1}]})", std::nullopt},
        {R"({"ASSETS":[{"Size":1}]})", std::nullopt},
        {R"({"Assets":null})", std::nullopt},
        {R"({"Assets":{"Size":1}})", std::nullopt},
        {R"({"Assets":[5]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([{"Size":1}])", std::nullopt},
        {R"({"Assets":[{"Size":1}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [json, sizes] : cases) EXPECT_EQ(decodeAssetSizes(json), sizes) << json;
}

TEST(DownloadSizeText, HasExactlyTwoFormsWithOneDecimal) {
    // The unit changes at exactly 2^30 bytes in the sum, so one byte less reads as 1024.0 МиБ and
    // not 1.0 ГиБ. Rounding is to the nearest tenth of the exact sum. The last case adds up to
    // almost 2^64, which a signed 64-bit sum could not hold.
    const std::pair<std::vector<int64_t>, std::string> cases[] = {
        {{}, "0.0 МиБ"},
        {{0}, "0.0 МиБ"},
        {{524288000}, "500.0 МиБ"},
        {{1073741823}, "1024.0 МиБ"},
        {{1073741823, 1}, "1.0 ГиБ"},
        {{1610612736}, "1.5 ГиБ"},
        {{1048576, 52428}, "1.0 МиБ"},    // 1.049998…
        {{1048576, 52429}, "1.1 МиБ"},    // 1.050000…1
        {{107374182400}, "100.0 ГиБ"},
        // The release's six components, 17258285121 bytes.
        {{58853168, 253467793, 3389971840, 6594462816, 6687238848, 274290656}, "16.1 ГиБ"},
        // Beyond what 64 bits hold: still a number, never a crash.
        {{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()}, "17179869184.0 ГиБ"},
    };
    for (const auto& [sizes, text] : cases) EXPECT_EQ(downloadSizeText(sizes), text) << text;
}

TEST(DownloadSizeText, UsesAPointWhateverTheLocale) {
    // A locale whose decimal separator is a comma; scripts/install-deps.sh generates it.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"), nullptr) << "ru_RU.UTF-8 is missing: run scripts/install-deps.sh";
    // Without this probe the test would pass for nothing if the locale used a point after all.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    std::string printed = probe;
    std::string text = downloadSizeText({1610612736});
    std::string small = downloadSizeText({524288000});
    // setlocale acts on the whole process, so the locale is put back before the checks: a failing
    // ASSERT returns from the test at once and would leave the comma in force for later tests.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_EQ(printed, "1,5") << "the test locale is not in force";
    EXPECT_EQ(text, "1.5 ГиБ");
    EXPECT_EQ(small, "500.0 МиБ");
}

TEST(DestinationSummary, NamesTheFolderAndTheFirstDownload) {
    // The last argument only decides whether the sentence about desktop access is added; the
    // folder is shown as given, and 1610612736 bytes are 1.5 GiB.
    EXPECT_EQ(destinationSummary("/Users/anna/Desktop/Зорт", {1610612736}, true),
              "Куда: /Users/anna/Desktop/Зорт\nПервая загрузка: 1.5 ГиБ. macOS попросит доступ к рабочему "
              "столу — нажмите «Разрешить».");
    // Where nothing asks, nothing is said about it.
    EXPECT_EQ(destinationSummary("/home/anna/Рабочий стол/Зорт", {1610612736}, false),
              "Куда: /home/anna/Рабочий стол/Зорт\nПервая загрузка: 1.5 ГиБ.");
}

}  // namespace
}  // namespace zort::window
