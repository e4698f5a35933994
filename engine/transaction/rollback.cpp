#include "transaction/rollback.hpp"

#include <ctime>

#include "base/hexdigest.hpp"
#include "driver/target.hpp"
#include "platform/folders.hpp"
#include "transaction/locks.hpp"
#include "transaction/placement.hpp"

namespace zort {

Result<std::pair<std::string, std::string>> rollback(const std::string& profile, journey& j, const Plan& plan) {
    if (plan.Platform != installerPlatform || !isHexDigest(plan.Build) || !isHexDigest(plan.PreviousBuild))
        return Error("rollback is not available for this installer");
    const std::string product = TRY(installationTarget(profile));
    const std::string versions = platform::join(profile, "versions");
    const std::string backup = platform::join(versions, "desktop-backup-" + plan.PreviousBuild);
    // Read once, before the lock, so the name cannot change between the check and the move.
    const long long seconds = static_cast<long long>(std::time(nullptr));
    const std::string rejected = platform::join(versions, format("rejected-%s-%d", plan.Build, seconds));

    LockHold productLock = TRY(lockZort());
    TRY(rollbackDesktop(product, backup, rejected, plan));
    j.line("Предыдущая версия восстановлена. Новая папка сохранена для поддержки и восстановления документов: %s",
           rejected);
    return std::pair{product, rejected};
}

}  // namespace zort
