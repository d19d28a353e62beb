/*
 * Puts the window's buttons, bars and canvas to work for the action-state machine. A click or a
 * bar's event enters a QVWindowTools method, which either changes the canvas and the window state
 * directly or asks the machine for a switch; the machine then calls back through StateHost, which
 * carries out the single steps on the canvas, side panel, bars and buttons. The window state is
 * the shared record, and the canvas reports its own layout and full-screen changes into it through
 * callbacks. Child controllers and views may be absent, so their pointers are tested before use.
 */
#include "ui/shell/QVWindowTools.h"

#include <QAction>
#include <QEvent>
#include <QWidget>

#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layercore/QVMask.h"
#include "layers/QVLayerCoordinator.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVBrushContextController.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSegmentControl.h"
#include "ui/panels/QVPanelsEnvironment.h"

namespace {

// The application's buttons enable through their own flag; plain widgets through Qt's.
void enable(QWidget* w, bool enabled) {
    if (!w) return;
    if (auto* button = dynamic_cast<QVAbstractButton*>(w)) button->setButtonEnabled(enabled);
    else w->setEnabled(enabled);
}

// The selector's segments: curtain first, side by side second.
constexpr int kCurtainSegment = 0;
// Both indexes must match the order of the images and tooltips given to the selector in
// configureModeSelectView; setPreviewModeIndex turns them back into layouts.
constexpr int kSideBySideSegment = 1;

}  // namespace

// ---- the window as the state machine drives it ----

class QVWindowTools::StateHost : public QVActionStateMachine::Host {
public:
    // Runs while the tools object is still being constructed, so it may store the reference but
    // must not read members declared after host_, such as machine_ or modeSelectView_.
    explicit StateHost(QVWindowTools& t) : t_(t) {}

