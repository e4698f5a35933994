#pragma once
// Outside programs started as child processes.
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zort::platform {

/// The standard streams a child process gets.
enum class ChildStreams {
    Inherited,  ///< the engine's own
    Null,       ///< /dev/null for input, output and error
};

/// Starts `argv[0]` (an absolute path, or a name looked up in PATH) with `argv`, waits for it
/// and returns its exit status (128 + signal number when a signal ended it). The child starts
/// with SIGPIPE at its default action and no signal blocked; `streams` says whether it shares
/// the engine's standard input, output and error or gets /dev/null for all three. An error
/// ("start NAME: reason") when it cannot be started at all.
Result<int> runAndWait(const std::vector<std::string>& argv, ChildStreams streams);

}  // namespace zort::platform
