#pragma once
// The application's parts put together: the window, the engine runner and the controller.
#include <QString>

#include "core/installer_controller.hpp"
#include "desktop_workspace.hpp"
#include "installer_window.hpp"
#include "qprocess_launcher.hpp"

namespace zort::window {

/// The bundle folder of an executable at "<bundle>/Contents/MacOS/<name>", from the folder
/// that holds the executable.
QString bundleOfExecutableFolder(const QString& executableFolder);

class InstallerApp {
public:
    /// `bundle`: the application bundle folder; opening and revealing go to the desktop.
    explicit InstallerApp(const QString& bundle);
    /// The same, with opening and revealing going to `workspace`.
    InstallerApp(const QString& bundle, Workspace& workspace);
    /// Reads the plan, sets up the window and brings it to the front.
    void applicationDidFinishLaunching();

    InstallerWindow& window() { return window_; }
    InstallerController& controller() { return controller_; }

private:
    DesktopWorkspace desktop_;
    InstallerWindow window_;
    QProcessLauncher launcher_;
    InstallerController controller_;
};

}  // namespace zort::window
