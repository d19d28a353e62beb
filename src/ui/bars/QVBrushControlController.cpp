/*
 * Builds the brush tool bar and keeps three things in step: its sliders and buttons, the active
 * layer's mask, and the cursors and brush picture derived from them. A moved slider or a setter
 * writes the brush values into the mask, refreshes the cursors and posts a cursor notification; a
 * new image or a layer change brings values back from a mask or hands the current ones to it.
 * Gradient, zoom and draw or erase requests leave through callbacks, so the owner decides what
 * they do. The view is built on first use, and the layout methods run again on resize and on a
 * mode switch to keep the left group, zoom control and right part from overlapping.
 */
#include "ui/bars/QVBrushControlController.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "layers/QVLayerCoordinator.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVBarsSupport.h"
#include "ui/bars/QVBrushCursor.h"
#include "ui/bars/QVGraduatedNDControlView.h"
#include "ui/bars/QVInfoBarControlView.h"
#include "ui/bars/QVInfoBarSizeControlView.h"
#include "ui/bars/QVInfoBarZoomControlView.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/shell/QVCommands.h"
#include "ui/services/QVSColor.h"

namespace {

// The bar is laid out once at this size. Later widths are handled by the autoresizing margins and
// by the resize watcher installed at the end of loadView.
constexpr int kBarWidth = 1440, kBarHeight = 40;

QVButton* barButton(QWidget* parent, const char* title, QRect frame, bool toggle = false) {
    return qvbars::barButton(parent, qvbars::localized(title), frame, toggle);
}

// Runs `f` whenever the watched widget is resized.
class ResizeWatcher : public QObject {
public:
    // The watcher is a child of the widget it watches, so Qt deletes it with that widget and
    // nobody needs to hold a pointer to it.
    ResizeWatcher(QWidget* watched, std::function<void()> f) : QObject(watched), f_(std::move(f)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) f_();
        // Returning false lets the event go on to the widget, which still does its own resize
        // handling after `f_` has run.
        return false;
    }

private:
    std::function<void()> f_;
};

}  // namespace

QVBrushControlController::QVBrushControlController(QObject* parent, qv::MainQueue* queue)
    : QObject(parent), queue_(queue ? queue : &qv::MainQueue::shared()) {
    // The gradient tool's control on the canvas is ours.
    QVGraduatedNDControlView::registerGradientControl();
    auto& center = qv::NotificationCenter::defaultCenter();
    // A new image makes the bar read the brush values back from the active mask, whereas a layer
    // change mostly pushes them the other way (see layerChanged).
    newImageObserver_ = qv::ScopedObserver(center, QVLayerControllerNewImageIsSetNotification, nullptr,
                                           [this](const qv::Notification&) { validateSliderValues(); });
    activeLayerObserver_ = qv::ScopedObserver(center, QVActiveLayerDidChangeNotification, nullptr,
                                              [this](const qv::Notification& n) { layerChanged(n); });
    // Matches the gradient opacity control, which loadView starts at 100 and valueChanged divides
    // by 100.
    gradientOpacity_ = 1.0;
}

QVBrushControlController::~QVBrushControlController() {
    // The menu is created without a parent, so no widget deletes it for us.
    delete maskActionsMenu_.data();
    // The brush value controls are in no view of the bar.
    delete sizeControl_;
    delete opacityControl_;
    delete softnessControl_;
    // Once the bar sits in a window its parent widget owns it; it is deleted here only while it
    // has no parent.
    if (view_ && !view_->parent()) delete view_;
}

QWidget* QVBrushControlController::view() {
    if (!view_) loadView();
    return view_;
}

