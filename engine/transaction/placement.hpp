#pragma once
// The product folder changes only by renaming whole folders, each rename atomic and refusing
// to replace anything, and each preceded by a check of the identity of what moves.
#include <string>

#include "base/error.hpp"
#include "product/plan.hpp"

namespace zort {

/// Renames `from` to `to`, failing (EEXIST) instead of replacing; the system's error, bare.
/// Both parents are flushed afterwards so that the rename survives a power cut; a flush that
/// fails is returned as its own error ("fsync <folder>: …") with the rename already done.
Status moveExclusive(const std::string& from, const std::string& to);

/// What the switch finds in the product folder.
enum class DesktopStart {
    Fresh,    ///< no product folder: the staged build moves in
    Upgrade,  ///< the plan's previous build: it moves to the backup first
};

/// Whether the switch is a fresh installation or an upgrade; refuses an occupied product
/// folder or one that already holds this build; puts back a backup left by an interrupted switch.
Result<DesktopStart> prepareDesktop(const std::string& product, const std::string& backup, const Plan& plan);

/// The commit: previous build to the backup (upgrade), staged build into the product folder.
Status finishDesktop(const std::string& staging, const std::string& product, const std::string& backup,
                     DesktopStart start, const Plan& plan);

/// The switch of a rollback: current build to `rejected`, backup into the product folder.
Status rollbackDesktop(const std::string& product, const std::string& backup, const std::string& rejected,
                       const Plan& plan);

/// Finishes a rollback cut short between its two moves: when nothing is at the product folder
/// and the backup holds the previous build, moves the backup into place (true). Moves nothing
/// in any other state (false). A failed move: "rollback stopped; both installations are
/// preserved: %w".
Result<bool> finishRollback(const std::string& product, const std::string& backup, const Plan& plan);

/// The plan whose build is `plan.PreviousBuild`, for identity checks of the previous build.
Plan previousBuildPlan(const Plan& plan);

}  // namespace zort
