#include "installer_controller.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/fd.hpp"
#include "product/journal.hpp"
#include "platform/folders.hpp"
#include "platform/lockprobe.hpp"
#include "product/layout.hpp"
#include "product/progress.hpp"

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

constexpr std::string_view supportCodePrefix = "Код ошибки:";
const char* const defaultFailure =
    "Установка не завершена. Предыдущая версия не заменена. Уже загруженные компоненты сохранятся.";
const char* const damagedInstaller =
    "Установщик повреждён, его нужно скачать заново. Уже загруженные компоненты сохранятся.";
const char* const commitDescription =
    "Идёт установка на компьютер: распаковка, проверка подписи и перенос ваших документов. Этот шаг нельзя "
    "прервать. Окно сообщит, когда он закончится.";
const char* const closeRefused =
    "Окно нельзя закрыть, пока идёт установка на компьютер: этот шаг нельзя прервать. Окно сообщит, когда он "
    "закончится.";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether another installer holds this user's installer session now: the same kernel lock the
// engine takes, tried without waiting. Anything that keeps the question from being answered
// counts as not busy, so that the engine, which knows, is asked again.
bool sessionHeldElsewhere() {
    auto config = platform::userConfigFolder();
    if (!config) return false;
    auto held = platform::lockHeldElsewhere(sessionLockPath(profilePath(*config)));
    return held && *held;
}

// "done из total" in the engine's own words, from a progress line "… N%  done / total  …".
std::string shownSizes(std::string_view line) {
    size_t at = line.find("%  ");
    if (at == std::string_view::npos) return {};
    std::string_view rest = line.substr(at + 3);
    rest = rest.substr(0, rest.find("  "));
    size_t slash = rest.find(" / ");
    if (slash == std::string_view::npos) return std::string(rest);
    return std::string(rest.substr(0, slash)) + " из " + std::string(rest.substr(slash + 3));
}

}  // namespace

InstallerController::InstallerController(std::string bundle, View& view, EngineLauncher& launcher,
                                         Workspace& workspace)
    : bundle_(platform::cleanPath(bundle)),
      view_(view),
      launcher_(launcher),
      workspace_(workspace),
      installationBusy_(sessionHeldElsewhere) {}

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
    meter_ = DownloadMeter(assetSizes_);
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
        view_.setDescription(closeRefused);
        return false;
    }
    bool stop = view_.confirmStop();
    // The alert is modal but the engine is not: while it was open the run may have ended or
    // reached its commit step, and neither may be answered with a terminate signal.
    if (!stop) return false;
    if (!process_ || !process_->running()) return false;
    if (commitStarted_) {
        view_.beep();
        view_.setDescription(closeRefused);
        return false;
    }
    view_.setStatus("Останавливаю…");
    stopRequested_ = true;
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
        showFailure(damagedInstaller, "Код ошибки: ZORT-INSTALL-BOOTSTRAP", "ZORT-INSTALL-BOOTSTRAP");
        return;
    }
    view_.setTitle("Установка Зорта");
    view_.setDescription(
        "Получаю и проверяю компоненты. Окно можно оставить в фоне. Если остановить загрузку, следующий "
        "запуск продолжит с проверенных данных.");
    view_.setStatus("Подготовка…");
    resetLog("");
    // What earlier runs left on disk is still there: the bar starts from it, not from nothing.
    meter_.startRun();
    lastPercent_ = meter_.percent();
    view_.setProgress(progressValue(lastPercent_));
    view_.setPrimaryEnabled(false);
    view_.setPrimaryTitle("Установка идёт");
    view_.setSecondaryVisible(false);
    view_.setCloseTitle("Отменить");
    commitStarted_ = false;
    alreadyPresent_ = false;
    previousLine_.clear(), guidance_.clear(), supportCode_.clear();
    stopRequested_ = false;
    afterBackground_ = false;
    component_.clear();
    awaitingData_ = false;
    currentAsset_ = 0;
    state_ = State::Running;

    EngineLaunch launch{enginePath(), {"--no-reveal"}, workingDirectory()};
    auto started = launcher_.start(
        launch, [this](std::string_view chunk) { consume(chunk); }, [this](int status) { finished(status); });
    if (!started) {
        // The platform's words ("execvp: Permission denied") are for support: the log keeps them.
        showFailure(damagedInstaller, "Код ошибки: ZORT-INSTALL-START", "ZORT-INSTALL-START: " + started.error().text());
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
    if (startsWith(line, supportCodePrefix)) {
        std::string code(trimSpace(line.substr(supportCodePrefix.size())));
        if (!code.empty()) {
            supportCode_ = code;
            guidance_ = previousLine_;
        }
    }
    previousLine_ = line;

    if (auto position = headerPosition(line)) {
        currentAsset_ = std::max<int64_t>(*position - 1, 0);
        meter_.enter(currentAsset_);
        std::string name = headerName(line);
        size_t of = line.find(lines::of);
        size_t n = of + lines::of.size();
        while (n < line.size() && line[n] >= '0' && line[n] <= '9') ++n;
        component_ = "Компонент " + std::string(line.substr(0, n)) + (name.empty() ? "" : " (" + name + ")");
        awaitingData_ = false;
    }

    if (auto percent = percentInLine(line); percent && !assetSizes_.empty()) {
        int64_t p = overallPercent(*percent, assetSizes_, currentAsset_);
        lastPercent_ = std::max(lastPercent_, p);
        view_.setProgress(progressValue(lastPercent_));
    }

    static const std::string lastStep = std::to_string(lines::stepCount) + std::string(lines::stepSeparator) +
                                        std::to_string(lines::stepCount);
    bool marker = line.find(lastStep) != std::string_view::npos;
    if (!commitStarted_ && !marker) followDownload(line);

    if (marker) {
        // A stop question still open would be answered into a step that cannot be stopped.
        view_.dismissStopAlert();
        commitStarted_ = true;
        lastPercent_ = std::max<int64_t>(lastPercent_, 92);
        view_.setProgress(progressValue(lastPercent_));
        view_.setDescription(commitDescription);
        view_.setCloseTitle("Завершается…");
        view_.setCloseEnabled(false);
        state_ = State::Committing;
    } else if (commitStarted_) {
        followCommit(line);
    }
}

