#pragma once
// The fields of a file's status that the systems name differently.
#include <sys/stat.h>

#include <ctime>

namespace zort::platform {

/// The last modification time of the file `st` describes, to the nanosecond where the volume
/// keeps it (st_mtim on Linux, st_mtimespec on macOS). Cannot fail.
struct timespec modificationTime(const struct stat& st);

}  // namespace zort::platform
