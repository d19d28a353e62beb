// The edit plug-in: asks the library for an editable copy of the selected version, starts the
// application on it through the launcher in the plug-in's bundle, and ends the library's edit
// session when the application applied the edit, or cancels it. Two signals tell how the
// application ended, whichever comes first: its session-bus notifications, and the first line
// the launcher prints ("Apply" means applied).

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "../common/QVApplicationLocator.h"
#include "../common/QVChildProcess.h"
#include "../ui/QVPluginWindows.h"
#include "QVApertureEditProtocol.h"
#include "foundation/Log.h"
#include "services/QVDistributedNotificationCenter.h"
#include "services/QVPluginModeSession.h"

namespace fs = std::filesystem;

namespace {

// Runs one edit session across the host's main thread and two watching threads. After a short
// delay the launch step collects the file and switches, starts the bus listener, then spawns the
// launcher and gives its output to a reader thread. Neither thread touches the session itself:
// each queues its result on the main thread, where the first result to arrive ends or cancels the
// session and later ones are ignored. A shared block with a mutex and a liveness flag outlives the
// plug-in, so work still queued at its destruction does nothing.
constexpr const char* kLauncherName = "QVLauncherBridge";

// The launcher beside this library in its bundle: Contents/Linux/<library> ->
// Contents/Resources/QVLauncherBridge.
std::optional<fs::path> bundledLauncher() {
    // dladdr on a function of this library finds the library's own file, where the process's path
    // would give the host's executable.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&bundledLauncher), &info) || !info.dli_fname) return std::nullopt;
    std::error_code ec;
    const fs::path library = fs::canonical(info.dli_fname, ec);
    if (ec) return std::nullopt;
    const fs::path launcher = library.parent_path().parent_path() / "Resources" / kLauncherName;
    // A launcher that is missing or lacks execute permission counts as not found, so the launch
    // step reports it before anything is spawned.
    if (!fs::is_regular_file(launcher, ec) || ::access(launcher.c_str(), X_OK) != 0) return std::nullopt;
    return launcher;
}

}  // namespace

class QVApertureEditPlugin_FE8D07F7367F46278BB4BD4DF3B1CEFC final : public QVApertureEditPlugIn {
public:
    QVApertureEditPlugin_FE8D07F7367F46278BB4BD4DF3B1CEFC(QVApertureAPIManager* api, QVApertureEditManager* edit)
        : api_(api), edit_(edit), shared_(std::make_shared<Shared>()) {
        shared_->api = api;
    }

    ~QVApertureEditPlugin_FE8D07F7367F46278BB4BD4DF3B1CEFC() override {
        {
            // The lock is released before the threads are joined: a thread waiting in post() needs
            // this mutex, and joining it with the lock held would never end.
            std::lock_guard lock(shared_->mutex);
            shared_->alive = false;
        }
        stopWatching();
    }

    void beginEditSession() override {
        auto shared = shared_;
        // Returns to the host at once and launches half a second later. The closure holds its own
        // reference to the shared block, because the plug-in may be deleted in between and its
        // members could not be read then.
        api_->performOnMainThread(0.5, [this, shared] {
            if (shared->alive) launchApplication();
        });
    }

    void* editWindow() override {
        if (!QVPluginUI::available()) return nullptr;
        if (!waiting_) {
            waiting_ = std::make_unique<QVPluginWaitingWindow>();
            waiting_->setObjectName("QVWaitingWindowController");
            waiting_->setInformation(QString("Editing in %1...").arg(QVApplicationLocator::kApplicationName));
        }
        // The cast to QWidget* comes before the conversion to void*, since the host casts the
        // pointer back to QWidget* and a base class may lie at another address. The plug-in keeps
        // ownership and returns the same window on later calls.
        return static_cast<QWidget*>(waiting_.get());
    }

    void editManagerDidImportImageAtPath(const std::string&, const std::string&) override {}
    void editManagerDidNotImportImageAtPath(const std::string&, const std::string&) override {}

    void launchApplication() {
        // Joins the threads of an earlier launch before their members are assigned again.
        stopWatching();
        std::vector<std::string> args;
        const auto selected = edit_->selectedVersionIds();
        if (selected.empty()) {
            // Nothing to edit: an application started without a picture would only leave the
            // session hanging until the user quits it.
            QV_LOG_ERROR("No version is selected; the edit session is cancelled");
            // Cleared first, since finish() would return without cancelling if an earlier session
            // had left it set.
            notificationHandled_ = false;
            appTerminationCancel();
            return;
        }
        // Only the first selected version is edited. If the library returns no property set, no
        // file path is passed, and the launcher, finding no file among its arguments, answers
        // "Cancel".
        const auto versions = edit_->editableVersionsOfVersions({selected.front()}, true);
        if (!versions.empty()) {
            const auto& properties = versions.front();
            const auto id = properties.find(kExportKeyUniqueID);
            // The path goes ahead of the switches: the launcher takes the first argument that is
            // neither a switch nor a switch's value as the edited file.
            if (id != properties.end()) args.push_back(edit_->pathOfEditableFileForVersion(id->second));
            const auto master = properties.find(kExportKeyReferencedMasterPath);
            if (master != properties.end()) {
                args.push_back("-QVPluginOriginalImageName");
                args.push_back(fs::path(master->second).filename().string());
            }
        }
        notificationHandled_ = false;
        // Listening starts before the spawn, so a notification from an application that ends
        // quickly is not missed.
        watchNotifications();
        args.push_back("-QVAperturePluginOwner");
        args.push_back("-QVPluginMode");

        std::string why;
        const auto launcher = bundledLauncher();
        const auto application = QVApplicationLocator::findApplication(&why);
        if (!launcher || !application) {
            if (!launcher) QV_LOG_ERROR("Error: %s should be present in the plug-in's bundle", kLauncherName);
            else QV_LOG_ERROR("%s", why.c_str());
            QVPluginUI::alert("Error",
                              QString("Could not find %1 on your computer.").arg(QVApplicationLocator::kApplicationName));
            appTerminationCancel();
            return;
        }
        // Must stay last: the launcher takes its final argument as the application and passes on
        // the rest.
        args.push_back(application->string());
        QVChildProcess::Options options;
        options.captureOutput = true;
        auto child = QVChildProcess::spawn(launcher->string(), args, options, &why);
        if (!child) {
            QVPluginUI::alert("Error", QString("%1 could not be started. %2")
                                           .arg(QVApplicationLocator::kApplicationName, QString::fromStdString(why)));
            appTerminationCancel();
            return;
        }
        readLauncher(std::move(*child));
    }

