#pragma once
// The installer's one window: 720 × 610, fixed, with its ten views. It draws what the
// controller tells it and hands close attempts and button presses back to it.
#include <QPointer>
#include <QWidget>

#include "core/view.hpp"

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    /// Names `label` for screen readers: its purpose (its accessible description) and, after a
    /// colon, `text`.
    static void name(QLabel* label, const QString& text);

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
    QPointer<QMessageBox> stopAlert_;  // the stop question while it is open
    bool stopAlertDismissed_ = false;
};

}  // namespace zort::window
