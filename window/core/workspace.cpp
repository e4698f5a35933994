/*
 * Passes on the platform layer's desktop folder, or nothing when there is none.
 */
#include "workspace.hpp"

#include "platform/folders.hpp"

namespace zort::window {

std::optional<std::string> platformDesktopFolder() {
    auto desktop = platform::desktopFolder();
    if (!desktop) return std::nullopt;
    return *desktop;
}

}  // namespace zort::window
