#include "filetree/fsops.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zort {

Error pathError(const char* op, const std::string& path, int errnum) {
    return Error::system(op, path, errnum);
}

Status createFolders(const std::string& path, mode_t mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return pathError("mkdir", path, ENOTDIR);
    }
    std::string parent = parentFolder(path);
    if (parent != path && parent != "." && parent != "/") TRY(createFolders(parent, mode));
    if (::mkdir(path.c_str(), mode) != 0) {
        int e = errno;
        // Someone may have made it in the meantime, or the name ends in "." or "..".
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return pathError("mkdir", path, e);
    }
    return {};
}

Status writeAll(int fd, const void* data, size_t n, const std::string& path) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return pathError("write", path, errno);
        }
        if (w == 0) return pathError("write", path, EIO);  // never loop on a device that takes nothing
        p += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

}  // namespace zort
