#include "installer_controller.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/fd.hpp"
#include "platform/folders.hpp"
#include "product/layout.hpp"

#include "engine_output.hpp"
#include "plan_sizes.hpp"

namespace zort::window {

namespace {

using platform::join;

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The whole content of a file; nothing on any read error (a folder in its place included).
std::optional<std::string> readWhole(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = readRetrying(fd.get(), buf, sizeof buf);
        if (n == 0) return text;
        if (n < 0) return std::nullopt;
        text.append(buf, size_t(n));
    }
}

// The engine's failure report for a version that is already in place (its support code line,
// trimmed).
constexpr std::string_view alreadyPresentLine = "Код ошибки: ZORT-INSTALL-ALREADY-PRESENT";

int progressValue(int64_t percent) { return static_cast<int>(std::clamp<int64_t>(percent, 0, 100)); }

}  // namespace

InstallerController::InstallerController(std::string bundle, View& view, EngineLauncher& launcher,
                                         Workspace& workspace)
    : bundle_(platform::cleanPath(bundle)), view_(view), launcher_(launcher), workspace_(workspace) {}

InstallerController::~InstallerController() = default;

std::string InstallerController::enginePath() const { return join(bundle_, "Contents/Resources/Zort-Setup"); }
std::string InstallerController::planPath() const { return join(bundle_, "Contents/Resources/install-plan.json"); }
std::string InstallerController::workingDirectory() const { return platform::parentFolder(bundle_); }

void InstallerController::applicationDidFinishLaunching() {
    loadPlan();
    createWindow();
}

void InstallerController::loadPlan() {
    auto text = readWhole(planPath());
    if (!text) return;
    if (auto sizes = decodeAssetSizes(*text)) assetSizes_ = std::move(*sizes);
}

void InstallerController::createWindow() {
    auto desktop = workspace_.desktopFolder();
    std::string product = destinationFor(desktop ? *desktop : std::string("~/Desktop"));
    view_.setTitle("Установить Зорт");
    view_.setDescription(
        "Зорт будет установлен в папку «Зорт» на рабочем столе. Внутри будут приложение, System и Workspaces. "
        "Пароль администратора не требуется.");
    view_.setDestination(destinationSummary(product, assetSizes_));
    view_.setProgress(0);
    view_.setStatus("Нажмите «Установить». Все компоненты проверяются перед установкой.");
    resetLog("Пока ничего не загружается.");
    view_.setPrimaryTitle("Установить");
    view_.setPrimaryEnabled(true);
    view_.setSecondaryVisible(false);
    view_.setCloseTitle("Закрыть");
    view_.setCloseEnabled(true);
    state_ = State::Ready;
    view_.present();
}

bool InstallerController::windowShouldClose() {
    if (!process_ || !process_->running()) return true;
    if (commitStarted_) {
        view_.beep();
        return false;
    }
    bool stop = view_.confirmStop();
    // The alert is modal but the engine is not: while it was open the run may have ended or
    // reached its commit step, and neither may be answered with a terminate signal.
    if (!stop) return false;
    if (!process_ || !process_->running()) return false;
    if (commitStarted_) {
        view_.beep();
        return false;
    }
    view_.setStatus("Останавливаю…");
    process_->terminate();
    return false;
}

void InstallerController::primaryAction() {
    if (installedPath_) {
        openProduct();
        return;
    }
    startInstall();
}

void InstallerController::startInstall() {
    if (process_) return;  // one engine at a time; the button is disabled meanwhile anyway
    if (!exists(enginePath())) {
        showFailure("Установщик повреждён: не найден защищённый загрузчик.", "ZORT-INSTALL-BOOTSTRAP");
        return;
    }
    view_.setTitle("Установка Зорта");
    view_.setDescription(
        "Получаю и проверяю компоненты. Окно можно оставить в фоне. Если остановить загрузку, следующий "
        "запуск продолжит с проверенных данных.");
    view_.setStatus("Подготовка…");
    resetLog("");
    view_.setProgress(0);
    view_.setPrimaryEnabled(false);
    view_.setPrimaryTitle("Установка идёт");
    view_.setSecondaryVisible(false);
    view_.setCloseTitle("Отменить");
    commitStarted_ = false;
    alreadyPresent_ = false;
    currentAsset_ = 0;
    lastPercent_ = 0;
    state_ = State::Running;

    EngineLaunch launch{enginePath(), {"--no-reveal"}, workingDirectory()};
    auto started = launcher_.start(
        launch, [this](std::string_view chunk) { consume(chunk); }, [this](int status) { finished(status); });
    if (!started) {
        showFailure("Не удалось запустить защищённый загрузчик.", "ZORT-INSTALL-START: " + started.error().text());
        return;
    }
    process_ = std::move(*started);
}

