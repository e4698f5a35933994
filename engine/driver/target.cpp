/*
 * Finds where the product goes on the desktop, and answers questions about the volumes involved.
 */
#include "driver/target.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "filetree/paths.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"

namespace zort {

Result<std::string> desktopPath() { return platform::desktopFolder(); }

std::string destinationFor(const std::string& desktop) { return platform::join(desktop, productFolderName); }

// The profile plays no part in the answer. The product folder is neither created nor checked here,
// only named.
Result<std::string> installationTarget(const std::string& /*profile*/) {
    std::string desktop = TRY(desktopPath());
    if (auto st = plainDir(desktop); !st) return Error::wrap("desktop unavailable: %w", st.error());
    std::string product = destinationFor(desktop);
    TRY(platform::makeFolders(desktop, 0700));
    // Checked again because creating folders may have changed what stands at the path.
    if (auto st = plainDir(desktop); !st) return Error::wrap("installation parent unavailable: %w", st.error());
    return product;
}

std::optional<int64_t> freeSpace(const std::string& path) {
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
    // Widened before multiplying: 2,000,000 blocks of 4,096 bytes make 8,192,000,000, beyond 32
    // bits.
    return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(static_cast<uint32_t>(sv.f_frsize));
}

// False also covers a failed `stat`, so it does not prove two volumes.
bool sameVolume(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev;
}

Status openProduct(const std::string& productFolder) {
    return platform::openPath(platform::join(productFolder, productEntryName));
}

}  // namespace zort
