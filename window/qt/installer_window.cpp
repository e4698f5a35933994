#include "installer_window.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextCursor>

#include <algorithm>

#include "core/installer_controller.hpp"

namespace zort::window {

namespace {

// The window as drawn on the Mac at the 13-point system font, in points; every size is
// multiplied by the user's font against that one (never less than 1).
constexpr int windowWidth = 720;
constexpr int windowHeight = 610;
constexpr double macSystemFontPixels = 13;
// Room kept for the window manager's title bar until the real one is known.
constexpr int titleBarAllowance = 40;

// Sizes are logical pixels, not points, multiplied by the window's text scale: a point size
// would be scaled by the screen's DPI a second time.
QFont systemFont(double pixels, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, qRound(pixels)));
    f.setWeight(weight);
    return f;
}

QLabel* label(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    // Engine output is shown as it is: never as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& title) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(name);
    return b;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

// Every text of the buttons in every state stands at 4.5:1 or more against its background (the
// WCAG bar for body text); a disabled button reads as disabled by its pale, flat face, not by
// faded text. Keyboard focus is a near-black ring: 3.7:1 against the green face, far more
// against the pale faces and the window around them.
const char* primaryStyle =
    "QPushButton { background-color: rgb(21, 128, 61); color: white; border: none; border-radius: 7px; }"
    "QPushButton:focus { border: 2px solid rgb(17, 17, 17); }"
    "QPushButton:pressed { background-color: rgb(17, 102, 49); }"
    "QPushButton:disabled { background-color: rgb(220, 236, 226); color: rgb(40, 90, 60); }";
const char* plainStyle =
    "QPushButton { background-color: rgb(246, 246, 246); color: rgb(28, 28, 30);"
    " border: 1px solid rgb(180, 180, 184); border-radius: 7px; }"
    "QPushButton:focus { border: 2px solid rgb(17, 17, 17); }"
    "QPushButton:pressed { background-color: rgb(226, 226, 230); }"
    "QPushButton:disabled { background-color: rgb(236, 236, 238); color: rgb(96, 96, 100);"
    " border: 1px solid rgb(214, 214, 218); }";
const char* logStyle =
    "QPlainTextEdit { border: 1px solid rgb(180, 180, 184); }"
    "QPlainTextEdit:focus { border: 2px solid rgb(17, 17, 17); }";

// The one window announces itself as a window, by its title (a plain top-level widget is a
// nameless "filler" to screen readers).
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->windowTitle();
        return QAccessibleWidget::text(t);
    }
};

// The bar is read, never set: without a value interface the desktop bridge offers no increase
// and decrease actions on it (it adds them to every object that has one). Its value is read out
// as its description.
class ProgressAccessible : public QAccessibleWidget {
public:
    explicit ProgressAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description || t == QAccessible::Value)
            return QString::number(static_cast<QProgressBar*>(widget())->value()) + QStringLiteral(" %");
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
};

QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) return nullptr;
    if (dynamic_cast<InstallerWindow*>(w)) return new WindowAccessible(w);
    if (qobject_cast<QProgressBar*>(w) && dynamic_cast<InstallerWindow*>(w->window()))
        return new ProgressAccessible(w);
    return nullptr;
}

}  // namespace

InstallerWindow::InstallerWindow() {
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFor), true);
    (void)factoryInstalled;
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setWindowTitle(QStringLiteral("Установка Зорта"));

    titleLabel_ = label(this, "titleLabel");
    descriptionLabel_ = label(this, "descriptionLabel");
    destinationLabel_ = label(this, "destinationLabel");
    QPalette secondaryText = destinationLabel_->palette();
    QColor dimmed = secondaryText.color(QPalette::WindowText);
    // Dimmed, yet at 4.5:1 or more against the window.
    dimmed.setAlphaF(0.62);
    secondaryText.setColor(QPalette::WindowText, dimmed);
    destinationLabel_->setPalette(secondaryText);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);

    statusLabel_ = label(this, "statusLabel");
    logHeading_ = label(this, "logHeading");
    logHeading_->setText(QStringLiteral("Ход установки и диагностика"));

    logView_ = new QPlainTextEdit(this);
    logView_->setObjectName("logView");
    logView_->setReadOnly(true);
    logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    logView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logView_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    logView_->setStyleSheet(logStyle);

    primary_ = button(this, "primary", QStringLiteral("Установить"));
    primary_->setStyleSheet(primaryStyle);
    secondary_ = button(this, "secondary", QStringLiteral("Показать папку"));
    secondary_->setStyleSheet(plainStyle);
    secondary_->setVisible(false);
    closeButton_ = button(this, "closeButton", QStringLiteral("Закрыть"));
    closeButton_->setStyleSheet(plainStyle);
    // Tab goes through the buttons in the order they stand, then to the log.
    setTabOrder(primary_, secondary_);
    setTabOrder(secondary_, closeButton_);
    setTabOrder(closeButton_, logView_);

    // What each view is, for a screen reader. A label's name is what it is followed by what it
    // says, kept up to date with its text; the buttons are named by their titles.
    progress_->setAccessibleName(QStringLiteral("Ход установки"));
    logView_->setAccessibleName(QStringLiteral("Ход установки и диагностика"));
    logHeading_->setAccessibleName(logHeading_->text());
    purposes_ = {
        {titleLabel_, QStringLiteral("Заголовок")},
        {descriptionLabel_, QStringLiteral("Описание")},
        {destinationLabel_, QStringLiteral("Куда и сколько")},
        {statusLabel_, QStringLiteral("Состояние")},
    };
    for (const auto& [l, purpose] : purposes_) name(l, {});
    fitToScreen(QGuiApplication::primaryScreen());
}

