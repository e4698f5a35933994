#include "transaction/rollback.hpp"

#include <dirent.h>

#include <ctime>
#include <memory>
#include <string_view>

#include "base/hexdigest.hpp"
#include "filetree/identity.hpp"
#include "product/layout.hpp"
#include "transaction/target.hpp"
#include "platform/folders.hpp"
#include "transaction/locks.hpp"
#include "transaction/placement.hpp"

namespace zort {

namespace {

// The newest "rejected-<Build>-<seconds>" folder in `versions` that holds the build; "" when none does.
std::string setAside(const std::string& versions, const Plan& plan) {
    const std::string prefix = "rejected-" + plan.Build + "-";
    std::string newest;
    long long newestSeconds = -1;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(versions.c_str()), ::closedir);
    if (!dir) return newest;
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view name(e->d_name);
        if (name.rfind(prefix, 0) != 0) continue;
        std::string_view digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const long long seconds = std::stoll(std::string(digits));
        const std::string path = platform::join(versions, std::string(name));
        if (seconds > newestSeconds && knownInstall(path, plan)) {
            newest = path;
            newestSeconds = seconds;
        }
    }
    return newest;
}

}  // namespace

Result<RolledBack> rollback(const std::string& profile, journey& j, const Plan& plan) {
    if (plan.Platform != installerPlatform || !isHexDigest(plan.Build) || !isHexDigest(plan.PreviousBuild))
        return Error("rollback is not available for this installer");
    const std::string product = TRY(installationTarget());
    const std::string versions = versionsFolder(profile);
    const std::string backup = backupFolder(profile, plan.PreviousBuild);
    // Read once, before the lock, so the name cannot change between the check and the move.
    const long long seconds = static_cast<long long>(std::time(nullptr));
    const std::string rejected = platform::join(versions, format("rejected-%s-%d", plan.Build, seconds));

    LockHold productLock = TRY(lockZort());
    if (TRY(finishRollback(product, backup, plan))) {
        // The build was set aside by the rollback that was cut short, under that run's time.
        std::string aside = setAside(versions, plan);
        if (aside.empty())
            j.line("Предыдущая версия восстановлена.");
        else
            j.line("Предыдущая версия восстановлена. Новая папка сохранена для поддержки и восстановления документов: %s",
                   aside);
        return RolledBack{product, aside};
    }
    TRY(rollbackDesktop(product, backup, rejected, plan));
    j.line("Предыдущая версия восстановлена. Новая папка сохранена для поддержки и восстановления документов: %s",
           rejected);
    return RolledBack{product, rejected};
}

}  // namespace zort
