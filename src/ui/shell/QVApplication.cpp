#include "ui/shell/QVApplication.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QSemaphore>
#include <QThreadPool>

#include "document/QVDocumentCache.h"
#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "kernels/opencl/QVCLContext.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVPresetManager.h"
#include "presets/QVTexturesManager.h"
#include "services/QVAtomicFile.h"
#include "services/QVCommon.h"
#include "services/QVSPluginModeManager.h"
#include "services/QVStatistics.h"
#include "ui/browser/QVTexturePicker.h"
#include "ui/canvas/QVImageDisplayLayer.h"
#include "ui/services/QVApplicationStyle.h"
#include "ui/services/QVDialogs.h"
#include "ui/services/QVMainQueuePump.h"
#include "ui/services/QVSAboutWindow.h"
#include "ui/shell/QVDocumentPrinter.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMainWindowBehaviour.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVOpenWindow.h"
#include "ui/shell/QVPluginEditSession.h"
#include "ui/shell/QVRecentDocuments.h"
#include "ui/shell/QVWorkspace.h"
#include "ui/shell/QVSPluginsInstallWindow.h"
#include "ui/shell/QVShellImages.h"

namespace {

QVApplication* running = nullptr;

QString localized(const char* key) { return QVLocalizedText(key); }

std::vector<std::string> toPaths(const QStringList& list) {
    std::vector<std::string> paths;
    for (const QString& s : list) paths.push_back(s.toStdString());
    return paths;
}

std::string folderOf(const std::string& path) { return QFileInfo(QString::fromStdString(path)).absolutePath().toStdString(); }

}  // namespace

QVApplication::QVApplication(Options options)
    : main_(options.mainQueue ? *options.mainQueue : qv::MainQueue::shared()),
      ownedDefaults_(nullptr),
      defaults_(options.defaults ? *options.defaults : qv::UserDefaults::standard()),
      options_(std::move(options)) {
    running = this;
    if (options_.pluginMode) plugin_ = std::make_unique<QVPluginEditSession>(*options_.pluginMode, options_.pluginPoster);
    if (QCoreApplication::applicationName().isEmpty() || QCoreApplication::applicationName() == QCoreApplication::applicationFilePath())
        QCoreApplication::setApplicationName(QString::fromStdString(QVCommon::applicationName()));
#ifdef ORVANE_VERSION
    if (QCoreApplication::applicationVersion().isEmpty()) QCoreApplication::setApplicationVersion(ORVANE_VERSION);
#endif
    QVShellImages::registerImages();
    QGuiApplication::setWindowIcon(QVShellImages::applicationIcon());
    // Closing the main window leaves the application running (the start window comes back).
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setQuitOnLastWindowClosed(false);
        // The editor is dark throughout, its menus and standard dialogs included; disabled text
        // is dimmer than enabled text, never etched.
        QApplication::setStyle(new QVApplicationStyle);
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(40, 40, 42));
        dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
        dark.setColor(QPalette::Base, QColor(30, 30, 31));
        dark.setColor(QPalette::AlternateBase, QColor(46, 46, 48));
        dark.setColor(QPalette::Text, QColor(220, 220, 220));
        dark.setColor(QPalette::Button, QColor(52, 52, 55));
        dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
        dark.setColor(QPalette::Highlight, QColor(60, 120, 190));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::ToolTipBase, QColor(52, 52, 55));
        dark.setColor(QPalette::ToolTipText, QColor(220, 220, 220));
        dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 124));
        dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 124));
        dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 124));
        QApplication::setPalette(dark);
    }
    pump_ = std::make_unique<QVMainQueuePump>(&main_);
    menu_ = std::make_unique<QVMainMenu>();
    recent_ = std::make_unique<QVRecentDocuments>(defaults_);
    recent_->setChangeHandler([this] { rebuildOpenRecentMenu(); });
    documentController_ = std::make_unique<QVDocumentController>(static_cast<QVDocumentController::Host&>(*this), main_, defaults_);
    // The effect tree and the masks register their inverses with the shown document's history.
    QVSetCurrentUndoManagerProvider([this]() -> qv::UndoManager* { return current_ ? &current_->undoManager() : nullptr; });
    // The layers panel's own texture items ask the catalogue for a file; without a panel of ours
    // behind it the catalogue has no one to ask, and the items did nothing.
    QVTexturesManager::setOpenPanel([this](const std::vector<std::string>& types,
                                           std::function<void(std::optional<std::string>)> done) {
        QVTexturePicker::chooseFile(dialogParent(), types, std::move(done));
    });
    // The preset library reloads the user's presets whenever the application comes to the front,
    // so presets added, changed or removed in the file system meanwhile show without a restart.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            qv::NotificationCenter::defaultCenter().post(QVApplicationDidBecomeActiveNotification);
            return;
        }
        // A key held for Compare may be released in another program, where the window never
        // hears of it: leaving the application ends the compare.
        if (mainWindowController_)
            if (QVMainWindowBehaviour* behaviour = mainWindowController_->behaviour()) behaviour->tools().turnOffCompare();
    });
    installMenuHandlers();
    if (plugin_) {
        // The host takes its picture back in the size and orientation it handed over, and the
        // plug-ins are installed from a start of our own.
        for (QVCommand command : {QVCommand::InstallPlugins, QVCommand::RotateLeft, QVCommand::RotateRight}) {
            menu_->setHandler(command, nullptr);
            if (QAction* item = menu_->item(command)) item->setVisible(false);
        }
    }
    menu_->addValidator([this](QAction* item) { return validateMenuItem(item); });
    rebuildOpenRecentMenu();
}