void InstallerWindow::name(QLabel* label, const QString& text) {
    static const QRegularExpression textBar(QStringLiteral("\\[[=.]+\\]\\s*"));
    QString spoken = QString(text).remove(textBar);
    QString purpose = purposes_[label];
    label->setAccessibleName(spoken.isEmpty() ? purpose : purpose + QStringLiteral(": ") + spoken);
}

void InstallerWindow::fitToScreen(QScreen* screen) {
    QFont base = QApplication::font();
    double pixels = base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF() * logicalDpiY() / 72.0;
    scale_ = std::max(1.0, pixels / macSystemFontPixels);
    const double k = scale_;
    titleLabel_->setFont(systemFont(28 * k, QFont::DemiBold));
    descriptionLabel_->setFont(systemFont(15 * k, QFont::Normal));
    destinationLabel_->setFont(systemFont(13 * k, QFont::Normal));
    statusLabel_->setFont(systemFont(14 * k, QFont::Medium));
    logHeading_->setFont(systemFont(13 * k, QFont::DemiBold));
    for (QPushButton* b : {primary_, secondary_, closeButton_}) b->setFont(systemFont(13 * k, QFont::Normal));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    mono.setPixelSize(std::max(1, qRound(12 * k)));
    mono.setWeight(QFont::Normal);
    logView_->setFont(mono);

    int width = qRound(windowWidth * k), height = qRound(windowHeight * k);
    if (screen) {
        QRect room = screen->availableGeometry();
        int frame = isVisible() && frameGeometry().height() > this->height()
                        ? frameGeometry().height() - this->height()
                        : titleBarAllowance;
        int side = isVisible() ? std::max(0, frameGeometry().width() - this->width()) : 0;
        width = std::min(width, room.width() - side);
        height = std::min(height, room.height() - frame);
    }
    setFixedSize(width, height);
    layoutViews();
}

void InstallerWindow::layoutViews() {
    const double k = scale_;
    auto px = [k](double v) { return qRound(v * k); };
    const int margin = std::min(px(34), width() / 20);
    const int inner = width() - 2 * margin;
    // A label is at least as tall as on the Mac, taller when its text needs more lines.
    auto place = [&](QWidget* w, int top, int minimum) {
        int h = minimum;
        if (auto* l = qobject_cast<QLabel*>(w)) h = std::max(minimum, l->heightForWidth(inner));
        w->setGeometry(margin, top, inner, h);
        return top + h;
    };
    int y = px(30);
    y = place(titleLabel_, y, px(42)) + px(10);
    y = place(descriptionLabel_, y, px(58)) + px(6);
    y = place(destinationLabel_, y, px(54)) + px(14);
    progress_->setGeometry(margin, y, inner, px(18));
    y += px(18) + px(8);
    // The status cuts itself to its two lines.
    statusLabel_->setGeometry(margin, y, inner, px(40));
    y += px(40) + px(6);
    y = place(logHeading_, y, px(24)) + px(7);

    // The buttons keep their place at the bottom; the log takes what is left above them.
    const int buttonHeight = px(42), gap = px(14);
    const int buttonsTop = height() - px(38) - buttonHeight;
    const int buttonWidth = std::min(px(190), (inner - 2 * gap) / 3);
    primary_->setGeometry(margin, buttonsTop, buttonWidth, buttonHeight);
    secondary_->setGeometry(margin + buttonWidth + gap, buttonsTop, buttonWidth, buttonHeight);
    closeButton_->setGeometry(width() - margin - buttonWidth, buttonsTop, buttonWidth, buttonHeight);
    logView_->setGeometry(margin, y, inner, std::max(px(24), buttonsTop - px(25) - y));
}

void InstallerWindow::attach(InstallerController& controller) {
    controller_ = &controller;
    waiting_.setInterval(1000);
    connect(&waiting_, &QTimer::timeout, this, [this] { controller_->checkBackground(); });
    connect(primary_, &QPushButton::clicked, this, [this] { controller_->primaryAction(); });
    connect(secondary_, &QPushButton::clicked, this, [this] { controller_->showFolder(); });
    // The close button goes the way of the title bar's close box, so one set of rules holds.
    connect(closeButton_, &QPushButton::clicked, this, [this] { close(); });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
#ifndef __APPLE__
            // On Linux desktops Return presses the button that has the focus, as Space does.
            auto* focused = qobject_cast<QPushButton*>(focusWidget());
            if (focused && focused->isEnabled() && focused->isVisible()) {
                focused->click();
                return;
            }
#endif
            // The Mac's rule everywhere, and on Linux where focus is on no button: Return is
            // the default button's key.
            if (primary_->isEnabled()) primary_->click();
        });
    }
}

