#include "qprocess_launcher.hpp"

#include <QCoreApplication>
#include <QProcess>

namespace zort::window {

namespace {

// Output and exit are handed to the controller as posted work, never from inside QProcess's
// own signals: the exit handler drops the process, which must not be deleted under its own
// signal emission. Posted work checks `alive` first, so that nothing reaches a controller
// that has dropped this process.
class QtEngineProcess : public EngineProcess {
public:
    QtEngineProcess() : alive_(std::make_shared<bool>(true)), process_(new QProcess) {}

    ~QtEngineProcess() override {
        *alive_ = false;
        process_->disconnect();
        // An engine still running belongs to nobody now: when the application ends some other
        // way than through the window, it is left alone rather than killed by QProcess's
        // destructor.
        if (process_->state() != QProcess::NotRunning) return;
        process_->deleteLater();
    }

    bool running() const override { return process_->state() != QProcess::NotRunning; }
    void terminate() override { process_->terminate(); }

    QProcess* process() { return process_; }
    std::weak_ptr<bool> alive() const { return alive_; }

private:
    std::shared_ptr<bool> alive_;
    QProcess* process_;
};

template <class F>
void post(std::weak_ptr<bool> alive, F work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = std::move(alive), work = std::move(work)]() mutable {
            auto live = alive.lock();
            if (live && *live) work();
        },
        Qt::QueuedConnection);
}

}  // namespace

Result<std::unique_ptr<EngineProcess>> QProcessLauncher::start(const EngineLaunch& launch, OutputHandler onOutput,
                                                               ExitHandler onExit) {
    auto engine = std::make_unique<QtEngineProcess>();
    QProcess* p = engine->process();
    p->setProgram(QString::fromStdString(launch.program));
    QStringList arguments;
    for (const auto& a : launch.arguments) arguments << QString::fromStdString(a);
    p->setArguments(arguments);
    p->setWorkingDirectory(QString::fromStdString(launch.workingDirectory));
    p->setProcessChannelMode(QProcess::MergedChannels);
    // Standard input and the environment are the application's own.
    p->setInputChannelMode(QProcess::ForwardedInputChannel);

    auto alive = engine->alive();
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, alive, onOutput] {
        QByteArray chunk = p->readAllStandardOutput();
        if (chunk.isEmpty()) return;
        post(alive, [onOutput, chunk] { onOutput(std::string_view(chunk.constData(), size_t(chunk.size()))); });
    });
    QObject::connect(p, &QProcess::finished, p, [alive, onExit](int exitCode, QProcess::ExitStatus status) {
        // On a crash QProcess reports the number of the signal that ended the engine as its exit
        // code (SIGTERM: 15). Should it ever report 0 there, a crash must still not read as success.
        int code = exitCode;
        if (status == QProcess::CrashExit && code == 0) code = -1;
        post(alive, [onExit, code] { onExit(code); });
    });

    p->start();
    if (!p->waitForStarted(-1)) {
        QString why = p->errorString();
        return Error(why.toStdString());
    }
    return std::unique_ptr<EngineProcess>(std::move(engine));
}

}  // namespace zort::window