QVApplication::~QVApplication() {
    lifetime_.end();
    QVSetCurrentUndoManagerProvider({});
    QVTexturesManager::setOpenPanel(nullptr);
    if (mergeDialog_) {
        mergeDialog_->setCloseCallback({});
        delete mergeDialog_.data();
    }
    if (QVOpenWindow* start = QVOpenWindow::shared()) {
        closingStartWindowForHandOver_ = true;
        start->abortModal();
    }
    if (current_) {
        if (mainWindowController_) mainWindowController_->setDocument(nullptr);
        current_->close();
        current_.reset();
    }
    mainWindowController_.reset();
    documentController_.reset();
    // The documents are closed, so what still merges finishes into nothing; the process must not
    // go while it runs.
    QVDocument::waitForBackgroundLoads();
    menu_.reset();
    pump_.reset();
    if (running == this) running = nullptr;
}

QVApplication* QVApplication::shared() { return running; }

// ---- launch ----

void QVApplication::launch(const QStringList& files) {
    applicationWillFinishLaunching();
    applicationDidFinishLaunching();
    if (plugin_) launchForHost();
    else if (!files.isEmpty()) openFiles(files);
    else openUntitledDocument();
}

void QVApplication::applicationWillFinishLaunching() {
    canOpenCustomDialog_ = true;
    // Not for a host's edit: another instance may be at work with its copies.
    if (options_.clearCaches && !plugin_) QVDocumentCache::clearCaches();
    // What killed writes left in the program's own folders (a preset, the settings); a file another
    // instance is still writing stays, so this is safe for a host's edit too.
    QVAtomicFile::removeLeftoversInOwnFolders();
    QVStatistics::start();
    renameHelpMenuItems();
}

void QVApplication::applicationDidFinishLaunching() {
    // Push notifications, the launch tab and the user-notification centre have no counterpart
    // here; nothing to start.
}

bool QVApplication::startWindowResources() {
    // Later, with a merge holding most of the address space or with the threads gone, the
    // drivers and Qt's pool do not fail: they crash where they cannot allocate, abort, or wait for
    // a thread that never started.
    static const bool started = [] {
        // Qt's raster engine splits large fills and scalings over Qt's pool and waits for the
        // parts; a part whose thread could not be started is waited for forever. The pool's
        // threads start now and are kept.
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->setExpiryTimeout(-1);
        const int threads = pool->maxThreadCount();
        auto arrived = std::make_shared<QSemaphore>();
        auto go = std::make_shared<QSemaphore>();
        // Each part holds its thread until all have one, so that each has a thread of its own.
        for (int i = 0; i < threads; ++i)
            pool->start([arrived, go] {
                arrived->release();
                go->acquire();
            });
        const bool all = arrived->tryAcquire(threads, 3000);
        go->release(threads);
        if (!all) return false;
        // The canvas's probe of OpenGL, made the first time a canvas is made otherwise. It makes
        // the process's first OpenGL context: made when no thread can be started, the software
        // driver waits for good under the window's first frame; made with a merge holding most of
        // the address space, it crashes. Afterwards a window's own contexts do without the
        // threads they cannot have.
        QVImageDisplayLayer::openGLAvailable();
        // The OpenCL context of our own kernels (the denoiser's), made the first time an
        // adjustment needs it otherwise.
        QVCLContext::sharedContext();
        return true;
    }();
    return started;
}

QVMainWindowController& QVApplication::mainWindowController() {
    if (!mainWindowController_) {
        mainWindowController_ =
            std::make_unique<QVMainWindowController>(menu_.get(), defaults_, main_, nullptr,
                                                     plugin_ ? &plugin_->manager() : nullptr);
        const qv::Lifetime::Watch watch = lifetime_.watch();
        if (plugin_)
            mainWindowController_->setPluginActions(
                [this, watch] {
                    if (watch.alive()) applyPlugin();
                },
                [this, watch] {
                    if (watch.alive()) cancelPlugin();
                });
        mainWindowController_->setWindowCloseHandler([this, watch] {
            if (watch.alive()) canOpenCustomDialog_ = true;
        });
        mainWindowController_->setLoadHandler([this, watch](const QVDocument::Ref& d, bool ok, const std::string&) {
            if (watch.alive()) loadDidFinish(d, ok);
        });
        mainWindowController_->window()->setCloseRequestHandler([this, watch](std::function<void(bool)> decide) {
            if (!watch.alive()) return;
            closeDocument([decide](bool closed) { decide(closed); });
        });
    }
    return *mainWindowController_;
}

QWidget* QVApplication::dialogParent() const {
    if (mainWindowController_ && mainWindowController_->isWindowVisible()) return mainWindowController_->window();
    return nullptr;
}

// ---- menus ----

