#include "desktop_workspace.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#ifndef __APPLE__
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QUrl>
#endif

#include "platform/folders.hpp"

namespace zort::window {

namespace {

// Hands `work` to the event loop, so that it runs after the call that asked for it has returned.
template <class F>
void later(F work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

}  // namespace

DesktopWorkspace::DesktopWorkspace(QString busAddress) : busAddress_(std::move(busAddress)) {}

DesktopWorkspace::~DesktopWorkspace() = default;

std::optional<std::string> DesktopWorkspace::desktopFolder() { return platformDesktopFolder(); }

void DesktopWorkspace::startOpener(const QString& program, const QStringList& arguments, OpenFailed failed) {
    // Never waited on: an opener may keep the file manager in the foreground for as long as it
    // is open. The process object deletes itself once the opener has ended; an opener still
    // running when the application ends is left to run.
    auto* opener = new QProcess;
    opener->setProgram(program);
    opener->setArguments(arguments);
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->setStandardInputFile(QProcess::nullDevice());
    std::weak_ptr<int> alive = lifetime_;
    auto report = [alive, failed] {
        if (failed) later([alive, failed] {
                if (alive.lock()) failed();
            });
    };
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, report](QProcess::ProcessError error) {
        // Every other error is followed by `finished`.
        if (error != QProcess::FailedToStart) return;
        opener->deleteLater();
        report();
    });
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, report](int code, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if (status != QProcess::NormalExit || code != 0) report();
                     });
    opener->start();
}

void DesktopWorkspace::open(const std::string& path, OpenFailed failed) {
#ifdef __APPLE__
    startOpener(QStringLiteral("/usr/bin/open"), {QString::fromStdString(path)}, std::move(failed));
#else
    startOpener(QStringLiteral("xdg-open"), {QString::fromStdString(path)}, std::move(failed));
#endif
}

void DesktopWorkspace::reveal(const std::string& path) {
#ifdef __APPLE__
    startOpener(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), QString::fromStdString(path)}, {});
#else
    QString parent = QString::fromStdString(platform::parentFolder(path));
    std::weak_ptr<int> alive = lifetime_;
    auto openParent = [this, alive, parent] {
        if (alive.lock()) startOpener(QStringLiteral("xdg-open"), {parent}, {});
    };
    QDBusConnection bus = busAddress_.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(busAddress_, QStringLiteral("zort-workspace ") + busAddress_);
    if (!bus.isConnected()) {
        openParent();
        return;
    }
    // The file managers' common interface: it shows each item selected in its folder. Asked
    // without waiting; only its refusal (no such service, or an error) leads to the fallback.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded())}
         << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openParent] {
        watcher->deleteLater();
        if (watcher->isError()) openParent();
    });
#endif
}

}  // namespace zort::window
