#pragma once
// The window's reading of its copy of the plan: only the component sizes, decoded strictly,
// and the summary of where the product goes and how much the first download is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zort::window {

/// The "Size" of every entry of "Assets", in plan order. Member names match exactly; a size
/// must be a JSON integer within the signed 64-bit range (no quoted number, no fraction);
/// other members are ignored. Nothing when any of that fails.
std::optional<std::vector<int64_t>> decodeAssetSizes(std::string_view json);

/// The total of `sizes` as "%.1f ГиБ" from 2^30 bytes on and "%.1f МиБ" below, always with a
/// point, whatever the locale.
std::string downloadSizeText(const std::vector<int64_t>& sizes);

/// Whether the system asks the user before an application may write to the desktop: macOS
/// does, the Linux desktops do not.
#ifdef __APPLE__
inline constexpr bool desktopAccessIsAsked = true;
#else
inline constexpr bool desktopAccessIsAsked = false;
#endif

/// The two lines under the description: the product folder and the first download's size,
/// with what to answer when the system asks for the desktop (`asked`).
std::string destinationSummary(const std::string& productFolder, const std::vector<int64_t>& sizes,
                               bool asked = desktopAccessIsAsked);

}  // namespace zort::window