void QVBrushControlController::loadView() {
    qvbars::registerImages();
    auto* bar = new QVBackgroundView;
    bar->setBackgroundColor(QColor(40, 40, 40));
    bar->resize(kBarWidth, kBarHeight);
    // The member is set before the bar is filled because setGradientModeActive, called further
    // down, goes through view(). With `view_` still null that call would start loadView again.
    view_ = bar;
    const int y = (kBarHeight - 24) / 2;

    // Tools and mask actions, at the left.
    brushButtonOutlet_ = barButton(bar, "Brush", QRect(12, y, 58, 24));
    eraseButtonOutlet_ = barButton(bar, "Erase", QRect(72, y, 58, 24));
    gradientButton_ = barButton(bar, "Gradient", QRect(132, y, 70, 24));
    showMaskButton_ = barButton(bar, "Show Mask", QRect(216, y, 80, 24), true);
    invertButton_ = barButton(bar, "Invert", QRect(300, y, 56, 24));
    clearButton_ = barButton(bar, "Clear", QRect(358, y, 52, 24));
    fillButton_ = barButton(bar, "Fill", QRect(412, y, 44, 24));
    fillLuminanceButton_ = barButton(bar, "Luminosity", QRect(458, y, 78, 24));
    maskActionsDropdown_ = barButton(bar, "Mask", QRect(538, y, 66, 24));
    maskActionsDropdown_->setPictogram(QVImageLibrary::imageNamed("dropdown_arrow"));
    maskActionsDropdown_->setPictogramPosition(QVAbstractButton::PictogramRight);

    // A1: fonts and colours of the overlay and action buttons.
    const QColor light = QVSColor::calibratedWhite(194 / 255.0);
    showMaskButton_->setFontColor(light);
    showMaskButton_->setSelectedFontColor(QColor::fromRgbF(0.8863f, 0.7176f, 0.3725f));
    for (QVButton* b : {clearButton_, invertButton_, fillButton_, fillLuminanceButton_}) b->setFontColor(light);

    // The mode in effect is erasing when `eraseMaskEnabled_` and `optionKeyPressed_` differ. Brush
    // therefore asks for a switch only while erasing is in effect, and Erase only while drawing
    // is. With the flag false and Option held, erasing is in effect, so a press on Brush does ask.
    brushButtonOutlet_->setTarget(this, [this](QVAbstractButton*) {
        if (eraseMaskEnabled_ != optionKeyPressed_) toggleDrawErase();
    });
    eraseButtonOutlet_->setTarget(this, [this](QVAbstractButton*) {
        if (eraseMaskEnabled_ == optionKeyPressed_) toggleDrawErase();
    });
    gradientButton_->setTarget(this, [this](QVAbstractButton*) { onGradient(); });
    showMaskButton_->setTarget(this, [this](QVAbstractButton* b) { showMask(b); });
    invertButton_->setTarget(this, [this](QVAbstractButton*) { invertMask(); });
    clearButton_->setTarget(this, [this](QVAbstractButton*) { clearMask(); });
    fillButton_->setTarget(this, [this](QVAbstractButton*) { fillMask(); });
    fillLuminanceButton_->setTarget(this, [this](QVAbstractButton*) { fillLuminanceAction(); });
    maskActionsDropdown_->setTarget(this, [this](QVAbstractButton*) { toggleMaskActionsMenu(); });

    // The brush part, at the right: the brush picture (opening the popover) and draw or erase.
    brushViewPRO_ = new QWidget(bar);
    brushViewPRO_->setGeometry(kBarWidth - 196, 0, 196, kBarHeight);
    dropdownButton_ = new QVButton(brushViewPRO_);
    dropdownButton_->setGeometry(8, 4, 60, 32);
    dropdownButton_->setNormalStateImage(qvbars::buttonImage(dropdownButton_->size(), false));
    dropdownButton_->setPushedStateImage(qvbars::buttonImage(dropdownButton_->size(), true));
    dropdownButton_->setPictogramPosition(QVAbstractButton::PictogramCenter);
    // The action is looked up at the press, not when the button is made, so setDropdownAction may
    // be called after the view is built.
    dropdownButton_->setTarget(this, [this](QVAbstractButton* b) {
        if (dropdownAction_) dropdownAction_(b);
    });
    drawButton_ = barButton(brushViewPRO_, "Draw", QRect(74, y, 56, 24));
    eraseButton_ = barButton(brushViewPRO_, "Erase", QRect(132, y, 56, 24));
    drawButton_->setTarget(this, [this](QVAbstractButton*) {
        if (eraseMaskEnabled_ != optionKeyPressed_) toggleDrawErase();
    });
    eraseButton_->setTarget(this, [this](QVAbstractButton*) {
        if (eraseMaskEnabled_ == optionKeyPressed_) toggleDrawErase();
    });

    // A2: the brush values, held but not shown in the bar; right to left from 10 points before
    // the brush part's right edge.
    auto brushControl = [&](const char* title, double mn, double mx, double def) {
        auto* c = QVInfoBarSizeControlView::cell();
        c->setMainQueue(queue_);
        c->setTitle(qvbars::localized(title));
        c->setTarget(this);
        c->setLeftItemAction([this](QVCellView* cell) { sliderChanged(cell); });
        c->setMinValue(mn, mx, def);
        c->setValue(def);
        c->sizeToFit();
        return c;
    };
    sizeControl_ = brushControl("Size", 10, 400, 250);
    opacityControl_ = brushControl("Opacity", 1, 100, 50);
    softnessControl_ = brushControl("Softness", 0, 100, 100);
    int right = brushViewPRO_->width() - 10;
    for (QVInfoBarSizeControlView* c : {softnessControl_, opacityControl_, sizeControl_}) {
        right -= c->width();
        c->move(right, (brushViewPRO_->height() - c->height()) / 2);
    }

    // A3: the gradient part.
    gradientView_ = new QWidget(bar);
    gradientView_->setGeometry(kBarWidth - 420, 0, 420, kBarHeight);
    // Both buttons are placed from the right edge of the 420-point part: a 12-point margin, Apply
    // 70 wide, a 6-point gap, then Cancel 70 wide. That puts Cancel at 262 and Apply at 338.
    cancelButton_ = barButton(gradientView_, "Cancel", QRect(420 - 12 - 70 - 6 - 70, y, 70, 24));
    applyButton_ = barButton(gradientView_, "Apply", QRect(420 - 12 - 70, y, 70, 24));
    cancelButton_->setTarget(this, [this](QVAbstractButton*) { cancel(); });
    applyButton_->setTarget(this, [this](QVAbstractButton*) { apply(); });
    auto gradientControl = [&](const char* title, const QString& symbol, double mn, double mx, double def,
                               double start) {
        auto* c = QVInfoBarControlView::cell();
        c->setParent(gradientView_);
        c->setMainQueue(queue_);
        c->titleLabel()->setFont(qvbars::robotoLight(13));
        c->valueLabel()->setFont(qvbars::robotoLight(13));
        c->setTitle(qvbars::localized(title));
        c->setSpecialSymbol(symbol);
        c->setMinValue(mn, mx, def);
        c->setValue(start);
        c->setTarget(this);
        c->sizeToFit();
        return c;
    };
    // The default (50) and the starting value (100) differ on purpose of the last two arguments:
    // the control begins at 100 to agree with `gradientOpacity_`, which starts at 1.0.
    gradientOpacityControlView_ = gradientControl("Opacity", "", 0, 100, 50, 100);
    gradientOpacityControlView_->setLeftItemAction([this](QVCellView* c) { valueChanged(c); });
    // The middle of the range, 180, stands for a tilt of 0 when `angleCorrection_` is 0;
    // angleChanged and setTiltInRadians convert both ways around it.
    angleControlView_ = gradientControl("Angle", QString::fromUtf8("°"), 0, 360, 180, 180);
    angleControlView_->setLeftItemAction([this](QVCellView* c) { angleChanged(c); });
    // The opacity 15 points left of Cancel and Apply, the angle 5 points left of the opacity;
    // each centred and a point up.
    auto centreY = [&](QWidget* c) { return (kBarHeight - c->height()) / 2 - 1; };
    // Placement runs from right to left and needs both controls already sized by sizeToFit, since
    // each x is the neighbour's x less the gap and the control's own width.
    gradientOpacityControlView_->move(cancelButton_->x() - 15 - gradientOpacityControlView_->width(),
                                      centreY(gradientOpacityControlView_));
    angleControlView_->move(gradientOpacityControlView_->x() - 5 - angleControlView_->width(),
                            centreY(angleControlView_));
    for (QWidget* c : {static_cast<QWidget*>(gradientOpacityControlView_), static_cast<QWidget*>(angleControlView_)})
        qvbars::setAutoresizingMask(c, qvbars::MinXMargin);

    // A4: both parts at the right edge.
    qvbars::setAutoresizingMask(brushViewPRO_, qvbars::MinXMargin);
    qvbars::setAutoresizingMask(gradientView_, qvbars::MinXMargin);

    // A5, A6: brush mode, the zoom control centred.
    zoomControl_ = QVInfoBarZoomControlView::cell();
    zoomControl_->setParent(bar);
    zoomControl_->setMainQueue(queue_);
    zoomControl_->setTitle(qvbars::localized("Zoom:"));
    zoomControl_->setSpecialSymbol("%");
    zoomControl_->setMinValue(25, 300, 100);
    zoomControl_->setValue(100);
    zoomControl_->setTarget(this);
    zoomControl_->setLeftItemAction([this](QVCellView*) { zoomChanged(); });
    zoomControl_->sizeToFit();
    zoomControl_->move((kBarWidth - zoomControl_->width()) / 2, (kBarHeight - zoomControl_->height()) / 2 + 1);
    qvbars::setAutoresizingMask(zoomControl_, qvbars::MinXMargin | qvbars::MaxXMargin);
    // This comes after the buttons and both right-hand parts exist, because the method uses them
    // without a null check. It also gives the left group and the zoom control their first layout.
    setGradientModeActive(false);
    new ResizeWatcher(bar, [this] {
        // The brush part first finds its place at the right edge.
        qvbars::layoutSprings(view_);
        validateMiddleViewFrame();
        validateMaskActionsVisibility();
        // The zoom control goes last: it measures from the last left button still shown, which
        // validateMaskActionsVisibility has just decided.
        validateZoomControlFrame();
    });

    // A7.
    updateCursors();
    // Applies the stored flag again, since setEraseMaskEnabled skips the buttons while there is no
    // view. A mode chosen before the bar was built shows up on them here.
    setEraseMaskEnabled(eraseMaskEnabled_);
    updateBrushImage();
}

