#pragma once
// The installation as one transaction: every check that needs no download first, then the
// components, the staging, the signature check, the migration of the documents and the switch.
#include <string>

#include "acquisition/download.hpp"
#include "base/error.hpp"
#include "base/settings.hpp"
#include "product/journal.hpp"
#include "product/plan.hpp"

namespace zort {

/// Installs `plan` from the profile folder, downloading from the hosts of `settings` and checking
/// the signature with its tool; returns the product folder that now holds it.
Result<std::string> installWithUI(const std::string& profile, journey& j, const Plan& plan, const Settings& settings,
                                  const FetchOptions& fetchOptions = {});

}  // namespace zort
