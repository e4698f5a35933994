// Reading engine output: bytes to text, and the three shapes the window keys on.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/engine_output.hpp"

namespace zort::window {
namespace {

// Pins down how raw engine bytes become text and how the window finds a component heading, a
// percentage and the overall bar position in it. The tests are tables of inputs and exact results,
// with the input or case name printed on a mismatch. Numbers too large for 64 bits never make a
// line unreadable: each reader has its own fallback, 1 for a heading and 0 for a percentage. This
// constant is U+FFFD in UTF-8, the mark that replaces undecodable bytes.
const std::string fffd = "\xEF\xBF\xBD";

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(DecodeUtf8, ReplacesEachMaximalInvalidSubsequence) {
    // A cut-off but so far valid sequence gives one mark: E2 82 before "x" is a single U+FFFD.
    // Where the second byte is already impossible, as in E0 80 AF or ED A0 80, each byte gets its
    // own. The literal "a\x80" "b" is split because b is a hex digit and would otherwise join the
    // escape.
    const DecodeCase cases[] = {
        {"ascii", "abc", "abc"},
        {"cyrillic", "Загрузка", "Загрузка"},
        {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"stray continuation", "a\x80" "b", "a" + fffd + "b"},
        {"lone lead at end", "a\xD0", "a" + fffd},
        {"truncated three-byte then ascii", "\xE2\x82" "x", fffd + "x"},
        {"overlong two-byte", "\xC0\xAF", fffd + fffd},
        {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid byte FF", "\xFF", fffd},
        {"truncated four-byte before valid", "\xF0\x9F\x98" "Я", fffd + "Я"},
        {"lead followed by lead", "\xD0\xD0\x97", fffd + "З"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUtf8(c.bytes), c.text) << c.name;
}

TEST(TrimSpace, RemovesUnicodeSpaceAndLineBreaksAtBothEnds) {
    // The spaces of two and three bytes must be removed whole, since cutting inside one would
    // leave broken UTF-8. Spaces between words stay.
    const std::pair<std::string, std::string> cases[] = {
        {"  plain  ", "plain"},
        {"\t\v\f tab", "tab"},
        {"\xC2\xA0nbsp\xC2\xA0", "nbsp"},                          // U+00A0
        {"\xE3\x80\x80ideographic\xE3\x80\x80", "ideographic"},    // U+3000
        {"\xE2\x80\xA8sep\xE2\x80\xA9", "sep"},                    // U+2028, U+2029
        {"\xC2\x85next", "next"},                                  // U+0085
        {"\xE2\x80\x80\xE2\x80\x8Aspaces", "spaces"},              // U+2000, U+200A
        {"inner  space", "inner  space"},
        {"\xE2\x80\x8Bzero-width", "\xE2\x80\x8Bzero-width"},      // U+200B is not white space
        {fffd + " ", fffd},
        {" \t \xC2\xA0 ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trimSpace(in), out) << in;
}

TEST(HeaderPosition, MatchesOnlyANumberOfNumberAtTheStart) {
    // The position is not checked against the count, so 12 из 3 gives 12, and 0 is allowed.
    // Exactly one space must stand on each side of "из"; that and the start of the line keep file
    // counts and step headings out.
    const std::pair<std::string, std::optional<int64_t>> cases[] = {
        {"2 из 6   engine   ·   241.7 МиБ", 2},
        {"0 из 5   shell   ·   1 Б", 0},
        {"12 из 3", 12},
        {"007 из 9", 7},
        {"99999999999999999999 из 5", 1},  // does not fit: counts as 1
        {"Распаковка: файл 3 из 10", std::nullopt},
        {"2 из", std::nullopt},
        {"2 из x", std::nullopt},
        {"2  из 6", std::nullopt},
        {"2 из6", std::nullopt},
        {"x2 из 6", std::nullopt},
        {"3 / 3   Установка на компьютер", std::nullopt},
    };
    for (const auto& [line, position] : cases) EXPECT_EQ(headerPosition(line), position) << line;
}

TEST(PercentInLine, TakesTheFirstDigitsFollowedByPercent) {
    // The digits must touch the sign: in "50 % then 60%" the 50 is passed over, and in "12a34%"
    // only 34 counts. The largest int64_t is still read, one more falls back to 0.
    const std::pair<std::string, std::optional<int64_t>> cases[] = {
        {"Загрузка [====......] 41%  1.33 ГиБ / 3.16 ГиБ  12.3 МиБ/с  ~ 3 мин", 41},
        {"Проверка [==========] 100%  56.1 МиБ / 56.1 МиБ", 100},
        {"12a34% 56%", 34},
        {"% 7%", 7},
        {"50 % then 60%", 60},
        {"0%", 0},
        {"99999999999999999999%", 0},  // does not fit: counts as 0
        {"9223372036854775807%", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808%", 0},
        {"no percentage here", std::nullopt},
        {"%%", std::nullopt},
    };
    for (const auto& [line, percent] : cases) EXPECT_EQ(percentInLine(line), percent) << line;
}

TEST(PercentInLine, SurvivesAMillionDigits) {
    // A digit run this long must neither overflow the number nor exhaust the stack; both readers
    // end in their usual fallbacks.
    std::string line(1'000'000, '7');
    EXPECT_EQ(percentInLine(line + "%"), 0);
    EXPECT_EQ(headerPosition(line + " из 2"), 1);
}

struct OverallCase {
    const char* name;
    std::vector<int64_t> sizes;
    int64_t currentAsset;
    int64_t percent;
    int64_t expected;
};

TEST(OverallPercent, WeighsEachComponentBySize) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    // For {1000, 3000} at index 1 and 50%, 1000 + 1500 of 4000 is 62.5%, and 90% of that is 56.25.
    // A total of zero or less has no meaningful share, so the component's own percentage is
    // returned. Unlike in DownloadMeter, a negative size is added as it is: 1000 - 500 of 3500
    // gives 12.86, cut to 12.
    const OverallCase cases[] = {
        {"second of two at 50%: 56.25 truncated", {1000, 3000}, 1, 50, 56},
        {"first of two at 50%", {1000, 3000}, 0, 50, 11},
        {"last component at 100%", {1000, 3000}, 1, 100, 90},
        {"index beyond the list uses the last size", {1000, 3000}, 7, 50, 56},
        {"all sizes zero: the component's own", {0, 0}, 1, 37, 37},
        {"negative total: the component's own", {-10, 5}, 0, 37, 37},
        {"largest sizes, full percentage", {max, max}, 1, 100, 90},
        {"largest percentage on the largest size", {max}, 0, max, 8301034833169298226},
        {"beyond 64 bits saturates", {1000, -999}, 0, max, max},
        {"negative size", {1000, -500, 3000}, 1, 100, 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overallPercent(c.percent, c.sizes, c.currentAsset), c.expected) << c.name;
}

}  // namespace
}  // namespace zort::window
