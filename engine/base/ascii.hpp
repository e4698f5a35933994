#pragma once
// Letter case of protocol text (URL schemes and hosts, HTTP header names and codings): ASCII
// only, whatever the locale, so that no user setting changes what a name matches.
#include <string>
#include <string_view>

namespace zort {

/// `c` with A-Z turned into a-z; every other byte as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// `s` with A-Z turned into a-z; every other byte (UTF-8 included) as it is.
std::string asciiLower(std::string_view s);

}  // namespace zort
