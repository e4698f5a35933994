#pragma once
// Small file-system steps shared by extraction, hashing and migration, with errors that read
// like the platform's own ("open /a/b: File exists") and keep the system error number.
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/error.hpp"
#include "platform/folders.hpp"

namespace zort {

/// Writes all `n` bytes to `fd`, repeating short and interrupted writes; `path` names the file in errors.
Status writeAll(int fd, const void* data, size_t n, const std::string& path);

using platform::parentFolder;

}  // namespace zort
