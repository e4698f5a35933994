#pragma once
// Opening and revealing for the Qt window: the opener runs as a child the window never waits
// on, and on Linux the file manager is asked over D-Bus to show the product selected.
#include <QString>

#include <memory>

#include "core/workspace.hpp"

namespace zort::window {

class DesktopWorkspace : public Workspace {
public:
    /// `busAddress`: the D-Bus bus where the file manager is asked; empty for the session bus.
    explicit DesktopWorkspace(QString busAddress = {});
    ~DesktopWorkspace() override;

    /// The platform layer's desktop folder.
    std::optional<std::string> desktopFolder() override;
    /// Starts the desktop's opener (`/usr/bin/open`, `xdg-open` on Linux) on `path`; `failed`
    /// runs when it cannot be started or ends other than with status 0.
    void open(const std::string& path, OpenFailed failed) override;
    /// macOS: `/usr/bin/open -R`. Linux: the file manager's `ShowItems` over D-Bus; where no
    /// file manager answers it, `xdg-open` of the parent folder.
    void reveal(const std::string& path) override;

private:
    void startOpener(const QString& program, const QStringList& arguments, OpenFailed failed);

    QString busAddress_;
    // Openers outlive a workspace that is gone; what they report then is dropped.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace zort::window
