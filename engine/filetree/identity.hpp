#pragma once
// Telling our own installation from a foreign folder by the build its identity file names.
#include <string>

#include "product/plan.hpp"

namespace zort {

/// True when `folder` holds exactly `plan.Build` (the identity file's SHA-256).
bool knownInstall(const std::string& folder, const Plan& plan);

}  // namespace zort
