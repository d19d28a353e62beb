/*
 * Keeps a row of controls and a shared crop description in step. Edits from the fields, the slider
 * and the popovers are written into the description first and reported through send afterwards, so
 * the callback can read the new state from it. In the other direction, readCropDescriptionValues
 * copies the description into the controls. Typed sizes pass through addOffset and setCropRect,
 * which limit them and then show the result. The bar and both popover controllers are built on
 * first use.
 */
#include "ui/bars/QVCropBarController.h"

#include <QLabel>
#include <algorithm>
#include <QResizeEvent>
#include <cmath>

#include "effects/QVEffectsSupport.h"
#include "layercore/KTRect.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVBarsSupport.h"
#include "ui/bars/QVCropRatioViewController.h"
#include "ui/bars/QVSizeTextLabel.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderBodyView.h"
#include "ui/controls/QVSliderView.h"
#include "ui/services/QVSColor.h"
#include "ui/services/QVSFont.h"

namespace {

constexpr int kCropBarHeight = 40;
constexpr int kSliderWidth = 280, kMinimumSliderWidth = 120;
// The angle's track at its widest: one pixel of drag is one quarter degree, the step the value
// shows (90 degrees from end to end).
constexpr double kQuarterDegreeTrack = 360;
// Used both to place Cancel in loadView and to compute the free room in fitControlsToWidth, so the
// two stay in agreement.
constexpr int kCancelFromRight = 170;  // Cancel's left edge from the bar's right edge
constexpr int kSliderGap = 12;         // between the slider and its neighbours

// The label is sized to its translated text before it is returned, because callers place the next
// control from its width.
QLabel* caption(QWidget* parent, const char* key, int x) {
    auto* label = new QLabel(qvbars::localized(key), parent);
    label->setFont(QVSFont::robotoRegular(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QVSColor::calibratedWhite(147 / 255.0));
    label->setPalette(palette);
    label->adjustSize();
    label->move(x, (kCropBarHeight - label->height()) / 2);
    return label;
}

}  // namespace

QVCropBarController::QVCropBarController(QObject* parent) : QObject(parent) {}

// The event is only observed: the base class result is returned, so the bar still handles its own
// resize.
bool QVCropBarController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize)
        fitControlsToWidth(static_cast<QResizeEvent*>(event)->size().width());
    return QObject::eventFilter(watched, event);
}

// Gives the slider the width left over by the other controls, then moves those to its right along.
// The guides button is the last of them to be created, so once it exists the labels and the ratio
// button do too.
void QVCropBarController::fitControlsToWidth(int width) {
    if (!angleSlider_ || !guidesButton_) return;
    // What follows the slider, up to the end of the guides choice.
    const int tail = kSliderGap + ratioLabel_->width() + 6 + ratioButton_->width() + 16 + guidesLabel_->width() + 6 +
                     guidesButton_->width();
    // Leaves 12 pixels free before Cancel. With a bar of 1000, a slider starting at 250 and a tail
    // of 350, the room is 1000 - 170 - 12 - 250 - 350 = 218. On a narrow bar it can be negative,
    // and the minimum width then takes over.
    const int room = width - kCancelFromRight - 12 - angleSlider_->x() - tail;
    // The track fills the slider beside its title and value: the slider takes the room there is,
    // up to the width whose track turns a quarter degree a pixel.
    QVSliderView* sliderView = angleSlider_->sliderView();
    // The track's frame is read just below, so the layout has to be current first.
    sliderView->layoutSubviews();
    // The part of the slider's width that is not track. If it is 100, the widest slider is 360 +
    // 100 = 460.
    const double chrome = angleSlider_->width() - sliderView->bodyView()->workFrame().width();
    const int widest = std::max(kSliderWidth, int(std::ceil(kQuarterDegreeTrack + chrome)));
    const int slider = std::clamp(room, kMinimumSliderWidth, widest);
    // The controls to the right depend on nothing but the slider's width, so an unchanged width
    // means they are already in place.
    if (slider == angleSlider_->width()) return;
    angleSlider_->resize(slider, angleSlider_->height());
    angleSlider_->maximizeSliderRange();
    // Each position is taken from the control before it, so these four moves must stay in this
    // order, with the same gaps as in loadView and in the tail above.
    ratioLabel_->move(angleSlider_->x() + slider + kSliderGap, ratioLabel_->y());
    ratioButton_->move(ratioLabel_->x() + ratioLabel_->width() + 6, ratioButton_->y());
    guidesLabel_->move(ratioButton_->x() + ratioButton_->width() + 16, guidesLabel_->y());
    guidesButton_->move(guidesLabel_->x() + guidesLabel_->width() + 6, guidesButton_->y());
}

