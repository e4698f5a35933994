#pragma once
// The window's controls as the controller drives them. The Qt window is the real one; the
// tests have their own that only records.
#include <string>

namespace zort::window {

class View {
public:
    virtual ~View() = default;
    /// Brings the window to the front, its controls already set.
    virtual void present() = 0;
    /// The large heading.
    virtual void setTitle(const std::string& text) = 0;
    /// The paragraph under the heading.
    virtual void setDescription(const std::string& text) = 0;
    /// The destination folder and the size of the first download.
    virtual void setDestination(const std::string& text) = 0;
    /// The one-line status above the log.
    virtual void setStatus(const std::string& text) = 0;
    /// The progress bar, 0 to 100.
    virtual void setProgress(int value) = 0;
    virtual void setPrimaryTitle(const std::string& title) = 0;
    virtual void setPrimaryEnabled(bool enabled) = 0;
    /// Shows or hides the "show folder" button.
    virtual void setSecondaryVisible(bool visible) = 0;
    virtual void setCloseTitle(const std::string& title) = 0;
    virtual void setCloseEnabled(bool enabled) = 0;
    /// Replaces the whole log text.
    virtual void setLogText(const std::string& text) = 0;
    /// True when the log holds no text at all.
    virtual bool logEmpty() const = 0;
    /// Adds `text` at the end of the log as it is and scrolls the log to its end.
    virtual void appendLogText(const std::string& text) = 0;
    /// The system's alert sound.
    virtual void beep() = 0;
    /// Asks, modally, whether to stop the download; true when the user chose to stop.
    virtual bool confirmStop() = 0;
    /// Closes the stop question if it is open, as if the user had chosen to go on; nothing
    /// otherwise.
    virtual void dismissStopAlert() = 0;
    /// While `on`, calls the controller's `checkBackground` about once a second.
    virtual void setWaiting(bool on) = 0;
};

}  // namespace zort::window
