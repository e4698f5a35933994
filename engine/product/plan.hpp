#pragma once
// The installation plan each engine carries inside itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zort {

/// The only platform an installation or a rollback accepts in a plan.
inline constexpr std::string_view installerPlatform = "darwin";

/// True for the component kinds an installation knows ("shell", "engine", "model", exact
/// case); it stops with "unknown component" at any other.
constexpr bool isComponentKind(std::string_view kind) {
    return kind == "shell" || kind == "engine" || kind == "model";
}

struct Asset {
    std::string Kind;
    std::string Name;
    std::string URL;
    std::string SHA256;
    std::string Path;
    int64_t Size = 0;
    bool operator==(const Asset&) const = default;
};

struct Plan {
    std::string Platform;
    std::string Build;
    std::string PreviousBuild;
    int64_t Sequence = 0;
    int64_t RecommendedFreeBytes = 0;
    std::vector<Asset> Assets;
    bool operator==(const Plan&) const = default;
};

/// Decodes a plan. Member names match fields regardless of letter case (simple case folding),
/// unknown members are skipped, a repeated member is decoded over the earlier result, null
/// leaves a field as it is (and empties a list), and any syntax error or type mismatch fails
/// the whole decoding.
Result<Plan> decodePlan(std::string_view json);

}  // namespace zort
