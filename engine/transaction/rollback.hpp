#pragma once
#include <string>
#include <utility>

#include "base/error.hpp"
#include "driver/journal.hpp"
#include "driver/plan.hpp"

namespace zort {

/// Puts the previous build, kept at the backup path by an upgrade, back in the product folder
/// and sets the current build aside under `versions/rejected-<Build>-<seconds>`. Deletes nothing.
/// Returns the product folder and the folder the rejected build went to.
Result<std::pair<std::string, std::string>> rollback(const std::string& profile, journey& j, const Plan& plan);

}  // namespace zort
