#pragma once
// Russian counts: the noun takes one of three forms by the number's last two digits.
#include <cstdint>
#include <string>
#include <string_view>

namespace zort {

/// The form of a noun that follows `n` in Russian: `one` for 1, 21, 101…, `few` for 2–4, 22–24…,
/// `many` for 0, 5–20, 25–30, 111–114… (the teens always take `many`). Negative numbers take the
/// form of their magnitude. Never fails.
std::string_view pluralForm(int64_t n, std::string_view one, std::string_view few, std::string_view many);

/// `n` in decimal, a space and its noun form: "1 компонент", "4 компонента", "11 компонентов".
std::string countOf(int64_t n, std::string_view one, std::string_view few, std::string_view many);

}  // namespace zort
