#pragma once
// The engine runner on QProcess: one process per run, standard output and error joined.
#include "core/engine_process.hpp"

namespace zort::window {

class QProcessLauncher : public EngineLauncher {
public:
    Result<std::unique_ptr<EngineProcess>> start(const EngineLaunch& launch, OutputHandler onOutput,
                                                 ExitHandler onExit) override;
};

}  // namespace zort::window
