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
#include "ui/shell/QVWorkspace.h"

namespace {

std::string localized(const char* key) { return QVLocalizedString(key); }

std::string actionOf(const QAction* item) { return QVMenuItemAction(item).toStdString(); }
std::int64_t tagOf(const QAction* item) { return QVMenuItemTag(item); }

QAction* findTagged(const QList<QAction*>& items, std::int64_t tag) {
    for (QAction* a : items)
        if (tagOf(a) == tag) return a;
    return nullptr;
}

// The application's buttons enable through their own flag; plain widgets through Qt's.
void enable(QWidget* w, bool enabled) {
    if (!w) return;
    if (auto* button = dynamic_cast<QVAbstractButton*>(w)) button->setButtonEnabled(enabled);
    else w->setEnabled(enabled);
}

}  // namespace

// ---- the window as the state machine drives it ----

class QVMainWindowBehaviour::StateHost : public QVActionStateMachine::Host {
public:
    explicit StateHost(QVMainWindowBehaviour& b) : b_(b) {}

    std::int8_t actionState() const override { return b_.children_.preview ? b_.children_.preview->actionState() : state_; }
    void setCanvasActionState(std::int8_t state) override {
        state_ = state;
        if (b_.children_.preview) b_.children_.preview->setActionState(state);
    }
    void discardGradient() override {
        if (const QVMask::Ref mask = b_.activeMask()) mask->discardGradient();
    }
    void hideBrushContextController() override {
        if (b_.children_.brushContext) b_.children_.brushContext->hide();
    }
    void resetCenterPickCallback() override {
        if (auto pick = std::exchange(b_.centerPickCallback_, nullptr)) pick(-1.0, -1.0);
    }
    void dismissAllBrushPopups() override {
        if (b_.children_.brushBar) b_.children_.brushBar->hideAllPopups();
    }
    void beginCropEditing() override {
        const QVLayerController::Ref controller = b_.layerController();
        const QVCropDescription::Ref applied = controller ? controller->cropDescription() : nullptr;
        if (!applied) return;
        // The bar and the canvas each edit a copy of their own; the applied crop stays as it is.
        if (b_.children_.cropBar) b_.children_.cropBar->setCropDescription(applied->copy());
        if (b_.children_.preview) b_.children_.preview->setCropDescription(applied->copy());
    }
    bool isZoomPreviewVisible() const override { return b_.isZoomPreviewVisible(); }
    void setZoomPreviewVisible(bool visible) override { b_.setZoomPreviewVisible(visible); }
    bool layerControlsExpanded() const override {
        if (QVPresetsAdjustController* panel = b_.children_.sidePanel; panel && panel->hasLayersPanel())
            return panel->layerControlsExpanded();
        return b_.views_.layersButton ? b_.views_.layersButton->pushed() : layersExpanded_;
    }
    void setLayerControlsExpanded(bool expanded) override {
        layersExpanded_ = expanded;
        if (b_.views_.layersButton) b_.views_.layersButton->setPushed(expanded);
        QVPresetsAdjustController* panel = b_.children_.sidePanel;
        if (!panel) return;
        if (panel->hasLayersPanel()) {
            // The layers panel folds its controls; the side panel restacks when its height changes.
            panel->setLayerControlsExpanded(expanded, false);
            return;
        }
        // Without a layers panel its area stands for it.
        if (QWidget* layers = panel->layersView()) layers->setVisible(expanded);
        panel->layoutContainersAnimated(false);
    }
    bool isShowMaskEnabled() const override {
        return b_.children_.brushBar ? b_.children_.brushBar->showMaskEnabled() : false;
    }
    void setShowMaskEnabled(bool enabled) override {
        QVBrushControlController* bar = b_.children_.brushBar;
        if (bar && bar->showMaskEnabled() != enabled) bar->toggleShowMask();
    }
    void setToolButtons(const QVToolButtons& buttons) override {
        if (b_.views_.moveButton) b_.views_.moveButton->setPushed(buttons.move);
        if (b_.views_.drawButton) b_.views_.drawButton->setPushed(buttons.draw);
        if (b_.views_.cropButton) b_.views_.cropButton->setPushed(buttons.crop);
    }
    void setGeneralControlButtonsEnabled(bool enabled) override {
        for (QWidget* container : {b_.views_.applyCancelContainer.data(), b_.views_.previewControlButtonContainer.data()})
            if (container)
                for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                    enable(child, enabled);
        for (QVButton* button : {b_.views_.shareButton.data(), b_.views_.detailedCompareButton.data(),
                                 b_.views_.zoomPreviewButton.data()})
            if (button) button->setButtonEnabled(enabled);
        for (QWidget* button : {b_.views_.undoButton.data(), b_.views_.redoButton.data()}) enable(button, enabled);
    }
    void setGradientModeEnabled(bool enabled) override {
        if (b_.children_.brushBar) b_.children_.brushBar->setGradientModeActive(enabled);
        // The gradient button shows the gradient tool.
        if (b_.views_.gradientButton) b_.views_.gradientButton->setPushed(enabled);
    }
    void setEraseMaskEnabled(bool enabled) override {
        if (b_.children_.brushBar) b_.children_.brushBar->setEraseMaskEnabled(enabled);
    }
    void setExifViewVisible(bool visible) override {
        if (b_.children_.exifBar) b_.children_.exifBar->view()->setVisible(visible);
    }
    void setBrushViewVisible(bool visible) override {
        if (b_.children_.brushBar) b_.children_.brushBar->view()->setVisible(visible);
    }
    void setCropBarVisible(bool visible) override {
        if (b_.children_.cropBar) b_.children_.cropBar->view()->setVisible(visible);
    }
    void setQuickCompareEnabled(bool enabled) override {
        if (b_.views_.quickCompareButton) b_.views_.quickCompareButton->setButtonEnabled(enabled);
    }
    void setDetailedCompareEnabled(bool enabled) override {
        if (b_.views_.detailedCompareButton) b_.views_.detailedCompareButton->setButtonEnabled(enabled);
    }
    void setLayerControlsEnabled(bool enabled) override {
        if (b_.views_.layersButton) b_.views_.layersButton->setButtonEnabled(enabled);
        if (QVPresetsAdjustController* panel = b_.children_.sidePanel) {
            if (panel->hasLayersPanel()) panel->setLayerControlsEnabled(enabled);
            else if (QWidget* layers = panel->layersView()) layers->setEnabled(enabled);
        }
    }
    void setAdjustersEnabled(bool enabled) override {
        if (QVPresetsAdjustController* panel = b_.children_.sidePanel) {
            panel->setAdjustersEnabled(enabled);
            panel->setStylesEnabled(enabled);
        }
    }
    void setHistogramControlsEnabled(bool enabled) override {
        if (b_.views_.histogramButton) b_.views_.histogramButton->setButtonEnabled(enabled);
        if (QVPresetsAdjustController* panel = b_.children_.sidePanel) panel->setHistogramControlsEnabled(enabled);
    }
    void updateModeSelectView() override { b_.updateModeSelectView(); }
    bool detailedComparePushed() const override {
        return b_.views_.detailedCompareButton && b_.views_.detailedCompareButton->pushed();
    }
    void setDetailedCompareActive(bool active) override { b_.setDetailedCompareActive(active); }
    bool canUndo() const override { return b_.undo_ && b_.undo_->canUndo(); }
    bool canRedo() const override { return b_.undo_ && b_.undo_->canRedo(); }
    void setUndoRedoEnabled(bool undo, bool redo) override {
        enable(b_.views_.undoButton, undo);
        enable(b_.views_.redoButton, redo);
    }
    void postOverlayChanged() override {
        qv::NotificationCenter::defaultCenter().post(QVOverlayChangedNotification, &b_);
    }

private:
    QVMainWindowBehaviour& b_;
    std::int8_t state_ = QVActionStateNavigate;  // without a canvas
    bool layersExpanded_ = false;
};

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
      stateHost_(std::make_unique<StateHost>(*this)),
      states_(std::make_unique<QVActionStateMachine>(*stateHost_)),
      optionHost_(std::make_unique<OptionHost>(*this)),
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
    wireChildren();
    configureModeSelectView();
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
    stateHost_->setCanvasActionState(actionState());
    states_->setLayerControlsWereExpanded(stateHost_->layerControlsExpanded());
    states_->configureForActionState(actionState());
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
    if (views_.detailedCompareButton && views_.detailedCompareButton->pushed()) {
        if (children_.preview) children_.preview->setMode(0);
        views_.detailedCompareButton->setPushed(false);
    }
    toggleActionState(QVActionStateNavigate);
    stateHost_->setShowMaskEnabled(false);
    updateModeSelectView();
    validateUndoRedo();
}