void QVBrushControlController::setDropdownAction(std::function<void(QVAbstractButton*)> action) {
    dropdownAction_ = std::move(action);
}

QVLayer::Ref QVBrushControlController::layer() const { return QVLayerCoordinator::activeLayer(); }

// Null when there is no active layer or the layer has no mask, so callers test the result before
// using it.
QVMask::Ref QVBrushControlController::activeMask() const {
    const QVLayer::Ref l = layer();
    return l ? l->mask() : nullptr;
}

void QVBrushControlController::postCursorChange() {
    qv::NotificationCenter::defaultCenter().post(QVCursorDidChangeNotification);
}

// Without a callback the message is dropped.
void QVBrushControlController::send(int code, double value) {
    if (callback_) callback_(code, value);
}

// ---- brush values ----

int QVBrushControlController::brushSize() { return int(sizeControl()->value()); }
// The conversion cuts off the fraction, so a control standing at 62.7 reads as 62.
int QVBrushControlController::opacity() { return int(opacityControl()->value()); }
int QVBrushControlController::softness() { return int(softnessControl()->value()); }

void QVBrushControlController::setBrushSize(int size) {
    sizeControl()->setValue(size);
    updateMaskValues();
}

void QVBrushControlController::setOpacity(int opacity) {
    opacityControl()->setValue(opacity);
    updateMaskValues();
}

