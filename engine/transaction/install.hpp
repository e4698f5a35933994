#pragma once
// The installation as one transaction: every check that needs no download first, then the
// components, the staging, the signature check, the migration of the documents and the switch.
#include <string>

#include "acquisition/download.hpp"
#include "base/error.hpp"
#include "product/journal.hpp"
#include "product/plan.hpp"

namespace zort {

/// Installs `plan` from the profile folder; returns the product folder that now holds it.
Result<std::string> installWithUI(const std::string& profile, journey& j, const Plan& plan,
                                  const FetchOptions& fetchOptions = {});

}  // namespace zort