// A bar that was put into a parent widget belongs to that parent; one without a parent is deleted
// here. The guarded pointer is null if the bar has already been destroyed.
QVCropBarController::~QVCropBarController() {
    if (view_ && !view_->parent()) delete view_;
}

QWidget* QVCropBarController::view() {
    if (!view_) loadView();
    return view_;
}

// Builds the row from left to right, each control placed after the measured width of the one
// before it, since translated captions differ in length.
void QVCropBarController::loadView() {
    qvbars::registerImages();
    auto* bar = new QVBackgroundView;
    bar->setBackgroundColor(QColor(40, 40, 40));
    bar->resize(1000, kCropBarHeight);
    // Set before anything else calls view(): the reading of the description at the end does so,
    // and would start a second build if this were still null.
    view_ = bar;
    bar->installEventFilter(this);

    sizeLabel_ = caption(bar, "Size:", 12);
    int x = sizeLabel_->x() + sizeLabel_->width() + 6;
    widthTextField_ = new QVSizeTextLabel(bar);
    widthTextField_->setGeometry(x, (kCropBarHeight - 22) / 2, 58, 22);
    multiplyLabel_ = caption(bar, "x", widthTextField_->x() + widthTextField_->width() + 5);
    heightTextField_ = new QVSizeTextLabel(bar);
    heightTextField_->setGeometry(multiplyLabel_->x() + multiplyLabel_->width() + 5, (kCropBarHeight - 22) / 2, 58, 22);

    angleSlider_ = new QVSlider(bar);
    angleSlider_->setGeometry(heightTextField_->x() + heightTextField_->width() + kSliderGap, 0, kSliderWidth, 24);
    angleSlider_->move(angleSlider_->x(), (kCropBarHeight - angleSlider_->height()) / 2);

    ratioLabel_ = caption(bar, "Ratio:", angleSlider_->x() + angleSlider_->width() + kSliderGap);
    ratioButton_ = qvbars::barButton(bar, QString(),
                                     QRect(ratioLabel_->x() + ratioLabel_->width() + 6, (kCropBarHeight - 24) / 2, 96, 24));
    guidesLabel_ = caption(bar, "Guides:", ratioButton_->x() + ratioButton_->width() + 16);
    guidesButton_ = qvbars::barButton(
        bar, QString(), QRect(guidesLabel_->x() + guidesLabel_->width() + 6, (kCropBarHeight - 24) / 2, 130, 24));

    cancelButton_ =
        qvbars::barButton(bar, qvbars::localized("Cancel"),
                          QRect(bar->width() - kCancelFromRight, (kCropBarHeight - 24) / 2, 76, 24));
    applyButton_ =
        qvbars::barButton(bar, qvbars::localized("Apply"), QRect(bar->width() - 88, (kCropBarHeight - 24) / 2, 76, 24));
    // fitControlsToWidth counts on Cancel keeping its distance from the right edge when the bar
    // changes width.
    qvbars::setAutoresizingMask(cancelButton_, qvbars::MinXMargin);
    qvbars::setAutoresizingMask(applyButton_, qvbars::MinXMargin);

    // Angle slider.
    angleSlider_->setNormalTextColor(QVSColor::calibratedWhite(147 / 255.0));
    angleSlider_->setMinValue(-45);
    angleSlider_->setMaxValue(45);
    angleSlider_->setKeyForLocalizedLabel("Angle");
    angleSlider_->setTarget(this, [this](QVSlider* s) { changeCropAngle(s); });
    angleSlider_->setValueFormat(1);
    angleSlider_->setSignLabelOffset(QPointF(-27, 0));
    angleSlider_->setValueLabelAlignment(Qt::AlignHCenter);
    angleSlider_->maximizeSliderRange();
    angleSlider_->setUseFullWidth(true);

    // Popover buttons: white titles, the drop-down arrow at the right, in the room of the inset.
    for (QVButton* b : {guidesButton_, ratioButton_}) {
        b->setFontColor(QVSColor::calibratedWhite(1.0));
        b->setSelectedFontColor(QVSColor::calibratedWhite(1.0));
        b->setBehavior(0);
        b->setAlignment(Qt::AlignLeft);
        b->setTitleRightInset(15);
        b->setPictogram(QVImageLibrary::imageNamed("dropdown_arrow"));
        b->setPictogramPosition(QVAbstractButton::PictogramRight);
    }
    // Replaces the left alignment that the loop gave to both buttons.
    ratioButton_->setAlignment(Qt::AlignHCenter);
    guidesButton_->setTextOffset(QSizeF(8, 0));  // a left-aligned title keeps off the edge
    guidesButton_->setTarget(this, [this](QVAbstractButton* b) { toggleGuidesPopover(b); });
    ratioButton_->setTarget(this, [this](QVAbstractButton* b) { toggleRatioPopover(b); });
    applyButton_->setTarget(this, [this](QVAbstractButton*) { applyCrop(); });
    cancelButton_->setTarget(this, [this](QVAbstractButton*) { cancelCrop(); });

    // Fields: Return ends the editing, which sends the field's action once.
    for (QVSizeTextLabel* f : {widthTextField_, heightTextField_})
        connect(f, &QLineEdit::returnPressed, f, [f] { f->clearFocus(); });
    connect(widthTextField_, &QLineEdit::editingFinished, this, [this] { widthChange(); });
    connect(heightTextField_, &QLineEdit::editingFinished, this, [this] { heightChange(); });

    // A description set before the bar exists is shown here. The first setCropDescription takes
    // this path too, because its reading calls view().
    if (cropDescription_) readCropDescriptionValues();
}

