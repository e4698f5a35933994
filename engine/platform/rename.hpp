#pragma once
#include <string>

#include "base/error.hpp"

namespace zort::platform {

/// Atomically renames `from` to `to`, failing with EEXIST instead of replacing anything at
/// `to` (renameatx_np with RENAME_EXCL on macOS, renameat2 with RENAME_NOREPLACE on Linux).
/// There is deliberately no fallback: where the call is missing, the rename fails.
Status renameExclusive(const std::string& from, const std::string& to);

}  // namespace zort::platform