    // Answered from the window state rather than the canvas, so it also works without a preview.
    QVActionState actionState() const override { return t_.state_.tool(); }
    // The canvas switches before the state records the tool, so a listener to the state finds the
    // canvas already in the new tool.
    void setCanvasActionState(QVActionState state) override {
        if (t_.children_.preview) t_.children_.preview->setActionState(state);
        t_.state_.setTool(state);
    }
    void discardGradient() override {
        if (const QVMask::Ref mask = t_.activeMask()) mask->discardGradient();
    }
    void hideBrushContextController() override {
        if (t_.children_.brushContext) t_.children_.brushContext->hide();
    }
    void resetCenterPickCallback() override {
        // The member is emptied before the call: isCenterPickUnderWay is already false inside the
        // callback, and a new pick started from there is not wiped afterwards.
        if (auto pick = std::exchange(t_.centerPickCallback_, nullptr)) pick(-1.0, -1.0);
    }
    void dismissAllBrushPopups() override {
        if (t_.children_.brushBar) t_.children_.brushBar->hideAllPopups();
    }
    void beginCropEditing() override {
        const QVLayerController::Ref controller = t_.layerController_();
        const QVCropDescription::Ref applied = controller ? controller->cropDescription() : nullptr;
        // Without a document or a crop description nothing is edited, and the bar and the canvas
        // keep what they had.
        if (!applied) return;
        // The bar and the canvas each edit a copy of their own; the applied crop stays as it is.
        if (t_.children_.cropBar) t_.children_.cropBar->setCropDescription(applied->copy());
        if (t_.children_.preview) t_.children_.preview->setCropDescription(applied->copy());
    }
    bool isZoomPreviewVisible() const override { return t_.isZoomPreviewVisible(); }
    void setZoomPreviewVisible(bool visible) override { t_.setZoomPreviewVisible(visible); }
    // Three sources in order of preference: the layers panel itself, then the layers button, then
    // the last value passed to setLayerControlsExpanded.
    bool layerControlsExpanded() const override {
        if (QVPresetsAdjustController* panel = t_.children_.sidePanel; panel && panel->hasLayersPanel())
            return panel->layerControlsExpanded();
        return t_.views_.layersButton ? t_.views_.layersButton->pushed() : layersExpanded_;
    }
    void setLayerControlsExpanded(bool expanded) override {
        // Recorded even when a panel or button exists, so the fallback in layerControlsExpanded
        // holds the latest wish.
        layersExpanded_ = expanded;
        if (t_.views_.layersButton) t_.views_.layersButton->setPushed(expanded);
        QVPresetsAdjustController* panel = t_.children_.sidePanel;
        if (!panel) return;
        if (panel->hasLayersPanel()) {
            // The layers panel folds its controls; the side panel restacks when its height changes.
            panel->setLayerControlsExpanded(expanded, false);
            return;
        }
        // Without a layers panel its area stands for it.
        if (QWidget* layers = panel->layersView()) layers->setVisible(expanded);
        // Showing or hiding the area does not go through a layers panel here, so the restacking is
        // requested explicitly.
        panel->layoutContainersAnimated(false);
    }
    bool isShowMaskEnabled() const override {
        return t_.children_.brushBar ? t_.children_.brushBar->showMaskEnabled() : false;
    }
    void setShowMaskEnabled(bool enabled) override {
        QVBrushControlController* bar = t_.children_.brushBar;
        // The bar offers a toggle and no setter, so the current value is compared first; without
        // that test, asking for the value already set would flip it.
        if (bar && bar->showMaskEnabled() != enabled) bar->toggleShowMask();
    }
    // The tool buttons show the window state's tool (set with the canvas's state just after).
    void setToolButtons(const QVToolButtons&) override {}
    // Switches whole groups at once. Passing true enables undo and redo whatever the undo stack
    // holds, so setUndoRedoEnabled has to come later for the two buttons to show what is really
    // possible.
    void setGeneralControlButtonsEnabled(bool enabled) override {
        const Views& v = t_.views_;
        // Only direct children are switched; widgets nested in a plain child follow it, because Qt
        // disables descendants along with their parent.
        for (QWidget* container : {v.applyCancelContainer.data(), v.previewControlButtonContainer.data()})
            if (container)
                for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                    enable(child, enabled);
        for (QVButton* button : {v.shareButton.data(), v.detailedCompareButton.data()})
            if (button) button->setButtonEnabled(enabled);
        // The navigator's button and menu item read whether it may be used from the state.
        t_.state_.setNavigatorAvailable(enabled);
        for (QWidget* button : {v.undoButton.data(), v.redoButton.data()}) enable(button, enabled);
    }
    void setGradientModeEnabled(bool enabled) override {
        if (t_.children_.brushBar) t_.children_.brushBar->setGradientModeActive(enabled);
    }
    void setEraseMaskEnabled(bool enabled) override {
        if (t_.children_.brushBar) t_.children_.brushBar->setEraseMaskEnabled(enabled);
    }
    void setExifViewVisible(bool visible) override {
        if (t_.children_.exifBar) t_.children_.exifBar->view()->setVisible(visible);
    }
    void setBrushViewVisible(bool visible) override {
        if (t_.children_.brushBar) t_.children_.brushBar->view()->setVisible(visible);
    }
    void setCropBarVisible(bool visible) override {
        if (t_.children_.cropBar) t_.children_.cropBar->view()->setVisible(visible);
    }
    void setQuickCompareEnabled(bool enabled) override {
        if (t_.views_.quickCompareButton) t_.views_.quickCompareButton->setButtonEnabled(enabled);
    }
    void setDetailedCompareEnabled(bool enabled) override {
        if (t_.views_.detailedCompareButton) t_.views_.detailedCompareButton->setButtonEnabled(enabled);
    }
    void setLayerControlsEnabled(bool enabled) override {
        if (t_.views_.layersButton) t_.views_.layersButton->setButtonEnabled(enabled);
        if (QVPresetsAdjustController* panel = t_.children_.sidePanel) {
            // With a layers panel the panel decides what to disable; otherwise the whole area is
            // switched through Qt, which takes its children along.
            if (panel->hasLayersPanel()) panel->setLayerControlsEnabled(enabled);
            else if (QWidget* layers = panel->layersView()) layers->setEnabled(enabled);
        }
    }
    void setAdjustersEnabled(bool enabled) override {
        if (QVPresetsAdjustController* panel = t_.children_.sidePanel) {
            panel->setAdjustersEnabled(enabled);
            panel->setStylesEnabled(enabled);
        }
    }
    void setHistogramControlsEnabled(bool enabled) override {
        if (t_.views_.histogramButton) t_.views_.histogramButton->setButtonEnabled(enabled);
        if (QVPresetsAdjustController* panel = t_.children_.sidePanel) panel->setHistogramControlsEnabled(enabled);
    }
    void updateModeSelectView() override { t_.updateModeSelectView(); }
    // Reads the recorded wish, not the layout on the canvas; isDetailedCompareActive answers the
    // latter.
    bool detailedComparePushed() const override { return t_.state_.detailedCompare(); }
    void setDetailedCompareActive(bool active) override { t_.setDetailedCompareActive(active); }
    // The undo manager is null until documentChanged hands one over; until then neither undo nor
    // redo is possible.
    bool canUndo() const override { return t_.undo_ && t_.undo_->canUndo(); }
    bool canRedo() const override { return t_.undo_ && t_.undo_->canRedo(); }
    void setUndoRedoEnabled(bool undo, bool redo) override {
        enable(t_.views_.undoButton, undo);
        enable(t_.views_.redoButton, redo);
    }
    void postOverlayChanged() override {
        qv::NotificationCenter::defaultCenter().post(QVOverlayChangedNotification, &t_);
    }

private:
    QVWindowTools& t_;
    bool layersExpanded_ = false;  // without a layers button
};

