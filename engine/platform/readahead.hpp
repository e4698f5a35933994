#pragma once
// Asking the system to start reading a file now, so that the disk works while the processor
// hashes the file before it. A hint only: nothing fails, nothing waits.
#include <string>

namespace zort::platform {

/// Starts reading the whole regular file at `path` into memory in the background
/// (posix_fadvise WILLNEED on Linux, F_RDADVISE on macOS). A link is not followed; a path that
/// cannot be opened is let be. Returns the bytes asked for (0 when none).
long long readAhead(const std::string& path);

/// The system's own part of `readAhead`, one per platform: asks it to read the first `size`
/// bytes of the open regular file `fd` in the background. Returns the bytes asked for, which
/// may be fewer than `size` where the system takes a smaller count, and 0 when it declines.
long long adviseReadAhead(int fd, long long size);

/// Tells the system that the open file `fd` is about to be read once from start to end, so
/// that it reads ahead generously (POSIX_FADV_SEQUENTIAL on Linux, F_RDAHEAD on macOS). A hint
/// only: a system that declines it changes nothing, so nothing is reported.
void adviseSequential(int fd);

}  // namespace zort::platform
