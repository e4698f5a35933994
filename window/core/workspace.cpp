#include "workspace.hpp"

#include "platform/folders.hpp"
#include "platform/opener.hpp"

namespace zort::window {

namespace {

class PlatformWorkspace : public Workspace {
public:
    std::optional<std::string> desktopFolder() override {
        auto desktop = platform::desktopFolder();
        if (!desktop) return std::nullopt;
        return *desktop;
    }
    bool open(const std::string& path) override { return platform::openPath(path).ok(); }
    // Nothing to tell the user when the file manager does not come up: the window already
    // shows where the product is.
    void reveal(const std::string& path) override { (void)platform::revealPath(path); }
};

}  // namespace

Workspace& platformWorkspace() {
    static PlatformWorkspace w;
    return w;
}

}  // namespace zort::window
