#include "platform/folders.hpp"

namespace zort::platform {

Result<std::string> userConfigFolder() {
    std::string home = TRY(homeFolder());
    return join(home, "Library/Application Support");
}

// A Mac has no setting that moves the desktop: it is always this folder.
Result<std::string> desktopFolder() {
    std::string home = TRY(homeFolder());
    return join(home, "Desktop");
}

}  // namespace zort::platform
