#pragma once
// The application: start-up, the main menu and its File commands, the recent documents and the
// remembered folders, opening (the start window, the open panel, files handed over, the merge
// dialog), showing one document at a time in the main window, saving and closing documents
// without losing what the user made, and quitting (also with a modal window up).
//
// The hand-over of files (collecting for half a second, "save changes?", routing) is the
// engine's QVDocumentController; this object is its host: it owns the windows and every
// question goes through QVDialogs. Main thread only; every delay is a block on the main queue.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Lifetime.h"
#include "document/QVDocument.h"
#include "document/QVDocumentController.h"
#include "services/QVPluginModeSession.h"
#include "ui/shell/QVMainMenu.h"

namespace qv {
class MainQueue;
class UserDefaults;
}  // namespace qv

class QAction;
#include "ui/shell/QVHDRPreviewController.h"
class QVMainQueuePump;
class QVMainWindowController;
class QVDocumentPrinter;
class QVPluginEditSession;
class QVPluginsInstaller;
class QVSPluginModeManager;
class QVRecentDocuments;

// Posted (object null) half a second after a quit request, before the application ends.
inline constexpr const char* kQVApplicationWillTerminateNotification = "QVApplicationWillTerminateNotification";

class QVApplication : public QObject, private QVDocumentController::Host {
public:
    static constexpr const char* kSaveWarningWasShowKey = "QVSaveWarningWasShowKey";
    // The product's help page and support address (Help menu); settings may point elsewhere.
    static constexpr const char* kHelpPageURLKey = "QVHelpPageURL";
    static constexpr const char* kHelpPageURL = "https://help.orvane.example/hdr-pro/";
    static constexpr const char* kSupportAddressKey = "QVSupportAddress";
    static constexpr const char* kSupportAddress = "support@orvane.example";
    static constexpr double kQuitDelaySeconds = 0.5;
    static constexpr double kStartWindowRouteSeconds = 0.01;

    struct Options {
        qv::MainQueue* mainQueue = nullptr;   // the process's main queue when null
        qv::UserDefaults* defaults = nullptr;  // the user's settings when null
        // Removes image files an earlier run left in the cache folder.
        bool clearCaches = true;
        // How the application ends (the event loop's quit by default).
        std::function<void()> terminate;
        // Installs and checks the host plug-ins (the process's shared one when null).
        QVPluginsInstaller* pluginsInstaller = nullptr;
        // A host started the application to edit its picture (not owned); null outside plug-in
        // mode. `pluginPoster` carries the notifications to the host (the session bus when empty).
        QVSPluginModeManager* pluginMode = nullptr;
        QVPluginModeSession::Poster pluginPoster;
    };

    explicit QVApplication(Options options);
    QVApplication() : QVApplication(Options{}) {}
    ~QVApplication() override;
    // The running application, or null.
    static QVApplication* shared();
    // Starts and makes, once, what the window would otherwise start lazily the first time a
    // document window shows or a preview needs it; false when that cannot be had, and the editor
    // cannot work. Called at start-up, before any picture holds memory.
    static bool startWindowResources();

    // Both launch steps, then the files handed over on the command line, or the first window
    // (the start window, or the most recent image when the user left one open).
    void launch(const QStringList& files = {});
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();

    QVMainWindowController& mainWindowController();
    QVDocumentController& documentController() { return *documentController_; }
    QVMainMenu& mainMenu() { return *menu_; }
    QVRecentDocuments& recentDocuments() { return *recent_; }
    qv::UserDefaults& defaults() { return defaults_; }
    qv::MainQueue& mainQueue() { return main_; }
    const QVDocument::Ref& currentDocument() const { return current_; }
    QVHDRPreviewController* mergeDialog() const { return mergeDialog_; }
    bool canOpenCustomDialog() const { return canOpenCustomDialog_; }
    bool isTerminating() const { return terminating_; }
    // The status the process ends with (not 0 when a host's edit failed).
    int exitStatus() const { return exitStatus_; }

    // ---- a host's edit (plug-in mode) ----
    bool isPluginMode() const { return plugin_ != nullptr; }
    QVPluginEditSession* pluginSession() const { return plugin_.get(); }
    // Hands the edited picture back to the host, then ends the application.
    void applyPlugin();
    // Tells the host the edit was cancelled, then ends the application. Closing the window and
    // quitting do the same.
    void cancelPlugin();

