#include "product/layout.hpp"

#include "platform/folders.hpp"

namespace zort {

using platform::join;

Result<std::string> desktopPath() { return platform::desktopFolder(); }

std::string destinationFor(const std::string& desktop) { return join(desktop, productFolderName); }

std::string profilePath(const std::string& config) {
    return join(join(join(config, "MIRN"), "ZortTester"), "distribution");
}

std::string cacheFolder(const std::string& profile) { return join(profile, "cache"); }

std::string versionsFolder(const std::string& profile) { return join(profile, "versions"); }

std::string backupFolder(const std::string& profile, const std::string& previousBuild) {
    return join(versionsFolder(profile), "desktop-backup-" + previousBuild);
}

std::string sessionLockPath(const std::string& profile) { return join(profile, "setup-session.lock"); }

std::string installMarkerPath(const std::string& profile) { return join(profile, "install.lock"); }

std::string productLockFolder(const std::string& config) { return join(join(config, "MIRN"), "Zort"); }

std::string productLockPath(const std::string& config) { return join(productLockFolder(config), "native-shell-v4.lock"); }

}  // namespace zort