void QVBrushControlController::setSoftness(int softness) {
    softnessControl()->setValue(softness);
    updateMaskValues();
}

// The limits are those of the Size control. The sum is clamped first and then cut to a whole
// number: 395 + 20 gives 400, 250 + 0.5 stays 250.
void QVBrushControlController::changeRadiusBy(double change) {
    setBrushSize(int(std::clamp(brushSize() + change, 10.0, 400.0)));
}

void QVBrushControlController::changeSoftnessBy(double change) {
    setSoftness(int(std::clamp(softness() + change, 0.0, 100.0)));
}

// The flag goes out with the rest of the brush values through updateMaskValues. If there is no
// mask now, layerChanged hands it to the next active layer that has one.
void QVBrushControlController::setPenAdjustOpacity(bool v) {
    penAdjustOpacity_ = v;
    updateMaskValues();
}

void QVBrushControlController::setPenAdjustRadius(bool v) {
    penAdjustRadius_ = v;
    updateMaskValues();
}

// Which slider moved does not matter, as all three values are read again. Unlike updateMaskValues
// alone, this also redraws the picture on the drop-down button.
void QVBrushControlController::sliderChanged(QVCellView*) {
    updateMaskValues();
    updateCursors();
    updateBrushImage();
}

// Converts the controls' units to the mask's: percentages become fractions (softness 75 gives
// 0.75) and the size, a diameter, becomes a radius (250 gives 125). With no mask the values simply
// stay in the controls.
void QVBrushControlController::updateMaskValues() {
    if (QVMask::Ref mask = activeMask()) {
        mask->setSoftness(softness() / 100.0);
        mask->setOpacity(opacity() / 100.0);
        mask->setBrushRadius(brushSize() / 2.0);
        mask->setPenAdjustOpacity(penAdjustOpacity_);
        mask->setPenAdjustRadius(penAdjustRadius_);
    }
    // Must follow the writes above, because the brush cursor is drawn from the mask's radius and
    // softness and not from the controls.
    updateCursors();
    postCursorChange();
}

bool QVBrushControlController::isAdjusting() {
    return opacityControl()->state() != 0 || softnessControl()->state() != 0 || sizeControl()->state() != 0;
}

// ---- draw and erase ----

void QVBrushControlController::setEraseMaskEnabled(bool erase) {
    eraseMaskEnabled_ = erase;
    // The mask receives the stored flag alone; a held Option key is not mixed in here.
    if (QVMask::Ref mask = activeMask()) mask->setEraseMode(erase);
    // The test avoids building the view just to set a mode. Both pairs of buttons, at the left and
    // in the brush part, show the stored flag, so holding Option does not change them.
    if (view_) {
        drawButton_->setPushed(!erase);
        brushButtonOutlet_->setPushed(!erase);
        eraseButton_->setPushed(erase);
        eraseButtonOutlet_->setPushed(erase);
    }
    postCursorChange();
    updateCursors();
}

// Holding Option inverts the mode in effect without touching `eraseMaskEnabled_` or the mask's
// erase mode; only the cursors are refreshed. Repeated calls with the same state return early,
// which avoids needless cursor notifications.
void QVBrushControlController::setOptionKeyPressed(bool pressed) {
    if (pressed == optionKeyPressed_) return;
    optionKeyPressed_ = pressed;
    postCursorChange();
    updateCursors();
}

void QVBrushControlController::toggleDrawErase() {
    // Passes true when erasing is in effect, that is when drawing is being asked for, and false in
    // the opposite case. The flag is not changed here; setEraseMaskEnabled writes it.
    if (switchDrawEraseCallback_) switchDrawEraseCallback_(eraseMaskEnabled_ != optionKeyPressed_);
}

// ---- mask overlay and actions ----

void QVBrushControlController::showMask(QVAbstractButton* button) {
    // The button's state is the source of truth, so it has to be flipped before this is called.
    // toggleShowMask does that itself for callers that are not a button press.
    showMaskEnabled_ = button->pushed();
    if (layerController_) {
        layerController_->setShowMask(showMaskEnabled_);
        layerController_->setNeedsDisplay();
    }
}

void QVBrushControlController::toggleShowMask() {
    QVButton* b = showMaskButton();
    b->setPushed(!b->pushed());
    showMask(b);
}