// The actions and the host take references to members or to this object, and the machine takes the
// host, so the declaration order state_, actions_, host_, machine_ matters: it builds each before
// its user and destroys it after.
QVWindowTools::QVWindowTools(Views views, Children children, std::function<QVLayerController::Ref()> layerController,
                             QObject* parent)
    : QObject(parent),
      views_(std::move(views)),
      children_(children),
      layerController_(std::move(layerController)),
      actions_(std::make_unique<QVWindowActions>(state_)),
      host_(std::make_unique<StateHost>(*this)),
      machine_(std::make_unique<QVActionStateMachine>(*host_)) {
    // Replaces an empty function with one answering null, so the other methods can call it without
    // a test; calling an empty std::function would throw.
    if (!layerController_) layerController_ = [] { return QVLayerController::Ref(); };
    if (children_.preview) {
        // Copies the canvas's present values before the listener below is connected, so the state
        // starts in agreement with what is on screen.
        state_.setTool(children_.preview->actionState());
        state_.setCompareLayout(children_.preview->mode());
        state_.setNavigator(children_.preview->zoomPreviewVisible());
        // The canvas also changes its layout by itself: the special tools show the single view.
        QPointer<QVWindowTools> self(this);
        // The canvas is not owned and may outlive the tools, hence the guarded pointer. This
        // callback is also how layouts set through setMode reach the window state; no method here
        // writes them there.
        children_.preview->setModeCallback([self](QVCompareLayout layout) {
            if (self) self->state_.setCompareLayout(layout);
        });
    }
    // The selector shows the layout the canvas shows, whoever chose it.
    connect(&state_, &QVWindowState::changed, this, [this] {
        // Null until setUp builds the selector, and for good when there is no EXIF bar.
        if (!modeSelectView_) return;
        const QVCompareLayout layout = state_.compareLayout();
        // Single matches neither test, so the selector keeps its last segment while
        // updateModeSelectView hides it.
        if (layout == QVCompareLayout::Curtain) modeSelectView_->setSelectedSegmentIndex(kCurtainSegment);
        if (layout == QVCompareLayout::SideBySide) modeSelectView_->setSelectedSegmentIndex(kSideBySideSegment);
    });
    actions_->bind(actions_->move(), views_.moveButton);
    actions_->bind(actions_->draw(), views_.drawButton);
    actions_->bind(actions_->gradient(), views_.gradientButton);
    actions_->bind(actions_->crop(), views_.cropButton);
    actions_->bind(actions_->detailedCompare(), views_.detailedCompareButton);
    actions_->bind(actions_->navigator(), views_.zoomPreviewButton, true);
}

