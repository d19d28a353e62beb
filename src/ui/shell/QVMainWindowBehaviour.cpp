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

namespace {

std::string localized(const char* key) { return QVLocalizedString(key); }

}  // namespace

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
      sidePanels_(std::make_unique<QVSidePanels>(QVSidePanels::Views{views_.content, views_.topBar, views_.imageContainer,
                                                                     views_.leftContainer, views_.rightContainer,
                                                                     views_.bottomContainer})),
      menuCommands_(std::make_unique<QVWindowMenuCommands>(*this)) {}

QVMainWindowBehaviour::~QVMainWindowBehaviour() { delete shareView_.data(); }

QVLayerController::Ref QVMainWindowBehaviour::layerController() const {
    return document_ ? document_->layerController() : nullptr;
}

QVMask::Ref QVMainWindowBehaviour::activeMask() const {
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    return layer ? layer->mask() : nullptr;
}

int QVMainWindowBehaviour::reservedTop() const {
    return views_.brushViewContainer ? views_.brushViewContainer->height() : 0;
}

void QVMainWindowBehaviour::setUp(bool pluginMode) {
    pluginMode_ = pluginMode;
    keys_->setPluginMode(pluginMode);
    wireChildren();
    tools_->setUp(pluginMode);
    setOptionKeyPressed(false);
    sidePanels_->setLeftViewVisible(false, false, [this] {
        if (containerVisibilityHandler_) containerVisibilityHandler_(Container::Left, false);
    });
    setRightViewVisible(true, false);
    selectBackground(std::nullopt);
    if (views_.window) views_.window->installEventFilter(this);
    // The side panel fits its parts to the container's height whenever that changes.
    if (views_.rightContainer) views_.rightContainer->installEventFilter(this);
    if (children_.sidePanel) children_.sidePanel->layoutContainersAnimated(false);
    tools_->showInitialState();
}

void QVMainWindowBehaviour::setDocument(const QVDocument::Ref& document, qv::UndoManager* undo) {
    // The areas have the document already (QVDocumentBinding); what is left is the window's own:
    // its tools, its compare layout and the share view.
    observers_.clear();
    document_ = document;
    undo_ = undo;
    if (views_.shareButton) views_.shareButton->setPushed(false);
    if (shareView_) shareView_->dismiss();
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
    observers_.emplace_back(center, QVLayerControllerApplyingCropDescriptionDidStart, object,
                            [this](const qv::Notification&) {
                                // A sheet already up (the load's) is not ours to end later.
                                if (cropSheetShown_ || QVProgress::isProgressActive(views_.window.data())) return;
                                cropSheetShown_ = true;
                                QVProgress::beginProgressForWindow(
                                    views_.window.data(), overriddenProgressMessage_.value_or(localized("Cropping...")));
                                QVProgress::beginBackgroundProgress();
                            });
    observers_.emplace_back(center, QVLayerControllerApplyingCropDescriptionDidFinish, object,
                            [this](const qv::Notification&) {
                                if (cropSheetShown_) {
                                    cropSheetShown_ = false;
                                    QVProgress::endProgressForWindow(views_.window.data());
                                    QVProgress::endBackgroundProgress();
                                }
                                if (tools_->isGradientMode() && children_.preview)
                                    children_.preview->resetGradientView();
                            });
}

// ---- the children's callbacks ----

