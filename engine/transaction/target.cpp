#include "transaction/target.hpp"

#include <sys/statvfs.h>

#include "filetree/paths.hpp"
#include "platform/folders.hpp"
#include "platform/volume.hpp"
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
    auto same = platform::sameMount(a, b);
    return same && *same;
}

}  // namespace zort
