#include "transaction/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "base/hexdigest.hpp"
#include "filetree/identity.hpp"
#include "platform/durability.hpp"
#include "platform/folders.hpp"
#include "platform/rename.hpp"
#include "product/layout.hpp"

namespace zort {

namespace {

bool holdsPrevious(const std::string& folder, const Plan& plan) {
    return isHexDigest(plan.PreviousBuild) && knownInstall(folder, previousBuildPlan(plan));
}

}  // namespace

Plan previousBuildPlan(const Plan& plan) {
    Plan p;
    p.Platform = plan.Platform;
    p.Build = plan.PreviousBuild;
    return p;
}

Status moveExclusive(const std::string& from, const std::string& to) {
    TRY(platform::renameExclusive(from, to));
    // A rename is durable only once the folders that changed are on stable storage. A flush
    // that fails is reported although the rename is done: every caller leaves both folders
    // where a rerun finds them, and the user learns that the disk refused to keep them.
    TRY(platform::flushFolder(platform::parentFolder(to)));
    if (platform::parentFolder(from) != platform::parentFolder(to)) TRY(platform::flushFolder(platform::parentFolder(from)));
    return {};
}

Result<DesktopStart> prepareDesktop(const std::string& product, const std::string& backup, const Plan& plan) {
    struct stat st;
    int rc = ::lstat(product.c_str(), &st);
    int err = rc == 0 ? 0 : errno;
    if (err == ENOENT && holdsPrevious(backup, plan)) {
        TRY(moveExclusive(backup, product));
        rc = ::lstat(product.c_str(), &st);
        err = rc == 0 ? 0 : errno;
    }
    if (err == ENOENT) return DesktopStart::Fresh;
    if (err != 0) return Error::system("lstat", product, err);
    if (knownInstall(product, plan)) return Error("release already present; nothing overwritten");
    if (holdsPrevious(product, plan)) return DesktopStart::Upgrade;
    return Error(format("desktop name occupied; nothing overwritten: %s", product));
}

Status finishDesktop(const std::string& staging, const std::string& product, const std::string& backup,
                     DesktopStart start, const Plan& plan) {
    const bool upgrade = start == DesktopStart::Upgrade;
    if (!knownInstall(staging, plan)) return Error("staged installation identity mismatch");
    if (upgrade) {
        if (!holdsPrevious(product, plan)) return Error("installation changed before switch");
        if (auto moved = moveExclusive(product, backup); !moved)
            return Error::wrap("cannot preserve previous installation: %w", moved.error());
    }
    auto placed = moveExclusive(staging, product);
    if (placed) return {};
    if (upgrade) {
        if (auto back = moveExclusive(backup, product); !back)
            return Error::wrap("installation stopped; previous folder preserved at %s: %w", back.error(), backup);
    }
    return Error::wrap("desktop placement failed: %w", placed.error());
}

Result<bool> finishRollback(const std::string& product, const std::string& backup, const Plan& plan) {
    struct stat st;
    if (::lstat(product.c_str(), &st) == 0 || errno != ENOENT || !holdsPrevious(backup, plan)) return false;
    if (auto restored = moveExclusive(backup, product); !restored)
        return Error::wrap("rollback stopped; both installations are preserved: %w", restored.error());
    return true;
}

Status rollbackDesktop(const std::string& product, const std::string& backup, const std::string& rejected,
                       const Plan& plan) {
    if (!isHexDigest(plan.PreviousBuild) || !knownInstall(product, plan) || !holdsPrevious(backup, plan))
        return Error("verified rollback is unavailable; current files were not changed");
    struct stat st;
    if (!(::lstat(rejected.c_str(), &st) != 0 && errno == ENOENT))
        return Error("rollback preservation path is occupied; current files were not changed");
    if (auto aside = moveExclusive(product, rejected); !aside)
        return Error::wrap("cannot preserve current installation: %w", aside.error());
    auto restored = moveExclusive(backup, product);
    if (restored) return {};
    if (auto back = moveExclusive(rejected, product); !back)
        return Error::wrap("rollback stopped; both installations are preserved: %w", restored.error());
    return Error::wrap("rollback stopped; current installation restored: %w", restored.error());
}

}  // namespace zort
