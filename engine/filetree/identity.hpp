#pragma once
// Telling our own installation from a foreign folder by the build its identity file names.
#include <optional>
#include <string>

#include "base/error.hpp"
#include "product/plan.hpp"

namespace zort {

/// The identity file of an installation folder, as it was found.
struct FolderIdentity {
    /// A regular file of at most identitySizeLimit bytes lies at identityFileName; nothing
    /// there, a link, a folder, a special file or a larger file is no identity.
    bool present = false;
    /// Its lowercase hex SHA-256, when it is present and was read unchanged from start to end.
    std::optional<std::string> digest;
};

/// Reads the identity file of the installation folder `folder` (a clean path) without
/// following any link. Fails only when `folder` itself is not a plain folder (the error of
/// `plainDir`) or the way to the identity file is not plain folders (the error of `local`);
/// a missing or unreadable identity file is told in the value.
Result<FolderIdentity> readIdentity(const std::string& folder);

/// True when `folder` is an installation of exactly `plan.Build`: it holds the product entry
/// as a folder and an identity file whose SHA-256 is the build. Any failure is the answer "no".
bool knownInstall(const std::string& folder, const Plan& plan);

}  // namespace zort
