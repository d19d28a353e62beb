/*
 * Builds the brush popover and keeps it in step with the brush controller. The widgets are created
 * on the first view() call; validateSliderValues() copies the controller's values into them, while
 * slider moves, preset presses and pen switches write back the other way. showAtPoint() puts the
 * view into a host widget and starts an event monitor that closes it on a press elsewhere. hide()
 * takes the view out of the host again but keeps it for the next showing, and dismiss() also
 * releases the drop-down button.
 */
#include "ui/bars/QVBrushContextController.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "effects/QVEffectsSupport.h"
#include "layers/QVLayerController.h"
#include "ui/bars/QVBarsSupport.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVEventMonitor.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVDropView.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVSlider.h"

namespace {

constexpr int kWidth = 240, kHeight = 270;
// Softness and opacity of the five columns, size of the three rows (row 0 is the lowest).
constexpr int kSoftness[5] = {0, 25, 75, 0, 75};
constexpr int kOpacity[5] = {100, 100, 100, 50, 50};
// Rows count upwards here, so the largest size comes first, whereas the pictograms are numbered
// from the smallest; loadView() translates between the two.
constexpr int kSize[3] = {270, 150, 75};

}  // namespace

// brushController may be null: sliders and presets then still respond, but their values go
// nowhere.
QVBrushContextController::QVBrushContextController(QVBrushControlController* brushController, QObject* parent)
    : QObject(parent), brushController_(brushController) {
    newImageObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(),
                                           QVLayerControllerNewImageIsSetNotification, nullptr,
                                           [this](const qv::Notification&) { reset(); });
}

// After hide() the view has no parent that would delete it, so it is deleted here.
QVBrushContextController::~QVBrushContextController() {
    QVEventMonitor::remove(monitor_);
    if (view_) delete view_;
}

QWidget* QVBrushContextController::view() {
    if (!view_) loadView();
    return view_;
}

void QVBrushContextController::loadView() {
    qvbars::registerImages();
    auto* v = new QVMouseCatchView;
    v->resize(kWidth, kHeight);
    // Set before the rest is built, because validateSliderValues() at the end calls view(), which
    // would start loading again if view_ were still null.
    view_ = v;
    dropView_ = new QVDropView(v);
    dropView_->setGeometry(v->rect());
    dropView_->setBackgroundImageName("drop_back_grey");

    // B1, B2: the sliders.
    struct SliderSpec {
        QVSlider** slider;
        const char* label;
        double min, max, value;
    } specs[] = {{&sizeSlider_, "Size", 10, 400, 250}, {&opacitySlider_, "Opacity", 1, 100, 50},
                 {&softnessSlider_, "Softness", 0, 100, 100}};
    int y = 24;
    for (const SliderSpec& s : specs) {
        auto* slider = new QVSlider(v);
        slider->setGeometry(12, y, kWidth - 24, slider->height());
        slider->setLabel(qvbars::localized(s.label));
        slider->setTarget(this, [this](QVSlider* moved) { sliderChanged(moved); });
        slider->setMinValue(s.min);
        slider->setMaxValue(s.max);
        slider->setDefaultValue(0);
        // With a brush controller this start value is soon replaced by validateSliderValues().
        slider->setValue(s.value);
        slider->setShowGrade(false);
        slider->setShowsPlusSign(true);
        slider->setShowsValueWithColor(true);
        slider->maximizeSliderRange();
        slider->setTextWidth(50);
        slider->setValueLabelAlignment(Qt::AlignLeft);
        slider->setUseFullWidth(true);
        *s.slider = slider;
        y += 26;
    }

    // B3: fifteen presets sharing their one-point borders; row 0 is the lowest on screen.
    const QPixmap on = QVImageLibrary::imageNamed("brush_options_cell_on");
    const int w = on.width(), h = on.height();
    buttonsView_ = new QWidget(v);
    // Neighbours overlap by one pixel. With cells of 44 by 40 the grid is 5 * 43 + 1 = 216 wide,
    // the same as the sliders, and 3 * 39 + 1 = 118 high.
    buttonsView_->setGeometry(12, y + 4, 5 * (w - 1) + 1, 3 * (h - 1) + 1);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 5; ++k) {
            auto* b = new QVButton(buttonsView_);
            b->setGeometry(k * (w - 1), (2 - r) * (h - 1), w, h);
            b->setNormalStateImage(QVImageLibrary::imageNamed("brush_options_cell"));
            b->setPushedStateImage(on);
            // A press pushes the preset (the button toggles; a second press pushes it again).
            b->setBehavior(1);
            b->setPictogramPosition(QVAbstractButton::PictogramCenter);
            b->setTarget(this, [this](QVAbstractButton* pushed) { buttonPushed(pushed); });
            // Row 0 shows 11 to 15, row 1 shows 6 to 10, row 2 shows 1 to 5. For r 0 and k 4 that
            // is br_15, the large soft disc at half opacity, matching size 270, softness 75 and
            // opacity 50.
            const int number = (r == 0 ? 11 : r == 1 ? 6 : 1) + k;
            b->setPictogramName(QString::asprintf("br_%ld", long(number)));
            // The order matters: buttonPushed() gets row and column back from the index r * 5 + k.
            buttons_.push_back(b);
        }
    }

    // The two pen-pressure switches.
    const int penY = buttonsView_->y() + buttonsView_->height() + 6;
    auto penButton = [&](const char* title, int x) {
        return qvbars::barButton(v, qvbars::localized(title), QRect(x, penY, 106, 22), true);
    };
    penOpacityButton_ = penButton("Pen Opacity", 12);
    penRadiusButton_ = penButton("Pen Size", kWidth - 12 - 106);
    penOpacityButton_->setTarget(this, [this](QVAbstractButton* b) { penAdjustOpacity(b); });
    penRadiusButton_->setTarget(this, [this](QVAbstractButton* b) { penAdjustRadius(b); });

    // B4.
    validateSliderValues();
    if (brushController_) brushController_->updateBrushImage();
}

