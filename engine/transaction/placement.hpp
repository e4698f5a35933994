#pragma once
// The product folder changes only by renaming whole folders, each rename atomic and refusing
// to replace anything, and each preceded by a check of the identity of what moves.
#include <string>

#include "base/error.hpp"
#include "product/plan.hpp"

namespace zort {

/// How a move ended. Its two steps fail apart: a rename that fails has moved nothing, while a
/// flush that fails leaves the rename done, so that undoing it is a move of its own.
struct Move {
    Status renamed;  ///< the rename; its error is the system's, bare ("rename a b: File exists")
    Status flushed;  ///< after a rename: the flush of both parents ("fsync <folder>: …")
};

/// Renames `from` to `to`, failing (EEXIST) instead of replacing, then flushes both parents so
/// that the rename survives a power cut. Never fails as a whole: `Move` says which step did.
Move moveExclusive(const std::string& from, const std::string& to);

/// What the switch finds in the product folder.
enum class DesktopStart {
    Fresh,    ///< no product folder: the staged build moves in
    Upgrade,  ///< the plan's previous build: it moves to the backup first
};

/// Whether the switch is a fresh installation or an upgrade; refuses an occupied product
/// folder or one that already holds this build; puts back a backup left by an interrupted switch
/// ("the previous version was put back, but the disk did not confirm the move: %w" when the
/// flush after it fails).
Result<DesktopStart> prepareDesktop(const std::string& product, const std::string& backup, const Plan& plan);

/// The commit: previous build to the backup (upgrade), staged build into the product folder. A
/// failed rename is undone; a move done but not confirmed by the disk is kept and said, with
/// where each build now is ("… the disk did not confirm the move …: %w").
Status finishDesktop(const std::string& staging, const std::string& product, const std::string& backup,
                     DesktopStart start, const Plan& plan);

/// The switch of a rollback: current build to `rejected`, backup into the product folder. A
/// failed rename is undone; a move done but not confirmed by the disk is kept and said, with
/// where each build now is.
Status rollbackDesktop(const std::string& product, const std::string& backup, const std::string& rejected,
                       const Plan& plan);

/// Finishes a rollback cut short between its two moves: when nothing is at the product folder
/// and the backup holds the previous build, moves the backup into place (true). Moves nothing
/// in any other state (false). A failed move: "rollback stopped; both installations are
/// preserved: %w"; a move not confirmed by the disk: "the previous version is in place, but the
/// disk did not confirm the move: %w".
Result<bool> finishRollback(const std::string& product, const std::string& backup, const Plan& plan);

/// The plan whose build is `plan.PreviousBuild`, for identity checks of the previous build.
Plan previousBuildPlan(const Plan& plan);

}  // namespace zort
