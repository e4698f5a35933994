#pragma once
// Where the product lives, and the questions other parts ask about that place.
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "product/plan.hpp"

namespace zort {

inline constexpr const char* productFolderName = "Зорт";
inline constexpr const char* productEntryName = "Зорт.app";
inline constexpr const char* identityFileName = "System/licensing/integrity.json";
inline constexpr int64_t identitySizeLimit = 33554432;

/// The product folder ("Зорт" on the desktop), with the desktop created if missing.
Result<std::string> installationTarget(const std::string& profile);
/// The desktop folder; the platform's error when the home folder is not defined.
Result<std::string> desktopPath();
/// The product folder inside a desktop folder.
std::string destinationFor(const std::string& desktop);
/// True when `folder` holds exactly `plan.Build` (the identity file's SHA-256).
bool knownInstall(const std::string& folder, const Plan& plan);
/// Free bytes of the volume holding `path`; nothing when they cannot be determined.
std::optional<int64_t> freeSpace(const std::string& path);
/// True when both paths exist (links followed) and lie on the same device and, where the
/// system tells it (Linux statx), on the same mount.
bool sameVolume(const std::string& a, const std::string& b);
/// Opens "Зорт.app" in the product folder with the platform's opener.
Status openProduct(const std::string& productFolder);

}  // namespace zort
