#pragma once
// The user's folders, as the platform defines them. Every path that comes from the
// environment is made lexically clean where it is read, and every join cleans its result,
// so that paths built from them compare and nest as plain strings.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zort::platform {

/// The home folder: $HOME, cleaned; an error when it is unset or empty.
Result<std::string> homeFolder();
/// The per-user configuration folder, cleaned: "Library/Application Support" in the home
/// folder on macOS; $XDG_CONFIG_HOME when absolute, else "$HOME/.config", on Linux.
Result<std::string> userConfigFolder();
/// The desktop folder, cleaned. macOS: "Desktop" in the home folder. Linux: the user
/// directory DESKTOP named in "user-dirs.dirs" of the configuration folder (as xdg-user-dir
/// reads it), else "Desktop" in the home folder. An error only when the home folder is not
/// defined; an unreadable or malformed file counts as naming nothing.
Result<std::string> desktopFolder();

/// The DESKTOP entry of a "user-dirs.dirs" text: the last line `XDG_DESKTOP_DIR="..."` whose
/// value is "$HOME", "$HOME/..." (taken inside `home`) or an absolute path, backslash escapes
/// resolved and the result cleaned; empty when no line names one.
std::string desktopFromUserDirs(std::string_view text, const std::string& home);

/// Creates `path` and its missing ancestors, each new folder with `mode` (less the umask); an
/// existing folder, also one reached through a link, is accepted. Anything else in the way of
/// `path` or of an ancestor (a file, a link to nothing) fails with ENOTDIR naming that path
/// ("mkdir /a/file: Not a directory"); other errors are mkdir's own, with its operation and
/// path ("mkdir /a/b: Permission denied").
Status makeFolders(const std::string& path, unsigned mode);

/// The folder part of a path ("/" for "/x", "." for a bare name).
std::string parentFolder(const std::string& path);

/// Lexical cleaning: repeated slashes, "." and ".." segments and a trailing slash resolved
/// without looking at the disk; ".." at the root stays at the root; "" becomes ".".
std::string cleanPath(std::string_view path);

/// Joins two path pieces with "/" and cleans the result; an empty piece is left out.
std::string join(std::string_view a, std::string_view b);

}  // namespace zort::platform