void QVMainWindowBehaviour::observe(const QVLayerController::Ref& controller) {
    auto& center = qv::NotificationCenter::defaultCenter();
    const void* object = controller.get();
    observers_.emplace_back(center, QVLayerControllerNewImageIsSetNotification, object, [this](const qv::Notification&) {
        stateHost_->setExifViewVisible(actionState() == QVActionStateNavigate);
        updateModeSelectView();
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
                                if (actionState() == QVActionStateGradient && children_.preview)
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
            QVMainWindowCommands::draw(phase, {x, y}, scale, pressure, actionState(), optionKeyPressed_, layerController(),
                                       undo_);
        });
        preview->setCursorCallback([this]() -> QCursor {
            QVBrushControlController* bar = children_.brushBar;
            if (!bar) return QCursor();
            const bool adjusting = bar->isAdjusting() || (children_.brushContext && children_.brushContext->isAdjusting());
            return bar->currentBrushCursorInAdjustMode(adjusting).value_or(QCursor());
        });
        preview->setGradientCallback(
            [this](double tilt, double length, double x, double y) { gradientChanged(tilt, length, x, y); });
        // The brush's size is its diameter; the canvas asks for the radius.
        preview->setRadiusRequestCallback([this] { return children_.brushBar ? children_.brushBar->brushSize() / 2.0 : 0.0; });
        preview->setCropCallback([this](QVCropDescription::Ref d) {
            if (children_.cropBar) children_.cropBar->setCropDescription(d);
        });
        preview->setActionClickCallback([this](const std::any&, double x, double y) {
            if (auto pick = std::exchange(centerPickCallback_, nullptr)) pick(x, y);
        });
        preview->zoomViewController()->setCloseCallback([this] {
            if (views_.zoomPreviewButton) views_.zoomPreviewButton->setPushed(false);
            toggleZoomPreview();
        });
    }
    if (QVCropBarController* bar = children_.cropBar) {
        bar->setCallback([this](QVCropBarController::Event event, QVCropBarController*) { cropBarEvent(event); });
        bar->setMinimumCropSizeCallback([preview]() -> qv::Size {
            if (!preview) return {};
            const auto s = preview->minimumCropSize();
            return {s.width, s.height};
        });
    }
    if (QVBrushControlController* bar = children_.brushBar) {
        bar->setCallback([this](int code, double value) { brushBarEvent(code, value); });
        // The bar passes whether it erases now: the switch goes to the other tool.
        bar->setSwitchDrawEraseCallback(
            [this](bool erasing) { toggleActionState(erasing ? QVActionStateBrush : QVActionStateErase); });
        if (preview) bar->setZoomSwitchCallback(zoomCanvas);
        bar->setCropModeQuery([this] { return isCropMode(); });
        bar->setGradientModeQuery([this] { return isGradientMode(); });
        bar->setDropdownAction([this](QVAbstractButton* button) {
            if (children_.brushContext && views_.imageContainer)
                children_.brushContext->showFromButton(views_.imageContainer, reservedTop(), button);
        });
    }
    if (QVPresetsAdjustController* panel = children_.sidePanel) {
        panel->stylesToggleCallback = [this](bool visible, bool animated) { setBottomViewVisible(visible, animated); };
    }
}