void InstallerController::followDownload(std::string_view line) {
    if (component_.empty()) return;  // the opening lines, before the first component
    static const std::string checkingBar = std::string(lines::checking) + " [",
                             downloadingBar = std::string(lines::downloading) + " [";
    std::string phase;
    auto sizes = progressSizes(line);
    auto percent = percentInLine(line);
    size_t i = assetSizes_.empty() ? 0 : std::min(assetSizes_.size() - 1, static_cast<size_t>(currentAsset_));
    auto bytesOnLine = [&]() -> std::optional<int64_t> {
        if (sizes) return sizes->done;
        if (!percent || assetSizes_.empty()) return std::nullopt;
        return static_cast<int64_t>(static_cast<__int128>(std::min<int64_t>(*percent, 100)) * assetSizes_[i] / 100);
    };
    if (headerPosition(line)) {
        phase = "подготовка…";
    } else if (line == "Проверка SHA-256 на диске…") {
        phase = "проверка того, что уже есть на диске…";
    } else if (startsWith(line, checkingBar) && percent) {
        if (auto b = bytesOnLine()) meter_.reached(*b);
        phase = "проверка на диске, " + shownSizes(line);
    } else if (line == "Подключение к источнику…") {
        awaitingData_ = true;
        connectedAt_ = 0;
        phase = "подключение к источнику…";
    } else if (startsWith(line, "Продолжаю с ") && line.find(". Подключение к источнику…") != std::string_view::npos) {
        std::string_view have = line.substr(std::string_view("Продолжаю с ").size());
        have = have.substr(0, have.find(". Подключение"));
        auto b = volumeBytes(have);
        if (b) meter_.reached(*b);
        awaitingData_ = true;
        connectedAt_ = b.value_or(0);
        phase = "продолжаю с " + std::string(have) + ", подключение к источнику…";
    } else if (startsWith(line, downloadingBar) && percent) {
        auto b = bytesOnLine();
        if (b) meter_.downloaded(*b, clock_());
        // The first line after connecting is written before the body's first byte.
        if (awaitingData_ && b.value_or(0) <= connectedAt_) {
            phase = "источник ответил, жду первых данных…";
        } else {
            awaitingData_ = false;
            phase = "загрузка, " + shownSizes(line);
        }
    } else if (line == "Уже на компьютере. Проверка пройдена.") {
        meter_.completed();
        phase = "уже на компьютере, проверен.";
    } else if (line == "Файл проверен.") {
        meter_.completed();
        phase = "загружен и проверен.";
    } else {
        phase = std::string(line);
    }
    lastPercent_ = std::max(lastPercent_, meter_.percent());
    view_.setProgress(progressValue(lastPercent_));
    view_.setStatus(elideLine(downloadStatus(phase), shownStatusLength));
}