void QVBrushControlController::invertMask() {
    if (QVMask::Ref mask = activeMask()) mask->invert();
}

void QVBrushControlController::clearMask() {
    if (QVMask::Ref mask = activeMask()) mask->clear();
}

void QVBrushControlController::fillMask() {
    if (QVMask::Ref mask = activeMask()) mask->fillMask();
}

// The button and the menu item both come through here, so the use is reported to QVStatistics;
// fillLuminance does the work without reporting.
void QVBrushControlController::fillLuminanceAction() {
    QVStatistics::luminosityMask();
    fillLuminance();
}

void QVBrushControlController::fillLuminance() {
    const QVLayer::Ref l = layer();
    // The mask is generated from a layer with the help of the layer controller, so nothing happens
    // if either is absent.
    if (!l || !layerController_) return;
    QVLayerCoordinator::sharedCoordinator().generateLuminanceMaskForLayer(l, layerController_);
}

void QVBrushControlController::copyMask() { QVLayerCoordinator::sharedCoordinator().copyLayerMaskFromLayer(nullptr); }

void QVBrushControlController::pasteMask() { QVLayerCoordinator::sharedCoordinator().pasteLayerMaskIntoLayer(nullptr); }

QMenu* QVBrushControlController::maskActionsMenu() {
    // Built on the first request and then reused, so the connections below are made once per menu.
    if (!maskActionsMenu_) {
        maskActionsMenu_ = new QMenu;
        // The command table titles each item and says when the bar's menu allows it.
        using C = QVCommand;
        auto add = [&](QVCommand command, void (QVBrushControlController::*action)()) {
            QAction* a = maskActionsMenu_->addAction(qvbars::localized(QVCommandTitle(command, QVCommandPlace::BrushBarMenu)));
            // validateMenuItem reads the command back from this value. The separator carries none
            // and is left enabled.
            a->setData(static_cast<int>(command));
            connect(a, &QAction::triggered, this, [this, action] { (this->*action)(); });
        };
        add(C::InvertMask, &QVBrushControlController::invertMask);
        add(C::FillMask, &QVBrushControlController::fillMask);
        add(C::LuminosityMask, &QVBrushControlController::fillLuminanceAction);
        maskActionsMenu_->addSeparator();
        add(C::CopyMask, &QVBrushControlController::copyMask);
        add(C::PasteMask, &QVBrushControlController::pasteMask);
        // The items are checked at each opening, because crop mode, gradient mode and whether a
        // mask can be pasted may have changed since the last one.
        connect(maskActionsMenu_, &QMenu::aboutToShow, this, [this] {
            for (QAction* a : maskActionsMenu_->actions()) a->setEnabled(validateMenuItem(a));
        });
    }
    return maskActionsMenu_;
}

bool QVBrushControlController::validateMenuItem(QAction* item) {
    if (!item || !item->data().isValid()) return true;
    QVLayerCommandState state;
    state.cropping = isCropMode();
    state.gradient = isGradientMode();
    state.canPasteMask = QVLayerCoordinator::sharedCoordinator().canPasteMask();
    return QVCommandAllowed(static_cast<QVCommand>(item->data().toInt()), QVCommandPlace::BrushBarMenu, state);
}

void QVBrushControlController::showMaskActionsMenu(QVAbstractButton* button) {
    QMenu* menu = maskActionsMenu();
    // The first item at the button's left edge, 5 points below its bottom edge.
    menu->popup(button->mapToGlobal(QPoint(0, button->height() + 5)), menu->actions().value(0));
}

void QVBrushControlController::toggleMaskActionsMenu() { showMaskActionsMenu(maskActionsDropdown()); }

// ---- gradient ----

void QVBrushControlController::setGradientModeActive(bool active) {
    // Makes sure the view exists before its parts are used directly.
    view();
    brushViewPRO_->setVisible(!active);
    gradientView_->setVisible(active);
    // In gradient mode the bar itself takes the keyboard focus.
    if (active) {
        view_->setFocusPolicy(Qt::StrongFocus);
        view_->setFocus(Qt::OtherFocusReason);
    }
    maskActionsDropdown_->setButtonEnabled(!active);
    QVLayerCommandState state;
    state.gradient = active;
    const std::pair<QVButton*, QVCommand> commands[] = {{invertButton_, QVCommand::InvertMask},
                                                         {clearButton_, QVCommand::ClearMask},
                                                         {fillButton_, QVCommand::FillMask},
                                                         {fillLuminanceButton_, QVCommand::LuminosityMask}};
    // The command table decides which of these four buttons stay usable, given a state in which
    // just the gradient flag is filled in.
    for (auto [button, command] : commands)
        button->setButtonEnabled(QVCommandAllowed(command, QVCommandPlace::BrushBarButtons, state));
    // Both layouts follow the visibility changes above, since they look at which right-hand part
    // is hidden. The mask actions come first because the zoom control is placed next to whatever
    // they leave showing.
    validateMaskActionsVisibility();
    validateZoomControlFrame();
}

