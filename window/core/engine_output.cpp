/*
 * Turns the engine's raw console bytes into text and picks numbers, sizes and names out of single
 * lines. decodeUtf8 has to come first, because trimSpace and elideLine find characters by their
 * lead bytes and rely on valid input. The matchers keep no state between lines and return nothing,
 * or an empty name, when a line lacks their shape. Digit runs go through decimal, and each caller
 * decides whether a number too large for it gets a substitute value or rejects the line.
 */
#include "engine_output.hpp"

#include <algorithm>
#include <limits>

#include "product/progress.hpp"

namespace zort::window {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Continuation bytes have the form 10xxxxxx, so counting all the other bytes of valid text counts
// its code points.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts and the range its second byte must lie in
// (the well-formed table of UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF).
struct Lead {
    int length;
    unsigned char low, high;
};

// Bytes 80 to C1 and F5 to FF start no well-formed sequence and give nothing. E0, ED, F0 and F4
// narrow the second byte: E0 80 would begin an overlong form, ED A0 a surrogate.
std::optional<Lead> leadOf(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return Lead{2, 0x80, 0xBF};
    if (c == 0xE0) return Lead{3, 0xA0, 0xBF};
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return Lead{3, 0x80, 0xBF};
    if (c == 0xED) return Lead{3, 0x80, 0x9F};
    if (c == 0xF0) return Lead{4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return Lead{4, 0x80, 0xBF};
    if (c == 0xF4) return Lead{4, 0x80, 0x8F};
    return std::nullopt;
}

bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point starting at `s[i]` of valid UTF-8, and its length.
char32_t codePointAt(std::string_view s, size_t i, size_t& length) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < length && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of ASCII digits as a number; nothing when it does not fit in a signed 64-bit integer.
std::optional<int64_t> decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : digits) {
        int d = c - '0';
        // Tested before the multiplication, since signed overflow is undefined: v * 10 + d fits
        // exactly when v is at most (max - d) / 10.
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

std::string decodeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        auto lead = leadOf(c);
        if (!lead) {
            out += replacement;
            ++i;
            continue;
        }
        // Walk the sequence; the first byte that does not belong ends a maximal invalid
        // subsequence, which becomes one replacement, and is then read afresh.
        size_t k = i + 1;
        bool whole = true;
        for (int n = 1; n < lead->length; ++n, ++k) {
            if (k >= bytes.size()) {
                whole = false;
                break;
            }
            unsigned char b = static_cast<unsigned char>(bytes[k]);
            // The lead byte restricts only the second byte; later ones may be any continuation
            // byte.
            bool fits = n == 1 ? (b >= lead->low && b <= lead->high) : isContinuation(b);
            if (!fits) {
                whole = false;
                break;
            }
        }
        if (whole) {
            out.append(bytes.substr(i, k - i));
        } else {
            out += replacement;
        }
        // k stands on the first byte not taken, so E2 82 41 gives one replacement and then "A". A
        // sequence cut off by the end of the input also gives one replacement.
        i = k;
    }
    return out;
}

std::string_view trimSpace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len;
        if (!isSpace(codePointAt(text, begin, len))) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        // Goes back to the lead byte, so that a space of several bytes, such as U+00A0, is judged
        // and removed whole.
        size_t start = end - 1;
        while (start > begin && isContinuation(static_cast<unsigned char>(text[start]))) --start;
        size_t len;
        if (!isSpace(codePointAt(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string elideLine(std::string_view text, size_t limit) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isContinuation(static_cast<unsigned char>(text[i]))) continue;
        // The first character past the limit triggers the cut, not the one that reaches it: with a
        // limit of 3, "abc" stays whole and "abcd" becomes "abc…". Since i is at a lead byte here,
        // no character is split.
        if (count++ == limit) return std::string(text.substr(0, i)) + "…";
    }
    return std::string(text);
}

std::optional<int64_t> headerPosition(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && isDigit(line[n])) ++n;
    if (n == 0) return std::nullopt;
    if (line.substr(n, lines::of.size()) != lines::of) return std::nullopt;
    size_t after = n + lines::of.size();
    if (after >= line.size() || !isDigit(line[after])) return std::nullopt;
    // The run is not empty here, so decimal can fail only on a number that is too large.
    return decimal(line.substr(0, n)).value_or(1);
}

std::optional<int64_t> percentInLine(std::string_view line) {
    // The leftmost match starts the first digit run that a "%" follows directly.
    for (size_t k = line.find('%'); k != std::string_view::npos; k = line.find('%', k + 1)) {
        size_t start = k;
        while (start > 0 && isDigit(line[start - 1])) --start;
        // A "%" with no digit right before it is passed over: "% done 45%" gives 45.
        if (start < k) return decimal(line.substr(start, k - start)).value_or(0);
    }
    return std::nullopt;
}