// Defined here because StateHost is incomplete in the header and the unique_ptr needs the full
// type to delete it.
QVWindowTools::~QVWindowTools() = default;

// Asks the coordinator anew on each call, so the result follows the active layer. Null when there
// is no active layer or it has no mask; callers test for both at once.
QVMask::Ref QVWindowTools::activeMask() const {
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    return layer ? layer->mask() : nullptr;
}

void QVWindowTools::setUp(bool pluginMode) {
    pluginMode_ = pluginMode;
    configureModeSelectView();
    if (children_.preview)
        if (QVImageView* view = children_.preview->mainImageView()) {
            // Takes the starting value first; from then on the callback reports changes, which is
            // how entering or leaving full screen reaches the state.
            state_.setFullScreen(view->isInFullScreenMode());
            QPointer<QVWindowTools> self(this);
            view->setFullScreenCallback([self](bool on) {
                if (self) self->state_.setFullScreen(on);
            });
        }
}

void QVWindowTools::showInitialState() {
    host_->setCanvasActionState(actionState());
    // The expanded state is handed to the machine before it configures the window, so it remembers
    // the value the window started with and not one changed by that step.
    machine_->setLayerControlsWereExpanded(host_->layerControlsExpanded());
    machine_->configureForActionState(actionState());
}

void QVWindowTools::documentChanged(qv::UndoManager* undo) {
    // Replaced first, so that any undo question raised by the steps below is answered by the new
    // document's manager.
    undo_ = undo;
    if (state_.detailedCompare()) {
        if (children_.preview) children_.preview->setMode(QVCompareLayout::Single);
        state_.setDetailedCompare(false);
    }
    toggleActionState(QVActionState::Navigate);
    host_->setShowMaskEnabled(false);
    // Refreshed explicitly because navigate may already have been the tool: the zoom display
    // depends on the new document's image, and the undo buttons on the new manager.
    updateModeSelectView();
    validateUndoRedo();
}

// ---- action states ----

QVActionState QVWindowTools::actionState() const { return state_.tool(); }

bool QVWindowTools::specialModeActive() const { return machine_->specialModeActive(); }

void QVWindowTools::toggleActionState(QVActionState state) { machine_->toggleActionState(state); }

void QVWindowTools::toolClicked(QAction* action, QVActionState state) {
    // The tool on now stays on (erase too, which the draw button shows).
    if (!action->isChecked()) toggleActionState(state);
    // Runs even when no switch took place, bringing buttons and menu items back in line with the
    // state if the click changed their look.
    actions_->showState();
}

void QVWindowTools::onMoveButton() { toolClicked(actions_->move(), QVActionState::Navigate); }

void QVWindowTools::onDrawButton() {
    QVStatistics::drawing();
    toolClicked(actions_->draw(), QVActionState::Brush);
}

void QVWindowTools::onGradientButton() { toolClicked(actions_->gradient(), QVActionState::Gradient); }

void QVWindowTools::onCropButton() {
    // The machine is given the wanted value: with crop on, isCropping() is true and false is
    // passed. In plug-in mode nothing switches, and showState alone puts the button back.
    if (!pluginMode_) machine_->cropButtonChanged(!state_.isCropping());
    actions_->showState();
}

void QVWindowTools::validateUndoRedo() { machine_->validateUndoRedo(); }

