#pragma once
// The window that installs the host plug-ins, and the check that follows a successful load.
//
// The window lists the hosts the installer knows (found or not), each with its state and a
// button that installs or removes its plug-in; the work runs on the installer's queue, and the
// window follows it (the task at work, the hosts it concerns, what failed) on the main queue.
// It is shown as a sheet on the main window through QVDialogs and ends with "Done".
//
// The check: the application calls QVSchedulePluginsInstallCheck once a document has loaded
// successfully outside plug-in mode. 0.4 seconds later, and once no progress sheet is up on the
// main window (asking again every 0.2 seconds), the first run explains what follows and shows
// the window; every later run only checks the hosts in the background and puts right what needs
// it. "ApplicationIsNotFirstTimeRunning" remembers the first run. A first run on a machine where
// no host program is found offers nothing: no explanation, no window, and it stays the first run.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "foundation/Lifetime.h"
#include "services/QVPluginsInstaller.h"

class QLabel;
class QPushButton;
namespace qv {
class MainQueue;
class UserDefaults;
}  // namespace qv

class QVSPluginsInstallWindow : public QDialog {
    // Without it a cast or a search for this window would take any dialog for it (the loading
    // sheet on the same window, for one).
    Q_OBJECT

public:
    static constexpr const char* kPluginAppName = "OrvaneHDR";
    static constexpr const char* kApplicationUUID = "3B9E5C1A-7D24-4F68-9A0B-C51E2D7F8346";
    // Where the installed plug-ins find this application (QVApplicationLocator's setting).
    static constexpr const char* kApplicationPathKey = "QVApplicationPath";

    // `installer`, `settings` and `queue` default to the process's own.
    QVSPluginsInstallWindow(const QString& applicationName, const QString& pluginAppName, const QString& applicationUUID,
                            QVPluginsInstaller* installer = nullptr, qv::UserDefaults* settings = nullptr,
                            qv::MainQueue* queue = nullptr);
    ~QVSPluginsInstallWindow() override;

    // Shows the window on `window`; `completion` runs when the user has closed it. The window
    // deletes itself then.
    void startForWindow(QWidget* window, std::function<void()> completion = {});
    // Checks every host and puts right what needs it, without showing the window; alerts the
    // installer raises appear on `window`. The object deletes itself when the check has run.
    void chekAndReinstallPluginsIfNeedsForWindow(QWidget* window);

    QPushButton* buttonForHost(QVPluginsInstaller::HostType host) const;
    QLabel* stateForHost(QVPluginsInstaller::HostType host) const;
    QLabel* operationLabel() const { return operation_; }
    // Shown when the hosts have been looked for and none was found.
    QLabel* noHostNotice() const { return noHost_; }
    QPushButton* doneButton() const { return done_; }
    // Shows what the installer knows now (the window also follows the installer by itself).
    void refresh();

private:
    struct Row {
        QLabel* state;
        QPushButton* button;
    };
    void watchInstaller();
    void rememberApplicationPath();

    QString applicationName_;
    QVPluginsInstaller& installer_;
    qv::UserDefaults& settings_;
    qv::MainQueue& queue_;
    QPointer<QWidget> parentWindow_;
    std::map<QVPluginsInstaller::HostType, Row> rows_;
    QLabel* operation_;
    QLabel* noHost_;
    QPushButton* done_;
    bool checkOnly_ = false;
    bool validated_ = false;
    qv::Lifetime lifetime_;
};

// Runs the install check for the application: see the top of this file. `progressSheetUp`
// answers whether a progress sheet is up on `mainWindow` (QVProgress::isProgressActive by
// default).
void QVSchedulePluginsInstallCheck(QWidget* mainWindow, std::function<bool()> progressSheetUp = {},
                                   QVPluginsInstaller* installer = nullptr, qv::UserDefaults* settings = nullptr,
                                   qv::MainQueue* queue = nullptr);