void InstallerWindow::present() {
    fitToScreen(screen());
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    QWidget::show();
    raise();
    activateWindow();
    if (primary_->isEnabled()) primary_->setFocus();
}

void InstallerWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationFontChange) fitToScreen(screen());
}

void InstallerWindow::setTitle(const std::string& t) {
    titleLabel_->setText(text(t));
    name(titleLabel_, text(t));
    layoutViews();
}

void InstallerWindow::setDescription(const std::string& t) {
    descriptionLabel_->setText(text(t));
    name(descriptionLabel_, text(t));
    layoutViews();
}

void InstallerWindow::setDestination(const std::string& t) {
    // The first line is the product folder: a long home path would wrap it and push the
    // download line out of the frame, so it is cut in the middle, where the least telling
    // part of a path is. The whole text stays in the tooltip and for screen readers.
    QString all = text(t);
    qsizetype lineEnd = all.indexOf(QLatin1Char('\n'));
    QString first = lineEnd < 0 ? all : all.left(lineEnd);
    QString rest = lineEnd < 0 ? QString() : all.mid(lineEnd);
    QString shown = QFontMetrics(destinationLabel_->font())
                        .elidedText(first, Qt::ElideMiddle, destinationLabel_->contentsRect().width());
    destinationLabel_->setText(shown + rest);
    destinationLabel_->setToolTip(shown == first ? QString() : first);
    name(destinationLabel_, all);
    layoutViews();
}

void InstallerWindow::setStatus(const std::string& t) {
    // A status that does not fit its two lines, such as a run of text with no place to wrap,
    // is cut to one line that ends in "…", so that the cut shows.
    QString all = text(t), shown = all;
    QRect box = statusLabel_->contentsRect();
    QFontMetrics metrics(statusLabel_->font());
    QRect needed = metrics.boundingRect(box, Qt::TextWordWrap, all);
    if (needed.width() > box.width() || needed.height() > box.height())
        shown = metrics.elidedText(all, Qt::ElideRight, box.width());
    statusLabel_->setText(shown);
    name(statusLabel_, all);
}

void InstallerWindow::setProgress(int value) {
    if (value == progress_->value()) return;
    progress_->setValue(value);
    QAccessibleEvent changed(progress_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}
void InstallerWindow::setPrimaryTitle(const std::string& t) { primary_->setText(text(t)); }
void InstallerWindow::setPrimaryEnabled(bool enabled) {
    // While a run goes on the focus waits on the log, never on «Отменить», where Return would
    // ask to stop the download; when it ends the focus is back on what to do next.
    bool hadFocus = primary_->hasFocus();
    primary_->setEnabled(enabled);
    if (!enabled && hadFocus) logView_->setFocus();
    QWidget* focused = focusWidget();
    if (enabled && isVisible() && (!focused || focused == logView_ || focused == closeButton_)) primary_->setFocus();
}
void InstallerWindow::setSecondaryVisible(bool visible) { secondary_->setVisible(visible); }
void InstallerWindow::setCloseTitle(const std::string& t) { closeButton_->setText(text(t)); }
void InstallerWindow::setCloseEnabled(bool enabled) { closeButton_->setEnabled(enabled); }
void InstallerWindow::setLogText(const std::string& t) { logView_->setPlainText(text(t)); }
bool InstallerWindow::logEmpty() const { return logView_->document()->isEmpty(); }

void InstallerWindow::appendLogText(const std::string& t) {
    // Inserting at the end keeps each line's cost constant; setting the whole text again
    // would grow with the log.
    QTextCursor end(logView_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text(t));
    logView_->moveCursor(QTextCursor::End);
    logView_->ensureCursorVisible();
}

void InstallerWindow::beep() { QApplication::beep(); }

bool InstallerWindow::confirmStop() {
    QMessageBox alert(this);
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QStringLiteral("Остановить загрузку?"));
    alert.setInformativeText(
        QStringLiteral("Уже загруженные компоненты сохранятся. Папка установленного Зорта не изменится."));
    QPushButton* stop = alert.addButton(QStringLiteral("Остановить"), QMessageBox::AcceptRole);
    QPushButton* resume = alert.addButton(QStringLiteral("Продолжить"), QMessageBox::RejectRole);
    alert.setDefaultButton(stop);
    alert.setEscapeButton(resume);
    stopAlert_ = &alert;
    stopAlertDismissed_ = false;
    alert.exec();
    stopAlert_ = nullptr;
    return !stopAlertDismissed_ && alert.clickedButton() == stop;
}

void InstallerWindow::setWaiting(bool on) {
    if (on)
        waiting_.start();
    else
        waiting_.stop();
}

void InstallerWindow::dismissStopAlert() {
    if (!stopAlert_) return;
    stopAlertDismissed_ = true;
    stopAlert_->done(QMessageBox::Rejected);
}

void InstallerWindow::closeEvent(QCloseEvent* event) {
    if (!controller_ || controller_->windowShouldClose())
        event->accept();
    else
        event->ignore();
}

}  // namespace zort::window