void InstallerController::consume(std::string_view bytes) {
    // Only the new bytes are searched for a line end: what is pending has been searched already.
    while (!bytes.empty()) {
        auto end = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c == '\n' || c == '\r'; });
        size_t length = static_cast<size_t>(end - bytes.begin());
        keepLinePart(bytes.substr(0, length));
        if (end == bytes.end()) return;
        endLine();
        bytes.remove_prefix(length + 1);
    }
}

void InstallerController::keepLinePart(std::string_view part) {
    size_t room = keptLineBytes - outputBuffer_.size();
    if (part.size() <= room) {
        outputBuffer_.append(part);
        return;
    }
    // Cut before a character rather than inside one, so the kept part decodes cleanly.
    for (int back = 0; back < 3 && room > 0 && (static_cast<unsigned char>(part[room]) & 0xC0) == 0x80; ++back)
        --room;
    outputBuffer_.append(part.substr(0, room));
    lineCut_ = true;
}

void InstallerController::endLine() {
    std::string text = decodeUtf8(outputBuffer_);
    outputBuffer_.clear();
    std::string_view line = trimSpace(text);
    if (std::exchange(lineCut_, false) && !line.empty()) {
        consumeLine(std::string(line) + "…");
        return;
    }
    if (!line.empty()) consumeLine(line);
}

void InstallerController::consumeLine(std::string_view line) {
    appendLog(std::string(line));
    view_.setStatus(elideLine(line, shownStatusLength));
    if (line == alreadyPresentLine) alreadyPresent_ = true;

    if (auto position = headerPosition(line)) currentAsset_ = std::max<int64_t>(*position - 1, 0);

    if (auto percent = percentInLine(line); percent && !assetSizes_.empty()) {
        int64_t p = overallPercent(*percent, assetSizes_, currentAsset_);
        lastPercent_ = std::max(lastPercent_, p);
        view_.setProgress(progressValue(lastPercent_));
    }

    if (line.find("3 / 3") != std::string_view::npos) {
        commitStarted_ = true;
        lastPercent_ = std::max<int64_t>(lastPercent_, 92);
        view_.setProgress(progressValue(lastPercent_));
        view_.setCloseTitle("Завершается…");
        view_.setCloseEnabled(false);
        state_ = State::Committing;
    }
}

void InstallerController::appendLog(const std::string& line) {
    logLines_.push_back(line);
    // The view lays out what it is given; a line of megabytes without a break would hold the
    // window for minutes.
    std::string shown = elideLine(line, shownLogLength);
    view_.appendLogText(view_.logEmpty() ? shown : "\n" + shown);
}

void InstallerController::resetLog(const std::string& text) {
    logLines_.clear();
    if (!text.empty()) logLines_.push_back(text);
    view_.setLogText(text);
}

void InstallerController::finished(int code) {
    // A stop question still open would otherwise stand over the outcome, asking about a run
    // that is over.
    view_.dismissStopAlert();
    // Dropping the process detaches its handlers: output not delivered by now is never read.
    process_.reset();
    view_.setCloseEnabled(true);
    view_.setCloseTitle("Закрыть");
    // The engine refuses to install the version that is already in place, with its failure
    // status; for the user that version is installed.
    if (code == 2 && alreadyPresent_) {
        showInstalled("Эта версия Зорта уже установлена.");
        return;
    }
    if (code != 0) {
        showFailure("Установка не завершена. Предыдущая версия не заменена. Уже загруженные компоненты сохранятся.",
                    "Код завершения: " + std::to_string(code));
        return;
    }
    showInstalled("Установка завершена. Можно открыть Зорт.");
}

void InstallerController::showInstalled(const std::string& status) {
    if (auto desktop = workspace_.desktopFolder()) installedPath_ = destinationFor(*desktop);
    view_.setProgress(100);
    view_.setTitle("Зорт установлен");
    view_.setDescription("На рабочем столе готова папка «Зорт». Внутри находятся приложение, System и Workspaces.");
    view_.setStatus(status);
    view_.setPrimaryTitle("Открыть Зорт");
    view_.setPrimaryEnabled(true);
    view_.setSecondaryVisible(true);
    state_ = State::Installed;
}

void InstallerController::showFailure(const std::string& message, const std::string& code) {
    view_.setTitle("Установка не завершена");
    view_.setDescription(message);
    view_.setStatus(code);
    appendLog(code);
    view_.setPrimaryTitle("Повторить");
    view_.setPrimaryEnabled(true);
    view_.setSecondaryVisible(false);
    view_.setCloseEnabled(true);
    view_.setCloseTitle("Закрыть");
    state_ = State::Failed;
}

void InstallerController::openProduct() {
    std::string app = join(*installedPath_, productEntryName);
    std::weak_ptr<int> alive = lifetime_;
    workspace_.open(app, [this, alive, app] {
        if (alive.lock()) workspace_.reveal(app);
    });
}

void InstallerController::showFolder() {
    if (!installedPath_) return;
    workspace_.reveal(*installedPath_);
}

}  // namespace zort::window
