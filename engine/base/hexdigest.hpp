#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zort {

/// True when `s` is a hex digest: exactly 64 lowercase hexadecimal digits ("^[0-9a-f]{64}$").
/// The pattern is compiled once, when the program is loaded, and shared by every caller.
bool isHexDigest(std::string_view s);

/// 32 raw bytes as 64 lowercase hexadecimal digits.
std::string toHex(const unsigned char* bytes, size_t n);

}  // namespace zort
