#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/volume.hpp"

namespace zort::platform {

Result<bool> sameMount(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0) return Error::fromErrno("stat", a);
    if (::stat(b.c_str(), &sb) != 0) return Error::fromErrno("stat", b);
    if (sa.st_dev != sb.st_dev) return false;
    // A kernel older than 5.8 does not report the mount, and one older than 4.11 (or a sandbox
    // that filters the call) has no statx at all: the device is then all there is.
    struct statx xa, xb;
    for (auto [path, x] : {std::pair{&a, &xa}, std::pair{&b, &xb}}) {
        if (::statx(AT_FDCWD, path->c_str(), 0, STATX_MNT_ID, x) == 0) continue;
        if (errno == ENOSYS || errno == EPERM) return true;
        return Error::fromErrno("statx", *path);
    }
    if (!(xa.stx_mask & STATX_MNT_ID) || !(xb.stx_mask & STATX_MNT_ID)) return true;
    return xa.stx_mnt_id == xb.stx_mnt_id;
}

}  // namespace zort::platform
