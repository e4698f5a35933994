#include "platform/lockprobe.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/fd.hpp"

namespace zort::platform {

Result<bool> lockHeldElsewhere(const std::string& path) {
    // Read-only and never created: a probe must leave no file behind, and flock needs no
    // write access.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return false;
        return Error::fromErrno("open", path);
    }
    // flock locks belong to the open file description, so this open competes even with a
    // holder in this same process. Closing the descriptor gives the lock back.
    int r;
    do {
        r = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return false;
    if (errno == EWOULDBLOCK) return true;
    return Error::fromErrno("flock", path);
}

}  // namespace zort::platform