void QVMainWindowBehaviour::cropBarEvent(QVCropBarController::Event event) {
    using Event = QVCropBarController::Event;
    QVPreviewController* preview = children_.preview;
    QVCropBarController* bar = children_.cropBar;
    if (!preview || !bar) return;
    switch (event) {
    case Event::Changed:
        preview->setCropDescription(bar->cropDescription());
        break;
    case Event::Began:
    case Event::Ended:
        preview->prepareForCropModification();
        preview->setCropDescription(bar->cropDescription());
        if (event == Event::Ended) bar->setCropDescription(preview->cropDescription());
        break;
    case Event::Apply: {
        if (const auto controller = layerController()) {
            controller->setCropDescription(preview->cropDescription());
            QVStatistics::usingCrop();
        }
        QPointer<QVMainWindowBehaviour> self(this);
        QVLayersMainQueue().async([self] {
            if (self) self->states_->returnToPreviousActionState();
        });
        break;
    }
    case Event::Cancel:
        // The edit is dropped: the canvas gets its own copy of the applied crop back.
        if (const auto controller = layerController())
            if (const auto applied = controller->cropDescription()) preview->setCropDescription(applied->copy());
        states_->returnToPreviousActionState();
        break;
    }
}

void QVMainWindowBehaviour::brushBarEvent(int code, double value) {
    QVPreviewController* preview = children_.preview;
    switch (code) {
    case QVBrushControlController::GradientApply:
        QVStatistics::gradientMask();
        if (const QVMask::Ref mask = activeMask()) mask->applyGradient();
        [[fallthrough]];
    case QVBrushControlController::GradientCancel:
        states_->returnToPreviousActionState();
        if (preview) preview->resetGradientView();
        if (children_.brushBar) children_.brushBar->setTiltInRadians(0);
        if (const auto controller = layerController()) controller->setNeedsDisplay();
        break;
    case QVBrushControlController::GradientAngle:
        if (preview) preview->setGradientTiltInRadians(value);
        [[fallthrough]];
    case QVBrushControlController::GradientOpacity:
        if (preview) preview->sendGradientCallback();
        break;
    case QVBrushControlController::GradientTool:
        toggleActionState(QVActionStateGradient);
        break;
    default:
        break;
    }
}

