#pragma once
// The desktop services the outcome needs: where the desktop is, opening and revealing.
#include <optional>
#include <string>

namespace zort::window {

class Workspace {
public:
    virtual ~Workspace() = default;
    /// The user's desktop folder, by the same rule the engine uses to place the product; none
    /// when the platform cannot tell.
    virtual std::optional<std::string> desktopFolder() = 0;
    /// Opens a document or application with the desktop's handler; false when that failed.
    virtual bool open(const std::string& path) = 0;
    /// Shows `path` in the file manager.
    virtual void reveal(const std::string& path) = 0;
};

/// The platform layer's desktop folder and opener.
Workspace& platformWorkspace();

}  // namespace zort::window
