#pragma once
// The installer's one window: 720 × 610, fixed, with its ten views. It draws what the
// controller tells it and hands close attempts and button presses back to it.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <map>

#include "core/view.hpp"

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScreen;

namespace zort::window {

class InstallerController;

class InstallerWindow : public QWidget, public View {
public:
    InstallerWindow();
    /// Wires the buttons, the Return key and close attempts to `controller`.
    void attach(InstallerController& controller);

    void present() override;
    void setTitle(const std::string& text) override;
    void setDescription(const std::string& text) override;
    void setDestination(const std::string& text) override;
    void setStatus(const std::string& text) override;
    void setProgress(int value) override;
    void setPrimaryTitle(const std::string& title) override;
    void setPrimaryEnabled(bool enabled) override;
    void setSecondaryVisible(bool visible) override;
    void setCloseTitle(const std::string& title) override;
    void setCloseEnabled(bool enabled) override;
    void setLogText(const std::string& text) override;
    bool logEmpty() const override;
    void appendLogText(const std::string& text) override;
    void beep() override;
    bool confirmStop() override;
    void dismissStopAlert() override;
    void setWaiting(bool on) override;

    /// How much larger than the Mac's 13-point system font the user's font is, at least 1:
    /// every size of the window is multiplied by it.
    double textScale() const { return scale_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// Names `label` for screen readers: its purpose and, after a colon, `text` without the
    /// engine's text bars ("[====......]"), which a screen reader reads out as symbols.
    void name(QLabel* label, const QString& text);
    /// Sizes the fonts from the user's font and the window to fit the available screen.
    void fitToScreen(QScreen* screen);
    /// Places every view top-down inside the window: the labels as tall as their text needs,
    /// the log taking what is left above the buttons.
    void layoutViews();

    InstallerController* controller_ = nullptr;
    QLabel* titleLabel_;
    QLabel* descriptionLabel_;
    QLabel* destinationLabel_;
    QProgressBar* progress_;
    QLabel* statusLabel_;
    QPlainTextEdit* logView_;
    QPushButton* primary_;
    QPushButton* secondary_;
    QPushButton* closeButton_;
    QLabel* logHeading_;
    QPointer<QMessageBox> stopAlert_;  // the stop question while it is open
    bool stopAlertDismissed_ = false;
    std::map<QLabel*, QString> purposes_;  // what each named label is, for screen readers
    double scale_ = 1;
    QTimer waiting_;  // asks the controller whether the installation in the background has ended
};

}  // namespace zort::window
