/*
 * Writes a whole buffer to a descriptor, or reports why it could not.
 */
#include "filetree/fsops.hpp"

#include <unistd.h>

#include <cerrno>

namespace zort {

Status writeAll(int fd, const void* data, size_t n, const std::string& path) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            // A signal came before any byte was taken, so the same range is retried.
            if (errno == EINTR) continue;
            return Error::system("write", path, errno);
        }
        if (w == 0) return Error::system("write", path, EIO);  // never loop on a device that takes nothing
        // After 60 of 100 bytes, the next round offers 40.
        p += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

}  // namespace zort
