#include "installer_window.hpp"

#include <QApplication>
#include <QCloseEvent>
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

#include "core/installer_controller.hpp"

namespace zort::window {

namespace {

constexpr int windowWidth = 720;
constexpr int windowHeight = 610;

// The layout is drawn in bottom-left coordinates, as on the Mac; Qt counts from the top.
QRect frame(int x, int y, int width, int height) { return QRect(x, windowHeight - y - height, width, height); }

// Sizes are logical pixels, not points: a point size would be scaled by the screen's DPI and
// overflow the fixed frames.
QFont systemFont(int pixels, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QLabel* label(QWidget* parent, const char* name, QRect geometry, const QFont& font) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    // Engine output is shown as it is: never as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setGeometry(geometry);
    l->setFont(font);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& title, QRect geometry) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    b->setFont(systemFont(13, QFont::Normal));
    return b;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

// Every text of the buttons in every state stands at 4.5:1 or more against its background (the
// WCAG bar for body text); a disabled button reads as disabled by its pale, flat face, not by
// faded text.
const char* primaryStyle =
    "QPushButton { background-color: rgb(21, 128, 61); color: white; border: none; border-radius: 7px; }"
    "QPushButton:pressed { background-color: rgb(17, 102, 49); }"
    "QPushButton:disabled { background-color: rgb(220, 236, 226); color: rgb(40, 90, 60); }";
const char* plainStyle =
    "QPushButton { background-color: rgb(246, 246, 246); color: rgb(28, 28, 30);"
    " border: 1px solid rgb(180, 180, 184); border-radius: 7px; }"
    "QPushButton:pressed { background-color: rgb(226, 226, 230); }"
    "QPushButton:disabled { background-color: rgb(236, 236, 238); color: rgb(96, 96, 100);"
    " border: 1px solid rgb(214, 214, 218); }";

}  // namespace

InstallerWindow::InstallerWindow() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setFixedSize(windowWidth, windowHeight);
    setWindowTitle(QStringLiteral("Установка Зорта"));

    titleLabel_ = label(this, "titleLabel", frame(34, 538, 652, 42), systemFont(28, QFont::DemiBold));
    descriptionLabel_ = label(this, "descriptionLabel", frame(34, 470, 652, 58), systemFont(15, QFont::Normal));
    destinationLabel_ = label(this, "destinationLabel", frame(34, 410, 652, 54), systemFont(13, QFont::Normal));
    QPalette secondaryText = destinationLabel_->palette();
    QColor dimmed = secondaryText.color(QPalette::WindowText);
    // Dimmed, yet at 4.5:1 or more against the window.
    dimmed.setAlphaF(0.62);
    secondaryText.setColor(QPalette::WindowText, dimmed);
    destinationLabel_->setPalette(secondaryText);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setGeometry(frame(34, 378, 652, 18));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);

    statusLabel_ = label(this, "statusLabel", frame(34, 330, 652, 40), systemFont(14, QFont::Medium));
    auto* logHeading = label(this, "logHeading", frame(34, 300, 652, 24), systemFont(13, QFont::DemiBold));
    logHeading->setText(QStringLiteral("Ход установки и диагностика"));

    logView_ = new QPlainTextEdit(this);
    logView_->setObjectName("logView");
    logView_->setGeometry(frame(34, 105, 652, 188));
    logView_->setReadOnly(true);
    logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    logView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logView_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    mono.setPixelSize(12);
    mono.setWeight(QFont::Normal);
    logView_->setFont(mono);

    primary_ = button(this, "primary", QStringLiteral("Установить"), frame(34, 38, 190, 42));
    primary_->setStyleSheet(primaryStyle);
    secondary_ = button(this, "secondary", QStringLiteral("Показать папку"), frame(238, 38, 190, 42));
    secondary_->setStyleSheet(plainStyle);
    secondary_->setVisible(false);
    closeButton_ = button(this, "closeButton", QStringLiteral("Закрыть"), frame(496, 38, 190, 42));
    closeButton_->setStyleSheet(plainStyle);

    // What each view is, for a screen reader. A label's name is what it is followed by what it
    // says, kept up to date with its text; the buttons are named by their titles.
    progress_->setAccessibleName(QStringLiteral("Ход установки"));
    logView_->setAccessibleName(QStringLiteral("Ход установки и диагностика"));
    logHeading->setAccessibleName(logHeading->text());
    const std::pair<QLabel*, QString> purposes[] = {
        {titleLabel_, QStringLiteral("Заголовок")},
        {descriptionLabel_, QStringLiteral("Описание")},
        {destinationLabel_, QStringLiteral("Куда и сколько")},
        {statusLabel_, QStringLiteral("Состояние")},
    };
    for (const auto& [l, purpose] : purposes) {
        l->setAccessibleDescription(purpose);
        name(l, {});
    }
}

void InstallerWindow::name(QLabel* label, const QString& text) {
    QString purpose = label->accessibleDescription();
    label->setAccessibleName(text.isEmpty() ? purpose : purpose + QStringLiteral(": ") + text);
}

void InstallerWindow::attach(InstallerController& controller) {
    controller_ = &controller;
    connect(primary_, &QPushButton::clicked, this, [this] { controller_->primaryAction(); });
    connect(secondary_, &QPushButton::clicked, this, [this] { controller_->showFolder(); });
    // The close button goes the way of the title bar's close box, so one set of rules holds.
    connect(closeButton_, &QPushButton::clicked, this, [this] { close(); });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (primary_->isEnabled()) primary_->click();
        });
    }
}

void InstallerWindow::present() {
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    QWidget::show();
    raise();
    activateWindow();
}

void InstallerWindow::setTitle(const std::string& t) {
    titleLabel_->setText(text(t));
    name(titleLabel_, text(t));
}

void InstallerWindow::setDescription(const std::string& t) {
    descriptionLabel_->setText(text(t));
    name(descriptionLabel_, text(t));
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

void InstallerWindow::setProgress(int value) { progress_->setValue(value); }
void InstallerWindow::setPrimaryTitle(const std::string& t) { primary_->setText(text(t)); }
void InstallerWindow::setPrimaryEnabled(bool enabled) { primary_->setEnabled(enabled); }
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