std::string InstallerController::downloadStatus(const std::string& phase) const {
    std::string text = component_ + ": " + phase;
    if (meter_.total() <= 0) return text;
    std::string whole = "Всего загружено: " + volume(meter_.done()) + " из " + volume(meter_.total());
    if (auto left = meter_.remainingNanoseconds(); left && meter_.done() < meter_.total()) {
        std::string d = duration(*left);
        whole += " · осталось " + (d == "меньше минуты" ? d : "около " + d);
    }
    return whole + "\n" + text;
}

void InstallerController::followCommit(std::string_view line) {
    // The copy of the user's documents is the long part of the last step: its lines fill the
    // bar between the download's end and the outcome, short of full.
    static const std::string copyingFile = std::string(lines::copying) + std::string(lines::fileWord);
    auto count = fileCount(line, copyingFile);
    if (!count || count->n <= 0) return;
    int64_t k = std::clamp<int64_t>(count->k, 0, count->n);
    int64_t p = 92 + static_cast<int64_t>(static_cast<__int128>(k) * 7 / count->n);
    lastPercent_ = std::max(lastPercent_, p);
    view_.setProgress(progressValue(lastPercent_));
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
        showInstalled(afterBackground_ ? "Установка, которая шла в фоне, завершена. Можно открыть Зорт."
                                       : "Эта версия Зорта уже установлена.");
        return;
    }
    // Another installer runs: the engine of a window that was force-quit goes on. Its own
    // guidance sends the user to that window, which is gone; this one waits for the end.
    if (code == 2 && supportCode_ == "ZORT-INSTALL-BUSY" && installationBusy_()) {
        appendLog("Код завершения: " + std::to_string(code));
        showWaiting();
        return;
    }
    if (code == 15 && stopRequested_) {
        showStopped(code);
        return;
    }
    if (code != 0) {
        // The engine's report says why; its support code stands in for the exit status, which
        // stays in the log for support.
        std::string exitLine = "Код завершения: " + std::to_string(code);
        bool reported = !supportCode_.empty();
        showFailure(reported && !guidance_.empty() ? guidance_ : defaultFailure,
                    reported ? "Код ошибки: " + supportCode_ : exitLine, exitLine);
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

void InstallerController::showWaiting() {
    view_.setTitle("Установка Зорта");
    view_.setDescription(
        "Установка уже идёт в фоне: её начало окно установщика, которое было закрыто. Когда она закончится, здесь "
        "появится результат. Это окно можно закрыть — установка в фоне продолжится.");
    view_.setStatus("Жду, когда закончится установка в фоне…");
    view_.setPrimaryTitle("Установка идёт");
    view_.setPrimaryEnabled(false);
    view_.setSecondaryVisible(false);
    view_.setCloseTitle("Закрыть");
    view_.setCloseEnabled(true);
    state_ = State::Waiting;
    view_.setWaiting(true);
}

void InstallerController::checkBackground() {
    if (state_ != State::Waiting || installationBusy_()) return;
    view_.setWaiting(false);
    startInstall();
    afterBackground_ = true;
}

void InstallerController::showStopped(int code) {
    showFailure("Вы остановили установку. Уже загруженное сохранено: «Повторить» продолжит с того же места. Папка "
                "установленного Зорта не изменилась.",
                "Остановлено по вашей просьбе.", "Код завершения: " + std::to_string(code));
    view_.setTitle("Установка остановлена");
    state_ = State::Stopped;
}

void InstallerController::showFailure(const std::string& message, const std::string& status,
                                      const std::string& logLine) {
    view_.setTitle("Установка не завершена");
    view_.setDescription(message);
    view_.setStatus(status);
    appendLog(logLine);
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
