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
#include "ui/controls/QVKeyEquivalent.h"
#include "ui/controls/QVSegmentControl.h"
#include "ui/browser/QVTextureMenu.h"
#include "ui/browser/QVTexturePicker.h"
#include "ui/panels/QVLayerCommands.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/shell/QVExportController.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindowCommands.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVOverlayWindows.h"
#include "ui/shell/QVShareViewController.h"
#include "ui/shell/QVWindowMenuCommands.h"
#include "ui/shell/QVWindowTools.h"
#include "ui/shell/QVWorkspace.h"

class QVMainWindowBehaviour::OptionHost : public QVOptionKeyTracker::Host {
public:
    explicit OptionHost(QVMainWindowBehaviour& b) : b_(b) {}
    bool optionKeyPressed() const override { return b_.optionKeyPressed_; }
    void setOptionKeyPressed(bool pressed) override { b_.setOptionKeyPressed(pressed); }
    bool showShadowsClipping() const override {
        const auto c = b_.layerController();
        return c && c->showShadowsClipping();
    }
    bool showHighlightsClipping() const override {
        const auto c = b_.layerController();
        return c && c->showHighlightsClipping();
    }
    void setShowShadowsClipping(bool show) override {
        if (const auto c = b_.layerController()) c->setShowShadowsClipping(show);
    }
    void setShowHighlightsClipping(bool show) override {
        if (const auto c = b_.layerController()) c->setShowHighlightsClipping(show);
    }
    void setShowAlternateMode(bool show) override {
        if (const auto c = b_.layerController()) c->setShowAlternateMode(show);
    }

private:
    QVMainWindowBehaviour& b_;
};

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
      optionHost_(std::make_unique<OptionHost>(*this)),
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
                                           [this] { return optionKeyPressed_; }})),
      menuCommands_(std::make_unique<QVWindowMenuCommands>(*this)) {}

QVMainWindowBehaviour::~QVMainWindowBehaviour() = default;

QVLayerController::Ref QVMainWindowBehaviour::layerController() const {
    return document_ ? document_->layerController() : nullptr;
}

QVMask::Ref QVMainWindowBehaviour::activeMask() const {
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    return layer ? layer->mask() : nullptr;
}

void QVMainWindowBehaviour::setUp(bool pluginMode) {
    pluginMode_ = pluginMode;
    childCallbacks_->wire();
    tools_->setUp(pluginMode);
    setOptionKeyPressed(false);
    sideViews_->setUp();
    if (views_.window) views_.window->installEventFilter(this);
    tools_->showInitialState();
}

void QVMainWindowBehaviour::setDocument(const QVDocument::Ref& document, qv::UndoManager* undo) {
    // The areas have the document already (QVDocumentBinding); what is left is the window's own:
    // its tools, its compare layout and the document's commands (the share view among them).
    observers_.clear();
    document_ = document;
    undo_ = undo;
    documentCommands_->setDocument(document_, undo_);
    if (const QVLayerController::Ref controller = layerController()) observe(controller);
    tools_->documentChanged(undo_);
}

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

void QVMainWindowBehaviour::setOptionKeyPressed(bool pressed) {
    if (pressed == optionKeyPressed_) return;
    optionKeyPressed_ = pressed;
    if (children_.brushBar) children_.brushBar->setOptionKeyPressed(pressed);
}