void QVApplication::installMenuHandlers() {
    QVMainMenu& m = *menu_;
    m.setHandler(QVCommand::Quit, [this](QAction*) { exitApp(); });
    m.setHandler(QVCommand::NewDocument, [this](QAction*) { newDocument(); });
    m.setHandler(QVCommand::OpenDocument, [this](QAction*) { openDocument(true); });
    m.setHandler(QVCommand::OpenRecentDocument, [this](QAction* item) { openRecentDocument(item->data().toString().toStdString()); });
    m.setHandler(QVCommand::ClearRecentDocuments, [this](QAction*) { clearRecentDocuments(); });
    m.setHandler(QVCommand::Close, [this](QAction*) { closeDocument(); });
    m.setHandler(QVCommand::Save, [this](QAction*) { saveDocument(); });
    m.setHandler(QVCommand::SaveAs, [this](QAction*) { saveDocumentAs(); });
    m.setHandler(QVCommand::PageSetup, [this](QAction*) { runPageLayout(); });
    m.setHandler(QVCommand::Print, [this](QAction*) { printDocument(); });
    m.setHandler(QVCommand::Undo, [this](QAction*) { mainWindowController().doUndo(); });
    m.setHandler(QVCommand::Redo, [this](QAction*) { mainWindowController().doRedo(); });
    m.setHandler(QVCommand::RotateLeft, [this](QAction*) { mainWindowController().rotateBy(-1); });
    m.setHandler(QVCommand::RotateRight, [this](QAction*) { mainWindowController().rotateBy(1); });
    m.setHandler(QVCommand::InstallPlugins, [this](QAction*) { showPluginsInstallWindow(); });
    m.setHandler(QVCommand::ShowPresetsFolder, [](QAction*) {
        // The user's presets folder, made when no preset was saved yet, so that presets can be put there.
        const std::filesystem::path folder = QVPresetManager::sharedManager().presetsPath();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        QVWorkspace::shared().openFolder(QString::fromStdString(folder.string()));
    });
    m.setHandler(QVCommand::Help, [this](QAction*) {
        const QString page = QString::fromStdString(defaults_.stringForKey(kHelpPageURLKey, kHelpPageURL));
        if (QVWorkspace::shared().openURL(QUrl(page))) return;
        // Not a silent failure: the user learns where the help is.
        alert(localized("No web browser was found to show the help."),
              localized("The help is at %@.").replace("%@", page), {localized("OK")});
    });
    m.setHandler(QVCommand::Support, [this](QAction*) {
        QUrl mail;
        mail.setScheme("mailto");
        mail.setPath(QString::fromStdString(defaults_.stringForKey(kSupportAddressKey, kSupportAddress)));
        QVWorkspace::shared().openURL(mail);
    });
    m.setHandler(QVCommand::About, [this](QAction*) {
        auto* about = QVSAboutWindow::overlayWindowFromXib();
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->setFernwickLogoHidden(true);
        about->showInWindow(dialogParent());
    });
}

void QVApplication::showPluginsInstallWindow() {
    auto* window = new QVSPluginsInstallWindow(QString::fromStdString(QVCommon::applicationName()),
                                               QVSPluginsInstallWindow::kPluginAppName,
                                               QVSPluginsInstallWindow::kApplicationUUID, options_.pluginsInstaller,
                                               &defaults_, &main_);
    window->startForWindow(dialogParent());
}

void QVApplication::renameHelpMenuItems() {
    QMenu* help = menu_->menuWithTag(QVMainMenu::kHelpMenuTag);
    if (!help) return;
    if (QAction* welcome = QVItemWithTag(help, QVMainMenu::kWelcomeItemTag)) {
        help->removeAction(welcome);
        welcome->deleteLater();
    }
    if (QAction* item = QVItemWithTag(help, QVMainMenu::kHelpItemTag))
        item->setText(localized("%@ Help").replace("%@", QString::fromStdString(QVCommon::applicationName())));
}

std::optional<QVItemValidation> QVApplication::validateMenuItem(QAction* item) const {
    const std::optional<QVCommand> command = QVCommandOfAction(QVMenuItemAction(item));
    using C = QVCommand;
    QMenu* file = menu_->fileMenu();
    QMenu* recent = menu_->openRecentMenu();
    bool inFileMenu = false, inRecent = false, inOpenIn = false;
    for (QObject* o : item->associatedObjects()) {
        if (o == file) inFileMenu = true;
        if (o == recent) inFileMenu = inRecent = true;
        if (auto* m = qobject_cast<QMenu*>(o); m && m->menuAction() && file && file->actions().contains(m->menuAction())) {
            inFileMenu = true;
            if (QVMenuItemTag(m->menuAction()) == QVMenuTag::kShareItem) inOpenIn = true;
        }
    }
    // A host's edit ends with Apply or Cancel: of the File menu it keeps only what hands the
    // picture on or goes back to the saved one, and those are the window's to decide.
    if (plugin_ && inFileMenu) {
        if (inOpenIn || QVPluginModeKeepsFileItem(QVMenuItemAction(item).toStdString())) return std::nullopt;
        return QVItemValidation{false, {}};
    }
    const bool special = mainWindowController_ && (mainWindowController_->isCropMode() || mainWindowController_->isGradientMode());
    if (inFileMenu && special && command != C::OpenDocument && !inRecent) return QVItemValidation{false, {}};
    const bool loaded = current_ && mainWindowController_ && mainWindowController_->document() == current_ &&
                        !mainWindowController_->isLoading() && current_->layerController()->image();
    if (!command) return std::nullopt;
    switch (*command) {
    case C::OpenDocument: return QVItemValidation{!QVDialogs::shared().isShowingModal(), {}};
    case C::Save:
    case C::SaveAs:
    case C::Print: return QVItemValidation{loaded && !special, {}};
    case C::PageSetup: return QVItemValidation{current_ && !special, {}};
    case C::Close: return QVItemValidation{current_ != nullptr, {}};
    // The history is the window's, which rules when a step is allowed; without a window there is none.
    case C::Undo:
    case C::Redo: return QVItemValidation{mainWindowController_ != nullptr, {}};
    case C::RotateLeft:
    case C::RotateRight: return QVItemValidation{loaded && !special, {}};
    case C::ClearRecentDocuments: return QVItemValidation{!recent_->paths().empty(), {}};
    default: return std::nullopt;
    }
}

