// Opening and revealing from the Qt window with the real desktop workspace: the opener is a
// stand-in `xdg-open` found first on PATH, and the file manager's D-Bus interface is played by
// the test on a bus of its own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <signal.h>

#include <cstdlib>
#include <sstream>

#include "qt_support.hpp"

namespace zort::window {
namespace {

using test::StandIn;
using test::Ui;
using test::waitFor;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// The stand-in opener's line that records its arguments.
const std::string record = "printf '%s\\n' \"$*\" >> \"$d/calls\"\n";

// `xdg-open` on PATH: records its arguments, then runs `body`. A stand-in that stays in the
// foreground has its process ids on file before it records anything, and is ended with the test.
class OpenerStandIn {
public:
    explicit OpenerStandIn(const std::string& body)
        : path_("PATH", dir_ / "bin" + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {
        zort::test::writeFile(dir_ / "bin/xdg-open", "#!/bin/sh\nd=$(dirname \"$0\")/..\n" + body, 0755);
    }
    ~OpenerStandIn() {
        std::istringstream pids(zort::test::readFile(dir_ / "pids"));
        for (int pid; pids >> pid;) ::kill(pid, SIGKILL);
    }
    /// Records the arguments and ends with `status`.
    static std::string exiting(int status) { return record + "exit " + std::to_string(status) + "\n"; }
    /// Records the arguments and stays in the foreground for `seconds`, then writes "ended".
    static std::string foreground(int seconds) {
        return "sleep " + std::to_string(seconds) + " &\necho $$ $! >> \"$d/pids\"\n" + record +
               "wait $!\n: > \"$d/ended\"\n";
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(zort::test::readFile(dir_ / "calls"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    bool ended() const { return zort::test::exists(dir_ / "ended"); }

private:
    zort::test::TempDir dir_;
    ScopedEnv path_;
};

// A D-Bus daemon of the test's own, ended with it.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon_.waitForReadyRead(20000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon_.terminate();
        daemon_.waitForFinished(20000);
    }
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

// The file manager's interface: records what it is asked to show.
class FileManagerStandIn : public QDBusVirtualObject {
public:
    explicit FileManagerStandIn(const QString& address)
        : bus_(QDBusConnection::connectToBus(address, QStringLiteral("file manager ") + address)) {
        registered = bus_.registerService(QStringLiteral("org.freedesktop.FileManager1")) &&
                     bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this);
    }
    ~FileManagerStandIn() override {
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        bus_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(bus_.name());
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.FileManager1") ||
            message.member() != QStringLiteral("ShowItems"))
            return false;
        QStringList items = message.arguments().value(0).toStringList();
        for (const QString& item : items) shown.push_back(item.toStdString());
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    bool registered = false;
    std::vector<std::string> shown;

private:
    QDBusConnection bus_;
};

class QtDesktopTest : public ::testing::Test {
protected:
    zort::test::TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    StandIn standIn;
    PrivateBus bus;
    std::unique_ptr<DesktopWorkspace> workspace;
    std::unique_ptr<InstallerApp> app;
    std::string product;  // where the product is, as the platform tells the engine

    void SetUp() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        auto desktop = platformDesktopFolder();
        ASSERT_TRUE(desktop);
        product = *desktop + "/Зорт";
    }
    // A run that ends at once with status 0: the window is then in its Installed state.
    Ui installed() {
        standIn.engine("exit 0\n");
        workspace = std::make_unique<DesktopWorkspace>(bus.address());
        app = std::make_unique<InstallerApp>(QString::fromStdString(standIn.bundle()), *workspace);
        app->applicationDidFinishLaunching();
        Ui ui(app->window());
        ui.primary->click();
        EXPECT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
        return ui;
    }
};

TEST_F(QtDesktopTest, TheWindowAnswersWhileTheOpenerStaysInTheForeground) {
    OpenerStandIn opener(OpenerStandIn::foreground(20));
    Ui ui = installed();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return !opener.calls().empty(); }));
    EXPECT_EQ(opener.calls(), std::vector<std::string>{product + "/Зорт.app"});
    EXPECT_TRUE(ui.window.close());
    // The opener is still there: the window closed without waiting for it.
    EXPECT_FALSE(opener.ended());
}

TEST_F(QtDesktopTest, AnOpenerThatRefusesRevealsTheProductInstead) {
    OpenerStandIn opener(OpenerStandIn::exiting(4));
    Ui ui = installed();
    ui.primary->click();
    // No file manager on this bus: the reveal falls back to the folder holding the product.
    ASSERT_TRUE(waitFor([&] { return opener.calls().size() == 2; }));
    EXPECT_EQ(opener.calls(), (std::vector<std::string>{product + "/Зорт.app", product}));
    EXPECT_EQ(ui.title->text(), "Зорт установлен");
}

TEST_F(QtDesktopTest, AnOpenerThatCannotStartRevealsTheProductInstead) {
    ScopedEnv path("PATH", home.path());  // no xdg-open anywhere
    FileManagerStandIn fileManager(bus.address());
    ASSERT_TRUE(fileManager.registered);
    Ui ui = installed();
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return !fileManager.shown.empty(); }));
    EXPECT_EQ(fileManager.shown, std::vector<std::string>{QUrl::fromLocalFile(QString::fromStdString(product + "/Зорт.app"))
                                                              .toEncoded()
                                                              .toStdString()});
}

TEST_F(QtDesktopTest, ShowFolderAsksTheFileManagerToSelectTheProduct) {
    OpenerStandIn opener(OpenerStandIn::exiting(0));
    FileManagerStandIn fileManager(bus.address());
    ASSERT_TRUE(fileManager.registered);
    Ui ui = installed();
    ui.secondary->click();
    ASSERT_TRUE(waitFor([&] { return !fileManager.shown.empty(); }));
    std::string uri = QUrl::fromLocalFile(QString::fromStdString(product)).toEncoded().toStdString();
    EXPECT_EQ(uri.substr(0, 8), "file:///");
    EXPECT_NE(uri.find("/%D0%97%D0%BE%D1%80%D1%82"), std::string::npos) << uri;  // "Зорт", encoded
    EXPECT_EQ(fileManager.shown, std::vector<std::string>{uri});
    QTest::qWait(200);
    EXPECT_TRUE(opener.calls().empty());
}

TEST_F(QtDesktopTest, WithoutAFileManagerShowFolderOpensTheDesktop) {
    OpenerStandIn opener(OpenerStandIn::exiting(0));
    Ui ui = installed();
    ui.secondary->click();
    ASSERT_TRUE(waitFor([&] { return !opener.calls().empty(); }));
    EXPECT_EQ(opener.calls(), std::vector<std::string>{product.substr(0, product.rfind('/'))});
}

}  // namespace
}  // namespace zort::window
