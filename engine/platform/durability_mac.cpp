#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "platform/durability.hpp"

namespace zort::platform {

// fsync here hands the data to the drive but leaves it in the drive's cache; the one
// F_FULLFSYNC of flushVolume empties that cache for every file at once.
Status flushFile(int fd, const std::string& path) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        return Error::fromErrno("fsync", path);
    }
    return {};
}

Status flushVolume(const std::string& root) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error::fromErrno("open", root);
    if (::fcntl(fd.get(), F_FULLFSYNC) != 0) return Error::fromErrno("fcntl F_FULLFSYNC", root);
    return {};
}

Status flushFolder(const std::string& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error::fromErrno("open", dir);
    if (::fcntl(fd.get(), F_FULLFSYNC) == 0) return {};
    // Volumes that cannot empty the drive's cache (network and some external ones) refuse
    // F_FULLFSYNC; a plain fsync is then all the system offers.
    if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL) return Error::fromErrno("fcntl F_FULLFSYNC", dir);
    while (::fsync(fd.get()) != 0) {
        if (errno == EINTR) continue;
        return Error::fromErrno("fsync", dir);
    }
    return {};
}

}  // namespace zort::platform
