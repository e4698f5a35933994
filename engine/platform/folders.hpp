#pragma once
// The user's folders, as the platform defines them.
#include <string>

#include "base/error.hpp"

namespace zort::platform {

/// The home folder: $HOME; an error when it is unset or empty.
Result<std::string> homeFolder();
/// The per-user configuration folder: "Library/Application Support" in the home folder on
/// macOS; $XDG_CONFIG_HOME when absolute, else "$HOME/.config", on Linux.
Result<std::string> userConfigFolder();
/// The desktop folder: "Desktop" in the home folder.
Result<std::string> desktopFolder();

/// Creates `path` and its missing ancestors, each new folder with `mode`; an existing folder
/// (also one reached through a link) is accepted, anything else there is ENOTDIR/EEXIST.
Status makeFolders(const std::string& path, unsigned mode);

/// The folder part of a path ("/" for "/x", "." for a bare name).
std::string parentFolder(const std::string& path);

/// Joins path pieces with "/" (no cleaning).
std::string join(std::string a, std::string_view b);

}  // namespace zort::platform