    // Ends the session once, whichever signal comes first.
    void appTerminationOK() { finish(true); }
    void appTerminationCancel() { finish(false); }

private:
    // What the watching threads share with the plug-in: they hand results to the host's main
    // thread only while the plug-in lives.
    struct Shared {
        std::mutex mutex;
        bool alive = true;
        QVApertureAPIManager* api = nullptr;
    };

    static void post(const std::shared_ptr<Shared>& shared, std::function<void()> work) {
        // Held through the hand-over, so the destructor cannot mark the plug-in dead between the
        // check and the queuing. The flag is checked again when the work runs, as the plug-in may
        // be gone by then.
        std::lock_guard lock(shared->mutex);
        if (!shared->alive) return;
        shared->api->performOnMainThread(0, [shared, work = std::move(work)] {
            if (shared->alive) work();
        });
    }

    void finish(bool applied) {
        if (notificationHandled_) return;
        notificationHandled_ = true;
        // Only asks the listener to stop; joining here would hold up the main thread for as long
        // as its current wait lasts. The reader is left running to follow the launcher to its end.
        listener_.request_stop();
        if (applied) edit_->endEditSession();
        else edit_->cancelEditSession();
    }

    void watchNotifications() {
        std::string why;
        auto listener = QVDistributedNotificationCenter::Listener::create(&why);
        if (!listener) {
            QV_LOG_WARNING("the application's notifications cannot be heard (%s); the launcher's answer decides", why.c_str());
            return;
        }
        auto shared = shared_;
        listener_ = std::jthread([this, shared, listener = std::move(listener)](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const auto start = std::chrono::steady_clock::now();
                // The short timeout bounds how long a stop request, and so a join, has to wait.
                const auto name = listener->next(std::chrono::milliseconds(200));
                if (!name) {
                    // A bus that went away answers at once; do not spin on it.
                    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50))
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
                if (*name == QVPluginModeSession::kTerminationOK) post(shared, [this] { appTerminationOK(); });
                else if (*name == QVPluginModeSession::kTerminationCancel) post(shared, [this] { appTerminationCancel(); });
            }
        });
    }

    // The launcher's first line, up to the first line feed (or what there is when it ends).
    void readLauncher(QVChildProcess child) {
        auto shared = shared_;
        reader_ = std::jthread([this, shared, child = std::move(child)](std::stop_token stop) mutable {
            const int fd = child.outputFd();
            std::string line;
            bool ended = false;
            while (!stop.stop_requested() && !ended) {
                pollfd p{fd, POLLIN, 0};
                // A timeout or an interrupted poll goes back to the stop check. When the launcher
                // closes its output, poll reports it and the read returns 0, which ends the line.
                if (::poll(&p, 1, 200) <= 0) continue;
                char c;
                const ssize_t n = ::read(fd, &c, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || c == '\n') ended = true;
                else line.push_back(c);
            }
            if (!ended) return;
            post(shared, [this, line] {
                // Needs an exact match: "Apply" and a line feed applies the edit, while a launcher
                // that exits without printing leaves an empty line and cancels it.
                if (line == "Apply") appTerminationOK();
                else appTerminationCancel();
            });
            // Keeps the child object until the launcher has ended or a stop is requested, since
            // the thread owns it.
            while (!stop.stop_requested() && !child.hasEnded())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    }

    void stopWatching() {
        // Assigning an empty jthread requests a stop and joins the old thread, so neither thread
        // is running when this returns.
        listener_ = std::jthread();
        reader_ = std::jthread();
    }

    QVApertureAPIManager* api_;
    QVApertureEditManager* edit_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QVPluginWaitingWindow> waiting_;
    // A plain bool suffices because the watching threads reach it only through work queued on the
    // main thread.
    bool notificationHandled_ = false;
    std::jthread listener_, reader_;
};

extern "C" __attribute__((visibility("default"))) QVApertureEditPlugIn* QVApertureEditPlugInCreate(
    QVApertureAPIManager* apiManager) {
    if (!apiManager) return nullptr;
    // The host's void* must have been made from a QVApertureEditManager*, as this cast cannot
    // check or adjust it.
    auto* edit = static_cast<QVApertureEditManager*>(apiManager->apiForProtocol(kApertureEditManagerProtocol));
    if (!edit) return nullptr;
    return new QVApertureEditPlugin_FE8D07F7367F46278BB4BD4DF3B1CEFC(apiManager, edit);
}