    // ---- opening ----
    // Files handed over (the command line, a drop, the open panel): collected for half a second.
    void openFiles(const QStringList& paths);
    // The Open command: the open panel (with a sender), else the first window.
    void openDocument(bool withSender = true);
    // File > New: the first window without a document; with one, the start window, from which a
    // new bracket or image is chosen (what is chosen asks about unsaved changes first).
    void newDocument();
    // The first window: the current document stays; else the most recent image opens directly
    // unless the start window is wanted.
    void openUntitledDocument();
    // Shows the start window unless it may not be shown now.
    void runCustomOpenDialog();
    // Open Recent: "save changes?" first; a document opens as itself, an image as a single image.
    void openRecentDocument(const std::string& path);
    void clearRecentDocuments();

    // ---- saving and closing ----
    // `done(saved)`. The first save of a user shows the one-time notice; a document without a
    // file of its own goes through the save panel. A failed save keeps the window and any
    // previous file and says why.
    void saveDocument(std::function<void(bool saved)> done = {});
    void saveDocumentAs(std::function<void(bool saved)> done = {});
    // Writes the current document to `path` (".qvor" added when missing).
    bool writeDocument(const std::string& path, std::string* error = nullptr);
    // Closes the current document, asking first when it has changes; `done(closed)`.
    void closeDocument(std::function<void(bool closed)> done = {});

    // ---- printing ----
    // The page set-up dialog; Print renders the picture, asks for the printer and prints it.
    void runPageLayout();
    void printDocument();
    QVDocumentPrinter& documentPrinter();

    // ---- quitting ----
    // Ends any modal window, then, half a second later, asks about unsaved changes, posts the
    // will-terminate notification and ends the application.
    void exitApp();

    // ---- menus ----
    void renameHelpMenuItems();
    std::optional<QVItemValidation> validateMenuItem(QAction* item) const;
    void rebuildOpenRecentMenu();

    // Remembered folders (empty: none).
    std::string lastSavedFileDirectory() const { return documentController_->lastSavedFileDirectory(); }
    std::string lastOpenedFileDirectory() const { return documentController_->lastOpenedFileDirectory(); }

private:
    // QVDocumentController::Host
    bool isBusyWithModalWindow() override;
    bool currentDocumentHasUnsavedChanges() override;
    void askToSaveChanges(std::function<void(QVDocumentController::SaveAnswer)> answer) override;
    void saveCurrentDocument(std::function<void(bool saved)> saved) override;
    void showIncorrectImageSizeAlert() override;
    void showDocumentWithImagesAlert() override;
    void openDocumentWithoutSender() override;
    void openNativeDocument(const std::string& path) override;
    void showMergeDialog(const std::vector<std::string>& paths, bool show) override;
    void showDocument(const QVDocument::Ref& document) override;
    void terminate() override;

    void installMenuHandlers();
    void showPluginsInstallWindow();
    void scheduleCustomOpenDialog();
    void cancelCustomOpenDialog() { ++customOpenGeneration_; }
    // Runs `block` once no alert of this object's is waiting for an answer.
    void afterAlerts(std::function<void()> block);
    void alert(const QString& message, const QString& informative, const QStringList& buttons,
               std::function<void(int)> done = {});
    void withSaveNotice(std::function<void(bool proceed)> next);
    void afterSaveNotice(std::function<void(bool saved)> done, std::function<void()> save);
    void runSavePanel(std::function<void(bool saved)> done);
    void unbindCurrentDocument();
    void loadDidFinish(const QVDocument::Ref& document, bool ok);
    void noteRecent(const QVDocument::Ref& document);
    // Says which texture pictures the document names but cannot find, once per document.
    void reportMissingTexturePictures(QVDocument& document);
    std::string recentPathOf(const QVDocument::Ref& document) const;
    void showStartWindowIfNothingShown();
    QWidget* dialogParent() const;
    void finishTermination();
    void launchForHost();
    void endPluginSession(int status);

    qv::MainQueue& main_;
    std::unique_ptr<qv::UserDefaults> ownedDefaults_;
    qv::UserDefaults& defaults_;
    Options options_;
    std::unique_ptr<QVMainQueuePump> pump_;
    std::unique_ptr<QVMainMenu> menu_;
    std::unique_ptr<QVRecentDocuments> recent_;
    std::unique_ptr<QVDocumentController> documentController_;
    std::unique_ptr<QVMainWindowController> mainWindowController_;
    QPointer<QVHDRPreviewController> mergeDialog_;
    QVDocument::Ref current_;
    bool canOpenCustomDialog_ = true;
    bool closingStartWindowForHandOver_ = false;
    bool terminating_ = false;
    bool openPanelShown_ = false;
    std::uint64_t customOpenGeneration_ = 0;
    int alertsOpen_ = 0;
    std::vector<std::function<void()>> afterAlerts_;
    std::unique_ptr<QVPluginEditSession> plugin_;
    std::unique_ptr<QVDocumentPrinter> printer_;
    int exitStatus_ = 0;
    qv::Lifetime lifetime_;
};
