#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/readahead.hpp"

namespace zort::platform {

long long readAhead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    long long asked = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        struct radvisory advice {};
        advice.ra_offset = 0;
        advice.ra_count = st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
        if (::fcntl(fd, F_RDADVISE, &advice) == 0) asked = advice.ra_count;
    }
    ::close(fd);
    return asked;
}

}  // namespace zort::platform
