/*
 * Derives the installer's paths by joining fixed names, and picks the labels shown for components.
 * The config folder has two branches: MIRN/ZortTester/distribution is the profile that the cache,
 * versions, backup, session lock and marker functions expect, while MIRN/Zort holds the product's
 * lock.
 */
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

// Build "41" gives versions/desktop-backup-41 inside the profile.
std::string backupFolder(const std::string& profile, const std::string& previousBuild) {
    return join(versionsFolder(profile), "desktop-backup-" + previousBuild);
}

std::string sessionLockPath(const std::string& profile) { return join(profile, "setup-session.lock"); }

std::string installMarkerPath(const std::string& profile) { return join(profile, "install.lock"); }

std::string productLockFolder(const std::string& config) { return join(join(config, "MIRN"), "Zort"); }

// Takes the config folder, not a profile: a profile path passed here would name a different file,
// and the product's lock would go unseen.
std::string productLockPath(const std::string& config) { return join(productLockFolder(config), "native-shell-v4.lock"); }

std::string componentLabel(const Asset& a) {
    if (a.Kind == "shell") return "Приложение Зорт";
    if (a.Kind == "engine") return "Движок локального ИИ";
    if (a.Kind == "model") {
        static const std::pair<const char*, const char*> models[] = {
            {"Qwen3.5-4B", "Быстрая языковая модель"},
            {"Qwen3.5-9B", "Основная языковая модель"},
            {"DeepSeek-OCR", "Чтение сканов"},
            {"nomic-embed", "Поиск по документам"},
        };
        // The first matching prefix wins. The full name follows the description, so variants of
        // one model stay distinct; a model with no match falls through to its bare name.
        for (auto [prefix, description] : models)
            if (a.Name.rfind(prefix, 0) == 0) return std::string(description) + " · " + a.Name;
    }
    return a.Name;
}

}  // namespace zort
