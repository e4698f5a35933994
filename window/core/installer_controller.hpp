#pragma once
// The window's controller: its state, its reading of the plan and of the engine's output,
// the engine's runs and their outcome, and the rules for closing the window. It knows no
// toolkit; it speaks to the window through `View`, to the engine through `EngineLauncher`
// and to the desktop through `Workspace`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download_meter.hpp"
#include "engine_process.hpp"
#include "view.hpp"
#include "workspace.hpp"

namespace zort::window {

enum class State {
    Ready,       // the window is open, nothing has run
    Running,     // the engine runs (or is being started)
    Committing,  // the engine has reached its commit step; it can no longer be stopped
    Failed,      // a run could not start or ended with a status other than 0
    Stopped,     // the user stopped the run through the question; it can be resumed
    Waiting,     // another installer (of a window that is gone) runs; this one waits for its end
    Installed,   // a run ended with status 0
};

class InstallerController {
public:
    /// `bundle` is the application bundle folder ("….app"): its Contents/Resources hold the
    /// engine and the plan copy, and its parent is the engine's working folder.
    InstallerController(std::string bundle, View& view, EngineLauncher& launcher, Workspace& workspace);
    ~InstallerController();
    InstallerController(const InstallerController&) = delete;
    InstallerController& operator=(const InstallerController&) = delete;

    /// Start-up: reads the plan, sets up the window in the Ready state and shows it.
    void applicationDidFinishLaunching();
    /// Fills the component sizes from the bundle's plan copy; silent on any failure.
    void loadPlan();
    /// Sets every control to the Ready state and shows the window.
    void createWindow();
    /// Whether a close attempt may close the window; beeps or asks (and may stop the engine)
    /// when it may not.
    bool windowShouldClose();
    /// The primary button: a new run, or, once installed, opening the product.
    void primaryAction();
    /// Resets the window for a run and starts the engine.
    void startInstall();
    /// The secondary button: shows the product folder.
    void showFolder();
    /// A chunk of engine output: every complete line in it is handed to `consumeLine`. Each
    /// byte is looked at once however the output is cut into chunks; of a line longer than
    /// `keptLineBytes` only that much is kept and read, followed by "…".
    void consume(std::string_view bytes);
    /// One trimmed, non-empty line of engine output: log, status, progress, commit step.
    void consumeLine(std::string_view line);
    /// Appends one line to the log: whole to `logLines`, cut to `shownLogLength` in the view.
    void appendLog(const std::string& line);
    /// The end of a run, with the engine's termination status.
    void finished(int code);
    /// The failure presentation: `message` as the description, `status` as the status line and
    /// `logLine` as the log's last line.
    void showFailure(const std::string& message, const std::string& status, const std::string& logLine);
    /// While waiting for an installation that runs in the background: when it has ended, a new
    /// run starts, which shows its outcome (the version in place, or the installation going on
    /// from what is on disk).
    void checkBackground();
    /// Whether another installer holds this user's installer session now; the tests set their own.
    void setBusyProbe(std::function<bool()> probe) { installationBusy_ = std::move(probe); }
    /// The clock the time left is measured with; the tests set their own.
    void setClock(std::function<DownloadMeter::Clock::time_point()> clock) { clock_ = std::move(clock); }

    State state() const { return state_; }
    const std::vector<int64_t>& assetSizes() const { return assetSizes_; }
    int64_t currentAsset() const { return currentAsset_; }
    int64_t lastPercent() const { return lastPercent_; }
    bool commitStarted() const { return commitStarted_; }
    /// The kept bytes of the line not yet ended (at most `keptLineBytes`).
    const std::string& outputBuffer() const { return outputBuffer_; }
    /// Every line the log holds, as kept: the view shows long ones cut.
    const std::vector<std::string>& logLines() const { return logLines_; }
    const std::optional<std::string>& installedPath() const { return installedPath_; }
    const DownloadMeter& meter() const { return meter_; }
    /// True while an engine process is recorded (from its launch until its exit is handled).
    bool processRecorded() const { return process_ != nullptr; }

    std::string enginePath() const;
    std::string planPath() const;
    std::string workingDirectory() const;

private:
    void openProduct();
    void keepLinePart(std::string_view part);
    void endLine();
    void resetLog(const std::string& text);
    void showInstalled(const std::string& status);
    void showStopped(int code);
    void showWaiting();
    void followDownload(std::string_view line);
    std::string downloadStatus(const std::string& phase) const;
    void followCommit(std::string_view line);

    std::string bundle_;
    View& view_;
    EngineLauncher& launcher_;
    Workspace& workspace_;

    State state_ = State::Ready;
    std::unique_ptr<EngineProcess> process_;
    std::string outputBuffer_;
    bool lineCut_ = false;  // bytes of the pending line were dropped beyond `keptLineBytes`
    std::vector<std::string> logLines_;
    bool alreadyPresent_ = false;  // this run's engine reported the version already installed
    // This run's failure report, as far as it has arrived: the line before the support code
    // line is the engine's guidance.
    std::string previousLine_, guidance_, supportCode_;
    bool stopRequested_ = false;  // the user chose to stop this run and the signal was sent
    bool afterBackground_ = false;  // this run started when an installation in the background ended
    std::function<bool()> installationBusy_;
    // What the status shows while components are fetched: the component, and whether its
    // source has sent anything since the connection was made.
    std::string component_;
    bool awaitingData_ = false;
    int64_t connectedAt_ = 0;  // the component's bytes when its connection was made
    DownloadMeter meter_;
    std::function<DownloadMeter::Clock::time_point()> clock_ = [] { return DownloadMeter::Clock::now(); };
    std::vector<int64_t> assetSizes_;
    int64_t currentAsset_ = 0;
    int64_t lastPercent_ = 0;
    bool commitStarted_ = false;
    std::optional<std::string> installedPath_;
    // Work the desktop hands back later (a failed open) runs only while this controller lives.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace zort::window