void QVBrushControlController::validateMaskActionsVisibility() {
    if (!view_ || !gradientView_ || !angleControlView_ || !brushViewPRO_ || !maskActionsDropdown_) return;
    // Nothing at the left may reach the right part's first control; a narrow bar (the window at
    // its narrowest) has no room for every button, so the left group gives way from its end:
    // first the single mask actions, whose commands the Mask drop-down and the menus still
    // offer, then the drop-down, then the tools themselves.
    const int limit = rightPartLeft() - kLeftGroupGap;
    // QRect::right() is x + width - 1, so `< limit` means the button ends at or before the limit.
    // Show Mask, at 216 and 80 wide, needs a limit of at least 296.
    for (QVButton* tool : {brushButtonOutlet_, eraseButtonOutlet_, gradientButton_, showMaskButton_})
        tool->setVisible(tool->geometry().right() < limit);
    const int step = 2;  // the mask actions stand 2 points apart
    int x = invertButton_->x();
    // isHidden() reports the button's own setting. isVisible() would also be false whenever the
    // bar itself is not on screen, and the layout would then collapse.
    bool room = !showMaskButton_->isHidden();
    for (QVButton* b : {invertButton_, clearButton_, fillButton_, fillLuminanceButton_}) {
        // A button is shown only if the drop-down still fits after it, and once one fails the
        // later ones are hidden too. With a limit of 500, Invert needs 300 + 56 + 2 + 66 = 424 and
        // Clear 478, so both show; Fill needs 524 and does not. The drop-down then moves up to
        // 412.
        room = room && x + b->width() + step + maskActionsDropdown_->width() <= limit;
        b->setVisible(room);
        if (!room) continue;
        b->move(x, b->y());
        x += b->width() + step;
    }
    maskActionsDropdown_->move(x, maskActionsDropdown_->y());
    maskActionsDropdown_->setVisible(!showMaskButton_->isHidden() && x + maskActionsDropdown_->width() <= limit);
}

// The x, in the bar's coordinates, of the first control in whichever right part is showing. Each
// control's own x is relative to its part, hence the sums: at the full width the brush part gives
// 1244 + 8 = 1252.
int QVBrushControlController::rightPartLeft() const {
    if (!gradientView_->isHidden()) return gradientView_->x() + angleControlView_->x();
    return brushViewPRO_->x() + dropdownButton_->x();
}

// Compares right edges instead of trusting the list order, as the drop-down moves. Returns null
// when the whole left group is hidden.
QWidget* QVBrushControlController::lastVisibleLeftControl() const {
    QWidget* last = nullptr;
    for (QWidget* b : {static_cast<QWidget*>(brushButtonOutlet_), static_cast<QWidget*>(eraseButtonOutlet_),
                       static_cast<QWidget*>(gradientButton_), static_cast<QWidget*>(showMaskButton_),
                       static_cast<QWidget*>(invertButton_), static_cast<QWidget*>(clearButton_),
                       static_cast<QWidget*>(fillButton_), static_cast<QWidget*>(fillLuminanceButton_),
                       static_cast<QWidget*>(maskActionsDropdown_)})
        if (!b->isHidden() && (!last || b->geometry().right() > last->geometry().right())) last = b;
    return last;
}

// The mode has no flag of its own; it is read from whether the gradient part is hidden.
bool QVBrushControlController::gradientModeActive() { return !gradientView()->isHidden(); }

// The button just reports the request. The bar changes when setGradientModeActive is called.
void QVBrushControlController::onGradient() { send(GradientTool, 0); }
void QVBrushControlController::apply() { send(GradientApply, 0); }
void QVBrushControlController::cancel() { send(GradientCancel, 0); }

void QVBrushControlController::angleChanged(QVCellView*) {
    // Maps 0 to 360 degrees onto -π to π and takes off the correction: with a correction of 0, 270
    // gives (270 - 180) / 180 · π = π/2.
    setTiltInRadians((angleControlView()->value() - 180) / 180 * M_PI - angleCorrection_);
    QPointer<QVBrushControlController> self(this);
    // Sent later through the queue, and the tilt is read at that moment, so several quick moves
    // all deliver the newest angle. The QPointer drops the message if the controller has been
    // deleted meanwhile.
    queue_->async([self] {
        if (self) self->send(GradientAngle, self->tiltInRadians_);
    });
}

void QVBrushControlController::valueChanged(QVCellView*) {
    gradientOpacity_ = gradientOpacityControlView()->value() / 100;
    send(GradientOpacity, gradientOpacity_);
}

void QVBrushControlController::setGradientOpacity(double opacity) {
    // An unchanged value sends nothing, so a caller that echoes the current opacity back does not
    // start a loop of messages.
    if (opacity == gradientOpacity_) return;
    gradientOpacity_ = opacity;
    send(GradientOpacity, opacity);
}

