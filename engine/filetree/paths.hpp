#pragma once
// The packaged-path rule: relative names from outside (archive entries, a plan's Path, fixed
// relative names) resolve only to paths inside their root and never through a link or file.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zort {

/// Lexical cleaning of a slash-separated path: repeated slashes, "." and ".." resolved.
std::string cleanPath(std::string_view path);

/// Resolves `name` inside `root` (a clean path), refusing names that leave the root or
/// pass through anything on disk that is not a plain folder. The last component is not examined.
Result<std::string> local(const std::string& root, std::string_view name);

/// No error when `path` itself (not followed if it is a link) is a directory; otherwise
/// "linked or non-directory path: <path>", or the status error ("lstat <path>: <reason>").
Status plainDir(const std::string& path);

}  // namespace zort
