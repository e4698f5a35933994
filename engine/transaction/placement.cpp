/*
 * Switches builds by renaming whole folders among the product, backup, staging and rejected paths,
 * checking identities before the moves. prepareDesktop settles the starting state, which
 * finishDesktop later acts on; rollbackDesktop swaps the builds back, and finishRollback completes
 * a swap that stopped halfway. All of them move through moveExclusive and treat its two results
 * differently: a failed rename may be undone, while a failed flush stops the work with the folders
 * where they are.
 */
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

// A PreviousBuild that is not a hex digest ends here, without a look at the folder.
bool holdsPrevious(const std::string& folder, const Plan& plan) {
    return isHexDigest(plan.PreviousBuild) && knownInstall(folder, previousBuildPlan(plan));
}

}  // namespace

// Only platform and build are filled in; the asset list stays empty and the sequence 0, so the
// result serves to identify a build, not to install one.
Plan previousBuildPlan(const Plan& plan) {
    Plan p;
    p.Platform = plan.Platform;
    p.Build = plan.PreviousBuild;
    return p;
}

// After a failed rename, flushed keeps its default, which reads as success, so callers must test
// renamed first.
Move moveExclusive(const std::string& from, const std::string& to) {
    Move m;
    m.renamed = platform::renameExclusive(from, to);
    if (!m.renamed) return m;
    // A rename is durable only once the folders that changed are on stable storage. A flush
    // that fails leaves the rename done: callers must not undo it as if nothing had moved.
    m.flushed = platform::flushFolder(platform::parentFolder(to));
    // Within one parent folder a single flush covers both names; a move between two folders needs
    // the second one as well.
    if (m.flushed && platform::parentFolder(from) != platform::parentFolder(to))
        m.flushed = platform::flushFolder(platform::parentFolder(from));
    return m;
}

Result<DesktopStart> prepareDesktop(const std::string& product, const std::string& backup, const Plan& plan) {
    struct stat st;
    int rc = ::lstat(product.c_str(), &st);
    int err = rc == 0 ? 0 : errno;
    // An upgrade stopped between its two moves leaves this state: no product folder, and the
    // previous build in the backup. Once it is moved back, the repeated lstat gives err 0 and the
    // checks below end in Upgrade, as if the earlier run had not begun to switch.
    if (err == ENOENT && holdsPrevious(backup, plan)) {
        Move back = moveExclusive(backup, product);
        if (!back.renamed) return back.renamed.error();
        if (!back.flushed)
            return Error::wrap("the previous version was put back, but the disk did not confirm the move: %w",
                               back.flushed.error());
        rc = ::lstat(product.c_str(), &st);
        err = rc == 0 ? 0 : errno;
    }
    // Reached only when the backup does not hold the previous build either, so there is nothing to
    // put back.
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
        // Checked again because the download and staging ran since prepareDesktop, and the folder
        // may have changed meanwhile. Nothing has moved yet, so refusing here costs nothing.
        if (!holdsPrevious(product, plan)) return Error("installation changed before switch");
        Move aside = moveExclusive(product, backup);
        if (!aside.renamed) return Error::wrap("cannot preserve previous installation: %w", aside.renamed.error());
        // Nothing more moves on a disk that does not keep what it is given; the next run finds
        // the backup without a product folder and puts it back.
        if (!aside.flushed)
            return Error::wrap("installation stopped; the previous version is at %s, but the disk did not confirm "
                               "the move: %w",
                               aside.flushed.error(), backup);
    }
    // For an upgrade the product name is empty from the move above until this one succeeds. If
    // something else takes the name in between, the rename fails instead of replacing it.
    Move placed = moveExclusive(staging, product);
    if (placed.renamed && placed.flushed) return {};
    if (placed.renamed) {
        if (upgrade)
            return Error::wrap("the new version is in place and the previous one is at %s, but the disk did not "
                               "confirm the move: %w",
                               placed.flushed.error(), backup);
        return Error::wrap("the new version is in place, but the disk did not confirm the move: %w",
                           placed.flushed.error());
    }
    // The staged build did not move, so an upgrade must return the backup to the product name; a
    // fresh installation has nothing to restore.
    if (upgrade) {
        Move back = moveExclusive(backup, product);
        if (!back.renamed)
            return Error::wrap("installation stopped; previous folder preserved at %s: %w", back.renamed.error(), backup);
        if (!back.flushed)
            return Error::wrap("installation stopped; the previous version is back in place, but the disk did not "
                               "confirm the move: %w",
                               back.flushed.error());
    }
    return Error::wrap("desktop placement failed: %w", placed.renamed.error());
}

Result<bool> finishRollback(const std::string& product, const std::string& backup, const Plan& plan) {
    struct stat st;
    // Only ENOENT proves the product name free. Any other lstat error gives false, just like an
    // existing folder, so false means "nothing done" and not that the product is in order.
    if (::lstat(product.c_str(), &st) == 0 || errno != ENOENT || !holdsPrevious(backup, plan)) return false;
    Move restored = moveExclusive(backup, product);
    if (!restored.renamed)
        return Error::wrap("rollback stopped; both installations are preserved: %w", restored.renamed.error());
    if (!restored.flushed)
        return Error::wrap("the previous version is in place, but the disk did not confirm the move: %w",
                           restored.flushed.error());
    return true;
}

Status rollbackDesktop(const std::string& product, const std::string& backup, const std::string& rejected,
                       const Plan& plan) {
    // All three identities are settled before the first move, since after it the product name
    // stays empty until the backup arrives.
    if (!isHexDigest(plan.PreviousBuild) || !knownInstall(product, plan) || !holdsPrevious(backup, plan))
        return Error("verified rollback is unavailable; current files were not changed");
    struct stat st;
    // An lstat failure other than ENOENT counts as occupied, because it does not show that the
    // path is free.
    if (!(::lstat(rejected.c_str(), &st) != 0 && errno == ENOENT))
        return Error("rollback preservation path is occupied; current files were not changed");
    Move aside = moveExclusive(product, rejected);
    if (!aside.renamed) return Error::wrap("cannot preserve current installation: %w", aside.renamed.error());
    // The next rollback finds no product folder and the backup in place, and finishes with one move.
    if (!aside.flushed)
        return Error::wrap("rollback stopped; the current version is at %s, but the disk did not confirm the "
                           "move: %w",
                           aside.flushed.error(), rejected);
    Move restored = moveExclusive(backup, product);
    if (restored.renamed && restored.flushed) return {};
    if (restored.renamed)
        return Error::wrap("the previous version is in place and the current one is at %s, but the disk did not "
                           "confirm the move: %w",
                           restored.flushed.error(), rejected);
    // The backup stayed where it was, so the product name is still empty and the current build can
    // return from the rejected path. Even when this succeeds the function returns an error,
    // because the rollback itself did not happen.
    Move back = moveExclusive(rejected, product);
    if (!back.renamed)
        return Error::wrap("rollback stopped; both installations are preserved: %w", restored.renamed.error());
    if (!back.flushed)
        return Error::wrap("rollback stopped; the current version is back in place, but the disk did not confirm "
                           "the move: %w",
                           back.flushed.error());
    return Error::wrap("rollback stopped; current installation restored: %w", restored.renamed.error());
}

}  // namespace zort
