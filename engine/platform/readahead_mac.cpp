#include <fcntl.h>

#include <climits>

#include "platform/readahead.hpp"

namespace zort::platform {

long long adviseReadAhead(int fd, long long size) {
    // The advice counts bytes in an int: a larger file is asked for up to that count.
    struct radvisory advice {};
    advice.ra_offset = 0;
    advice.ra_count = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    return ::fcntl(fd, F_RDADVISE, &advice) == 0 ? advice.ra_count : 0;
}

// macOS has no sequential advice; read-ahead switched on is its nearest equivalent (it is on by
// default, unless something turned it off for this file).
void adviseSequential(int fd) { ::fcntl(fd, F_RDAHEAD, 1); }

}  // namespace zort::platform
