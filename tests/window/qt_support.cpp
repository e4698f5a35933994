/*
 * Runs the installer window against a shell script in place of the real engine, and observes it
 * through its widgets, its alerts and its colours. A test writes a script into a temporary bundle,
 * opens the application on it, and drives the run by creating gate files the script polls for.
 * Modal alerts block their caller, so a timer that fires inside the alert's own event loop reads
 * and answers them. A real file lock plays the part of an installation in the background, and the
 * colour functions turn counted pixels into contrast ratios.
 */
#include "qt_support.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "platform/folders.hpp"
#include "product/layout.hpp"

namespace zort::window::test {

// The script and the plan should be in place before this call. A second call replaces the
// application, so a Ui from the first must not be used afterwards.
Ui QtWindowFixture::open() {
    app = std::make_unique<InstallerApp>(QString::fromStdString(standIn.bundle()), workspace);
    app->applicationDidFinishLaunching();
    return Ui(app->window());
}

// home_ is declared before env_, so the folder exists when HOME is pointed at it, and the profile
// path computed in the body already lies inside it. Failures are recorded with EXPECT, since
// ASSERT cannot be used in a constructor.
BackgroundInstallation::BackgroundInstallation()
    : env_(std::vector<zort::test::ScopedEnv::Change>{{"HOME", home_.path()}, {"XDG_CONFIG_HOME", std::nullopt}}) {
    std::string profile = profilePath(*platform::userConfigFolder());
    zort::test::makeDirs(profile);
    // O_CLOEXEC keeps the descriptor out of programs the test starts; an inherited copy would hold
    // the lock after end().
    session_ = Fd(::open(sessionLockPath(profile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(session_.valid()) << "open " << sessionLockPath(profile);
    if (session_.valid()) {
        // flock() belongs to the open file, not the process, so another open of the same path
        // conflicts even within this test. LOCK_NB makes a taken lock fail at once instead of
        // hanging.
        EXPECT_EQ(::flock(session_.get(), LOCK_EX | LOCK_NB), 0) << "flock " << sessionLockPath(profile);
    }
}

StandIn::StandIn() : bundle_(dir_ / "Apps/ZortInstaller.app") {
    zort::test::makeDirs(bundle_ + "/Contents/Resources");
}

void StandIn::engine(const std::string& body, unsigned mode) {
    zort::test::writeFile(enginePath(), "#!/bin/sh\n" + body, mode);
}

void StandIn::plan(const std::string& json) {
    zort::test::writeFile(bundle_ + "/Contents/Resources/install-plan.json", json);
}

// The script looks for the file every 20 ms. A gate stays open once its file exists, so opening it
// early is fine. The closing line break lets more commands be appended directly.
std::string StandIn::waitGate(int n) const {
    return "while [ ! -e '" + dir_ / ("gate" + std::to_string(n)) + "' ]; do sleep 0.02; done\n";
}

void StandIn::openGate(int n) { zort::test::writeFile(dir_ / ("gate" + std::to_string(n)), ""); }

// The figures fit the plan {1000, 3000}: 4000 bytes are 3.9 KiB and the second component's 3000
// are 2.9 KiB. There is no exit, so callers append the rest of the run.
std::string engineOpening() {
    return "printf 'ЗОРТ  /  Установка тестовой версии · редакция 8\\n'\n"
           "printf '\\n1 / 3   Подготовка\\nПервая загрузка: 3.9 КиБ · 2 компонентов. Уже загруженные файлы "
           "будут проверены на диске.\\n'\n"
           "printf 'Для чистой установки рекомендуем 19.00 ГиБ свободного места на диске.\\n'\n"
           "printf 'Сейчас свободно: 79.55 ГиБ.\\n'\n"
           "printf 'Во время загрузки Ctrl+C остановит установщик. Чтобы продолжить, откройте его снова.\\n'\n"
           "printf '\\n2 / 3   Получение компонентов\\n'\n"
           "printf '\\n1 из 2   shell   ·   1000 Б\\n'\n"
           "printf 'Подключение к источнику…\\n'\n"
           "printf 'Загрузка [..........] 0%%  0 Б / 1000 Б\\n'\n"
           "printf 'Загрузка [==========] 100%%  1000 Б / 1000 Б\\n'\n"
           "printf 'Файл проверен.\\n'\n"
           "printf '\\n2 из 2   Qwen3.5-4B Q4_K_M   ·   2.9 КиБ\\n'\n"
           "printf 'Подключение к источнику…\\n'\n";
}

std::string successfulEngine(const StandIn& s) {
    // "З" is D0 97: the first byte goes out alone, the second with the rest of the line.
    return engineOpening() + "printf '\\320'\n" + s.waitGate(1) +
           "printf '\\227агрузка [=====.....] 50%%  1.5 КиБ / 2.9 КиБ  1.0 КиБ/с  ~ меньше минуты\\n'\n" +
           s.waitGate(2) +
           "printf 'Загрузка [==========] 100%%  2.9 КиБ / 2.9 КиБ\\n'\n"
           "printf 'Файл проверен.\\n'\n"
           "printf '\\n3 / 3   Установка на компьютер\\n'\n"
           "printf 'shell\\n'\n"
           "printf 'Распаковка: файл 1 из 3\\n'\n"
           "printf 'Проверка подписи приложения macOS…\\n'\n" +
           s.waitGate(3) + "printf '\\nЗорт установлен.\\n'\nexit 0\n";
}

std::string failingEngine() {
    return engineOpening() +
           "printf 'Загрузка [==........] 25%%  750 Б / 2.9 КиБ\\n'\n"
           "printf '\\nУстановка не завершена.\\n'\n"
           "printf 'Загрузка прервана. Проверьте подключение к интернету и запустите установщик снова.\\n' >&2\n"
           "printf 'Код ошибки: ZORT-INSTALL-NETWORK\\n' >&2\n"
           "printf 'Подробности: download interrupted, retry to resume: connection reset\\n' >&2\n"
           "exit 2\n";
}

std::string waitingEngine() {
    // exec makes sleep the recorded process itself, so terminating it ends the whole run and
    // closes its output.
    return engineOpening() + "printf 'Загрузка [====......] 41%%  1.2 КиБ / 2.9 КиБ  12.3 МиБ/с  ~ 3 мин\\n'\n" +
           "exec sleep 600\n";
}

// findChild() gives null for a name the window lacks, so these strings must match the widgets'
// object names. The pointers are not owned.
Ui::Ui(InstallerWindow& w)
    : window(w),
      title(w.findChild<QLabel*>("titleLabel")),
      description(w.findChild<QLabel*>("descriptionLabel")),
      destination(w.findChild<QLabel*>("destinationLabel")),
      status(w.findChild<QLabel*>("statusLabel")),
      progress(w.findChild<QProgressBar*>("progress")),
      log(w.findChild<QPlainTextEdit*>("logView")),
      primary(w.findChild<QPushButton*>("primary")),
      secondary(w.findChild<QPushButton*>("secondary")),
      close(w.findChild<QPushButton*>("closeButton")) {}

bool waitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

AlertWatch::AlertWatch(const QString& choice, std::function<void(QWidget&)> look)
    : poll_(std::make_unique<QTimer>()) {
    poll_->setInterval(10);
    QObject::connect(poll_.get(), &QTimer::timeout, poll_.get(), [this, choice, look] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Other modal widgets are ignored. Only the first message box is handled, even if `look`
        // runs the event loop again.
        if (!box || seen) return;
        seen = true;
        poll_->stop();
        // Everything is copied before a button is pressed, because the box may be gone afterwards.
        text = box->text();
        informative = box->informativeText();
        if (box->defaultButton()) defaultButton = box->defaultButton()->text();
        for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text());
        if (look) look(*box);
        // The title must match exactly. If no button carries it, the alert stays open.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == choice) b->click();
    });
    poll_->start();
}

AlertWatch::~AlertWatch() = default;

UnansweredStop closeLeavingTheStopQuestion(QWidget& window, const std::function<void()>& meanwhile) {
    UnansweredStop result;
    QTimer rescue;
    // Runs inside close(), once the question is on screen. The 20 seconds start after meanwhile()
    // returns.
    AlertWatch watch("", [&](QWidget& alert) {
        meanwhile();
        // The alert is the connection's context, so an alert that closes by itself can no longer
        // be reached by the rescue.
        QObject::connect(&rescue, &QTimer::timeout, &alert, [&] {
            result.stale = true;
            static_cast<QDialog&>(alert).reject();
        });
        rescue.start(20000);
    });
    result.closed = window.close();
    result.seen = watch.seen;
    rescue.stop();
    return result;
}

namespace {

// WCAG 2 relative luminance.
double luminance(QColor c) {
    // Undoes the sRGB curve: 128 gives about 0.216, while values up to 10 fall on the straight
    // part near black.
    auto channel = [](int v) {
        double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

}  // namespace

double contrast(QColor a, QColor b) {
    double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. White on black
    // gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mostCommon(const std::map<QRgb, int>& counts) {
    if (counts.empty()) return {};
    // On a tie the smallest colour value wins, because the map is ordered and max_element keeps
    // the first maximum.
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
}

}  // namespace zort::window::test