// Only the sliders and pen switches are refreshed; the chosen preset stays as it was.
void QVBrushContextController::validateSliderValues() {
    view();
    if (!brushController_) return;
    sizeSlider_->setValue(brushController_->brushSize());
    opacitySlider_->setValue(brushController_->opacity());
    softnessSlider_->setValue(brushController_->softness());
    penOpacityButton_->setPushed(brushController_->penAdjustOpacity());
    penRadiusButton_->setPushed(brushController_->penAdjustRadius());
}

void QVBrushContextController::sliderChanged(QVSlider* s) {
    view();
    // Moving size or softness releases the chosen preset; moving opacity leaves it pushed.
    if (s != opacitySlider_) deselectButtonExcept(nullptr);
    if (!brushController_) return;
    if (s == opacitySlider_) brushController_->setOpacity(int(s->value()));
    else if (s == sizeSlider_) brushController_->setBrushSize(int(s->value()));
    else if (s == softnessSlider_) brushController_->setSoftness(int(s->value()));
    if (s == opacitySlider_) {
        s->setSlidingCursor(QCursor(Qt::SizeHorCursor));
    } else if (s) {
        // Asked for after the new size or softness is set, so the cursor can reflect it. If none
        // is returned, the slider keeps the one it has.
        if (const auto cursor = brushController_->currentBrushCursorInAdjustMode(true)) s->setSlidingCursor(*cursor);
    }
    brushController_->updateBrushImage();
}

void QVBrushContextController::buttonPushed(QVAbstractButton* b) {
    // The button has already toggled when this runs, so an unpushed state means a second press on
    // the chosen preset. Its values are not applied again.
    if (!b->pushed()) {
        b->setPushed(true);  // a chosen preset stays chosen
        return;
    }
    deselectButtonExcept(b);
    const auto it = std::find(buttons_.begin(), buttons_.end(), b);
    if (it == buttons_.end()) return;
    const int i = int(it - buttons_.begin());
    // Index 7, for example, is column 2 of row 1: softness 75, size 150, opacity 100.
    const int column = i % 5, row = i / 5;
    const int softness = kSoftness[column], size = kSize[row], opacity = kOpacity[column];
    softnessSlider_->setValue(softness);
    sizeSlider_->setValue(size);
    opacitySlider_->setValue(opacity);
    if (!brushController_) return;
    brushController_->setSoftness(softness);
    brushController_->setBrushSize(size);
    brushController_->setOpacity(opacity);
    brushController_->updateBrushImage();
}

void QVBrushContextController::deselectButtonExcept(QVAbstractButton* keep) {
    for (QVButton* b : buttons_)
        if (b != keep) b->setPushed(false);
}