void QVApplication::rebuildOpenRecentMenu() {
    QMenu* recent = menu_->openRecentMenu();
    if (!recent) return;
    for (QAction* a : recent->actions()) {
        recent->removeAction(a);
        a->deleteLater();
    }
    for (const std::string& path : recent_->paths()) {
        auto* item = new QVMenuItem({}, QVActionOf(QVCommand::OpenRecentDocument), 0, recent);
        item->setAttributedTitle(QFileInfo(QString::fromStdString(path)).fileName());
        item->setToolTip(QString::fromStdString(path));
        item->setData(QString::fromStdString(path));
        connect(item, &QAction::triggered, this, [this, item] { menu_->perform(item); });
        recent->addAction(item);
    }
    recent->addSeparator();
    const QVCommandSpec& clearCommand = QVCommandSpecOf(QVCommand::ClearRecentDocuments);
    auto* clear = new QVMenuItem(clearCommand.title, clearCommand.action, 0, recent);
    connect(clear, &QAction::triggered, this, [this, clear] { menu_->perform(clear); });
    recent->addAction(clear);
    menu_->validateMenu(recent);
}

// ---- alerts ----

void QVApplication::alert(const QString& message, const QString& informative, const QStringList& buttons,
                          std::function<void(int)> done) {
    QVAlert a;
    a.messageText = message;
    a.informativeText = informative;
    a.buttons = buttons;
    ++alertsOpen_;
    const qv::Lifetime::Watch watch = lifetime_.watch();
    QVDialogs::shared().showAlert(dialogParent(), a, [this, watch, done](int button, bool) {
        if (!watch.alive()) return;
        --alertsOpen_;
        if (done) done(button);
        if (alertsOpen_ == 0) {
            auto waiting = std::move(afterAlerts_);
            afterAlerts_.clear();
            for (auto& block : waiting) block();
        }
    });
}

void QVApplication::afterAlerts(std::function<void()> block) {
    if (alertsOpen_ == 0) block();
    else afterAlerts_.push_back(std::move(block));
}

// ---- the hand-over's host ----

bool QVApplication::isBusyWithModalWindow() { return QVDialogs::shared().isShowingModal(); }

bool QVApplication::currentDocumentHasUnsavedChanges() { return current_ && current_->isDocumentEdited(); }

void QVApplication::askToSaveChanges(std::function<void(QVDocumentController::SaveAnswer)> answer) {
    alert(localized("Would you like to save changes?"), QString(), {localized("Yes"), localized("No"), localized("Cancel")}, [answer](int button) {
        using A = QVDocumentController::SaveAnswer;
        answer(button == 0 ? A::Yes : button == 1 ? A::No : A::Cancel);
    });
}

void QVApplication::saveCurrentDocument(std::function<void(bool saved)> saved) { saveDocument(std::move(saved)); }

void QVApplication::showIncorrectImageSizeAlert() {
    alert(localized("Incorrect image size"), localized("The minimum image size is 50x50 pixels."), {localized("OK")});
}

void QVApplication::showDocumentWithImagesAlert() {
    alert(localized("A document cannot be merged with images"),
          localized("Open the .qvor document on its own, or choose only the photos of the bracket."), {localized("OK")});
}

void QVApplication::openDocumentWithoutSender() {
    // After the alert that led here has been answered.
    afterAlerts([this] { openDocument(false); });
}

void QVApplication::openNativeDocument(const std::string& path) {
    auto document = QVDocument::make();
    std::string error;
    if (!document->readFromPath(path, &error)) {
        QV_LOG_ERROR("%s", error.c_str());
        // The file itself leaves the recent list, whatever stands first in it.
        recent_->removeRecentDocument(path);
        canOpenCustomDialog_ = true;
        mainWindowController().showBrokenImageAlertWithImagePath(path, error, [this] { showStartWindowIfNothingShown(); });
        return;
    }
    documentController_->setLastOpenedFileDirectory(folderOf(path));
    documentController_->showDocumentAndCloseOther(document);
}