void QVBrushControlController::setTiltInRadians(double tilt) {
    if (tilt == tiltInRadians_) return;
    // fmod keeps the sign, leaving the tilt strictly between -2π and 2π. With a correction of 0
    // the degrees below lie between -180 and 540, so one step of 360 is enough: a tilt of 3π/2
    // gives 450, which becomes 90. Nothing is sent from here; angleChanged does that.
    tiltInRadians_ = std::fmod(tilt, 2 * M_PI);
    double degrees = (angleCorrection_ + tiltInRadians_) * 180 / M_PI + 180;
    if (degrees < 0) degrees += 360;
    if (degrees > 360) degrees -= 360;
    angleControlView()->setValue(degrees);
}

// ---- zoom ----

void QVBrushControlController::setMinZoom(double minZoom, double maxZoom) {
    zoomControl()->setMinValue(minZoom, maxZoom, 100);
}
void QVBrushControlController::setZoom(double zoom) { zoomControl()->setValue(std::round(zoom)); }
double QVBrushControlController::zoom() { return std::round(zoomControl()->value()); }

void QVBrushControlController::zoomChanged() {
    // The callback receives a whole percentage, rounded to the nearest.
    if (zoomSwitchCallback_) zoomSwitchCallback_(std::int64_t(std::llround(zoomControl_->value())));
}

// ---- layer and document events ----

void QVBrushControlController::validateSliderValues() {
    // The reverse of updateMaskValues: a radius of 125 shows as size 250 and a softness of 0.75 as
    // 75. Without a mask the brush controls keep their values.
    if (QVMask::Ref mask = activeMask()) {
        sizeControl()->setValue(2 * mask->brushRadius());
        softnessControl()->setValue(mask->softness() * 100);
        opacityControl()->setValue(mask->opacity() * 100);
    }
    // The gradient controls go back to their starting positions whether or not there is a mask.
    angleControlView()->setValue(180);
    gradientOpacityControlView()->setValue(100);
}

void QVBrushControlController::layerChanged(const qv::Notification& n) {
    const auto* current = n.value<QVLayer::Ref>("current_layer");
    const auto* previous = n.value<QVLayer::Ref>("prev_layer");
    // Two checks are needed: the key may be missing from the notification, or it may hold a null
    // layer.
    QVMask::Ref mask = current && *current ? (*current)->mask() : nullptr;
    // Here the mask is the source and the controls follow. The block after it then runs as well
    // and writes the same values back, by then cut to whole numbers, together with the erase and
    // pen settings.
    if ((!previous || !*previous) && mask) {
        // The first activation (a new document): the brush takes the mask's values.
        sizeControl()->setValue(2 * mask->brushRadius());
        softnessControl()->setValue(mask->softness() * 100);
        opacityControl()->setValue(mask->opacity() * 100);
    }
    if (mask) {
        // Later the settings travel with the user from layer to layer.
        mask->setBrushRadius(brushSize() / 2.0);
        mask->setSoftness(softness() / 100.0);
        mask->setOpacity(opacity() / 100.0);
        mask->setEraseMode(eraseMaskEnabled_);
        mask->setPenAdjustOpacity(penAdjustOpacity_);
        mask->setPenAdjustRadius(penAdjustRadius_);
    }
    if (layerController_) layerController_->setNeedsDisplay();
    updateCursors();
}

// ---- cursors and pictures ----

std::optional<QCursor> QVBrushControlController::currentBrushCursorInAdjustMode(bool adjust) {
    QVMask::Ref mask = activeMask();
    // No cursor can be drawn without a mask or for a brush of no size; updateCursors then leaves
    // the sliding cursors as they were.
    if (!mask || mask->brushRadius() == 0) return std::nullopt;
    return QVBrushCursor::brushCursorWithDiameter(2 * mask->brushRadius(), mask->softness() * 100,
                                                  eraseMaskEnabled_ != optionKeyPressed_, adjust);
}

void QVBrushControlController::updateCursors() {
    // May be called before the view exists, as updateMaskValues and layerChanged do not check for
    // it.
    if (!view_) return;
    if (const auto cursor = currentBrushCursorInAdjustMode(true)) {
        sizeControl_->setSlidingCursor(*cursor);
        softnessControl_->setSlidingCursor(*cursor);
    }
    // Opacity has no effect on the brush cursor, which is made from diameter and softness, so its
    // slider uses a plain horizontal one.
    opacityControl_->setSlidingCursor(QCursor(Qt::SizeHorCursor));
}

