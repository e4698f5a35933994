/*
 * Copies the modification time out of an already filled status, without a system call.
 */
#include "platform/file_time.hpp"

namespace zort::platform {

struct timespec modificationTime(const struct stat& st) { return st.st_mtimespec; }

}  // namespace zort::platform