void QVApplication::showMergeDialog(const std::vector<std::string>& paths, bool show) {
    if (mergeDialog_) mergeDialog_->cancelController();
    auto* dialog = new QVHDRPreviewController;
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    mergeDialog_ = dialog;
    QStringList list;
    for (const auto& p : paths) list << QString::fromStdString(p);
    dialog->setPaths(list);
    // The host's merge options stand in the boxes (the owner that names its options).
    if (plugin_ && plugin_->manager().pluginOwner() == 0) {
        const QVSPluginModeManager& m = plugin_->manager();
        dialog->setOptions(m.alignment(), m.ghostsReduction(), m.chromaticAberrationReduction());
    }
    const qv::Lifetime::Watch watch = lifetime_.watch();
    dialog->setCloseCallback([this, watch, paths, dialog](bool ok, const QVMergeOptions& options) {
        if (!watch.alive()) return;
        canOpenCustomDialog_ = true;
        if (mergeDialog_ == dialog) mergeDialog_ = nullptr;
        dialog->deleteLater();
        if (terminating_) return;
        documentController_->mergeDialogDidClose(ok, paths, options, plugin_ != nullptr);
    });
    dialog->validateAndShow(show, dialogParent());
}

void QVApplication::showDocument(const QVDocument::Ref& document) {
    canOpenCustomDialog_ = true;
    if (terminating_ || !document) return;
    if (!document->canReadOriginalImage()) {
        const std::string path = document->filePath();
        document->close();
        recent_->removeRecentDocument(path);
        mainWindowController().showBrokenImageAlertWithImagePath(path, {}, [this] { showStartWindowIfNothingShown(); });
        return;
    }
    QVMainWindowController& controller = mainWindowController();
    if (!controller.isWindowVisible()) controller.showWindow();
    // One document at a time: the one shown before goes.
    QVDocument::Ref previous = current_;
    current_ = document;
    controller.setDocument(document);
    if (previous && previous != document) previous->close();
    noteRecent(document);
    controller.showWindow();
    menu_->validate();
    reportMissingTexturePictures(*document);
}

void QVApplication::reportMissingTexturePictures(QVDocument& document) {
    const std::vector<std::string> missing = document.takeMissingTexturePicturesToReport();
    if (missing.empty()) return;
    QStringList names, paths;
    for (const std::string& path : missing) {
        const QString file = QString::fromStdString(path);
        names << QStringLiteral("\u201C%1\u201D").arg(QFileInfo(file).fileName());
        paths << file;
    }
    if (missing.size() == 1) {
        alert(localized("The texture picture %@ used by this document cannot be found.").replace("%@", names[0]),
              localized("The document looks for it at %@. The layer keeps the texture and shows it again when the "
                        "picture is back.")
                  .replace("%@", QStringLiteral("\u201C%1\u201D").arg(paths[0])),
              {localized("OK")});
        return;
    }
    const QString last = names.takeLast();
    alert(localized("The texture pictures %@ used by this document cannot be found.")
              .replace("%@", names.join(QStringLiteral(", ")) + localized(" and ") + last),
          localized("The document looks for them at:") + QStringLiteral("\n") + paths.join(QStringLiteral("\n")) +
              QStringLiteral("\n") +
              localized("The layers keep the textures and show them again when the pictures are back."),
          {localized("OK")});
}

void QVApplication::terminate() { exitApp(); }

// ---- opening ----

void QVApplication::openFiles(const QStringList& paths) {
    if (paths.isEmpty() || terminating_) return;
    if (mergeDialog_) mergeDialog_->cancelController();
    if (QVOpenWindow::isShown()) {
        closingStartWindowForHandOver_ = true;
        QVOpenWindow::close();
        closingStartWindowForHandOver_ = false;
    }
    if (openPanelShown_) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* panel = qobject_cast<QFileDialog*>(w); panel && panel->isVisible()) panel->reject();
    }
    cancelCustomOpenDialog();
    canOpenCustomDialog_ = false;
    documentController_->openFiles(toPaths(paths));
}

void QVApplication::openDocument(bool withSender) {
    if (terminating_) return;
    if (!withSender) {
        openUntitledDocument();
        canOpenCustomDialog_ = true;
        return;
    }
    QVDialogs::OpenPanel panel;
    panel.title = localized("Open");
    panel.directory = QString::fromStdString(documentController_->lastOpenedFileDirectory());
    panel.extensions = QVOpenWindow::declaredExtensions();
    panel.offersAllFiles = true;
    panel.allowsMultipleSelection = true;
    openPanelShown_ = true;
    const qv::Lifetime::Watch watch = lifetime_.watch();
    QVDialogs::shared().showOpenPanel(dialogParent(), panel, [this, watch](QStringList chosen) {
        if (!watch.alive()) return;
        openPanelShown_ = false;
        if (!chosen.isEmpty()) {
            documentController_->setLastOpenedFileDirectory(folderOf(chosen.first().toStdString()));
            openFiles(chosen);
        } else {
            openUntitledDocument();
        }
        canOpenCustomDialog_ = true;
    });
}

void QVApplication::newDocument() {
    // The first window keeps a document that is shown, and the window that shows it is where the
    // command is given: without this the command would never do anything.
    if (current_ && !terminating_) {
        if (!openPanelShown_) scheduleCustomOpenDialog();
        return;
    }
    openUntitledDocument();
}