QImage QVBrushControlController::drawBrushImage() {
    const int H = dropdownButton()->height();
    // Drawn at about twice the button's height and scaled down later by setBrushImage: a 32-point
    // button gives 64 by 54 pixels.
    QImage bitmap(2 * H, std::max(1, 2 * H - 10), QImage::Format_ARGB32);
    bitmap.fill(Qt::transparent);
    QPainter p(&bitmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Both radii are fractions of R, with size 400 filling it. Size 200 and softness 50 give outer
    // 0.5 and inner about 0.25: solid white to a quarter of R, fading to clear at half.
    const double outer = brushSize() / 400.0;
    // The small subtraction keeps inner below outer at softness 0. QGradient holds one colour per
    // position, so equal stops would let clear replace white and the hard-edged disc would turn
    // into a fade from the centre.
    const double inner = (outer - 0.0001) * (100 - softness()) / 100.0;
    const double a = opacity() / 100.0;
    const QPointF centre(bitmap.width() / 2.0, bitmap.height() / 2.0);
    const float R = float(std::min(bitmap.width(), bitmap.height())) / 2;
    QRadialGradient g(centre, R);
    QColor white = QColor::fromRgbF(1, 1, 1, float(a)), clear = QColor::fromRgbF(1, 1, 1, 0);
    g.setColorAt(0, white);
    g.setColorAt(std::clamp(inner, 0.0, 1.0), white);
    g.setColorAt(std::clamp(outer, 0.0, 1.0), clear);
    g.setColorAt(1.0, clear);
    g.setSpread(QGradient::PadSpread);
    p.fillRect(bitmap.rect(), g);
    // At softness 100 inner is exactly 0 and there is no solid core to draw.
    if (inner != 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(white);
        p.drawEllipse(centre, R * inner, R * inner);
    }
    return bitmap;
}

void QVBrushControlController::updateBrushImage() { setBrushImage(drawBrushImage()); }

void QVBrushControlController::setBrushImage(const QImage& image) {
    const int h = dropdownButton()->height();
    const QImage scaled = scaleImage(image, QSize(h, h));
    // A null result clears the pictogram.
    dropdownButton_->setPictogram(scaled.isNull() ? QPixmap() : QPixmap::fromImage(scaled));
}

// Fits the longer side to `size.width()` and keeps the proportions; the height in `size` is not
// used. A 64 by 54 image scaled to 32 becomes 32 by 27. Returns a null image for an empty source,
// which would otherwise divide by zero, or when a very thin one rounds to nothing.
QImage QVBrushControlController::scaleImage(const QImage& image, QSize size) {
    if (image.width() == 0 || image.height() == 0) return QImage();
    const double side = size.width();
    const double k = side / std::max(image.width(), image.height());
    const int w = int(std::lround(image.width() * k)), h = int(std::lround(image.height() * k));
    if (w <= 0 || h <= 0) return QImage();
    QImage out(w, h, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, w, h), image);
    return out;
}

void QVBrushControlController::hideAllPopups() {
    // The controls are used directly below, so the view has to be built first.
    view();
    angleControlView_->hideSlider();
    gradientOpacityControlView_->hideSlider();
    opacityControl_->hideSlider();
    softnessControl_->hideSlider();
    sizeControl_->hideSlider();
    zoomControl_->hideSlider();
}

void QVBrushControlController::setMiddleView(QWidget* middle) {
    if (middle == middleView_) return;
    // The old view is released, not deleted, so it is again up to whoever supplied it. If another
    // parent has already taken it, it is left alone.
    if (middleView_ && middleView_->parentWidget() == view_) middleView_->setParent(nullptr);
    middleView_ = middle;
    if (!middle) return;
    middle->setParent(view());
    validateMiddleViewFrame();
    // QWidget::setParent hides the widget, so it has to be shown again.
    middle->show();
}

void QVBrushControlController::validateZoomControlFrame() {
    if (!zoomControl_ || !view_ || !maskActionsDropdown_ || !brushViewPRO_) return;
    QWidget* z = zoomControl_;
    int x = int(std::floor((view_->width() - z->width()) / 2.0));
    QWidget* last = lastVisibleLeftControl();
    // The + 1 makes up for QRect::right() being one less than the real edge. With no left control
    // showing, the space starts at 0.
    const int left = last ? last->geometry().right() + 1 + kLeftGroupGap : 0;
    const int right = brushViewPRO_->x() + dropdownButton_->x() - kLeftGroupGap;
    // If centring in the bar would run into the left group, the control is centred in the free
    // space instead: left 600, right 900 and a width of 120 give 690. The max keeps it from
    // sliding under the left group when the space is too small, and the last test then hides it.
    if (x < left) x = left + std::max(0, (right - left - z->width()) / 2);
    z->move(x, z->y());
    // Where it fits nowhere between the two, it is left out rather than laid over them; the
    // canvas keeps its zoom commands in the menus.
    z->setVisible(gradientView_->isHidden() && x + z->width() <= right);
}

void QVBrushControlController::validateMiddleViewFrame() {
    if (!middleView_ || !view_) return;
    QWidget* m = middleView_;
    int x = int(std::floor((view_->width() - m->width()) / 2.0));
    const int y = int(std::floor((view_->height() - m->height()) / 2.0));
    // Centred in the bar, then pushed left by as much as it would cover the brush part. In a
    // 1440-point bar with the brush part at 1244, a 1200-point view starts at 120, overlaps by 76
    // and ends up at 44.
    const int over = x + m->width() - brushViewPRO_->x();
    if (over > 0) x -= over;
    m->move(x, y);
}
