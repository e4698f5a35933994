#pragma once
// The product's fixed facts: its folder and entry, its identity file, the user's document
// folders, and where the installer keeps its profile, cache, versions, backups and locks.
// Also the labels components are shown by. Every other part takes these names from here, so that a name is written once.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "product/plan.hpp"

namespace zort {

inline constexpr const char* productFolderName = "Зорт";
inline constexpr const char* productEntryName = "Зорт.app";
inline constexpr const char* identityFileName = "System/licensing/integrity.json";
inline constexpr int64_t identitySizeLimit = 33554432;

/// The folders, relative to an installation root, that hold the user's documents.
inline constexpr std::array<std::string_view, 5> documentFolders{
    "Workspaces", "System/Inbox", "System/Library/Files", "System/Library/Web", "System/mirno/data/notes"};

/// The content of `install.lock` that marks a profile as this installer's.
inline constexpr const char* installMarkerText = "Zort tester: installer session is OS-managed v2\n";

/// The desktop folder; the platform's error when the home folder is not defined.
Result<std::string> desktopPath();
/// The product folder inside a desktop folder.
std::string destinationFor(const std::string& desktop);

/// The installer's profile inside the user's config folder.
std::string profilePath(const std::string& config);
/// The download cache of a profile.
std::string cacheFolder(const std::string& profile);
/// The folder of a profile that holds staged builds and desktop backups.
std::string versionsFolder(const std::string& profile);
/// Where the product folder of build `previousBuild` waits while a newer one is in place.
std::string backupFolder(const std::string& profile, const std::string& previousBuild);
/// The file whose flock keeps one installer per profile.
std::string sessionLockPath(const std::string& profile);
/// The marker file that tells this installer's profile from an earlier installer's.
std::string installMarkerPath(const std::string& profile);
/// The folder, inside the user's config folder, of the running product's lock.
std::string productLockFolder(const std::string& config);
/// The file the running product holds a write lock on.
std::string productLockPath(const std::string& config);

/// The label shown for a component in console lines.
std::string componentLabel(const Asset& a);

}  // namespace zort
