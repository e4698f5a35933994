#pragma once
// Where the product is installed, and the questions the transaction asks about that place.
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace zort {

/// The product folder ("Зорт" on the desktop). Creates nothing: "desktop unavailable: %w"
/// when the desktop is missing, or is a link or no folder.
Result<std::string> installationTarget();
/// Free bytes of the volume holding `path`; nothing when they cannot be determined.
std::optional<int64_t> freeSpace(const std::string& path);
/// True when both paths exist (links followed) and lie on the same mount
/// (platform::sameMount); false also when that cannot be determined.
bool sameVolume(const std::string& a, const std::string& b);

}  // namespace zort
