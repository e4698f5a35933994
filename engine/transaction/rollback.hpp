#pragma once
#include <string>
#include <utility>

#include "base/error.hpp"
#include "product/journal.hpp"
#include "product/plan.hpp"

namespace zort {

/// Puts the previous build, kept at the backup path by an upgrade, back in the product folder
/// and sets the current build aside under `versions/rejected-<Build>-<seconds>`. Deletes nothing.
/// Returns the product folder and the folder the rejected build went to. A rollback cut short
/// between its two moves (no product folder, the backup holding the previous build) is
/// finished by one move of the backup into place; the folder returned is then the newest
/// "rejected-<Build>-<seconds>" holding the build, or "" when there is none.
Result<std::pair<std::string, std::string>> rollback(const std::string& profile, journey& j, const Plan& plan);

}  // namespace zort