int64_t overallPercent(int64_t percent, const std::vector<int64_t>& sizes, int64_t currentAsset) {
    // At most 2^63 * 2^63 / 100 plus the sum of the sizes, times 90: well inside 128 bits.
    size_t i = std::min(sizes.size() - 1, static_cast<size_t>(std::max<int64_t>(currentAsset, 0)));
    __int128 before = 0, total = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        if (k < i) before += sizes[k];
        total += sizes[k];
    }
    if (total <= 0) return percent;
    // With sizes 100 and 300 and the second component at 50 percent, this is (100 + 150) * 90 /
    // 400 = 56.
    __int128 p = ((before + static_cast<__int128>(percent) * sizes[i] / 100) * 90) / total;
    constexpr __int128 hi = std::numeric_limits<int64_t>::max(), lo = std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::clamp(p, lo, hi));
}

std::optional<int64_t> volumeBytes(std::string_view text) {
    struct Unit {
        std::string_view name;
        int64_t bytes;
    };
    // The space belongs to each name, so " Б" cannot match the end of " ГиБ" and the order of the
    // units does not matter.
    constexpr Unit units[] = {{" ГиБ", int64_t{1} << 30}, {" МиБ", int64_t{1} << 20}, {" КиБ", 1024}, {" Б", 1}};
    for (const auto& u : units) {
        if (text.size() <= u.name.size() || text.substr(text.size() - u.name.size()) != u.name) continue;
        std::string_view number = text.substr(0, text.size() - u.name.size());
        size_t point = number.find('.');
        std::string_view whole = number.substr(0, point);
        std::string_view fraction = point == std::string_view::npos ? std::string_view{} : number.substr(point + 1);
        if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
        // Three digits at most keep f below 1000, so f * u.bytes stays far inside 64 bits.
        if (fraction.size() > 3 || !std::all_of(fraction.begin(), fraction.end(), isDigit)) return std::nullopt;
        if (!std::all_of(whole.begin(), whole.end(), isDigit)) return std::nullopt;
        // An empty whole part is refused by decimal, so ".5 МиБ" gives nothing.
        auto w = decimal(whole);
        // 2^62 bytes is far beyond any component and keeps the products below inside 64 bits.
        if (!w || *w > (int64_t{1} << 62) / u.bytes) return std::nullopt;
        int64_t scale = 1, f = 0;
        for (char c : fraction) {
            scale *= 10;
            f = f * 10 + (c - '0');
        }
        // For "1.50 МиБ", f is 50 and scale 100: 1048576 + 50 * 1048576 / 100 = 1572864.
        return *w * u.bytes + f * u.bytes / scale;
    }
    return std::nullopt;
}

// From "40%  2 КиБ / 5 КиБ  …" volumeBytes gets "2 КиБ" and "5 КиБ", which gives 2048 and 5120. If
// it refuses either one, the whole pair is dropped.
std::optional<ShownSizes> progressSizes(std::string_view line) {
    size_t percent = line.find("%  ");
    if (percent == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(percent + 3);
    size_t slash = rest.find(" / ");
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view total = rest.substr(slash + 3);
    total = total.substr(0, total.find("  "));  // the speed and the time left follow after two spaces
    auto d = volumeBytes(rest.substr(0, slash));
    auto t = volumeBytes(total);
    if (!d || !t) return std::nullopt;
    return ShownSizes{*d, *t};
}

// Unlike headerPosition, this does not check for digits before the separator, so its result is a
// component name only for a line that headerPosition has accepted.
std::string headerName(std::string_view line) {
    size_t of = line.find(lines::of);
    if (of == std::string_view::npos) return {};
    size_t n = of + lines::of.size();
    while (n < line.size() && isDigit(line[n])) ++n;
    std::string_view rest = line.substr(n);
    // Without a component separator, find returns npos and the whole remainder is taken as the
    // name.
    rest = rest.substr(0, rest.find(lines::componentSeparator));
    return std::string(trimSpace(rest));
}

std::optional<FileCount> fileCount(std::string_view line, std::string_view prefix) {
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = line.substr(prefix.size());
    size_t k = 0;
    while (k < rest.size() && isDigit(rest[k])) ++k;
    if (k == 0 || rest.substr(k, lines::of.size()) != lines::of) return std::nullopt;
    std::string_view total = rest.substr(k + lines::of.size());
    size_t n = 0;
    while (n < total.size() && isDigit(total[n])) ++n;
    // A missing total leaves decimal an empty run, which it refuses. The numbers are not compared:
    // n may be 0 and k may exceed it, so a caller must check before dividing.
    auto a = decimal(rest.substr(0, k)), b = decimal(total.substr(0, n));
    if (!a || !b) return std::nullopt;
    return FileCount{*a, *b};
}

}  // namespace zort::window