void QVMainWindowBehaviour::gradientChanged(double tilt, double length, double x, double y) {
    QVBrushControlController* bar = children_.brushBar;
    if (!bar) return;
    if (children_.preview) bar->setAngleCorrection(children_.preview->gradientTiltCorrection());
    bar->setTiltInRadians(tilt);
    if (const QVMask::Ref mask = activeMask()) mask->generateGradientAtRelativePoint({x, y}, tilt, length, bar->gradientOpacity());
}

// ---- action states and compare ----

std::int8_t QVMainWindowBehaviour::actionState() const { return stateHost_->actionState(); }

bool QVMainWindowBehaviour::specialModeActive() const { return states_->specialModeActive(); }

void QVMainWindowBehaviour::toggleActionState(std::int8_t state) { states_->toggleActionState(state); }

void QVMainWindowBehaviour::onMoveButton() {
    if (views_.moveButton && states_->toolButtonClicked(views_.moveButton->pushed(), QVActionStateNavigate))
        views_.moveButton->setPushed(true);
}

void QVMainWindowBehaviour::onDrawButton() {
    QVStatistics::drawing();
    if (views_.drawButton && states_->toolButtonClicked(views_.drawButton->pushed(), QVActionStateBrush))
        views_.drawButton->setPushed(true);
}

void QVMainWindowBehaviour::onGradientButton() {
    if (!views_.gradientButton) return;
    if (states_->toolButtonClicked(views_.gradientButton->pushed(), QVActionStateGradient))
        views_.gradientButton->setPushed(true);
}

void QVMainWindowBehaviour::onCropButton(bool fromButton) {
    if (pluginMode_ || !views_.cropButton) return;
    if (!fromButton) views_.cropButton->setPushed(!views_.cropButton->pushed());
    if (states_->cropButtonChanged(views_.cropButton->pushed())) views_.cropButton->setPushed(true);
}