// The comma builds the bar first, so the pointer returned is not the initial null; the accessors
// below work the same way.
QVSlider* QVCropBarController::angleSlider() { return view(), angleSlider_; }
QVButton* QVCropBarController::guidesButton() { return view(), guidesButton_; }
QVButton* QVCropBarController::ratioButton() { return view(), ratioButton_; }
QVButton* QVCropBarController::applyButton() { return view(), applyButton_; }
QVButton* QVCropBarController::cancelButton() { return view(), cancelButton_; }
QVSizeTextLabel* QVCropBarController::widthTextField() { return view(), widthTextField_; }
QVSizeTextLabel* QVCropBarController::heightTextField() { return view(), heightTextField_; }

void QVCropBarController::send(Event event) {
    if (callback_) callback_(event, this);
}

// Compares the references, not the contents: after changing values inside the current description,
// call readCropDescriptionValues to refresh the bar. Setting null leaves the controls showing
// their last values.
void QVCropBarController::setCropDescription(const QVCropDescription::Ref& description) {
    if (description == cropDescription_) return;
    cropDescription_ = description;
    readCropDescriptionValues();
}

void QVCropBarController::readCropDescriptionValues() {
    view();
    if (!cropDescription_) return;
    const qv::Rect r = cropDescription_->cropRect();
    widthTextField_->setText(QString::asprintf("%d", int(std::lround(r.width))));
    heightTextField_->setText(QString::asprintf("%d", int(std::lround(r.height))));
    // The description holds radians, the slider degrees. The loops fold full turns away, so a
    // stored rotation of 350 degrees becomes -10.
    double degrees = cropDescription_->rotation() * 180 / M_PI;
    while (degrees > 180) degrees -= 360;
    while (degrees < -180) degrees += 360;
    angleSlider_->setValue(degrees);
    // These calls create the controllers if needed, which is why the lines below can use the
    // members directly. Without a selected item a button keeps its title.
    crGuidesController()->selectItemAccordingToCropDescription(cropDescription_);
    crRatioController()->selectItemAccordingToCropDescription(cropDescription_);
    if (auto item = crGuidesController_->selectedItem()) guidesButton_->setTitle(item->title());
    if (auto item = crRatioController_->selectedItem()) ratioButton_->setTitle(item->title());
}

// For the states 1, 2, 3, 4 in turn this sends nothing, Began, Changed and Ended. State 1, a
// missing callback or a missing description returns before the description is touched.
void QVCropBarController::changeCropAngle(QVSlider* s) {
    const int state = s->state();
    if (state == 1 || !callback_ || !cropDescription_) return;
    // A gesture sends its beginning at its first change and its end on release; a press that
    // changed nothing sends neither. (The slider may report a gesture's first change as a later
    // change, or a release twice.)
    Event event = Event::Changed;
    if (state == 4) {
        if (!angleGestureBegan_) {
            // No event goes out, but the adjusting flag is still cleared.
            cropDescription_->setIsAdjustingRotation(false);
            return;
        }
        angleGestureBegan_ = false;
        event = Event::Ended;
    } else if (!angleGestureBegan_) {
        angleGestureBegan_ = true;
        event = Event::Began;
    }
    // Rotation and flag are written before the event, so the callback sees the new angle and, on
    // release, a description no longer marked as adjusting.
    cropDescription_->setRotation(s->value() * M_PI / 180);
    cropDescription_->setIsAdjustingRotation(state >= 1 && state <= 3);
    send(event);
}

// Turns the typed width into a difference from the current one: 600 typed for a crop 800 wide
// gives dx = -200, with dy = 0 marking the height as untouched.
void QVCropBarController::widthChange() {
    if (!cropDescription_) return;
    addOffset(qvbars::doubleValue(widthTextField()->text()) - cropDescription_->cropRect().width, 0);
}

void QVCropBarController::heightChange() {
    if (!cropDescription_) return;
    addOffset(0, qvbars::doubleValue(heightTextField()->text()) - cropDescription_->cropRect().height);
}