void QVMainWindowBehaviour::wireChildren() {
    QVPreviewController* preview = children_.preview;
    // A zoom chosen in either bar is the canvas's.
    const auto zoomCanvas = [preview](std::int64_t percent) { preview->setZoom(int(percent)); };
    if (children_.exifBar && preview) children_.exifBar->setZoomSwitchCallback(zoomCanvas);
    if (preview) {
        preview->setBackgroundClickCallback([this](QMouseEvent* event, bool inside) {
            if (!event) return;
            if (inside) {
                QVBrushControlController* bar = children_.brushBar;
                if (bar && !bar->view()->isHidden() && !bar->gradientModeActive() && children_.brushContext &&
                    views_.imageContainer) {
                    const QPoint inWindow = views_.imageContainer->window()->mapFromGlobal(event->globalPosition().toPoint());
                    children_.brushContext->showAtPoint(views_.imageContainer, reservedTop(), inWindow, nullptr);
                }
                return;
            }
            QMenu* menu = makeBackgroundSelectionMenu(views_.content);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPosition().toPoint());
        });
        preview->setZoomCallback([this](int percent) {
            if (children_.exifBar) children_.exifBar->setZoom(percent);
            if (children_.brushBar) children_.brushBar->setZoom(percent);
        });
        preview->setDrawCallback([this](QVStrokePhase phase, double x, double y, double scale, double pressure) {
            QVMainWindowCommands::draw(phase, {x, y}, scale, pressure, tools_->actionState(), keys_->optionKeyPressed(),
                                       layerController(), undo_);
        });
        preview->setCursorCallback([this]() -> QCursor {
            QVBrushControlController* bar = children_.brushBar;
            if (!bar) return QCursor();
            const bool adjusting = bar->isAdjusting() || (children_.brushContext && children_.brushContext->isAdjusting());
            return bar->currentBrushCursorInAdjustMode(adjusting).value_or(QCursor());
        });
        preview->setGradientCallback(
            [this](double tilt, double length, double x, double y) { tools_->gradientChanged(tilt, length, x, y); });
        // The brush's size is its diameter; the canvas asks for the radius.
        preview->setRadiusRequestCallback([this] { return children_.brushBar ? children_.brushBar->brushSize() / 2.0 : 0.0; });
        preview->setCropCallback([this](QVCropDescription::Ref d) {
            if (children_.cropBar) children_.cropBar->setCropDescription(d);
        });
        preview->setActionClickCallback([this](const std::any&, double x, double y) { tools_->actionClick(x, y); });
        preview->zoomViewController()->setCloseCallback([this] {
            if (views_.zoomPreviewButton) views_.zoomPreviewButton->setPushed(false);
            tools_->toggleZoomPreview();
        });
    }
    if (QVCropBarController* bar = children_.cropBar) {
        bar->setCallback([this](QVCropBarController::Event event, QVCropBarController*) { tools_->cropBarEvent(event); });
        bar->setMinimumCropSizeCallback([preview]() -> qv::Size {
            if (!preview) return {};
            const auto s = preview->minimumCropSize();
            return {s.width, s.height};
        });
    }
    if (QVBrushControlController* bar = children_.brushBar) {
        bar->setCallback([this](int code, double value) { tools_->brushBarEvent(code, value); });
        // The bar passes whether it erases now: the switch goes to the other tool.
        bar->setSwitchDrawEraseCallback(
            [this](bool erasing) { tools_->toggleActionState(erasing ? QVActionState::Brush : QVActionState::Erase); });
        if (preview) bar->setZoomSwitchCallback(zoomCanvas);
        bar->setCropModeQuery([this] { return tools_->isCropMode(); });
        bar->setGradientModeQuery([this] { return tools_->isGradientMode(); });
        bar->setDropdownAction([this](QVAbstractButton* button) {
            if (children_.brushContext && views_.imageContainer)
                children_.brushContext->showFromButton(views_.imageContainer, reservedTop(), button);
        });
    }
    if (QVPresetsAdjustController* panel = children_.sidePanel) {
        panel->stylesToggleCallback = [this](bool visible, bool animated) { setBottomViewVisible(visible, animated); };
    }
}

// ---- keys ----

bool QVMainWindowBehaviour::optionKeyPressed() const { return keys_->optionKeyPressed(); }

void QVMainWindowBehaviour::setOptionKeyPressed(bool pressed) { keys_->setOptionKeyPressed(pressed); }

bool QVMainWindowBehaviour::keyPressEvent(QKeyEvent* event) { return keys_->keyPressEvent(*event); }

bool QVMainWindowBehaviour::keyReleaseEvent(QKeyEvent* event) { return keys_->keyReleaseEvent(*event); }

// ---- menus ----

// ---- side panels and backgrounds ----

void QVMainWindowBehaviour::setBottomViewVisible(bool visible, bool animated) {
    QPointer<QVPresetCollectionController> browser = children_.browser;
    QPointer<QVMainWindowBehaviour> self(this);
    sidePanels_->setBottomViewVisible(
        visible, animated,
        [browser] {
            if (browser) browser->refreshScrollView();
        },
        [self, visible] {
            if (!self) return;
            if (self->containerVisibilityHandler_) self->containerVisibilityHandler_(Container::Bottom, visible);
            // The side panel lays its parts out again for its new height (the styles row at its
            // bottom edge).
            if (self->children_.sidePanel) self->children_.sidePanel->layoutContainersAnimated(false);
        });
}

void QVMainWindowBehaviour::setRightViewVisible(bool visible, bool animated) {
    QPointer<QVMainWindowBehaviour> self(this);
    sidePanels_->setRightViewVisible(visible, animated, [self, visible] {
        if (self && self->containerVisibilityHandler_) self->containerVisibilityHandler_(Container::Right, visible);
    });
    if (auto* toggle = dynamic_cast<QVButton*>(views_.rightPanelToggleButton.data()))
        toggle->setNormalStateImage(QVImageLibrary::imageNamed(QVSidePanels::rightPanelToggleImageName(visible)));
}

void QVMainWindowBehaviour::toggleRightView() { setRightViewVisible(!rightBarVisible(), true); }

