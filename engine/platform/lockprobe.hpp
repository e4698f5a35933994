#pragma once
// Whether another process holds a file's exclusive lock, without waiting for it.
#include <string>

#include "base/error.hpp"

namespace zort::platform {

/// True while some open of `path` other than this call's holds a `flock` lock on it. Takes the
/// exclusive lock without waiting and, when it gets it, gives it back at once: for those
/// microseconds another process that tries the lock without waiting is refused. A missing file
/// is held by nobody (false). A link is not followed. Fails with the system's error and the
/// path when the file cannot be opened for another reason or the lock cannot be tried.
Result<bool> lockHeldElsewhere(const std::string& path);

}  // namespace zort::platform
