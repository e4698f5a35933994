#pragma once
// Starting the engine as a child process. The Qt front end runs it on QProcess; the tests
// drive a stand-in that they control line by line.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zort::window {

/// One started engine.
class EngineProcess {
public:
    virtual ~EngineProcess() = default;
    /// True until the process has ended (whether or not its end was handled yet).
    virtual bool running() const = 0;
    /// Sends the engine the terminate signal (SIGTERM); it does not wait.
    virtual void terminate() = 0;
};

struct EngineLaunch {
    std::string program;
    std::vector<std::string> arguments;
    std::string workingDirectory;
};

class EngineLauncher {
public:
    /// A chunk of the engine's joined standard output and error, never empty.
    using OutputHandler = std::function<void(std::string_view chunk)>;
    /// The engine's termination status: its exit code, or the number of the signal that ended it.
    using ExitHandler = std::function<void(int status)>;

    virtual ~EngineLauncher() = default;
    /// Starts the engine with standard output and standard error on one pipe. Output and exit
    /// reach the handlers later, on the main thread, in the order they happened, and only while
    /// the returned process object exists. The error's text is the platform's description of
    /// why the engine could not be started.
    virtual Result<std::unique_ptr<EngineProcess>> start(const EngineLaunch& launch, OutputHandler onOutput,
                                                         ExitHandler onExit) = 0;
};

}  // namespace zort::window
