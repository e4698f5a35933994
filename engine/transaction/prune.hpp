#pragma once
// Giving disk space back: what the installer keeps in its profile that can go without taking
// any rollback or re-upgrade away, listed with the space deleting it would really free, and
// deleted only with the user's consent. Only the installer whose own build the product folder
// holds removes what other builds left (their backups and cached components); staging folders
// of killed runs go by any installer. The product folder, the backup a rollback or a put-back
// can use, and the folders a rollback set aside are never touched: they are listed for the
// user to decide.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "filetree/space.hpp"
#include "product/journal.hpp"
#include "product/plan.hpp"

namespace zort {

/// Lists, under the installer session lock, what can go and what stays, then asks `confirm`
/// (which prints the question and reads the answer), deletes, and flushes the volume so that
/// what it reports freed stays freed. Returns what was freed, or nothing when nothing was
/// deleted (nothing to delete, or the user declined). Fails with the lock errors ("another
/// installation may be active"), "installer platform or build mismatch", "unsafe installation
/// directory", "installation changed before cleanup; nothing deleted" when the product folder
/// no longer holds this installer's build once the user answered, and the system's error of a
/// status, listing, removal or flush (with its path). A removal failure leaves everything not
/// yet deleted as it was, after printing that the deletion stopped and what it had freed.
Result<std::optional<Freed>> pruneWithUI(const std::string& profile, journey& j, const Plan& plan,
                                         const std::function<bool()>& confirm);

/// What a prune by this installer would free now: the total it would list under "Можно
/// удалить". For a run that already holds the session lock; lists and sizes, deletes nothing.
/// Fails like the listing of `pruneWithUI`.
Result<Freed> reclaimableSpace(const std::string& profile, const Plan& plan);

/// A freed size as the listing prints it: "12.3 МиБ", or "не менее 12.3 МиБ" for a lower bound.
std::string freedText(const Freed& f);

/// Removes the staging folders of runs that were killed; the caller holds the session lock,
/// which proves no other run is using them. A folder that cannot be removed stays, as it did
/// before: it never stops an installation.
void removeAbandonedStaging(const std::string& versions);

}  // namespace zort
