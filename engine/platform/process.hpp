#pragma once
// Outside programs started as child processes.
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zort::platform {

/// Starts `argv[0]` (an absolute path, or a name looked up in PATH) with `argv`, waits for it
/// and returns its exit status (128 + signal number when a signal ended it). With
/// `quiet`, its standard output and standard error go to /dev/null. An error when it cannot
/// be started at all.
Result<int> runAndWait(const std::vector<std::string>& argv, bool quiet);

}  // namespace zort::platform