void QVApplication::openUntitledDocument() {
    if (terminating_ || current_) return;
    const std::vector<std::string> recents = recent_->paths();
    const std::optional<std::string> mostRecent = recents.empty() ? std::nullopt : std::optional(recents.front());
    const std::optional<std::string> candidate = documentController_->untitledDocumentFile(false, std::nullopt, mostRecent);
    if (!candidate) {
        if (!openPanelShown_) scheduleCustomOpenDialog();
        return;
    }
    auto document = QVDocument::make();
    std::string error;
    if (!document->setURL(*candidate, &error)) {
        recent_->removeRecentDocument(*candidate);
        mainWindowController().showBrokenImageAlertWithImagePath(*candidate, error, [this] { showStartWindowIfNothingShown(); });
        return;
    }
    documentController_->showDocumentAndCloseOther(document);
}

void QVApplication::scheduleCustomOpenDialog() {
    const std::uint64_t generation = ++customOpenGeneration_;
    const qv::Lifetime::Watch watch = lifetime_.watch();
    main_.async([this, watch, generation] {
        if (!watch.alive() || generation != customOpenGeneration_) return;
        runCustomOpenDialog();
    });
}

void QVApplication::runCustomOpenDialog() {
    if (!canOpenCustomDialog_ || terminating_ || QVOpenWindow::isShown()) return;
    canOpenCustomDialog_ = false;
    const qv::Lifetime::Watch watch = lifetime_.watch();
    QVOpenWindow::runWithReturnFilenames(
        [this, watch](const QStringList& files, bool canceled) {
            if (!watch.alive()) return;
            if (!files.isEmpty()) {
                main_.asyncAfter(kStartWindowRouteSeconds, [this, watch, files] {
                    if (watch.alive() && !terminating_) documentController_->continueOpenFiles(toPaths(files));
                });
                return;
            }
            if (!canceled) {
                openDocument(true);
                return;
            }
            canOpenCustomDialog_ = true;
            if (closingStartWindowForHandOver_ || terminating_) return;
            // Closing the start window with nothing else on screen ends the application: without
            // a window there would be no way back to it.
            if (!current_ && !(mainWindowController_ && mainWindowController_->isWindowVisible())) exitApp();
        },
        dialogParent());
}

void QVApplication::showStartWindowIfNothingShown() {
    if (terminating_ || current_) return;
    if (plugin_) {
        // The host's picture could not be shown: there is nothing to edit, and nothing to go back to.
        endPluginSession(plugin_->fail("The picture the host handed over could not be opened"));
        return;
    }
    canOpenCustomDialog_ = true;
    scheduleCustomOpenDialog();
}

void QVApplication::openRecentDocument(const std::string& path) {
    if (terminating_) return;
    const auto open = [this, path] {
        if (QVDocumentController::isProjectFile(path)) {
            openNativeDocument(path);
            return;
        }
        // An image from the list opens as a single image, without the merge dialog.
        auto document = QVDocument::make();
        std::string error;
        if (!document->setURL(path, &error)) {
            recent_->removeRecentDocument(path);
            mainWindowController().showBrokenImageAlertWithImagePath(path, error, [this] { showStartWindowIfNothingShown(); });
            return;
        }
        documentController_->setLastOpenedFileDirectory(folderOf(path));
        documentController_->showDocumentAndCloseOther(document);
    };
    if (QVOpenWindow::isShown()) {
        closingStartWindowForHandOver_ = true;
        QVOpenWindow::close();
        closingStartWindowForHandOver_ = false;
    }
    if (!currentDocumentHasUnsavedChanges()) {
        open();
        return;
    }
    const qv::Lifetime::Watch watch = lifetime_.watch();
    askToSaveChanges([this, watch, open](QVDocumentController::SaveAnswer answer) {
        using A = QVDocumentController::SaveAnswer;
        if (answer == A::Cancel) return;
        const auto later = [this, watch, open] {
            main_.asyncAfter(QVDocumentController::kAfterSaveAnswerSeconds, [watch, open] {
                if (watch.alive()) open();
            });
        };
        if (answer == A::No) later();
        else saveDocument([later](bool saved) {
            if (saved) later();
        });
    });
}

void QVApplication::clearRecentDocuments() { recent_->clear(); }

void QVApplication::noteRecent(const QVDocument::Ref& document) {
    const std::string path = recentPathOf(document);
    if (!path.empty()) recent_->noteNewRecentDocument(path);
}

std::string QVApplication::recentPathOf(const QVDocument::Ref& document) const {
    if (!document) return {};
    // A document's own file, or the single image it was made from; a merged bracket has none
    // until it is saved.
    if (QVDocumentController::isProjectFile(document->documentPath())) return document->documentPath();
    if (document->HDRPaths().empty()) return document->filePath();
    return {};
}

// ---- loading ----

void QVApplication::loadDidFinish(const QVDocument::Ref& document, bool ok) {
    if (ok) {
        menu_->validate();
        if (plugin_) {
            // The host's chosen look, on the picture's only layer.
            const QVSPluginModeManager& m = plugin_->manager();
            if (m.pluginOwner() == 0 && m.presetName() && m.presetID())
                QVLayerCoordinator::activatePresetWithName(*m.presetName(), *m.presetID());
            return;
        }
        // Every picture loaded outside a host's edit may lead to the plug-ins' check (their first
        // installation, or their repair).
        if (mainWindowController_)
            QVSchedulePluginsInstallCheck(mainWindowController_->window(), {}, options_.pluginsInstaller, &defaults_,
                                          &main_);
        return;
    }
    // The failed file itself leaves the recent list; the window lets the document go and the
    // start window comes back.
    const std::string path = recentPathOf(document);
    if (!path.empty()) recent_->removeRecentDocument(path);
    document->close();
    if (current_ == document) {
        current_.reset();
        if (mainWindowController_) mainWindowController_->window()->closeWithoutAsking();
    }
    canOpenCustomDialog_ = true;
    menu_->validate();
    showStartWindowIfNothingShown();
}

