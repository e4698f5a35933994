#include "base/plural.hpp"

namespace zort {

std::string_view pluralForm(int64_t n, std::string_view one, std::string_view few, std::string_view many) {
    // The remainders are taken before the sign is dropped: the magnitude of INT64_MIN has no
    // 64-bit value, its remainders do.
    int64_t lastTwo = n % 100, last = n % 10;
    if (lastTwo < 0) lastTwo = -lastTwo;
    if (last < 0) last = -last;
    if (lastTwo >= 11 && lastTwo <= 14) return many;
    if (last == 1) return one;
    if (last >= 2 && last <= 4) return few;
    return many;
}

std::string countOf(int64_t n, std::string_view one, std::string_view few, std::string_view many) {
    std::string text = std::to_string(n);
    text += ' ';
    text += pluralForm(n, one, few, many);
    return text;
}

}  // namespace zort
