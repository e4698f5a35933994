#pragma once
// Outside programs started as child processes.
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zort::platform {

/// Starts `argv[0]` (an absolute path, or a name looked up in PATH) with `argv`, waits for it
/// and returns its exit status (128 + signal number when a signal ended it). The child starts
/// with SIGPIPE at its default action and no signal blocked. With `quiet`, its standard
/// input, output and error are /dev/null. An error ("start NAME: reason") when it cannot be
/// started at all.
Result<int> runAndWait(const std::vector<std::string>& argv, bool quiet);

}  // namespace zort::platform