void QVWindowTools::showExifBarForState() { host_->setExifViewVisible(actionState() == QVActionState::Navigate); }

void QVWindowTools::pickCenterWithCallback(std::function<void(double, double)> callback) {
    centerPickCallback_ = std::move(callback);
    // The callback stays here for actionClick; the canvas learns only whether there is one.
    // std::any(nullptr) holds a value while std::any() is empty, so has_value() tells the two
    // apart.
    if (children_.preview) children_.preview->pickCenter(centerPickCallback_ ? std::any(nullptr) : std::any());
}

void QVWindowTools::actionClick(double x, double y) {
    // One click ends the pick: the callback is taken out before it runs, and later clicks find
    // none.
    if (auto pick = std::exchange(centerPickCallback_, nullptr)) pick(x, y);
}

// ---- the tools' bars ----

void QVWindowTools::cropBarEvent(QVCropBarController::Event event) {
    using Event = QVCropBarController::Event;
    QVPreviewController* preview = children_.preview;
    QVCropBarController* bar = children_.cropBar;
    // Each event passes data between the bar and the canvas, so both are needed.
    if (!preview || !bar) return;
    switch (event) {
    case Event::Changed:
        preview->setCropDescription(bar->cropDescription());
        break;
    case Event::Began:
    case Event::Ended:
        // The canvas is prepared before it receives the description, both at the start and at the
        // end of a drag.
        preview->prepareForCropModification();
        preview->setCropDescription(bar->cropDescription());
        // At the end the canvas's description goes back to the bar, so the bar finishes with what
        // the canvas holds.
        if (event == Event::Ended) bar->setCropDescription(preview->cropDescription());
        break;
    case Event::Apply: {
        if (const auto controller = layerController_()) {
            // The canvas's description is the one applied, not the bar's.
            controller->setCropDescription(preview->cropDescription());
            QVStatistics::usingCrop();
        }
        QPointer<QVWindowTools> self(this);
        // Leaving crop mode is queued on the main queue instead of being done inside the bar's
        // event. The tools may be gone by the time it runs, so the guarded pointer is tested.
        QVLayersMainQueue().async([self] {
            if (self) self->machine_->returnToPreviousActionState();
        });
        break;
    }
    case Event::Cancel:
        // The edit is dropped: the canvas gets its own copy of the applied crop back.
        if (const auto controller = layerController_())
            if (const auto applied = controller->cropDescription()) preview->setCropDescription(applied->copy());
        // The applied crop is back on the canvas before the tool changes.
        machine_->returnToPreviousActionState();
        break;
    }
}

// The codes are the brush bar's own event values; `value` is read for GradientAngle alone, as
// radians.
void QVWindowTools::brushBarEvent(int code, double value) {
    QVPreviewController* preview = children_.preview;
    switch (code) {
    case QVBrushControlController::GradientApply:
        QVStatistics::gradientMask();
        // The gradient has to be applied before the tool changes, since the machine can drop a
        // pending one through discardGradient. After that, applying shares the clean-up of
        // cancelling.
        if (const QVMask::Ref mask = activeMask()) mask->applyGradient();
        [[fallthrough]];
    case QVBrushControlController::GradientCancel:
        machine_->returnToPreviousActionState();
        if (preview) preview->resetGradientView();
        // Tilt returns to 0 in the bar along with the reset of the canvas's gradient view, so the
        // next gradient does not start from the old angle.
        if (children_.brushBar) children_.brushBar->setTiltInRadians(0);
        if (const auto controller = layerController_()) controller->setNeedsDisplay();
        break;
    case QVBrushControlController::GradientAngle:
        // A new angle is set on the canvas first, then falls through so that the gradient is sent
        // out with it.
        if (preview) preview->setGradientTiltInRadians(value);
        [[fallthrough]];
    case QVBrushControlController::GradientOpacity:
        // The opacity is not passed along: gradientChanged reads it from the bar when it generates
        // the mask.
        if (preview) preview->sendGradientCallback();
        break;
    case QVBrushControlController::GradientTool:
        toggleActionState(QVActionState::Gradient);
        break;
    default:
        break;
    }
}

