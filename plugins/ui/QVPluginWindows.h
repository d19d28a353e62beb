#pragma once
// The few windows the host plug-ins and the bridge show: the waiting window while the
// application runs, alerts, and the bridge's own error window. They appear when the process
// runs a Qt application (a Qt host, or the bridge with a display); otherwise their texts go to
// the log, and waiting is plain waiting.

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVChildProcess;

namespace QVPluginUI {
// Whether windows can be shown: a QApplication exists and this is its thread.
bool available();
// An informational alert: the bold `title` (such as "Error"), the message under it and one
// "OK". Logged always; shown without blocking when windows can be shown.
void alert(const QString& title, const QString& message);
}  // namespace QVPluginUI

// "Plugin started..." and the like, titled with the application's name, up while a program
// runs. The information text is the control with tag 1 (`controlWithTag`).
class QVPluginWaitingWindow : public QWidget {
public:
    explicit QVPluginWaitingWindow(QWidget* parent = nullptr);

    void setInformation(const QString& text);
    // Depth-first search of the window's widgets for the one whose "tag" property is `tag`.
    QWidget* controlWithTag(int tag) const;

    // Shows the window, runs the event loop until the child has ended, and hides it. Without
    // windows (no Qt application) it logs the information text and simply waits.
    static void waitFor(QVChildProcess& child, const QString& information);

    // Called with the window on screen, once, before the wait (tests look at it there).
    static std::function<void(QVPluginWaitingWindow&)>& onShownForTesting();

private:
    QLabel* information_;
};

// The bridge's error window: 450 by 140 points, the calling program's icon at the top left,
// the bold title and the message beside it, one "OK" at the bottom right.
class QVBridgeAlert : public QDialog {
public:
    QVBridgeAlert(const QString& title, const QString& message, const QString& callerPath);
    // Modal until OK is pressed.
    void run();

    QLabel* titleField() const { return title_; }
    QLabel* messageField() const { return message_; }
    QLabel* iconView() const { return icon_; }
    QPushButton* okButton() const { return ok_; }

private:
    QLabel* icon_;
    QLabel* title_;
    QLabel* message_;
    QPushButton* ok_;
};
