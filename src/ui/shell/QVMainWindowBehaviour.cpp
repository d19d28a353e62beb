/*
 * Builds the main window's helper parts over one set of views and child controllers, then relays
 * documents, key events and menu requests to them. The parts find the layer controller, the undo
 * manager and the menu commands through callbacks into this object, so they see whatever is
 * current when they ask, and the key handler can refer to menu commands that are constructed after
 * it. `setUp` wires the parts and starts the window's event filter; `setDocument` then swaps the
 * document and its observers. Window keys arrive through the filter and go to the key handler,
 * while a new image refreshes the bars and the source menu.
 */
#include "ui/shell/QVMainWindowBehaviour.h"

#include <QAction>
#include <QKeySequence>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include "effects/QVEffectsSupport.h"
#include "foundation/UndoManager.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "services/QVProgress.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVBrushContextController.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVSegmentControl.h"
#include "ui/browser/QVTextureMenu.h"
#include "ui/browser/QVTexturePicker.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/shell/QVExportController.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindowCommands.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVOverlayWindows.h"
#include "ui/shell/QVShareViewController.h"
#include "ui/shell/QVWindowMenuCommands.h"
#include "ui/shell/QVWindowKeys.h"
#include "ui/shell/QVWindowTools.h"
#include "ui/shell/QVWorkspace.h"


// ---- set-up and document ----

