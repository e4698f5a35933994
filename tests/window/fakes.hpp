#pragma once
// Stand-ins for the window, the engine runner and the desktop, for driving the controller
// without a toolkit. The view records what it is told; the launcher hands the test the
// engine's output and exit to deliver by hand.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine_process.hpp"
#include "core/view.hpp"
#include "core/workspace.hpp"

namespace zort::window::test {

struct RecordingView : View {
    bool presented = false;
    std::string title, description, destination, status;
    int progress = -1;
    std::string primaryTitle;
    bool primaryEnabled = false;
    bool secondaryVisible = false;
    std::string closeTitle;
    bool closeEnabled = false;
    std::string log;
    int beeps = 0;
    int alerts = 0;
    bool alertOpen = false;
    int dismissals = 0;  // stop questions closed by the controller while open
    bool waiting = false;  // the controller asked to be called back while it waits
    std::function<bool()> answer = [] { return false; };  // the alert's answer: true = "Остановить"

    void present() override { presented = true; }
    void setTitle(const std::string& t) override { title = t; }
    void setDescription(const std::string& t) override { description = t; }
    void setDestination(const std::string& t) override { destination = t; }
    void setStatus(const std::string& t) override { status = t; }
    void setProgress(int v) override { progress = v; }
    void setPrimaryTitle(const std::string& t) override { primaryTitle = t; }
    void setPrimaryEnabled(bool e) override { primaryEnabled = e; }
    void setSecondaryVisible(bool v) override { secondaryVisible = v; }
    void setCloseTitle(const std::string& t) override { closeTitle = t; }
    void setCloseEnabled(bool e) override { closeEnabled = e; }
    void setLogText(const std::string& t) override { log = t; }
    bool logEmpty() const override { return log.empty(); }
    void appendLogText(const std::string& t) override { log += t; }
    void beep() override { ++beeps; }
    bool confirmStop() override {
        ++alerts;
        alertOpen = true;
        bool stop = answer();
        bool dismissed = !alertOpen;
        alertOpen = false;
        return stop && !dismissed;
    }
    void setWaiting(bool on) override { waiting = on; }
    void dismissStopAlert() override {
        if (!alertOpen) return;
        alertOpen = false;
        ++dismissals;
    }
};

/// What the controller asked to start, and the means to play the engine's part.
struct FakeEngine {
    EngineLaunch launch;
    EngineLauncher::OutputHandler onOutput;
    EngineLauncher::ExitHandler onExit;
    bool running = true;
    bool attached = true;  // false once the controller dropped the process
    int terminations = 0;

    /// Delivers output, as the runner would, only while the controller holds the process.
    void output(std::string_view chunk) {
        if (attached) onOutput(chunk);
    }
    /// The engine ends: it stops running, then its exit is delivered.
    void exit(int status) {
        running = false;
        if (attached) {
            auto handler = onExit;  // the controller drops the process while handling its exit
            handler(status);
        }
    }
};

struct FakeLauncher : EngineLauncher {
    std::optional<std::string> startError;
    std::vector<std::shared_ptr<FakeEngine>> engines;

    struct Process : EngineProcess {
        std::shared_ptr<FakeEngine> engine;
        explicit Process(std::shared_ptr<FakeEngine> e) : engine(std::move(e)) {}
        ~Process() override { engine->attached = false; }
        bool running() const override { return engine->running; }
        void terminate() override { ++engine->terminations; }
    };

    Result<std::unique_ptr<EngineProcess>> start(const EngineLaunch& launch, OutputHandler onOutput,
                                                 ExitHandler onExit) override {
        if (startError) return Error(*startError);
        auto e = std::make_shared<FakeEngine>();
        e->launch = launch;
        e->onOutput = std::move(onOutput);
        e->onExit = std::move(onExit);
        engines.push_back(e);
        return std::unique_ptr<EngineProcess>(std::make_unique<Process>(e));
    }
    FakeEngine& last() { return *engines.back(); }
};

struct FakeWorkspace : Workspace {
    std::optional<std::string> desktop = "/home/anna/Desktop";
    bool openSucceeds = true;
    bool reportLater = false;  // a refusal is kept in `refusals` for the test to deliver
    std::vector<OpenFailed> refusals;
    std::vector<std::string> opened, revealed;

    std::optional<std::string> desktopFolder() override { return desktop; }
    void open(const std::string& path, OpenFailed failed) override {
        opened.push_back(path);
        if (openSucceeds) return;
        if (reportLater) refusals.push_back(std::move(failed));
        else failed();
    }
    void reveal(const std::string& path) override { revealed.push_back(path); }
};

}  // namespace zort::window::test
