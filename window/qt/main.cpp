/*
 * Runs the installer's window on Qt's event loop.
 */
#include <QApplication>

#include "installer_app.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Must follow `app`: widgets and applicationDirPath() need a live QApplication.
    zort::window::InstallerApp installer(zort::window::bundleOfExecutableFolder(QApplication::applicationDirPath()));
    installer.applicationDidFinishLaunching();
    return app.exec();
}