void QVMainWindowBehaviour::toggleQuickCompare() {
    QVPreviewController* preview = children_.preview;
    if (!preview || !views_.quickCompareButton) return;
    if ((views_.detailedCompareButton && views_.detailedCompareButton->pushed()) || preview->isMoveModeEnabled()) return;
    preview->setQuickPreviewEnabled(views_.quickCompareButton->pushed());
}

void QVMainWindowBehaviour::setQuickCompareActive(bool active) {
    if (children_.preview) children_.preview->setQuickPreviewEnabled(active);
}

void QVMainWindowBehaviour::turnOffCompare() {
    if (views_.quickCompareButton) views_.quickCompareButton->setPushed(false);
    if (QVPreviewController* preview = children_.preview) {
        preview->setGrayscalePreviewImage(true);
        preview->setQuickPreviewEnabled(false);
    }
}

bool QVMainWindowBehaviour::isDetailedCompareActive() const { return children_.preview && children_.preview->mode() != 0; }

void QVMainWindowBehaviour::setDetailedCompareActive(bool active) {
    QVPreviewController* preview = children_.preview;
    if (preview && active != isDetailedCompareActive()) {
        preview->setQuickPreviewEnabled(false);
        preview->setMode(active ? preview->lastCompareMode() : 0);
        updateModeSelectView();
        stateHost_->setQuickCompareEnabled(!active);
    }
    if (views_.menuBar)
        for (QAction* top : views_.menuBar->actions())
            if (top->menu())
                if (QAction* item = findTagged(top->menu()->actions(), QVMenuTag::kDetailedCompareItem)) {
                    item->setCheckable(true);
                    item->setChecked(active);
                }
    if (views_.detailedCompareButton) views_.detailedCompareButton->setPushed(active);
}

void QVMainWindowBehaviour::toggleDetailedCompare(bool on) { states_->toggleDetailedCompare(on); }

void QVMainWindowBehaviour::switchCompare() {
    QVPreviewController* preview = children_.preview;
    if (!preview) return;
    if (preview->mode() == 1) preview->setMode(3);
    else if (preview->mode() == 3) preview->setMode(1);
    updateModeSelectView();
}

void QVMainWindowBehaviour::configureModeSelectView() {
    if (modeSelectView_ || !children_.exifBar) return;
    QWidget* bar = children_.exifBar->view();
    auto* selector = new QVSegmentControl({"view_curtain", "view_curtain_on", "view_hor", "view_hor_on"}, {"", ""}, bar);
    selector->setObjectName("QVModeSelectView");
    selector->setTooltips({"Curtain", "Horizontal"});
    selector->setTarget(this, [this](QVSegmentControl* c) { setPreviewModeIndex(int(c->selectedSegmentIndex())); });
    selector->setSelectedSegmentIndex(0);
    selector->sizeToFit();
    const QSize s = selector->size();
    selector->move((bar->width() - s.width()) / 2, (bar->height() - s.height()) / 2);
    modeSelectView_ = selector;
    // Centred in the bar whatever its width.
    bar->installEventFilter(this);
    updateModeSelectView();
}

QVSegmentControl* QVMainWindowBehaviour::modeSelectView() const { return modeSelectView_; }

void QVMainWindowBehaviour::updateModeSelectView() {
    const bool single = !children_.preview || children_.preview->mode() == 0;
    if (modeSelectView_) modeSelectView_->setVisible(!single);
    const auto controller = layerController();
    if (children_.exifBar) children_.exifBar->setShowZoom(single && controller && controller->image());
}

void QVMainWindowBehaviour::setPreviewModeIndex(int index) {
    QVPreviewController* preview = children_.preview;
    if (!preview) return;
    const std::int8_t mode = index == 0 ? 3 : index == 1 ? 1 : preview->mode();
    if (mode != preview->mode()) preview->setMode(mode);
    stateHost_->setQuickCompareEnabled(false);
}

void QVMainWindowBehaviour::setZoomPreviewVisible(bool visible) {
    if (children_.preview) children_.preview->toggleZoomPreviewEnabled(visible);
    if (views_.zoomPreviewButton) views_.zoomPreviewButton->setPushed(visible);
}

bool QVMainWindowBehaviour::isZoomPreviewVisible() const {
    return children_.preview && children_.preview->zoomPreviewVisible();
}