void QVCropBarController::addOffset(double dx, double dy) {
    if (!cropDescription_) return;
    // Without the callback the minimum is zero by zero.
    const qv::Size m = minimumCropSizeCallback_ ? minimumCropSizeCallback_() : qv::Size{};
    const qv::Rect r = cropDescription_->cropRect();
    // Raises a shrinking change so that the minimum remains. With a minimum of 50 and a width of
    // 400, text that reads as 0 gives dx = -400, which becomes -350.
    if (m.width > r.width + dx) dx = m.width - r.width;
    if (m.height > r.height + dy) dy = m.height - r.height;
    // Chosen after the minimum was applied, since that can make the other difference nonzero as
    // well: 7 for an unchanged width, 4 for a change in width alone, 0 when both change.
    const int anchor = dx == 0 ? 7 : (dy == 0 ? 4 : 0);
    KTRect rect(r, {0, 0});
    // Rotation and anchor have to be in place before the offset is added, and the limit to the
    // image comes last so that it acts on the resized, rotated rectangle.
    rect.setRotation(cropDescription_->rotation());
    rect.setAnchorPoint(anchor);
    rect.addOffset(dx, dy);
    const qv::Size image = cropDescription_->imageSize();
    rect.constrainByRect({0, 0, image.width, image.height});
    qv::Rect result;
    rect.getCGRect(&result, nullptr);
    setCropRect(result);
}

// A size set by hand drops any fixed ratio, 0 by 0 meaning free. The controls are read back so
// that the fields show the limited size instead of the typed text. The three events present the
// single step as a complete gesture, and all of them see the final rectangle.
void QVCropBarController::setCropRect(qv::Rect rect) {
    if (!cropDescription_) return;
    cropDescription_->setCropRect(rect);
    cropDescription_->setAspectRatio({0, 0});
    readCropDescriptionValues();
    if (!callback_) return;
    send(Event::Began);
    send(Event::Changed);
    send(Event::Ended);
}

// The controller is kept for later openings. Its handlers capture this, which holds because the
// bar owns the controller. A choice of guides leaves the crop rectangle alone and so sends a
// single Changed, without a beginning or an end.
QVCropRatioViewController* QVCropBarController::crGuidesController() {
    if (!crGuidesController_) {
        crGuidesController_ = QVCropRatioViewController::cropViewControllerForGuidesWithHandler(
            [this](const QVCropRatioItem::Ref& item) {
                guidesButton_->setTitle(item->title());
                if (cropDescription_) cropDescription_->setGuidesType(item->cropDescription()->guidesType());
                if (callback_) send(Event::Changed);
                crGuidesController_->dismissAnimated(true);
            });
        // Releases the button that toggleGuidesPopover pushed, however the popover came to close.
        crGuidesController_->setCloseHandler([this] {
            if (guidesButton_) guidesButton_->setPushed(false);
        });
    }
    return crGuidesController_.get();
}

QVCropRatioViewController* QVCropBarController::crRatioController() {
    if (!crRatioController_) {
        crRatioController_ = QVCropRatioViewController::cropViewControllerForRatioWithHandler(
            [this](const QVCropRatioItem::Ref& item) {
                ratioButton_->setTitle(item->title());
                if (cropDescription_) {
                    const qv::Size ratio = item->cropDescription()->aspectRatio();
                    cropDescription_->setAspectRatio(ratio);
                    // A fixed ratio starts again from the whole image, while the free ratio keeps
                    // the current rectangle. The description's own setCropRect is called, because
                    // the bar's method of that name would reset the ratio just chosen.
                    if (!(ratio.width == 0 && ratio.height == 0)) {
                        const qv::Size image = cropDescription_->imageSize();
                        cropDescription_->setCropRect({0, 0, image.width, image.height});
                    }
                }
                if (callback_) {
                    send(Event::Began);
                    send(Event::Changed);
                    send(Event::Ended);
                }
                crRatioController_->dismissAnimated(true);
            });
        crRatioController_->setCloseHandler([this] {
            if (ratioButton_) ratioButton_->setPushed(false);
        });
    }
    return crRatioController_.get();
}

// The button stays pushed while the popover is open; the controller's close handler releases it.
void QVCropBarController::toggleGuidesPopover(QVAbstractButton* sender) {
    sender->setPushed(true);
    crGuidesController()->showFromView(sender);
}

void QVCropBarController::toggleRatioPopover(QVAbstractButton* sender) {
    sender->setPushed(true);
    crRatioController()->showFromView(sender);
}

// Without a callback nothing would be applied, so the use is not counted either.
void QVCropBarController::applyCrop() {
    if (!callback_) return;
    QVStatistics::usingCrop();
    send(Event::Apply);
}

void QVCropBarController::cancelCrop() {
    if (!callback_) return;
    send(Event::Cancel);
}
