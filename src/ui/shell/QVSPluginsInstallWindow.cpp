/*
 * Shows the photo hosts with a button each, and decides after a document load whether to offer
 * that window or only run a background check. The installer holds the state: one refresh redraws
 * every row, the notice and the message from its answers. Its notifications are posted to the main
 * queue and dropped there if the window has gone. Both ways of starting remember the application
 * path and attach the handlers before any work is queued. The scheduled check retries itself while
 * a progress sheet is up, then creates the window as a dialog of the main window.
 */
#include "ui/shell/QVSPluginsInstallWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "services/QVProgress.h"
#include "services/QVSLocalization.h"
#include "ui/services/QVDialogs.h"

namespace {

// An absent key reads as false, so fresh settings count as a first run.
constexpr const char* kNotFirstTimeKey = "ApplicationIsNotFirstTimeRunning";

QString localized(const char* key) { return QString::fromStdString(QVSLocalization::localizedStringForKey(key)); }

// A text with "%@" placeholders filled in turn.
QString filled(QString format, const QStringList& values) {
    // Each value replaces the first placeholder still left, so order matters: "launch %@ as a
    // plug-in, restart %@" takes the application name first and the host name second. Values
    // beyond the last placeholder are ignored.
    for (const QString& v : values) {
        const qsizetype at = format.indexOf("%@");
        if (at < 0) break;
        format.replace(at, 2, v);
    }
    return format;
}

struct Host {
    QVPluginsInstaller::HostType type;
    const char* name;
};
// This order gives the rows from top to bottom and the order in which validations are queued;
// refresh goes by the map's order of host types instead.
constexpr Host kHosts[] = {
    {QVPluginsInstaller::Photoshop, "Adobe Photoshop"},
    {QVPluginsInstaller::Elements, "Adobe Photoshop Elements"},
    {QVPluginsInstaller::Lightroom, "Lightroom"},
    {QVPluginsInstaller::Aperture, "Aperture"},
};

}  // namespace

