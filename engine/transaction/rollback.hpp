#pragma once
#include <string>

#include "base/error.hpp"
#include "product/journal.hpp"
#include "product/plan.hpp"

namespace zort {

/// Where a rollback left the two builds.
struct RolledBack {
    std::string productFolder;   ///< holds the previous build again
    std::string rejectedFolder;  ///< holds the build that was set aside ("" when none was found)
};

/// Puts the previous build, kept at the backup path by an upgrade, back in the product folder
/// and sets the current build aside under `versions/rejected-<Build>-<seconds>`. Deletes nothing.
/// A rollback cut short between its two moves (no product folder, the backup holding the
/// previous build) is finished by one move of the backup into place; the rejected folder is
/// then the newest "rejected-<Build>-<seconds>" holding the build, or "" when there is none.
/// The volume is flushed before the first move, so that what the user saved before asking is
/// on the disk in whichever folder it ends up; a failed flush ("syncfs <desktop>: ...") moves
/// nothing.
Result<RolledBack> rollback(const std::string& profile, journey& j, const Plan& plan);

}  // namespace zort
