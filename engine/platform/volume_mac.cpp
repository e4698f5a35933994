#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/volume.hpp"

namespace zort::platform {

Result<bool> sameMount(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0) return Error::fromErrno("stat", a);
    if (::stat(b.c_str(), &sb) != 0) return Error::fromErrno("stat", b);
    if (sa.st_dev != sb.st_dev) return false;
    // A folder mounted a second time elsewhere (bindfs, nullfs) keeps its device: the mount
    // point tells the two apart.
    struct statfs fa, fb;
    if (::statfs(a.c_str(), &fa) != 0) return Error::fromErrno("statfs", a);
    if (::statfs(b.c_str(), &fb) != 0) return Error::fromErrno("statfs", b);
    return std::strncmp(fa.f_mntonname, fb.f_mntonname, sizeof fa.f_mntonname) == 0;
}

}  // namespace zort::platform