void QVMainWindowBehaviour::toggleZoomPreview() {
    if (children_.preview && views_.zoomPreviewButton)
        children_.preview->toggleZoomPreviewEnabled(views_.zoomPreviewButton->pushed());
    states_->setZoomPreviewWasVisible(isZoomPreviewVisible());
}

void QVMainWindowBehaviour::fullScreenPreviewButtonClick() {
    QVPreviewController* preview = children_.preview;
    if (!preview) return;
    QVImageView* view = preview->mainImageView();
    if (view && view->isInFullScreenMode()) {
        view->exitFullScreenMode();
        return;
    }
    toggleActionState(QVActionStateNavigate);
    if (children_.brushContext) children_.brushContext->hide();
    if (view) view->enterFullScreenMode();
}

bool QVMainWindowBehaviour::isCropMode() const { return views_.cropButton && views_.cropButton->pushed(); }

bool QVMainWindowBehaviour::isGradientMode() const {
    return children_.brushBar && children_.brushBar->gradientModeActive();
}

bool QVMainWindowBehaviour::isOverlayActive() const {
    return views_.gradientButton && views_.gradientButton->pushed();
}

bool QVMainWindowBehaviour::canEditMask() const {
    return children_.brushBar && !children_.brushBar->view()->isHidden() && !children_.brushBar->gradientModeActive();
}

void QVMainWindowBehaviour::validateUndoRedo() { states_->validateUndoRedo(); }

void QVMainWindowBehaviour::pickCenterWithCallback(std::function<void(double, double)> callback) {
    centerPickCallback_ = std::move(callback);
    if (children_.preview) children_.preview->pickCenter(centerPickCallback_ ? std::any(nullptr) : std::any());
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
    s.actionState = actionState();
    s.previousActionState = states_->previousActionState();
    s.detailedComparePushed = views_.detailedCompareButton && views_.detailedCompareButton->pushed();
    s.moveModeEnabled = children_.preview && children_.preview->isMoveModeEnabled();
    s.cropButtonPushed = isCropMode();
    s.gradientButtonPushed = isOverlayActive();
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
        setQuickCompareActive(true);
        break;
    case QVKeyCommand::QuickCompareOff:
        if (views_.quickCompareButton) views_.quickCompareButton->setPushed(false);
        setQuickCompareActive(false);
        break;
    case QVKeyCommand::SetActionState:
        toggleActionState(std::int8_t(r.value));
        break;
    case QVKeyCommand::Draw:
        QVStatistics::drawing();
        toggleActionState(QVActionStateBrush);
        break;
    case QVKeyCommand::FullScreenPreview:
        fullScreenPreviewButtonClick();
        break;
    case QVKeyCommand::BrushOpacity:
        if (children_.brushBar) children_.brushBar->setOpacity(r.value);
        break;
    case QVKeyCommand::ShowMask:
        if (children_.brushBar) children_.brushBar->toggleShowMask();
        break;
    case QVKeyCommand::ToggleDetailedCompare:
        setDetailedCompareActive(!isDetailedCompareActive());
        break;
    case QVKeyCommand::ToggleStyles:
        toggleStyles();
        break;
    }
}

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
                if (QAction* item = findTagged(top->menu()->actions(), QVMenuTag::kStylesItem)) {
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
            if (QAction* item = findTagged(top->menu()->actions(), QVMenuTag::kBackgroundItem))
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
        if (children_.exifBar && modeSelectView_ && watched == children_.exifBar->view()) {
            QWidget* bar = children_.exifBar->view();
            modeSelectView_->move((bar->width() - modeSelectView_->width()) / 2,
                                  (bar->height() - modeSelectView_->height()) / 2);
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
        toggleActionState(QVActionStateNavigate);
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
    hooks.navigate = [this] { toggleActionState(QVActionStateNavigate); };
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

void QVMainWindowBehaviour::installMenu(QVMainMenu& menu) { menuCommands_->install(menu); }

void QVMainWindowBehaviour::rebuildSourceImageMenu() { menuCommands_->rebuildSourceImageMenu(); }
