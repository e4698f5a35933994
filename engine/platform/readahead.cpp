#include "platform/readahead.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/fd.hpp"

namespace zort::platform {

long long readAhead(const std::string& path) {
    // Non-blocking, so that a pipe put in the file's place cannot hold the open; the status
    // check refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return 0;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return adviseReadAhead(fd.get(), st.st_size);
}

}  // namespace zort::platform
