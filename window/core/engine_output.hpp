#pragma once
// Reading the engine's console output: bytes to text, and the three shapes the window keys on
// (the component header, a percentage, the commit step). Hand-written matchers rather than
// std::regex, whose backtracking recurses once per character and would overflow the stack on
// a long run of digits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zort::window {

/// The most bytes of one output line the window keeps; a longer line is read as its first
/// part with "…" after it, and the rest is dropped as it arrives. Engine lines are a few
/// hundred bytes; only a broken engine comes near this.
inline constexpr size_t keptLineBytes = size_t{1} << 20;
/// How many characters of a line the log shows, and the status line.
inline constexpr size_t shownLogLength = 1000;
inline constexpr size_t shownStatusLength = 300;

/// UTF-8 text of `bytes`, every maximal invalid subsequence replaced by U+FFFD.
std::string decodeUtf8(std::string_view bytes);

/// `text` (valid UTF-8) without Unicode white space and line breaks at either end.
std::string_view trimSpace(std::string_view text);

/// `text` (valid UTF-8) when it has at most `limit` code points, else its first `limit` code
/// points and "…".
std::string elideLine(std::string_view text, size_t limit);

/// Matches "^([0-9]+) из [0-9]+": the first number, or 1 when it does not fit in 64 bits.
std::optional<int64_t> headerPosition(std::string_view line);

/// The first match of "[0-9]+%": its number, or 0 when it does not fit in 64 bits.
std::optional<int64_t> percentInLine(std::string_view line);

/// The overall percentage for `percent` of the component at `currentAsset` (the last one when
/// the index is beyond the list): the bytes before it plus its share, scaled to 0..90 of the
/// total. The component's own percentage when the total is not positive. `sizes` is not empty.
/// Never overflows: the arithmetic is done in 128 bits and the result saturates.
int64_t overallPercent(int64_t percent, const std::vector<int64_t>& sizes, int64_t currentAsset);

/// The bytes a size text of the engine stands for ("%.2f ГиБ", "%.1f МиБ", "%.0f КиБ", "%d Б"),
/// rounded down; nothing for any other text or one beyond 2^62 bytes.
std::optional<int64_t> volumeBytes(std::string_view text);

/// The two sizes of a progress line, "… N%  done / total…": its done and total bytes as the
/// engine rounded them; nothing when the line has no such pair.
struct ShownSizes {
    int64_t done, total;
};
std::optional<ShownSizes> progressSizes(std::string_view line);

/// The component's name in a header "k из n   name   ·   size"; empty when there is none.
std::string headerName(std::string_view line);

/// k and n of a line "<prefix>k из n" (such as "Перенос: файл 3 из 10"); nothing when the line
/// does not begin so or a number does not fit in 64 bits.
struct FileCount {
    int64_t k, n;
};
std::optional<FileCount> fileCount(std::string_view line, std::string_view prefix);

}  // namespace zort::window