// A null installer, settings or queue falls back to the shared one. All three are kept as
// references, so objects passed in must outlive the window.
QVSPluginsInstallWindow::QVSPluginsInstallWindow(const QString& applicationName, const QString& pluginAppName,
                                                 const QString& applicationUUID, QVPluginsInstaller* installer,
                                                 qv::UserDefaults* settings, qv::MainQueue* queue)
    : applicationName_(applicationName),
      installer_(installer ? *installer : QVPluginsInstaller::sharedInstaller(applicationName.toStdString())),
      settings_(settings ? *settings : qv::UserDefaults::standard()),
      queue_(queue ? *queue : qv::MainQueue::shared()) {
    setObjectName("QVSPluginsInstallWindow");
    setProperty("pluginAppName", pluginAppName);
    setProperty("applicationUUID", applicationUUID);
    setWindowTitle(QString("Install %1 Plug-ins").arg(applicationName));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(14);
    auto* title = new QLabel(QString("Use %1 inside your photo applications").arg(applicationName), this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    layout->addWidget(title);
    auto* explanation = new QLabel(
        QString("Each application found gets a link to the %1 plug-in in its plug-in folder. Nothing is changed that "
                "your account may not change.")
            .arg(applicationName),
        this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    int row = 0;
    for (const Host& host : kHosts) {
        auto* name = new QLabel(host.name, this);
        auto* state = new QLabel(this);
        // The object names end in the numeric host type, so changing the enum's values changes the
        // names these widgets are found by.
        state->setObjectName(QString("state-%1").arg(host.type));
        auto* button = new QPushButton(this);
        button->setObjectName(QString("button-%1").arg(host.type));
        button->setMinimumWidth(96);
        const auto type = host.type;
        // The same request is queued whether the button reads Install or Uninstall. Refreshing
        // here shows the installer's new state without waiting for a notification through the main
        // queue.
        connect(button, &QPushButton::clicked, this, [this, type] {
            installer_.queueInstall(type);
            refresh();
        });
        grid->addWidget(name, row, 0);
        grid->addWidget(state, row, 1);
        grid->addWidget(button, row, 2, Qt::AlignRight);
        rows_[host.type] = {state, button};
        ++row;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    noHost_ = new QLabel(QString("No supported photo application was found on this computer: there is nothing to "
                                 "install. %1 writes nothing until one is found and you install its plug-in.")
                             .arg(applicationName),
                         this);
    noHost_->setObjectName("noHostNotice");
    noHost_->setWordWrap(true);
    noHost_->hide();
    layout->addWidget(noHost_);

    operation_ = new QLabel(this);
    operation_->setObjectName("operation");
    operation_->setWordWrap(true);
    operation_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for two lines is kept even while the text is empty, so short messages can come and go
    // without moving the layout.
    operation_->setMinimumHeight(operation_->fontMetrics().height() * 2);
    layout->addWidget(operation_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    done_ = new QPushButton("Done", this);
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done_);
    layout->addLayout(buttons);
    setMinimumWidth(460);
    // Must stay last: refresh uses the rows, the notice and the operation label, and the label
    // pointers have no value until they are created above.
    refresh();
}

QVSPluginsInstallWindow::~QVSPluginsInstallWindow() {
    // Ended before the members are destroyed, so a notification still waiting on the main queue
    // finds its watch dead and does not touch them.
    lifetime_.end();
    // What a newer window set stays; what this one set finds it gone and does nothing.
}

// Null for a host type without a row.
QPushButton* QVSPluginsInstallWindow::buttonForHost(QVPluginsInstaller::HostType host) const {
    const auto it = rows_.find(host);
    return it == rows_.end() ? nullptr : it->second.button;
}

QLabel* QVSPluginsInstallWindow::stateForHost(QVPluginsInstaller::HostType host) const {
    const auto it = rows_.find(host);
    return it == rows_.end() ? nullptr : it->second.state;
}

void QVSPluginsInstallWindow::refresh() {
    for (const auto& [host, row] : rows_) {
        const bool busy = installer_.installationExecuting(host);
        const bool found = installer_.hostInstalled(host);
        const bool installed = installer_.pluginInstalled(host);
        // The first condition that holds wins: a host being worked on reads "Working..." even if
        // it is not found, and the plug-in's state shows only for a host that is found and idle.
        row.state->setText(busy ? "Working..." : !found ? "Not found" : installed ? "Installed" : "Not installed");
        row.button->setText(installed ? "Uninstall" : "Install");
        // A host that is missing or busy keeps its caption but cannot be clicked, so no second
        // request starts from this button during the work.
        row.button->setEnabled(found && !busy);
    }
    // An empty name means that no operation is at work. Both the notice about missing hosts and
    // the last error wait for that, so a failure stays hidden while a later task runs.
    const std::string current = installer_.currentOperationName();
    bool anyFound = false;
    for (const auto& [host, row] : rows_) anyFound = anyFound || installer_.hostInstalled(host);
    // Said once the hosts have been looked for, not while the window still asks.
    noHost_->setVisible(validated_ && current.empty() && !anyFound);
    const std::string failure = installer_.lastError();
    operation_->setText(!current.empty()   ? localized(current.c_str())
                        : !failure.empty() ? QString("Could not finish: %1.").arg(QString::fromStdString(failure))
                                           : QString());
    // A long message (a path) wraps; the window grows to show all of it.
    if (QLayout* l = layout(); l && l->hasHeightForWidth()) {
        const int needed = l->totalHeightForWidth(width());
        // The window only grows: at a height of 260, a message needing 300 resizes it to 300, and
        // a later one needing 220 leaves it there.
        if (needed > height()) resize(width(), needed);
    }
}

// The installer reports from its worker; the window follows on the main queue, while it lives.
void QVSPluginsInstallWindow::watchInstaller() {
    // The handlers given to the installer only post to the main queue. Whether the window still
    // lives is tested in the posted closure, because it can go between posting and running. The
    // queue is captured by its own pointer so that posting does not go through the window.
    const qv::Lifetime::Watch watch = lifetime_.watch();
    QPointer<QVSPluginsInstallWindow> self(this);
    qv::MainQueue* queue = &queue_;
    // A window made only for the background check deletes itself here, at the first notification
    // handled when the installer names no current operation.
    installer_.setOnQueueChange([watch, self, queue] {
        queue->async([watch, self] {
            if (!watch.alive() || !self) return;
            self->refresh();
            if (self->checkOnly_ && self->installer_.currentOperationName().empty()) self->deleteLater();
        });
    });
    installer_.setAlertHandler([watch, self, queue](QVPluginsInstaller::Alert kind, const std::string& host) {
        queue->async([watch, self, kind, host] {
            if (!watch.alive() || !self) return;
            QVAlert alert;
            alert.buttons = {"OK"};
            const QString hostName = QString::fromStdString(host);
            // Only a running host gets the critical style and a text with two names; every other
            // kind falls into the manual reinstall message, which names the host alone.
            if (kind == QVPluginsInstaller::Alert::ApplicationIsRunning) {
                alert.style = QVAlert::Style::Critical;
                alert.messageText = localized("Warining");
                alert.informativeText = filled(localized("To finish the installation and launch %@ as a plug-in, restart %@."),
                                               {self->applicationName_, hostName});
            } else {
                alert.messageText = localized("It is impossible to reinstall plug-in.");
                alert.informativeText = filled(localized("You should retinstall plug-in for %@ manually"), {hostName});
            }
            // During a background check this window is never shown, so the alert goes on the main
            // window instead; that pointer turns null if the main window is destroyed.
            QWidget* parent = self->isVisible() ? static_cast<QWidget*>(self) : self->parentWindow_.data();
            QVDialogs::shared().showAlert(parent, alert, {});
        });
    });
}

void QVSPluginsInstallWindow::rememberApplicationPath() {
    const std::string path = qv::Paths::executablePath().string();
    // An unknown path leaves the stored one as it was, and an unchanged path costs no write.
    if (path.empty() || settings_.stringForKey(kApplicationPathKey, "") == path) return;
    settings_.setString(path, kApplicationPathKey);
    settings_.synchronize();
}

void QVSPluginsInstallWindow::startForWindow(QWidget* window, std::function<void()> completion) {
    parentWindow_ = window;
    rememberApplicationPath();
    // Attached before the validations are queued, so that their first notifications already reach
    // this window.
    watchInstaller();
    for (const Host& host : kHosts) installer_.queueValidation(host.type);
    validated_ = true;  // the hosts' states are known once the queue has run
    refresh();
    // The result code is ignored, so every way of closing ends alike. The completion runs first
    // and deletion is deferred, so the window still exists while the completion runs.
    QVDialogs::shared().showSheet(window, this, [this, completion = std::move(completion)](int) {
        if (completion) completion();
        deleteLater();
    });
}

void QVSPluginsInstallWindow::chekAndReinstallPluginsIfNeedsForWindow(QWidget* window) {
    parentWindow_ = window;
    // Set before the handlers are attached, since the change handler reads it to decide whether
    // the object deletes itself. Were it still false, the object would stay until the main window
    // went.
    checkOnly_ = true;
    rememberApplicationPath();
    watchInstaller();
    installer_.queueCheckAndUpdate();
}

void QVSchedulePluginsInstallCheck(QWidget* mainWindow, std::function<bool()> progressSheetUp,
                                   QVPluginsInstaller* installer, qv::UserDefaults* settings, qv::MainQueue* queue) {
    // The retry closure keeps references to this queue and these settings, so both must outlive
    // the check, not just this call.
    qv::MainQueue& main = queue ? *queue : qv::MainQueue::shared();
    qv::UserDefaults& defaults = settings ? *settings : qv::UserDefaults::standard();
    if (!progressSheetUp) progressSheetUp = [window = QPointer<QWidget>(mainWindow)] {
        return QVProgress::isProgressActive(window.data());
    };
    // The function is stored behind the pointer it captures, a cycle that would keep itself alive.
    // Every path that does not schedule a retry therefore clears it, and the timers test for an
    // empty function before calling.
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [attempt, window = QPointer<QWidget>(mainWindow), progressSheetUp, installer, &defaults, &main] {
        if (!window) {
            *attempt = nullptr;  // the window went away: nothing to do, and nothing kept alive
            return;
        }
        if (progressSheetUp()) {
            // Example: the first try comes at 0.4 seconds; if a sheet stays up until 0.9, the
            // tries at about 0.6 and 0.8 are put off and the one at about 1.0 goes ahead.
            main.asyncAfter(0.2, [attempt] {
                if (*attempt) (*attempt)();
            });
            return;
        }
        const QString name = QString::fromUtf8("Orvane HDR Pro");
        const bool firstRun = !defaults.boolForKey(kNotFirstTimeKey, false);
        QVPluginsInstaller& hosts = installer ? *installer : QVPluginsInstaller::sharedInstaller(name.toStdString());
        // Hosts are validated here on a first run only; on later runs the short-circuit skips it
        // and leaves the checking to the installer's queue. Returning before the flag is written
        // is what keeps the first run pending.
        if (firstRun && !hosts.validateEveryHost()) {
            // No host to install into: no notice and no window (the Install Plug-ins command still
            // shows it). The first run stays to come, for the day a host is there.
            QV_LOG_INFO("No host program found: the plug-ins are not offered");
            *attempt = nullptr;
            return;
        }
        auto* installWindow = new QVSPluginsInstallWindow(name, QVSPluginsInstallWindow::kPluginAppName,
                                                          QVSPluginsInstallWindow::kApplicationUUID, installer, &defaults,
                                                          &main);
        // The flag is needed along with the parent: without it the dialog would become an embedded
        // child of the main window rather than a window of its own.
        installWindow->setParent(window, Qt::Dialog);  // goes with the main window at the latest
        if (defaults.boolForKey(kNotFirstTimeKey, false)) {
            installWindow->chekAndReinstallPluginsIfNeedsForWindow(window);
        } else {
            QVAlert alert;
            alert.style = QVAlert::Style::Informational;
            alert.messageText = localized("To install Orvane HDR Pro as plug-in the system needs to locate supported software.");
            alert.informativeText = localized("The system may ask you to enter account password.");
            alert.buttons = {localized("OK")};
            // The alert may be answered after the main window has gone and taken the install
            // window with it, so the callback holds both weakly and starts nothing if the install
            // window is gone.
            QPointer<QVSPluginsInstallWindow> pending(installWindow);
            QPointer<QWidget> parent(window);
            QVDialogs::shared().showAlert(window, alert, [pending, parent](int, bool) {
                if (pending) pending->startForWindow(parent);
            });
            // Written however the alert is answered, since the callback ignores its arguments.
            // From then on the check takes the background branch.
            defaults.setBool(true, kNotFirstTimeKey);
            defaults.synchronize();
        }
        *attempt = nullptr;
    };
    main.asyncAfter(0.4, [attempt] {
        if (*attempt) (*attempt)();
    });
}
