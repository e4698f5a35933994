#pragma once
// A test bundle whose Zort-Setup is a stand-in engine script, the window's widgets by name,
// and waiting in the event loop. Stand-ins pause at gates the test opens, so every
// intermediate state is looked at deterministically.
#include <gtest/gtest.h>

#include <QColor>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "fakes.hpp"
#include "qt/installer_app.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

#include <ostream>

/// Readable failure messages for texts of the window.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace zort::window::test {

class StandIn {
public:
    StandIn();
    const std::string& bundle() const { return bundle_; }
    std::string enginePath() const { return bundle_ + "/Contents/Resources/Zort-Setup"; }
    /// Writes the stand-in engine: a shell script with `body`.
    void engine(const std::string& body, unsigned mode = 0755);
    void plan(const std::string& json);
    /// Shell text that waits until gate `n` is opened.
    std::string waitGate(int n) const;
    void openGate(int n);

private:
    zort::test::TempDir dir_;
    std::string bundle_;
};

/// The engine output of a run up to its component downloads, as the engine prints it on a pipe.
std::string engineOpening();

/// A whole successful run against the plan {1000, 3000}: stops at gate 1 with half of a
/// two-byte character written, at gate 2 after the 50 % line of the second component, and at
/// gate 3 in the commit step; then exits 0.
std::string successfulEngine(const StandIn& s);
/// A run that fails the way the engine does: its report on standard error, then status 2.
std::string failingEngine();
/// A run that shows progress and then waits to be terminated.
std::string waitingEngine();

/// The window's widgets, found by name.
struct Ui {
    explicit Ui(InstallerWindow& w);
    InstallerWindow& window;
    QLabel *title, *description, *destination, *status;
    QProgressBar* progress;
    QPlainTextEdit* log;
    QPushButton *primary, *secondary, *close;
    QString logText() const { return log->toPlainText(); }
};

/// The window over a stand-in bundle: what every Qt test of the window starts from.
class QtWindowFixture : public ::testing::Test {
protected:
    StandIn standIn;
    FakeWorkspace workspace;
    std::unique_ptr<InstallerApp> app;

    /// Opens the application on the stand-in's bundle as the system launches it, and its
    /// window's widgets. A bundle it cannot use is shown by the window, as to a user.
    Ui open();
};

/// An installation left running by a window that was force-quit: a home of its own (HOME set,
/// XDG_CONFIG_HOME unset while this lives) whose profile's installer-session lock is held, as
/// that installation's engine holds it: a real kernel lock. A lock that cannot be taken fails the
/// test that made this one.
class BackgroundInstallation {
public:
    BackgroundInstallation();
    const std::string& home() const { return home_.path(); }
    /// The installation in the background ends: its lock goes.
    void end() { session_.reset(); }

private:
    zort::test::TempDir home_;
    zort::test::ScopedEnv env_;
    Fd session_;
};

/// Runs the event loop until `done` holds or `ms` pass; true when it held.
bool waitFor(const std::function<bool()>& done, int ms = 30000);

/// While it exists, answers the next modal alert by pressing the button titled `choice`, and
/// keeps what the alert showed.
class AlertWatch {
public:
    /// `look` sees the alert on screen before the button is pressed.
    explicit AlertWatch(const QString& choice, std::function<void(QWidget& alert)> look = {});
    ~AlertWatch();
    AlertWatch(const AlertWatch&) = delete;
    AlertWatch& operator=(const AlertWatch&) = delete;

    bool seen = false;
    QString text, informative, defaultButton;
    std::vector<QString> buttons;

private:
    std::unique_ptr<QTimer> poll_;
};

/// What came of a stop question left unanswered.
struct UnansweredStop {
    bool closed = false;  ///< what closing the window returned
    bool seen = false;    ///< the question was asked
    bool stale = false;   ///< it stayed open until the rescue answered it
};

/// Closes `window` during a run and, while the stop question is on screen, does `meanwhile`
/// instead of answering it: the run is expected to close the question itself. A question that
/// stays open is rejected after 20 s, so that the test goes on and says so through `stale`.
UnansweredStop closeLeavingTheStopQuestion(QWidget& window, const std::function<void()>& meanwhile);

/// The WCAG 2 contrast ratio of two colours, from 1 (the same luminance) to 21.
double contrast(QColor a, QColor b);
/// The colour counted most often in `counts`; an invalid colour when there is none.
QColor mostCommon(const std::map<QRgb, int>& counts);

}  // namespace zort::window::test