void QVWindowTools::gradientChanged(double tilt, double length, double x, double y) {
    QVBrushControlController* bar = children_.brushBar;
    // The bar supplies the opacity, so without it no gradient is generated.
    if (!bar) return;
    // The correction goes in before the tilt, so the bar receives the angle with its matching
    // correction already set.
    if (children_.preview) bar->setAngleCorrection(children_.preview->gradientTiltCorrection());
    bar->setTiltInRadians(tilt);
    if (const QVMask::Ref mask = activeMask()) mask->generateGradientAtRelativePoint({x, y}, tilt, length, bar->gradientOpacity());
}

// ---- compare ----

void QVWindowTools::toggleQuickCompare() {
    QVPreviewController* preview = children_.preview;
    if (!preview || !views_.quickCompareButton) return;
    // Quick compare is refused while detailed compare is wished for or the canvas is in move mode;
    // otherwise the canvas follows the button's pushed state.
    if (state_.detailedCompare() || preview->isMoveModeEnabled()) return;
    preview->setQuickPreviewEnabled(views_.quickCompareButton->pushed());
}

// Sets the canvas directly, without the checks of toggleQuickCompare and without touching the
// button.
void QVWindowTools::setQuickCompareActive(bool active) {
    if (children_.preview) children_.preview->setQuickPreviewEnabled(active);
}

void QVWindowTools::turnOffCompare() {
    if (views_.quickCompareButton) views_.quickCompareButton->setPushed(false);
    if (QVPreviewController* preview = children_.preview) {
        preview->setGrayscalePreviewImage(true);
        preview->setQuickPreviewEnabled(false);
    }
}

// Judged by the layout shown, which can differ from the wish kept in state_.detailedCompare(), for
// example when the canvas goes to the single view for a special tool.
bool QVWindowTools::isDetailedCompareActive() const { return state_.compareLayout() != QVCompareLayout::Single; }

void QVWindowTools::setDetailedCompareActive(bool active) {
    QVPreviewController* preview = children_.preview;
    // Compared with the layout on screen, so repeating a request leaves the canvas alone. From
    // Single with SideBySide as the last compare mode, true brings SideBySide and disables quick
    // compare; false then returns to Single and enables it.
    if (preview && active != isDetailedCompareActive()) {
        preview->setQuickPreviewEnabled(false);
        preview->setMode(active ? preview->lastCompareMode() : QVCompareLayout::Single);
        updateModeSelectView();
        host_->setQuickCompareEnabled(!active);
    }
    // The button and the View item show the wish.
    state_.setDetailedCompare(active);
    actions_->showState();
}

// Goes through the machine, which can reach setDetailedCompareActive through the host; call that
// method directly only to bypass the machine.
void QVWindowTools::toggleDetailedCompare(bool on) { machine_->toggleDetailedCompare(on); }

void QVWindowTools::switchCompare() {
    QVPreviewController* preview = children_.preview;
    if (!preview) return;
    // Swaps the two split layouts; Single matches neither test and stays.
    if (preview->mode() == QVCompareLayout::SideBySide) preview->setMode(QVCompareLayout::Curtain);
    else if (preview->mode() == QVCompareLayout::Curtain) preview->setMode(QVCompareLayout::SideBySide);
    updateModeSelectView();
}

