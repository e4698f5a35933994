#pragma once
// The desktop services the outcome needs: where the desktop is, opening and revealing.
// Opening and revealing hand the work to the desktop and return at once: a file manager that
// stays in the foreground must never hold the window.
#include <functional>
#include <optional>
#include <string>

namespace zort::window {

class Workspace {
public:
    /// Called on the main thread when opening did not succeed.
    using OpenFailed = std::function<void()>;

    virtual ~Workspace() = default;
    /// The user's desktop folder, by the same rule the engine uses to place the product; none
    /// when the platform cannot tell.
    virtual std::optional<std::string> desktopFolder() = 0;
    /// Starts opening a document or application with the desktop's handler and returns without
    /// waiting for it. `failed` runs later, on the main thread, when the handler cannot be
    /// started or reports failure; never when it succeeds.
    virtual void open(const std::string& path, OpenFailed failed) = 0;
    /// Starts showing `path` selected in the file manager and returns without waiting; a file
    /// manager that does not come up is not reported.
    virtual void reveal(const std::string& path) = 0;
};

/// The platform layer's desktop folder: where the engine puts the product folder.
std::optional<std::string> platformDesktopFolder();

}  // namespace zort::window
