#include "transaction/rollback.hpp"

#include <ctime>
#include <string_view>

#include "base/hexdigest.hpp"
#include "filetree/identity.hpp"
#include "platform/directory.hpp"
#include "platform/durability.hpp"
#include "platform/folders.hpp"
#include "product/layout.hpp"
#include "transaction/locks.hpp"
#include "transaction/placement.hpp"
#include "transaction/target.hpp"

namespace zort {

namespace {

// The newest "rejected-<Build>-<seconds>" folder in `versions` that holds the build; "" when none does.
std::string setAside(const std::string& versions, const Plan& plan) {
    const std::string prefix = "rejected-" + plan.Build + "-";
    std::string newest;
    long long newestSeconds = -1;
    // A versions folder that cannot be opened, or read to its end, offers only what it listed:
    // the set-aside folder is merely named to the user, once the rollback itself is done.
    auto listing = platform::Directory::open(versions);
    if (!listing) return newest;
    for (;;) {
        auto entry = listing->next();
        if (!entry || !*entry) break;
        const std::string_view name = **entry;
        if (name.rfind(prefix, 0) != 0) continue;
        std::string_view digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const long long seconds = std::stoll(std::string(digits));
        const std::string path = platform::join(versions, name);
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
    // A document saved just before the rollback may still be only in memory; renamed aside
    // unwritten, a power cut would leave it empty in the folder kept for the user's edits.
    TRY(platform::flushVolume(platform::parentFolder(product)));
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