// ---- saving and closing ----

void QVApplication::withSaveNotice(std::function<void(bool proceed)> next) {
    if (defaults_.boolForKey(kSaveWarningWasShowKey, false)) {
        next(true);
        return;
    }
    // Shown once per user, whatever the answer.
    defaults_.setBool(true, kSaveWarningWasShowKey);
    defaults_.synchronize();
    alert(localized("Important notice!"),
          localized("\"Save As...\" will save your image as .qvor (Orvane HDR native format). This will save the progress, all "
             "layers separately and will let you continue editing the same image.") +
              "\n\n" +
              localized("If you are finished with editing and want to keep the file as it is, go to \"Export\" and save image "
                 "in traditional format (.png, .tiff, .jpeg, etc)."),
          {localized("Continue"), localized("Cancel")}, [next](int button) { next(button == 0); });
}

// Runs `save` once the one-time notice about the native format is answered, while a document is
// still open; otherwise `done` hears that nothing was saved.
void QVApplication::afterSaveNotice(std::function<void(bool saved)> done, std::function<void()> save) {
    if (!current_) {
        if (done) done(false);
        return;
    }
    const qv::Lifetime::Watch watch = lifetime_.watch();
    withSaveNotice([this, watch, done, save = std::move(save)](bool proceed) {
        if (!watch.alive()) return;
        if (!proceed || !current_) {
            if (done) done(false);
            return;
        }
        save();
    });
}

void QVApplication::saveDocument(std::function<void(bool saved)> done) {
    afterSaveNotice(done, [this, done] {
        const std::string own = current_->documentPath();
        if (!QVDocumentController::isProjectFile(own)) {
            runSavePanel(done);
            return;
        }
        std::string error;
        const bool saved = writeDocument(own, &error);
        if (!saved) {
            alert(localized("The document \u201C%@\u201D could not be saved.").replace("%@", QFileInfo(QString::fromStdString(own)).fileName()),
                  QString::fromStdString(error), {localized("OK")}, [done](int) {
                      if (done) done(false);
                  });
            return;
        }
        if (done) done(true);
    });
}

void QVApplication::saveDocumentAs(std::function<void(bool saved)> done) {
    afterSaveNotice(done, [this, done] { runSavePanel(done); });
}

void QVApplication::runSavePanel(std::function<void(bool saved)> done) {
    QVDialogs::SavePanel panel;
    panel.title = localized("Save As");
    std::string folder = documentController_->lastSavedFileDirectory();
    if (folder.empty() && !current_->documentPath().empty()) folder = folderOf(current_->documentPath());
    panel.directory = QString::fromStdString(folder);
    // The proposed name without its extension; the panel adds the document's.
    panel.fileName = QFileInfo(QString::fromStdString(current_->displayName())).completeBaseName() + ".qvor";
    panel.extensions = {"qvor"};
    const qv::Lifetime::Watch watch = lifetime_.watch();
    QVDialogs::shared().showSavePanel(dialogParent(), panel, [this, watch, done](std::optional<QString> chosen) {
        if (!watch.alive()) return;
        if (!chosen || chosen->isEmpty() || !current_) {
            if (done) done(false);
            return;
        }
        QString path = *chosen;
        if (!path.endsWith(".qvor")) path += ".qvor";
        std::string error;
        if (!writeDocument(path.toStdString(), &error)) {
            alert(localized("The document \u201C%@\u201D could not be saved.").replace("%@", QFileInfo(path).fileName()),
                  QString::fromStdString(error), {localized("OK")}, [done](int) {
                      if (done) done(false);
                  });
            return;
        }
        documentController_->setLastSavedFileDirectory(folderOf(path.toStdString()));
        if (done) done(true);
    });
}

bool QVApplication::writeDocument(const std::string& pathIn, std::string* error) {
    if (!current_) {
        if (error) *error = "There is no document to save";
        return false;
    }
    std::string path = pathIn;
    if (!QVDocumentController::isProjectFile(path)) path += ".qvor";
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool saved = current_->saveToPath(path, error);
    QApplication::restoreOverrideCursor();
    if (!saved) return false;
    noteRecent(current_);
    if (mainWindowController_)
        mainWindowController_->window()->setWindowTitle(QString::fromStdString(current_->displayName()));
    menu_->validate();
    return true;
}

void QVApplication::unbindCurrentDocument() {
    QVDocument::Ref document = std::move(current_);
    current_.reset();
    if (mainWindowController_) mainWindowController_->setDocument(nullptr);
    if (document) document->close();
    menu_->validate();
}

