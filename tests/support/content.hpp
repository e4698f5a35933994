#pragma once
// Test payloads and their digests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zort::test {

/// `n` pseudo-random bytes, the same for the same seed.
std::string randomBytes(size_t n, uint32_t seed = 1);
/// SHA-256 of `data` as 64 lowercase hex digits.
std::string sha256Hex(std::string_view data);
/// SHA-256 of a file's content as 64 lowercase hex digits ("" when it cannot be read).
std::string sha256File(const std::string& path);

}  // namespace zort::test