QVMainWindowBehaviour::QVMainWindowBehaviour(Views views, Children children, qv::UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      views_(std::move(views)),
      children_(children),
      defaults_(defaults),
      tools_(std::make_unique<QVWindowTools>(
          QVWindowTools::Views{views_.moveButton, views_.drawButton, views_.gradientButton, views_.cropButton,
                               views_.quickCompareButton, views_.detailedCompareButton, views_.zoomPreviewButton,
                               views_.histogramButton, views_.layersButton, views_.shareButton, views_.undoButton,
                               views_.redoButton, views_.applyCancelContainer, views_.previewControlButtonContainer},
          children_,
          [this] { return layerController(); })),
      keys_(std::make_unique<QVWindowKeys>(children_, QVWindowKeys::Links{*tools_, views_.quickCompareButton,
                                                                         [this] { return layerController(); },
                                                                         [this](QVCommand c) { menuCommands_->run(c); }})),
      sideViews_(std::make_unique<QVWindowSideViews>(
          QVWindowSideViews::Views{views_.content, views_.topBar, views_.imageContainer, views_.leftContainer,
                                   views_.rightContainer, views_.bottomContainer, views_.rightPanelToggleButton,
                                   views_.backgroundView},
          children_, tools_->state(), defaults_)),
      documentCommands_(std::make_unique<QVWindowDocumentCommands>(
          QVWindowDocumentCommands::Views{views_.window, views_.shareButton}, children_, *tools_, defaults_)),
      childCallbacks_(std::make_unique<QVWindowChildCallbacks>(
          QVWindowChildCallbacks::Views{views_.content, views_.imageContainer, views_.brushViewContainer}, children_,
          *tools_, *sideViews_,
          QVWindowChildCallbacks::Document{[this] { return layerController(); }, [this] { return undo_; },
                                           [this] { return keys_->optionKeyPressed(); }})),
      menuCommands_(std::make_unique<QVWindowMenuCommands>(*this)) {}

// Defined here because the header merely forward-declares the key and menu-command classes, and
// `unique_ptr` needs complete types to delete them. Members are destroyed in reverse order of
// declaration, so the tools outlive the parts that were given a reference to them; keep `tools_`
// declared before those parts.
QVMainWindowBehaviour::~QVMainWindowBehaviour() = default;

// Null while no document is set, so callers have to test the result. The parts reach this through
// lambdas instead of storing a controller, which spares them an update when the document changes.
QVLayerController::Ref QVMainWindowBehaviour::layerController() const {
    return document_ ? document_->layerController() : nullptr;
}

// Asks the shared coordinator, not `document_`, for the layer. The result is null both without an
// active layer and when that layer has no mask.
QVMask::Ref QVMainWindowBehaviour::activeMask() const {
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    return layer ? layer->mask() : nullptr;
}

// The mode is stored and given to the keys before anything is wired. The initial state is shown
// last, when the callbacks, the tools and the side views have all been set up.
void QVMainWindowBehaviour::setUp(bool pluginMode) {
    pluginMode_ = pluginMode;
    keys_->setPluginMode(pluginMode);
    childCallbacks_->wire();
    tools_->setUp(pluginMode);
    setOptionKeyPressed(false);
    sideViews_->setUp();
    // Key and resize handling for the window depends on this filter; with no window in the views,
    // those events have to come in through the public key methods.
    if (views_.window) views_.window->installEventFilter(this);
    tools_->showInitialState();
}

// The old registrations are dropped before the document is replaced, so an image set in the
// previous document no longer refreshes this window. The tools are told last because their
// controller callback reads `document_`, which must already be the new one.
void QVMainWindowBehaviour::setDocument(const QVDocument::Ref& document, qv::UndoManager* undo) {
    // The areas have the document already (QVDocumentBinding); what is left is the window's own:
    // its tools, its compare layout and the document's commands (the share view among them).
    observers_.clear();
    document_ = document;
    undo_ = undo;
    documentCommands_->setDocument(document_, undo_);
    // With a null document there is no controller and `observers_` stays empty.
    if (const QVLayerController::Ref controller = layerController()) observe(controller);
    tools_->documentChanged(undo_);
}

// Appends a registration without removing earlier ones, so the caller clears `observers_` first;
// otherwise one new image would run the refresh several times. The callback captures `this`, which
// is why the registration is held in a member and not left to outlive the object.
void QVMainWindowBehaviour::observe(const QVLayerController::Ref& controller) {
    auto& center = qv::NotificationCenter::defaultCenter();
    const void* object = controller.get();
    observers_.emplace_back(center, QVLayerControllerNewImageIsSetNotification, object, [this](const qv::Notification&) {
        tools_->showExifBarForState();
        tools_->updateModeSelectView();
        rebuildSourceImageMenu();
    });
}

// ---- keys ----

bool QVMainWindowBehaviour::optionKeyPressed() const { return keys_->optionKeyPressed(); }

// The key handler holds the one copy of the Option state, and the child callbacks read it from
// there, so strokes and keys agree on it.
void QVMainWindowBehaviour::setOptionKeyPressed(bool pressed) { keys_->setOptionKeyPressed(pressed); }

// `event` must not be null: it is dereferenced on the way to the key handler, as in the release
// method.
bool QVMainWindowBehaviour::keyPressEvent(QKeyEvent* event) { return keys_->keyPressEvent(*event); }

bool QVMainWindowBehaviour::keyReleaseEvent(QKeyEvent* event) { return keys_->keyReleaseEvent(*event); }

// ---- menus ----

bool QVMainWindowBehaviour::resizeLocked() const {
    // A window that is missing or already deleted counts as unlocked.
    return views_.window && QVProgress::isProgressActive(views_.window.data());
}

// Returning true keeps the event from the window itself, so that happens for keys the handler
// consumed; unhandled keys fall through to the base filter and carry on as usual.
bool QVMainWindowBehaviour::eventFilter(QObject* watched, QEvent* event) {
    // Keys the window's views pass along reach the window last.
    if (watched == views_.window && event->type() == QEvent::KeyPress)
        return keyPressEvent(static_cast<QKeyEvent*>(event)) || QObject::eventFilter(watched, event);
    if (watched == views_.window && event->type() == QEvent::KeyRelease)
        return keyReleaseEvent(static_cast<QKeyEvent*>(event)) || QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Resize) {
        if (watched == views_.window && resizeLocked()) {
            // No resize while a progress sheet is up: the window goes back to its size.
            const QSize old = static_cast<QResizeEvent*>(event)->oldSize();
            // Qt reports an invalid old size when the widget had none before, and that cannot be
            // used as a target.
            if (old.isValid() && old != views_.window->size()) {
                QPointer<QWidget> window = views_.window;
                // The zero delay moves the call out of the resize event now being delivered and
                // into the event loop. The window may be deleted in between, hence the window as
                // the timer's context and the tested `QPointer`.
                QTimer::singleShot(0, window, [window, old] {
                    if (window) window->resize(old);
                });
            }
        }
    }
    // Resize events end up here even while locked, so the window still receives them.
    return QObject::eventFilter(watched, event);
}

// ---- the main menu ----

QVMenuState QVMainWindowBehaviour::menuState() const { return menuCommands_->menuState(); }

void QVMainWindowBehaviour::installMenu(QVMainMenu& menu) {
    // Crop, detailed compare and full screen are the window's shared actions in the menu too.
    tools_->actions().shareWithMenu(menu);
    menuCommands_->install(menu);
}

// Also run by the new-image observer, so the submenu follows an image change without a call from
// outside.
void QVMainWindowBehaviour::rebuildSourceImageMenu() { menuCommands_->rebuildSourceImageMenu(); }
