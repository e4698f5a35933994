#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "platform/durability.hpp"

namespace zort::platform {

namespace {
Error failed(const char* op, const std::string& path, int e) {
    return Error::system(e, format("%s %s: %s", op, path, std::strerror(e)));
}
}  // namespace

// fsync here hands the data to the drive but leaves it in the drive's cache; the one
// F_FULLFSYNC of flushVolume empties that cache for every file at once.
Status flushFile(int fd, const std::string& path) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        return failed("fsync", path, errno);
    }
    return {};
}

Status flushVolume(const std::string& root) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return failed("open", root, errno);
    if (::fcntl(fd.get(), F_FULLFSYNC) != 0) return failed("fcntl F_FULLFSYNC", root, errno);
    return {};
}

}  // namespace zort::platform
