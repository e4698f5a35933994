#include "transaction/target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "filetree/paths.hpp"
#include "platform/folders.hpp"
#include "product/layout.hpp"

namespace zort {

Result<std::string> installationTarget() {
    std::string desktop = TRY(desktopPath());
    // The desktop is the person's own folder: a missing one, or a link in its place, is
    // reported, never made or followed.
    if (auto st = plainDir(desktop); !st) return Error::wrap("desktop unavailable: %w", st.error());
    return destinationFor(desktop);
}

std::optional<int64_t> freeSpace(const std::string& path) {
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
    return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(static_cast<uint32_t>(sv.f_frsize));
}

bool sameVolume(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (sa.st_dev != sb.st_dev) return false;
#ifdef STATX_MNT_ID
    // A bind mount shows the same device under another mount, and rename(2) and link(2)
    // refuse to cross mounts (EXDEV): only the same mount is the same volume for us. Where
    // the system does not tell the mount, the device is all there is to go by.
    struct statx xa, xb;
    if (::statx(AT_FDCWD, a.c_str(), 0, STATX_MNT_ID, &xa) == 0 &&
        ::statx(AT_FDCWD, b.c_str(), 0, STATX_MNT_ID, &xb) == 0 && (xa.stx_mask & STATX_MNT_ID) &&
        (xb.stx_mask & STATX_MNT_ID))
        return xa.stx_mnt_id == xb.stx_mnt_id;
#endif
    return true;
}

}  // namespace zort
