#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/readahead.hpp"

namespace zort::platform {

long long readAhead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    long long asked = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED) == 0)
        asked = st.st_size;
    ::close(fd);
    return asked;
}

}  // namespace zort::platform
