#pragma once
// Product folders for tests: a bundle and an identity file whose digest names the build.
#include <string>

#include "product/plan.hpp"
#include "support/content.hpp"

namespace zort::test {

/// Makes `folder` hold the build whose identity file has `identityText`; returns its identity.
std::string makeInstall(const std::string& folder, const std::string& identityText);

/// A plan for "darwin" with the identities of the two identity texts (previous may be empty).
Plan planFor(const std::string& buildText, const std::string& previousText);

}  // namespace zort::test