void QVBrushContextController::penAdjustOpacity(QVAbstractButton* b) {
    if (brushController_) brushController_->setPenAdjustOpacity(b->pushed());
}

void QVBrushContextController::penAdjustRadius(QVAbstractButton* b) {
    if (brushController_) brushController_->setPenAdjustRadius(b->pushed());
}

bool QVBrushContextController::isAdjusting() {
    // The slider pointers are only set by loadView(), so the view has to exist first.
    view();
    return sizeSlider_->state() != 0 || opacitySlider_->state() != 0 || softnessSlider_->state() != 0;
}

void QVBrushContextController::setNeedShowsTongue(bool shows) {
    dropView()->setTonguePositionFlag(shows ? 1 : 0);
    dropView_->update();
}

// ---- placement ----

bool QVBrushContextController::isShown() const { return view_ && view_->parentWidget() && view_->isVisible(); }

// windowPoint is in the coordinates of the host's window. Example: host 1000 by 700, reservedTop
// 40, point (980, 50) in the host: x 975 is pulled back to 760 so that the width of 240 fits, and
// top 30 lies above the area and becomes 35.
void QVBrushContextController::showAtPoint(QWidget* host, int reservedTop, QPoint windowPoint, QWidget* v) {
    if (!host) return;
    QWidget* popover = view();
    validateSliderValues();
    setNeedShowsTongue(v != nullptr);
    // The canvas area below the bars; the point 20 below the popover's top, 5 right of its left.
    const QRect area(0, reservedTop, host->width(), host->height() - reservedTop);
    const QPoint q = host->mapFrom(host->window(), windowPoint);
    const QSize F = popover->size();
    int x = q.x() - 5, top = q.y() - 20;
    if (x < area.left()) x = area.left();
    if (x + F.width() > area.left() + area.width()) x = area.left() + area.width() - F.width();
    if (top + F.height() > area.top() + area.height()) top = area.top() + area.height() - F.height();
    // The popover may reach 5 points over the top edge of the area (its tongue onto the bar).
    if (top < area.top()) top = area.top() - 5;
    // setParent() hides a widget, so show() has to follow, and move() comes after it because the
    // position is relative to the new parent.
    popover->setParent(host);
    popover->move(x, top);
    popover->show();
    popover->raise();

    QVEventMonitor::remove(monitor_);
    // Guarded pointers, since the button or this controller may be destroyed while the monitor
    // still holds the handler.
    QPointer<QWidget> button = v;
    QPointer<QVBrushContextController> self(this);
    monitor_ = std::make_unique<QVEventMonitor>(
        QVEventMonitor::LeftMouseDown | QVEventMonitor::RightMouseDown, [self, button](QEvent*, QPoint global) {
            if (!self || !self->isShown()) return false;
            QWidget* popoverView = self->view_;
            if (button && button->parentWidget() &&
                button->geometry().contains(button->parentWidget()->mapFromGlobal(global))) {
                self->dismiss();
                return true;  // a press on the drop-down button only closes the popover
            }
            const QPoint P = popoverView->parentWidget()->mapFromGlobal(global);
            const QRect f = popoverView->geometry();
            // The outer 5 points at the sides and 20 at top and bottom count as outside. At (760,
            // 35) with 240 by 270, the body is 230 by 230 from (765, 55).
            const QRect body(f.x() + 5, f.y() + 20, f.width() - 10, f.height() - 40);
            if (!body.contains(P)) self->dismiss();
            return false;
        });
}

void QVBrushContextController::showFromButton(QWidget* host, int reservedTop, QVAbstractButton* button) {
    // The button's bottom-left corner (its bounds' origin from the bottom), 104 points to the left.
    const QPoint corner = button->mapTo(button->window(), QPoint(0, button->height()));
    showAtPoint(host, reservedTop, corner - QPoint(104, 0), button);
}

void QVBrushContextController::dismiss() {
    hide();
    if (brushController_) brushController_->dropdownButton()->setPushed(false);
}

void QVBrushContextController::hide() {
    // Detaching keeps the host from deleting the view along with its other children. Hiding comes
    // first, as a widget without a parent is a window of its own.
    if (view_ && view_->parentWidget()) {
        view_->hide();
        view_->setParent(nullptr);
    }
    QVEventMonitor::remove(monitor_);
}