void QVApplication::closeDocument(std::function<void(bool closed)> done) {
    if (plugin_) {
        // Closing a host's edit is its Cancel.
        cancelPlugin();
        if (done) done(true);
        return;
    }
    const auto close = [this, done] {
        unbindCurrentDocument();
        if (mainWindowController_) mainWindowController_->window()->closeWithoutAsking();
        canOpenCustomDialog_ = true;
        if (done) done(true);
        // Back to the start window: the application has nothing else to show.
        showStartWindowIfNothingShown();
    };
    if (!current_ || !current_->isDocumentEdited()) {
        close();
        return;
    }
    const qv::Lifetime::Watch watch = lifetime_.watch();
    askToSaveChanges([this, watch, close, done](QVDocumentController::SaveAnswer answer) {
        if (!watch.alive()) return;
        using A = QVDocumentController::SaveAnswer;
        if (answer == A::No) close();
        else if (answer == A::Yes) saveDocument([close, done](bool saved) {
            if (saved) close();
            else if (done) done(false);
        });
        else if (done) done(false);
    });
}

// ---- printing ----

QVDocumentPrinter& QVApplication::documentPrinter() {
    if (!printer_) printer_ = std::make_unique<QVDocumentPrinter>();
    return *printer_;
}

void QVApplication::runPageLayout() {
    if (terminating_ || !current_) return;
    documentPrinter().runPageLayout(dialogParent());
}

void QVApplication::printDocument() {
    if (terminating_ || !current_ || !mainWindowController_) return;
    documentPrinter().printDocument(current_, dialogParent(), mainWindowController_->progressKey());
}

// ---- quitting ----

void QVApplication::exitApp() {
    if (terminating_) return;
    terminating_ = true;
    cancelCustomOpenDialog();
    // Whatever runs modally ends first: the start window, the merge dialog, open panels and
    // alerts of ours.
    if (QVOpenWindow* start = QVOpenWindow::shared()) start->abortModal();
    if (mergeDialog_) mergeDialog_->cancelController();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
    const qv::Lifetime::Watch watch = lifetime_.watch();
    main_.asyncAfter(kQuitDelaySeconds, [this, watch] {
        if (!watch.alive()) return;
        if (plugin_) {
            // Quitting a host's edit is its Cancel; the edit lives on only through Apply.
            if (!plugin_->isEnded()) exitStatus_ = plugin_->cancel();
            finishTermination();
            return;
        }
        if (!current_ || !current_->isDocumentEdited()) {
            finishTermination();
            return;
        }
        askToSaveChanges([this, watch](QVDocumentController::SaveAnswer answer) {
            if (!watch.alive()) return;
            using A = QVDocumentController::SaveAnswer;
            if (answer == A::No) finishTermination();
            else if (answer == A::Yes) saveDocument([this](bool saved) {
                if (saved) finishTermination();
                else terminating_ = false;
            });
            else terminating_ = false;
        });
    });
}

void QVApplication::finishTermination() {
    qv::NotificationCenter::defaultCenter().post(kQVApplicationWillTerminateNotification, nullptr);
    if (options_.terminate) options_.terminate();
    else QCoreApplication::exit(exitStatus_);
}

// ---- a host's edit ----

void QVApplication::launchForHost() {
    const QVSPluginModeManager& m = plugin_->manager();
    // A bracket goes through the merge dialog, with the host's options in its boxes.
    if (m.HDRPaths().size() > 1) {
        canOpenCustomDialog_ = false;
        documentController_->openFiles(m.HDRPaths(), m.HDRPaths());
        return;
    }
    if (!m.imagePath()) {
        endPluginSession(plugin_->fail("No image was handed over"));
        return;
    }
    const std::string& path = *m.imagePath();
    auto document = QVDocument::make();
    std::string error;
    const auto stack = m.smartPressetData(&error);
    if (!stack && !error.empty()) {
        // A preset path naming no file we can read (a folder, a pipe) would also be where Apply
        // writes: the edit ends before it begins.
        mainWindowController().showBrokenImageAlertWithImagePath(*m.presetPath(), error, [this, error] {
            endPluginSession(plugin_->fail(error));
        });
        return;
    }
    if (stack) {
        // The owner's layer stack from its last edit; one it cannot give back intact is reported
        // and the picture is edited with a new stack rather than not at all.
        if (!document->setDocumentData(*stack, &error)) QV_LOG_ERROR("%s", error.c_str());
    }
    if (!document->setURL(path, &error)) {
        mainWindowController().showBrokenImageAlertWithImagePath(path, error, [this] { showStartWindowIfNothingShown(); });
        return;
    }
    documentController_->showDocumentAndCloseOther(document);
}

void QVApplication::applyPlugin() {
    if (!plugin_ || terminating_ || !current_ || !mainWindowController_) return;
    const qv::Lifetime::Watch watch = lifetime_.watch();
    QVMainWindowController& controller = *mainWindowController_;
    plugin_->apply(current_, controller.window(), controller.progressKey(), [this, watch](int status) {
        if (watch.alive()) endPluginSession(status);
    });
}

void QVApplication::cancelPlugin() {
    if (!plugin_ || terminating_) return;
    endPluginSession(plugin_->cancel());
}

void QVApplication::endPluginSession(int status) {
    if (terminating_) return;
    terminating_ = true;
    exitStatus_ = status;
    cancelCustomOpenDialog();
    if (mergeDialog_) {
        mergeDialog_->setCloseCallback({});
        mergeDialog_->cancelController();
    }
    unbindCurrentDocument();
    if (mainWindowController_) mainWindowController_->window()->closeWithoutAsking();
    finishTermination();
}