void QVWindowTools::configureModeSelectView() {
    // The selector is built once, so a repeated set-up adds no second one or another event filter.
    if (modeSelectView_ || !children_.exifBar) return;
    QWidget* bar = children_.exifBar->view();
    // Four images serve two segments, a plain and an "_on" one for each, in the order of the
    // segment constants.
    auto* selector = new QVSegmentControl({"view_curtain", "view_curtain_on", "view_hor", "view_hor_on"}, {"", ""}, bar);
    selector->setObjectName("QVModeSelectView");
    selector->setTooltips({"Curtain", "Horizontal"});
    selector->setTarget(this, [this](QVSegmentControl* c) { setPreviewModeIndex(int(c->selectedSegmentIndex())); });
    selector->setSelectedSegmentIndex(kCurtainSegment);
    selector->sizeToFit();
    const QSize s = selector->size();
    // For a bar of 600 by 30 and a selector of 80 by 20 this gives (260, 5). eventFilter repeats
    // the sum when the bar is resized.
    selector->move((bar->width() - s.width()) / 2, (bar->height() - s.height()) / 2);
    modeSelectView_ = selector;
    // Centred in the bar whatever its width.
    bar->installEventFilter(this);
    updateModeSelectView();
}

QVSegmentControl* QVWindowTools::modeSelectView() const { return modeSelectView_; }

// The selector and the zoom display take turns in the EXIF bar: a split layout shows the selector,
// and Single shows the zoom provided there is an image.
void QVWindowTools::updateModeSelectView() {
    const bool single = state_.compareLayout() == QVCompareLayout::Single;
    if (modeSelectView_) modeSelectView_->setVisible(!single);
    const auto controller = layerController_();
    if (children_.exifBar) children_.exifBar->setShowZoom(single && controller && controller->image());
}

void QVWindowTools::setPreviewModeIndex(int index) {
    QVPreviewController* preview = children_.preview;
    if (!preview) return;
    // An index other than 0 or 1 keeps the present layout, so setMode is not called below.
    const QVCompareLayout layout = index == kCurtainSegment      ? QVCompareLayout::Curtain
                                   : index == kSideBySideSegment ? QVCompareLayout::SideBySide
                                                                 : preview->mode();
    if (layout != preview->mode()) preview->setMode(layout);
    // The selector is shown for split layouts, in which quick compare stays disabled.
    host_->setQuickCompareEnabled(false);
}

// ---- navigator and full screen ----

void QVWindowTools::setZoomPreviewVisible(bool visible) {
    // Despite its name the call takes the wanted value, not a request to flip.
    if (children_.preview) children_.preview->toggleZoomPreviewEnabled(visible);
    state_.setNavigator(visible);
}

bool QVWindowTools::isZoomPreviewVisible() const { return state_.navigator(); }

void QVWindowTools::toggleZoomPreview() {
    if (!state_.navigatorAvailable()) {
        // The click is refused, and showState puts the button and menu item back to what the state
        // says.
        actions_->showState();
        return;
    }
    setZoomPreviewVisible(!state_.navigator());
    // Leaving a special tool brings back what was chosen last.
    machine_->setZoomPreviewWasVisible(state_.navigator());
    actions_->showState();
}

void QVWindowTools::fullScreenPreviewButtonClick() {
    QVPreviewController* preview = children_.preview;
    if (!preview) return;
    QVImageView* view = preview->mainImageView();
    if (view && view->isInFullScreenMode()) {
        view->exitFullScreenMode();
    } else {
        // The picture goes full screen in navigate, with the brush context hidden first. The state
        // is not written here; the callback installed by setUp records the change.
        toggleActionState(QVActionState::Navigate);
        if (children_.brushContext) children_.brushContext->hide();
        if (view) view->enterFullScreenMode();
    }
    actions_->showState();
}

bool QVWindowTools::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the EXIF bar alone, but the watched object is compared anyway so that
    // another filtered object would not move the selector.
    if (event->type() == QEvent::Resize && children_.exifBar && modeSelectView_ && watched == children_.exifBar->view()) {
        QWidget* bar = children_.exifBar->view();
        modeSelectView_->move((bar->width() - modeSelectView_->width()) / 2, (bar->height() - modeSelectView_->height()) / 2);
    }
    // The base returns false, so the bar still handles its own resize.
    return QObject::eventFilter(watched, event);
}