void QVMainWindowBehaviour::toggleStyles() {
    QVPresetsAdjustController* panel = children_.sidePanel;
    // While the styles are put away (cropping) they stay away, from the Tab key as from the
    // menu's Styles item: a preset picked then would change the picture behind the crop.
    if (!panel || panel->isAnimationInProgress() || !panel->stylesEnabled()) return;
    if (QVButton* button = panel->togglePresetsButton()) button->setPushed(!button->pushed());
    panel->toggleStyles();
    if (views_.menuBar)
        for (QAction* top : views_.menuBar->actions())
            if (top->menu())
                if (QAction* item = QVItemWithTag(top->menu(), QVMenuTag::kStylesItem)) {
                    item->setCheckable(true);
                    item->setChecked(panel->stylesVisible());
                }
}

void QVMainWindowBehaviour::selectBackground(const std::optional<std::string>& name) {
    const std::string chosen = QVBackgrounds::selectBackground(name, defaults_);
    if (views_.backgroundView) views_.backgroundView->setBackgroundColor(QVBackgrounds::backgroundColorForBackgroundName(chosen));
    if (!views_.menuBar) return;
    for (QAction* top : views_.menuBar->actions())
        if (top->menu())
            if (QAction* item = QVItemWithTag(top->menu(), QVMenuTag::kBackgroundItem))
                QVBackgrounds::markBackgroundInMenu(item->menu(), name ? chosen : std::string());
}

QMenu* QVMainWindowBehaviour::makeBackgroundSelectionMenu(QWidget* parent) {
    const QColor current = views_.backgroundView ? views_.backgroundView->backgroundColor() : QColor();
    QPointer<QVMainWindowBehaviour> self(this);
    return QVBackgrounds::makeBackgroundSelectionMenu(
        current, [self](const std::string& name) {
            if (self) self->selectBackground(name);
        },
        parent);
}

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
        if (watched == views_.rightContainer && children_.sidePanel) {
            // After the container's own layout has resized the panel.
            QPointer<QVPresetsAdjustController> panel = children_.sidePanel;
            QTimer::singleShot(0, this, [panel] {
                if (panel) panel->layoutContainersAnimated(false);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- commands ----

void QVMainWindowBehaviour::revertDocument() {
    const auto controller = layerController();
    if (!controller || !undo_) return;
    if (document_ && document_->hasSavedFile() && revertToSavedHandler_) {
        // Leaving the tools first: the crop or the gradient being edited belongs to the stack
        // that is replaced.
        tools_->toggleActionState(QVActionState::Navigate);
        revertToSavedHandler_();
        return;
    }
    QVMainWindowCommands::RevertHooks hooks;
    hooks.setOverriddenProgressMessage = [this](std::optional<std::string> m) { overriddenProgressMessage_ = std::move(m); };
    hooks.showCropDescription = [this](const QVCropDescription::Ref& d) {
        if (children_.cropBar && d) children_.cropBar->setCropDescription(d->copy());
    };
    hooks.resetGradientView = [this] {
        if (children_.preview) children_.preview->resetGradientView();
    };
    hooks.navigate = [this] { tools_->toggleActionState(QVActionState::Navigate); };
    QVMainWindowCommands::revertDocument(controller, *undo_, hooks);
}

void QVMainWindowBehaviour::showClipping() {
    if (const auto controller = layerController()) QVMainWindowCommands::showClipping(*controller);
}

void QVMainWindowBehaviour::exportImage() {
    if (!document_) return;
    QString title = views_.window ? views_.window->windowTitle() : QString();
    title.remove("[*]");
    QVExportController::exportDocument(views_.window, document_, title.trimmed(), defaults_);
}

QVShareViewController* QVMainWindowBehaviour::shareViewController() {
    if (!shareView_) {
        shareView_ = new QVShareViewController();
        shareView_->setExportToImageCallback([this] { exportImage(); });
        shareView_->setCloseHandler([this] {
            if (views_.shareButton) views_.shareButton->setPushed(false);
        });
    }
    shareView_->setPrepareImagesHandler(QVExportController::prepareImagesHandler(views_.window, document_));
    return shareView_;
}

void QVMainWindowBehaviour::share() {
    QVStatistics::sharingWindowDidOpen();
    if (views_.shareButton) views_.shareButton->setPushed(true);
    shareViewController()->showFromView(views_.shareButton);
}

// ---- the main menu ----

QVMenuState QVMainWindowBehaviour::menuState() const { return menuCommands_->menuState(); }

void QVMainWindowBehaviour::installMenu(QVMainMenu& menu) {
    // Crop, detailed compare and full screen are the window's shared actions in the menu too.
    tools_->actions().shareWithMenu(menu);
    menuCommands_->install(menu);
}

void QVMainWindowBehaviour::rebuildSourceImageMenu() { menuCommands_->rebuildSourceImageMenu(); }
