#pragma once
// printf-style formatting with the three items the engine's messages use (%s, %d, %%),
// type-safe so that a 64-bit count never meets a mismatched vararg.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace zort {

struct FmtArg {
    std::variant<long long, std::string_view> v;
    template <std::integral I>
    FmtArg(I i) : v(static_cast<long long>(i)) {}
    FmtArg(std::string_view s) : v(s) {}
    FmtArg(const std::string& s) : v(std::string_view(s)) {}
    FmtArg(const char* s) : v(std::string_view(s)) {}
};

/// Expands %s and %d from `args` in order and %% to "%"; "%w" becomes `*wrapped` when given.
/// Any other "%x" is copied as it is.
std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> args,
                       const std::string* wrapped = nullptr);

template <class... A>
std::string format(std::string_view fmt, const A&... a) {
    return formatArgs(fmt, {FmtArg(a)...});
}

}  // namespace zort
