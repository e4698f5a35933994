#include <fcntl.h>

#include "platform/readahead.hpp"

namespace zort::platform {

long long adviseReadAhead(int fd, long long size) {
    // A length of 0 reaches to the end of the file, however long it has grown since.
    return ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED) == 0 ? size : 0;
}

void adviseSequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

}  // namespace zort::platform