bool QVMainWindowBehaviour::keyPressEvent(QKeyEvent* event) {
    if (const auto change = QVModifierChangeForKeyEvent(*event)) {
        optionTracker_.flagsChanged(*change, *optionHost_);
        return false;
    }
    QVKeyState s;
    const auto controller = layerController();
    s.hasImage = controller && controller->image();
    const QVMask::Ref mask = activeMask();
    s.maskIsDrawing = mask && mask->isDrawing();
    s.optionHeld = (event->modifiers() & Qt::AltModifier) != 0;
    s.modifyingImageView = children_.preview && children_.preview->isModifyingImageView();
    s.stylesVisible = children_.sidePanel && children_.sidePanel->stylesVisible();
    s.actionState = tools_->actionState();
    s.previousActionState = tools_->previousActionState();
    s.detailedComparePushed = tools_->state().detailedCompare();
    s.moveModeEnabled = children_.preview && children_.preview->isMoveModeEnabled();
    s.cropButtonPushed = tools_->isCropMode();
    s.gradientButtonPushed = tools_->isOverlayActive();
    s.brushBarVisible = children_.brushBar && !children_.brushBar->view()->isHidden();
    s.pluginMode = pluginMode_;
    const QVKeyResult result = QVKeyDownCommand(s, QVKeyEquivalent::keyEquivalent(*event), event->key());
    runKeyCommand(result);
    return result.consumed();
}

bool QVMainWindowBehaviour::keyReleaseEvent(QKeyEvent* event) {
    if (const auto change = QVModifierChangeForKeyEvent(*event)) {
        optionTracker_.flagsChanged(*change, *optionHost_);
        return false;
    }
    // A held key repeats as releases and presses; only the last release ends it.
    if (event->isAutoRepeat()) return event->key() == Qt::Key_Backslash || event->key() == Qt::Key_Tab;
    const auto controller = layerController();
    const QVKeyResult result =
        QVKeyUpCommand(controller && controller->image(), QVKeyEquivalent::keyEquivalent(*event), event->key());
    runKeyCommand(result);
    return result.consumed();
}

void QVMainWindowBehaviour::runKeyCommand(const QVKeyResult& r) {
    switch (r.command) {
    case QVKeyCommand::PassOn:
    case QVKeyCommand::Consume:
        break;
    case QVKeyCommand::MovePreset:
        if (children_.browser)
            children_.browser->moveToDirection(r.value < 0 ? QVPresetCollectionController::kLeftKey
                                                           : QVPresetCollectionController::kRightKey);
        break;
    case QVKeyCommand::QuickCompareOn:
        if (views_.quickCompareButton) views_.quickCompareButton->setPushed(true);
        tools_->setQuickCompareActive(true);
        break;
    case QVKeyCommand::QuickCompareOff:
        if (views_.quickCompareButton) views_.quickCompareButton->setPushed(false);
        tools_->setQuickCompareActive(false);
        break;
    case QVKeyCommand::SetActionState:
        tools_->toggleActionState(QVActionState(r.value));
        break;
    case QVKeyCommand::Draw:
        QVStatistics::drawing();
        tools_->toggleActionState(QVActionState::Brush);
        break;
    case QVKeyCommand::FullScreenPreview:
        tools_->fullScreenPreviewButtonClick();
        break;
    case QVKeyCommand::BrushOpacity:
        if (children_.brushBar) children_.brushBar->setOpacity(r.value);
        break;
    case QVKeyCommand::ShowMask:
        if (children_.brushBar) children_.brushBar->toggleShowMask();
        break;
    case QVKeyCommand::ToggleDetailedCompare:
        tools_->setDetailedCompareActive(!tools_->isDetailedCompareActive());
        break;
    case QVKeyCommand::ToggleStyles:
        sideViews_->toggleStyles();
        break;
    }
}

// ---- menus ----

bool QVMainWindowBehaviour::resizeLocked() const {
    return views_.window && QVProgress::isProgressActive(views_.window.data());
}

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
            if (old.isValid() && old != views_.window->size()) {
                QPointer<QWidget> window = views_.window;
                QTimer::singleShot(0, window, [window, old] {
                    if (window) window->resize(old);
                });
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- the main menu ----

QVMenuState QVMainWindowBehaviour::menuState() const { return menuCommands_->menuState(); }

void QVMainWindowBehaviour::installMenu(QVMainMenu& menu) {
    // Crop, detailed compare and full screen are the window's shared actions in the menu too.
    tools_->actions().shareWithMenu(menu);
    menuCommands_->install(menu);
}

void QVMainWindowBehaviour::rebuildSourceImageMenu() { menuCommands_->rebuildSourceImageMenu(); }
