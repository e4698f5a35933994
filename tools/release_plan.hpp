#pragma once
// A release's plan, measured from its files and checked by the engine's own rules, so that a
// plan the engine would refuse is refused here, before it reaches any user.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "plan_output.hpp"
#include "product/plan.hpp"

namespace zort::release {

/// One component as given on the command line; "{sha256}" in `url` and `path` stands for the
/// file's digest.
struct ComponentRequest {
    std::string kind, name, file, url, path;
};

/// Everything the plan of a release is made from.
struct ReleaseRequest {
    std::string buildIdentity, previousIdentity;  ///< identity files; the previous one optional
    std::string platform = std::string(installerPlatform);
    int64_t sequence = 0;
    int64_t recommendedFree = 0;
    std::string releaseHost, registryHost, storageSuffix;  ///< the origin policy's hosts
    std::vector<ComponentRequest> components;
};

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(std::string_view text);

/// Measures every file of `request` and builds its plan; `inputs` receives every file read.
/// Fails with the first rule the plan breaks, naming the component ("component 3 (model
/// \"Qwen3.5-4B Q4_K_M\"): …") and the rule: platform, free space, no components, component
/// kinds, the origin policy for the given hosts, placeholders left, the packaged-path rule for
/// model paths, colliding model paths, one file listed twice, `Build` not the identity file in
/// the application archive, the same build as the previous one; and with the file's own error
/// when one cannot be read, is not a regular file, or changes while it is read.
Result<Plan> makePlan(const ReleaseRequest& request, std::vector<InputFile>& inputs);

/// The plan's JSON text as the engine embeds it: fields in order, "DesktopFolderVersion": 1.
std::string planJson(const Plan& plan);

}  // namespace zort::release
