/*
 * Joins the window, launcher and controller into one application and derives the bundle folder
 * from the executable's.
 */
#include "installer_app.hpp"

#include <QApplication>
#include <QDir>

namespace zort::window {

QString bundleOfExecutableFolder(const QString& executableFolder) {
    // Two levels up, resolved as text: `X.app/Contents/MacOS` gives `X.app`.
    return QDir::cleanPath(executableFolder + QStringLiteral("/../.."));
}

InstallerApp::InstallerApp(const QString& bundle) : InstallerApp(bundle, desktop_) {}

InstallerApp::InstallerApp(const QString& bundle, Workspace& workspace)
    : controller_(bundle.toStdString(), window_, launcher_, workspace) {
    // Closing the one window ends the application.
    QApplication::setQuitOnLastWindowClosed(true);
    // The controller is built with the window, so the window gets it afterwards.
    window_.attach(controller_);
}

void InstallerApp::applicationDidFinishLaunching() { controller_.applicationDidFinishLaunching(); }

}  // namespace zort::window
