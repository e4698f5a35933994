#pragma once
// The demo release's seal of an application bundle: every folder, file (digest and owner-execute
// bit) and symbolic link (its text) under Contents, one line each, in byte order of their paths.
// The seal itself lives in Contents/Seal and is not part of what it lists.
#include <optional>
#include <string>

namespace zort::tools {

inline constexpr const char* sealRelativePath = "Contents/Seal/manifest";

/// The seal text of the bundle as it is now; nothing when the bundle cannot be read.
std::optional<std::string> computeSeal(const std::string& app);

}  // namespace zort::tools
