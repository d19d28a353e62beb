/*
 * Turns presses, drags, keys and typed text into a value, and reports to the owning slider with a
 * numbered state and an action. The thumb's frame is the working position: setting a value places
 * the thumb, while dragging moves the thumb and reads the value back from it. Either way the track
 * and labels are then refreshed. Range, default and enabled flag are read from the owner each
 * time; without an owner the range is 0 to 0, and presses, drags and step keys do nothing. Layout
 * requests are collected into one later pass.
 */
#include "ui/controls/QVSliderView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "effects/QVParameter.h"
#include "foundation/NotificationCenter.h"
#include "ui/controls/QVFloatQuaterFormatter.h"
#include "ui/controls/QVFormatterValidator.h"
#include "ui/controls/QVIntegerFormatter.h"
#include "ui/controls/QVKeyEquivalent.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderBodyView.h"
#include "ui/controls/QVSliderColorView.h"
#include "ui/controls/QVSliderGradeView.h"
#include "ui/controls/QVSliderThumbView.h"
#include "ui/controls/QVVertCenteredTextFieldCell.h"
#include "ui/services/QVSColor.h"
#include "ui/services/QVSFont.h"

namespace {

// The frames the view starts from; the layout moves them horizontally.
constexpr QRectF kViewFrame(0, 0, 240, 24);
constexpr QRectF kTitleFrame(0, 4, 70, 16);
constexpr QRectF kBodyFrame(75, 7, 120, 10);
constexpr QRectF kGradeFrame(76, 17, 120, 5);
constexpr QRectF kThumbFrame(0, 3, 11, 18);
constexpr QRectF kEditFrame(203, 3, 36, 18);
constexpr QRectF kSignFrame(203, 3, 8, 18);
constexpr QRectF kSwatchFrame(200, 2, 40, 20);
constexpr int kFontPixels = 11;

QRectF frameOf(const QWidget* w) { return QRectF(w->geometry()); }
// Whether a pointer at p is on r's pixels. QRectF::contains takes the far edges too, but a press
// there is on the first pixel beyond r.
bool hits(const QRectF& r, QPointF p) {
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}
void setFrame(QWidget* w, const QRectF& f) { w->setGeometry(f.toRect()); }

double textWidth(const QString& text, const QFont& font) { return QFontMetricsF(font).horizontalAdvance(text); }

}  // namespace

QVSliderView::QVSliderView(QWidget* parent) : QWidget(parent) {
    setGeometry(kViewFrame.toRect());
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, moves arrive only while a button is held, and the cursor could not follow
    // the pointer over the parts.
    setMouseTracking(true);
    const QFont font = QVSFont::robotoRegular(kFontPixels);

    textLabel_ = new QVVertCenteredTextFieldCell(this);
    textLabel_->setFont(font);
    textLabel_->setAlignment(Qt::AlignLeft);
    setFrame(textLabel_, kTitleFrame);

    swatch_ = new QVSliderColorView(this);
    setFrame(swatch_, kSwatchFrame);
    body_ = new QVSliderBodyView(this);
    setFrame(body_, kBodyFrame);
    grade_ = new QVSliderGradeView(this);
    setFrame(grade_, kGradeFrame);
    grade_->hide();

    signLabel_ = new QVVertCenteredTextFieldCell(this);
    signLabel_->setFont(font);
    signLabel_->setAlignment(Qt::AlignLeft);
    setFrame(signLabel_, kSignFrame);

    edit_ = new QLineEdit(this);
    edit_->setFont(font);
    edit_->setFrame(true);
    // The field is typed into on the dark panels: dark ground, light text, the orange selection.
    {
        QPalette palette = edit_->palette();
        palette.setColor(QPalette::Base, QColor(22, 22, 22));
        palette.setColor(QPalette::Text, QColor(230, 230, 230));
        palette.setColor(QPalette::Window, QColor(22, 22, 22));
        palette.setColor(QPalette::Highlight, QColor(252, 114, 3));
        palette.setColor(QPalette::HighlightedText, QColor(0, 0, 0));
        edit_->setPalette(palette);
        edit_->setStyleSheet("QLineEdit { background: rgb(22, 22, 22); color: rgb(230, 230, 230); "
                             "border: 1px solid rgb(70, 70, 70); selection-background-color: rgb(252, 114, 3); "
                             "selection-color: black; padding: 0px; }");
    }
    setFrame(edit_, kEditFrame);
    edit_->hide();
    // Emitted for Return and also when the field loses the focus, so one entry can fire it twice;
    // endTextEditing ignores the second call.
    connect(edit_, &QLineEdit::editingFinished, this, [this] { endTextEditing(); });

    // The value label takes the edit field's frame, font and alignment.
    valueLabel_ = new QVVertCenteredTextFieldCell(this);
    valueLabel_->setFont(font);
    setFrame(valueLabel_, kEditFrame);

    thumb_ = new QVSliderThumbView(this);
    thumbFrame_ = kThumbFrame;
    setFrame(thumb_, thumbFrame_);

    // Loading, in the order the value views expect.
    valueFormat_ = 0;
    editFormatter_ = std::make_shared<QVIntegerFormatter>();
    edit_->setValidator(new QVFormatterValidator(editFormatter_, edit_));
    setValueLabelAlignment(Qt::AlignHCenter);
    setInvertColors(false);
    swatch_->setColor(QVSColor::calibratedWhite(2.0 / 3.0, 0.1));
    setHighlighted(false);
    // The filter sits on the application so that a press on some other widget can end a typed
    // entry.
    qApp->installEventFilter(this);
    setShowsNotch(true);

    // The pointer is reached only through these replaceable functions. An empty one is allowed, so
    // each is tested before it is called.
    cursor_.position = [] { return QCursor::pos(); };
    cursor_.warp = [](QPoint p) { QCursor::setPos(p); };
    cursor_.hide = [] { QApplication::setOverrideCursor(Qt::BlankCursor); };
    cursor_.unhide = [] { QApplication::restoreOverrideCursor(); };
}

QVSliderView::~QVSliderView() {
    // The application object may already be gone when the view is destroyed.
    if (qApp) qApp->removeEventFilter(this);
    // Override cursors form a stack, so a hide during fine tuning has to be matched by one unhide,
    // even if the view is destroyed in mid-gesture.
    if (fineTuning_ && cursor_.unhide) cursor_.unhide();
}

// ---- owner ----

double QVSliderView::minValue() const { return owner_ ? owner_->minValue() : 0; }
double QVSliderView::maxValue() const { return owner_ ? owner_->maxValue() : 0; }
double QVSliderView::defaultValue() const { return owner_ ? owner_->defaultValue() : 0; }
bool QVSliderView::ownerEnabled() const { return owner_ && owner_->enabled(); }
void QVSliderView::sendOwnerEvent() {
    if (owner_) owner_->sendEvent();
}

// ---- value and state ----

void QVSliderView::setValue(double v) {
    if (std::isnan(v)) return;
    const double min = minValue(), max = maxValue();
    // Differences up to a ten-thousandth of the range count as no change: with -100 to 100 that is
    // 0.02, so going from 50 to 50.01 does nothing.
    if (std::abs(value_ - v) <= (max - min) / 10000.0) return;
    value_ = std::max(std::min(v, max), min);
    double n = (value_ - min) / (max - min);
    // An empty range gives 0 / 0 here, and the thumb then goes to the start.
    if (!std::isfinite(n)) n = 0;
    setSliderValue(n);
    setLabelValue(static_cast<float>(min + (max - min) * n));
    validateBodyValue();
}

// Posts on every call, even when the state stays the same. As used below, 1 is the thumb being
// grabbed, 2 a first change, 3 a continuing one, 4 the release and 0 idle.
void QVSliderView::setState(std::int8_t state) {
    state_ = state;
    if (!owner_) return;
    // The layer controller shows the clipping views for the parameter being dragged.
    const auto* parameter = std::any_cast<QVParameter::Ref>(&owner_->representedObject());
    QVPostSliderGesture(static_cast<const void*>(owner_.data()), static_cast<QVSliderState>(state),
                        parameter ? *parameter : nullptr);
}

double QVSliderView::sliderValue() const {
    const QRectF wf = body_->workFrame();
    const double c = thumbFrame_.x() + thumbFrame_.width() / 2;
    // A thumb 11 wide at a whole x has its centre on a half point, so it cannot stand exactly on
    // an end. With a work frame from 76 to 194 the centre at 76.5 reads as 0 and the one at 193.5
    // as 1, which makes both limits of the range reachable.
    if (c <= wf.x() + 0.5) return 0;
    if (c >= wf.x() + wf.width() - 0.5) return 1;
    return (c - wf.x()) / wf.width();
}

void QVSliderView::setSliderValue(double n) {
    if (std::isnan(n)) n = 0;
    n = std::clamp(n, 0.0, 1.0);
    const QRectF wf = body_->workFrame();
    const float half = static_cast<float>(thumbFrame_.width()) * 0.5f;
    // Half of 11 is 5.5, taken as 5 in the lower half and 6 in the upper. With a work frame from
    // 76 to 194 this puts n = 0 at x 71 and n = 1 at 188, the same limits that thumbTravelClamp
    // keeps.
    const double h = n > 0.5 ? std::ceil(half) : std::floor(half);
    moveThumbX(std::round(n * wf.width() + wf.x() - h));
    validateBodyValue();
}

void QVSliderView::moveThumbX(double x) {
    // The frame keeps the exact fraction while the widget goes to a whole pixel. Fine tuning adds
    // steps smaller than a pixel, which would be lost if the position were read back from the
    // widget.
    thumbFrame_.moveLeft(x);
    thumb_->move(static_cast<int>(std::floor(x)), static_cast<int>(thumbFrame_.y()));
}

// Brings the track in line with the thumb. A default equal to the minimum is marked at 0; -100 to
// 100 with default 0 at 0.5; 0 to 100 with default 25 at 0.25.
void QVSliderView::validateBodyValue() {
    const double min = minValue(), max = maxValue(), def = defaultValue();
    double position = body_->sliderDefaultValueNormalized();
    bool set = true;
    if (min == def) position = 0;
    else if (min < 0 && min + max == def) position = 0.5;
    else if (min >= 0) position = def / max;
    else set = false;  // a negative minimum with another default keeps the previous position
    if (set) {
        if (!std::isfinite(position)) position = 0;
        body_->setSliderDefaultValueNormalized(position);
    }
    // Taken from the thumb and not from value_, so that the coloured part ends where the thumb is
    // drawn.
    body_->setSliderValue(sliderValue());
    body_->update();
}

void QVSliderView::setLabelValue(float f) {
    if (valueFormat_ == 1) {
        // 1.3 times 4 is 5.2, rounded to 5, so 1.25 is shown. The sign is part of the label's text
        // in this format, and the sign label plays no part.
        const float q = std::round(f * 4.0f) * 0.25f;
        char edit[64], label[64];
        std::snprintf(edit, sizeof edit, "%0.2f", q);
        std::snprintf(label, sizeof label, "%+0.2f", q);
        setEditText(edit);
        valueLabel_->setText(label);
        return;
    }
    // In whole numbers the sign has its own label: -12.6 gives "-" there, "13" in the value label
    // and "-13" in the edit text.
    const float m = std::abs(f);
    const QString s = QString::number(static_cast<long long>(std::round(m)));
    if (m != 0) {
        signLabel_->setText(f > 0 ? "+" : "-");
        setEditText(f > 0 ? s : "-" + s);
    } else {
        signLabel_->setText("");
        setEditText("0");
    }
    valueLabel_->setText(s);
    placeSignLabel();
}

void QVSliderView::placeSignLabel() {
    // A sign placed by its owner's offset stays there; otherwise it ends where the number begins,
    // wherever the value label's alignment puts the number.
    if (!signLabelOffset_.isNull()) return;
    const double x = valueLabel_->x() + valueLabel_->textLeft() - signLabel_->textWidth();
    signLabel_->move(static_cast<int>(std::floor(x)), signLabel_->y());
}

void QVSliderView::setEditText(const QString& text) {
    editText_ = text;
    // The hidden field takes its text when typing begins; a drag need not lay it out every step.
    if (editing_) edit_->setText(text);
}

bool QVSliderView::dragging() const { return thumb_->highlighted() && ownerEnabled(); }

const QVNumberFormatter& QVSliderView::formatter() const {
    // The formatters keep no state, so one of each serves every slider.
    static const QVIntegerFormatter whole;
    static const QVFloatQuaterFormatter quarter;
    if (valueFormat_ == 1) return quarter;
    return whole;
}

// Passes the thumb's position through the formatter's text and parses that, so the stored value
// has the precision the formatter writes. If there is no text or it does not parse, the old value
// stays.
void QVSliderView::readValueBackFromThumb() {
    const double min = minValue(), max = maxValue();
    const double raw = min + (max - min) * sliderValue();
    const auto text = formatter().stringForObjectValue(QVFormatterObject(raw));
    if (!text) return;
    float read = 0;
    if (std::from_chars(text->data(), text->data() + text->size(), read).ec == std::errc()) value_ = read;
}

// ---- mouse ----

void QVSliderView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    lastClickCount_ = 1;
    press(event->position(), 1);
}

void QVSliderView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // Qt sends the second press of a double click as this event in place of a press, so it has to
    // run the same press code; release looks at the count.
    lastClickCount_ = 2;
    press(event->position(), 2);
}

// Grabbing the thumb reports state 1 without changing the value. A press on the track moves the
// value there and reports state 2. Both leave the thumb held, so the same press can go on as a
// drag.
void QVSliderView::press(QPointF p, int) {
    if (!ownerEnabled()) return;
    pressPosition_ = mapToGlobal(p.toPoint());
    const QRectF thumbHit = thumbFrame_.adjusted(-1, -1, 1, 1);
    const QRectF bodyFrame = frameOf(body_);
    // A view 24 high with a track 10 high gives 14, so the track's hit area reaches past the
    // view's full height.
    const double apron = height() - bodyFrame.height();
    const QRectF bodyHit = bodyFrame.adjusted(0, -apron, 0, apron);
    if (hits(thumbHit, p)) {
        lastDragLocation_ = p;
        thumb_->setHighlighted(true);
        ++consequetiveThumbClicks_;
        setCursor(cursorAt(p));  // the sliding cursor while the thumb is held
        setState(1);
        sendOwnerEvent();
    } else if (hits(bodyHit, p)) {
        const QRectF wf = body_->workFrame();
        double n = std::floor(p.x() - wf.x()) / wf.width();
        // On a work frame 118 wide, offsets 0 to 2 count as the minimum and 116 and beyond as the
        // maximum, so the ends are easy to hit.
        if (n < 0.02) n = 0;
        else if (n > 0.98) n = 1;
        const double min = minValue(), max = maxValue();
        const double v = min + (max - min) * n;
        // A press at the present value reports nothing and leaves the state as it was.
        if (v != value_) {
            setValue(v);
            setState(2);
            sendOwnerEvent();
        }
        lastDragLocation_ = p;
        thumb_->setHighlighted(true);
        // The press has just brought the thumb under the pointer, so the second press of a double
        // click on the track hits the thumb. Starting from 0 makes that count 1, and release does
        // not take it for a double click on the thumb.
        consequetiveThumbClicks_ = 0;
    }
    // With fine tuning on, a press in the field may begin a drag, so typing waits for the release;
    // otherwise it starts at once.
    if (fineTuneEnabled_) fineTuning_ = false;
    else if (hits(frameOf(edit_), p)) beginTextEditing();
}

double QVSliderView::thumbTravelClamp(double candidate) const {
    const QRectF wf = body_->workFrame();
    const double h = std::floor(thumbFrame_.width() * 0.5);
    // With a work frame from 76 to 194 and a thumb 11 wide, x may run from 71 to 188.
    const double lower = wf.x() - h, upper = wf.x() + wf.width() - (h + 1);
    return std::max(std::min(candidate, upper), lower);
}

void QVSliderView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        setCursor(cursorAt(event->position()));
        return;
    }
    if (!ownerEnabled()) return;
    if (thumb_->highlighted()) dragThumb(event->position());
    else if (fineTuneEnabled_) fineTune(event);
}

void QVSliderView::dragThumb(QPointF p) {
    // The state is posted before the thumb moves and the action is sent after it, so only the
    // action sees the new value.
    setState(state_ == 1 ? 2 : 3);
    const double candidate = thumbFrame_.x() + (p.x() - lastDragLocation_.x());
    const double x = thumbTravelClamp(candidate);
    const double overshoot = candidate - x;
    moveThumbX(x);
    // Keeps the pointer's lead over a thumb stopped at an end. If the pointer goes 20 points too
    // far, it must come back those 20 before the thumb moves again.
    lastDragLocation_ = QPointF(p.x() - overshoot, p.y());
    // Read back rather than passed through setValue, which would place the thumb anew from the
    // rounded value in the middle of the drag.
    readValueBackFromThumb();
    validateBodyValue();
    setLabelValue(static_cast<float>(value_));
    sendOwnerEvent();
}

void QVSliderView::fineTune(QMouseEvent* event) {
    if (!fineTuning_) {
        if (!hits(frameOf(edit_), event->position())) return;
        // The first motion counts from the press.
        lastMousePosition_ = pressPosition_;
        setState(2);
        sendOwnerEvent();
        if (value_ != defaultValue()) {
            if (cursor_.hide) cursor_.hide();
            fineTuning_ = true;
            setState(3);
        }
    }
    // Only the direction of each motion counts, measured from the previous event. The pointer is
    // put back where the gesture began when the platform lets it; where it cannot be warped, the
    // next motion is measured from where it is now.
    const double delta = event->globalPosition().x() - lastMousePosition_.x();
    if (cursor_.warp) cursor_.warp(lastMousePosition_);
    const QPoint now = cursor_.position ? cursor_.position() : event->globalPosition().toPoint();
    lastMousePosition_ = now;
    if (delta == 0) return;
    const double min = minValue(), max = maxValue();
    if (!(max > min)) return;  // an empty range has no step
    const double direction = delta < 0 ? -1 : 1;
    const double u = valueFormat_ == 1 ? 0.25 : 1, d = valueFormat_ == 1 ? 4 : 3;
    // At width 240 with whole numbers from -100 to 100 each motion moves the thumb 240 / 200 / 3 =
    // 0.4 points; with quarter steps from -4 to 4 it is 240 * 0.25 / 8 / 4 = 1.875.
    const double step = direction * width() * u / (max - min) / d;
    // The step is added after the clamp, so the thumb can stand up to one step past an end;
    // sliderValue still reads 0 or 1 there, and the next motion clamps first.
    moveThumbX(thumbTravelClamp(thumbFrame_.x()) + step);
    readValueBackFromThumb();
    validateBodyValue();
    setLabelValue(static_cast<float>(value_));
    sendOwnerEvent();
}

void QVSliderView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    release(event->position());
}

void QVSliderView::release(QPointF p) {
    if (!ownerEnabled()) return;
    if (fineTuneEnabled_) {
        // A click in the field that neither tuned the value nor held the thumb is a request to
        // type.
        if (hits(frameOf(edit_), p) && !fineTuning_ && !thumb_->highlighted()) {
            beginTextEditing();
            consequetiveThumbClicks_ = 0;
        }
        if (fineTuning_) {
            fineTuning_ = false;
            setCursor(Qt::SizeHorCursor);
            if (cursor_.unhide) cursor_.unhide();
        }
    }
    if (thumb_->highlighted()) thumb_->setHighlighted(false);
    if (consequetiveThumbClicks_ > 1) {
        if (lastClickCount_ == 2) resetToDefault();
    } else if (hits(frameOf(textLabel_), p) && lastClickCount_ == 2) {
        resetToDefault();
    }
    // Ends the gesture in a fixed order: state 4, the action, then idle without an action. A press
    // that never left idle sends none of these.
    if (state_ != 0) {
        setState(4);
        sendOwnerEvent();
        setState(0);
    }
    setCursor(cursorAt(p));
}

void QVSliderView::resetToDefault() {
    const double def = defaultValue();
    if (value_ != def) {
        setValue(def);
        setState(2);
        sendOwnerEvent();
        // The state is left at 4 here; release then goes on to close the gesture with its own 4
        // and idle.
        setState(4);
    }
    sendOwnerEvent();
    consequetiveThumbClicks_ = 0;
}

// ---- keys ----

bool QVSliderView::keyStepDirection(const QKeyEvent& event, int* direction) const {
    const auto key = QVKeyEquivalent::keyEquivalent(event);
    if (!key) return false;
    // On many keyboards plus is the shifted equals key, so accepting both lets a step up work
    // without Shift.
    if (*key == "=" || *key == "+") *direction = 1;
    else if (*key == "-") *direction = -1;
    else return false;
    return true;
}

void QVSliderView::keyPressEvent(QKeyEvent* event) {
    int direction = 0;
    if (!ownerEnabled() || !keyStepDirection(*event, &direction)) return QWidget::keyPressEvent(event);
    // A step is a fortieth of the range, 5 for -100 to 100, and setValue stops it at the limits.
    const double delta = (maxValue() - minValue()) * direction * 0.025;
    // Only the first step reports state 2. The repeats of a held key find the state at 3, and
    // keyReleaseEvent closes the gesture from there.
    if (state_ == 0) setState(2);
    setValue(value_ + delta);
    sendOwnerEvent();
    setState(3);
}

void QVSliderView::keyReleaseEvent(QKeyEvent* event) {
    int direction = 0;
    if (ownerEnabled() && keyStepDirection(*event, &direction)) {
        if (event->isAutoRepeat()) return;  // only the release that ends the repetition counts
        if (state_ == 3) {
            setState(4);
            sendOwnerEvent();
            setState(0);
        }
        return;
    }
    // Entering with the pointer took the focus from this widget, so key releases the slider has no
    // use for are handed on to it.
    if (lastResponder_ && !dynamic_cast<QVSliderView*>(lastResponder_.data()) && lastResponder_ != this)
        QCoreApplication::sendEvent(lastResponder_, event);
    QWidget::keyReleaseEvent(event);
}

// ---- pointer tracking and highlight ----

void QVSliderView::enterEvent(QEnterEvent* event) {
    setHighlighted(true);
    QWidget* focus = QApplication::focusWidget();
    // Taking the focus lets the step keys act on the slider under the pointer. A line edit keeps
    // it, so that text being typed elsewhere is not interrupted.
    if (!qobject_cast<QLineEdit*>(focus)) {
        lastResponder_ = focus;
        setFocus(Qt::OtherFocusReason);
    }
    setCursor(cursorAt(event->position()));
    QWidget::enterEvent(event);
}

void QVSliderView::leaveEvent(QEvent* event) {
    setHighlighted(false);
    QWidget::leaveEvent(event);
}

void QVSliderView::setHighlighted(bool flag) {
    // Highlighting needs the request, the option and an enabled owner together. The colours are
    // applied even when the flag does not change, which setInvertColors relies on.
    highlighted_ = flag && highlightingEnabled_ && ownerEnabled();
    applyLabelColors();
    swatch_->setAlphaValue(highlighted_ ? 1 : 0);
}

void QVSliderView::applyLabelColors() {
    const QColor color = highlighted_ ? highlightedTextColor_ : normalTextColor_;
    signLabel_->setTextColor(color);
    textLabel_->setTextColor(color);
    valueLabel_->setTextColor(color);
}

Qt::CursorShape QVSliderView::cursorAt(QPointF point) const {
    if (!ownerEnabled()) return Qt::ArrowCursor;
    // Tested before the areas, so a held thumb keeps the sliding cursor wherever the pointer goes.
    if (thumb_->highlighted()) return owner_->slidingCursor().shape();
    if (fineTuneEnabled_) return hits(frameOf(swatch_), point) ? Qt::SizeHorCursor : Qt::ArrowCursor;
    return Qt::ArrowCursor;
}

// ---- typed entry ----

bool QVSliderView::isEditingText() const { return editing_; }

void QVSliderView::beginTextEditing() {
    if (!valueEditingEnabled_ || editing_) return;
    editing_ = true;
    // What the field shows now is what an empty entry goes back to.
    savedValue_ = static_cast<std::int32_t>(editText_.toDouble());
    edit_->setText(editText_);
    valueLabel_->hide();
    signLabel_->hide();
    edit_->show();
    edit_->raise();
    edit_->setFocus(Qt::OtherFocusReason);
    edit_->selectAll();
}

void QVSliderView::cancelTextEditing() {
    if (!editing_) return;
    // Cleared before the field is hidden: hiding takes its focus, which can fire editingFinished,
    // and endTextEditing would then store the text being cancelled.
    editing_ = false;
    edit_->hide();
    signLabel_->setVisible(valueFormat_ != 1);
    valueLabel_->show();
    setLabelValue(static_cast<float>(value_));
}

void QVSliderView::endTextEditing() {
    if (!editing_) return;
    // Cleared first for the same reason, so that hiding the field does not enter this method
    // again.
    editing_ = false;
    const QString s = edit_->text();
    edit_->hide();
    signLabel_->setVisible(valueFormat_ != 1);
    valueLabel_->show();
    if (QWidget* focus = QApplication::focusWidget(); focus == edit_) focus->clearFocus();
    double v = 0;
    // Text that is not a number (pasted, or set behind the field's back) counts as no entry.
    if (s.isEmpty() || s == "-" || !editFormatter_->getObjectValue(&v, s.toStdString(), nullptr)) {
        setLabelValue(static_cast<float>(savedValue_));
        return;
    }
    v = s.trimmed().toDouble();
    // Stored as the value label will show it: a quarter-step slider keeps quarter steps.
    if (valueFormat_ == 1) v = std::round(v * 4.0) / 4.0;
    const double min = minValue(), max = maxValue();
    // With a maximum of 100 a typed 150 is shown as 100, and setValue below stores 100 as well.
    if (v < min) setLabelValue(static_cast<float>(min));
    if (v > max) setLabelValue(static_cast<float>(max));
    if (v != value_) {
        // A typed value is a gesture of its own: state 2, the action, then idle, with no 3 or 4.
        setValue(v);
        setState(2);
        sendOwnerEvent();
        setState(0);
    }
}

bool QVSliderView::eventFilter(QObject* watched, QEvent* event) {
    if (!editing_) return false;
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QRect field(edit_->mapToGlobal(QPoint(0, 0)), edit_->size());
        if (mouse->button() == Qt::LeftButton && !field.contains(mouse->globalPosition().toPoint())) endTextEditing();
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancelTextEditing();
    }
    // Events are only watched, never consumed: the press that ends an entry still reaches the
    // widget under it.
    return false;
}

// ---- appearance ----

void QVSliderView::setValueFormat(std::int64_t format) {
    if (format == valueFormat_) return;
    valueFormat_ = format;
    if (format == 1) {
        signLabel_->hide();
        editFormatter_ = std::make_shared<QVFloatQuaterFormatter>();
    } else {
        editFormatter_ = std::make_shared<QVIntegerFormatter>();
    }
    // The validator and endTextEditing use the same formatter, so they are renewed together;
    // otherwise the field would accept text by one rule and read it by another.
    edit_->setValidator(new QVFormatterValidator(editFormatter_, edit_));
}

void QVSliderView::setLabel(const QString& text) {
    textLabel_->setText(text);
    // The track needs the title as well, because some titles make it a colour track.
    body_->setLabel(textLabel_->text());
    body_->update();
}

void QVSliderView::setGradientColors(const QVector<QColor>& colors) {
    if (colors == body_->colors()) return;
    body_->setColors(colors);
    body_->update();
}

void QVSliderView::setShowsValueWithColor(bool v) {
    showsValueWithColor_ = v;
    body_->setShowsValueWithColor(v);
    body_->update();
}

void QVSliderView::setShowsNotch(bool v) {
    showsNotch_ = v;
    body_->setShowsNotch(v);
    body_->update();
}

void QVSliderView::setTitleFont(const QFont& font) {
    if (font == textLabel_->font()) return;
    for (QWidget* w : {static_cast<QWidget*>(textLabel_), static_cast<QWidget*>(edit_),
                       static_cast<QWidget*>(valueLabel_), static_cast<QWidget*>(signLabel_)})
        w->setFont(font);
    if (sizeToFit_) textLabel_->resize(textLabel_->sizeHint().width(), textLabel_->height());
    setNeedsLayout();
}

QFont QVSliderView::titleFont() const { return textLabel_->font(); }

void QVSliderView::setSizeToFit(bool v) {
    const bool changedToYes = v && !sizeToFit_;
    sizeToFit_ = v;
    // Only switching on resizes the title at once; later layout passes fit it again, and switching
    // off leaves the width as it is.
    if (changedToYes) textLabel_->resize(textLabel_->sizeHint().width(), textLabel_->height());
}

void QVSliderView::setInvertColors(bool v) {
    invertColors_ = v;
    if (v) {
        normalTextColor_ = highlightedTextColor_ = QColor(0, 0, 0);
    } else {
        highlightedTextColor_ = QColor(255, 255, 255);
        normalTextColor_ = QVSColor::calibratedWhite(140 / 255.0);
    }
    valueLabel_->setTextColor(normalTextColor_);
    setHighlighted(highlighted_);
}

void QVSliderView::applyShadow(QWidget* label, bool on) {
    if (!on) {
        // The label owns its effect, and setting another or null deletes the old one.
        label->setGraphicsEffect(nullptr);
        return;
    }
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setColor(QColor(0, 0, 0));
    shadow->setOffset(1, -1);  // right and up, as on a y-up screen
    shadow->setBlurRadius(0);
    label->setGraphicsEffect(shadow);
}

void QVSliderView::setEnableShadow(bool v) {
    if (v == enableShadow_) return;
    enableShadow_ = v;
    applyShadow(valueLabel_, v);
    applyShadow(edit_, v);
    applyShadow(textLabel_, v);
    update();
}

void QVSliderView::moveFrame(QWidget* view, QPointF by) {
    // A positive offset moves the view left and up: (2, 1) takes a frame at 0, 4 to -2, 3.
    setFrame(view, frameOf(view).translated(-by.x(), -by.y()));
}

void QVSliderView::setTextLabelOffset(QPointF offset) {
    if (offset == textLabelOffset_) return;
    textLabelOffset_ = offset;
    moveFrame(textLabel_, offset);
    update();
}

void QVSliderView::setValueLabelOffset(QPointF offset) {
    if (offset == valueLabelOffset_) return;
    valueLabelOffset_ = offset;
    moveFrame(edit_, offset);
    QRectF b = frameOf(swatch_).translated(-offset.x(), -offset.y());
    // The swatch grows by the same amount above and below: an offset of 2 moves its top from 2 to
    // 0 and makes it 24 high instead of 20, so its bottom goes from 22 to 24.
    b.setHeight(b.height() + std::floor(2 * offset.y()));
    setFrame(swatch_, b);
    update();
}

void QVSliderView::setValueLabelAlignment(Qt::Alignment alignment) {
    valueLabel_->setAlignment(alignment);
    edit_->setAlignment(alignment | Qt::AlignVCenter);
    update();
}

Qt::Alignment QVSliderView::valueLabelAlignment() const { return edit_->alignment() & Qt::AlignHorizontal_Mask; }

void QVSliderView::setEditingWidth(std::int64_t width) {
    QRectF e = frameOf(edit_);
    const double difference = static_cast<double>(width) - e.width();
    // Moves the left edge by half the difference so that the centre stays: from 36 to 46 wide, x
    // goes from 203 to 198 and the centre remains at 221.
    e.setX(e.x() - difference / 2);
    e.setWidth(static_cast<double>(width));
    setFrame(edit_, e);
    update();
}

QSize QVSliderView::fittingSize() const {
    return QSize(textLabel_->width() + body_->width() + edit_->width() + 10, height());
}

void QVSliderView::setAlphaValue(double alpha) {
    if (alpha == alpha_) return;
    alpha_ = alpha;
    if (alpha >= 1) {
        // Full opacity needs no effect, and removing it spares drawing the view through an extra
        // pixmap.
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(alpha);
    setGraphicsEffect(effect);
}

// ---- layout ----

void QVSliderView::setNeedsLayout() {
    // One posted event serves all requests until the next pass. A layout done earlier, by a resize
    // for instance, clears the flag, and the event then finds nothing to do.
    if (needsLayout_) return;
    needsLayout_ = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void QVSliderView::layoutIfNeeded() {
    if (needsLayout_) layoutSubviews();
}

bool QVSliderView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) layoutIfNeeded();
    return QWidget::event(event);
}

void QVSliderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

// Works on copies of the frames from left to right: title, track, then field, sign, number and
// swatch. Widths are settled first, since each x follows from the widths before it.
void QVSliderView::layoutSubviews() {
    needsLayout_ = false;
    if (sizeToFit_) textLabel_->resize(textLabel_->sizeHint().width(), textLabel_->height());
    setLabelValue(static_cast<float>(value_));
    grade_->setVisible(owner_ && owner_->showGrade());

    QRectF T = frameOf(textLabel_), E = frameOf(edit_), D = frameOf(valueLabel_), B = frameOf(swatch_),
           S = frameOf(signLabel_);
    if (maximizeSliderRange_) {
        double tw = textWidth(textLabel_->text(), textLabel_->font());
        if (owner_ && owner_->textWidth() != QVSlider::kUnsetTextWidth) tw = owner_->textWidth();
        char widest[64];
        const double max = maxValue();
        if (valueFormat_ == 1) std::snprintf(widest, sizeof widest, "%+0.2f", max);
        else std::snprintf(widest, sizeof widest, "%d", static_cast<int>(max));
        QString text = QString::fromLatin1(widest);
        if (owner_ && owner_->showsPlusSign()) text = "   " + text;
        const double vw = std::floor(textWidth(text, valueLabel_->font()) + 7);
        tw = std::floor(tw + 7);
        T.setWidth(tw);
        if (valueLabelAlignment() == Qt::AlignHCenter) {
            // The four frames shrink or grow by the same amount. A repeated pass finds the field
            // already at the wanted width, so the difference is 0 and nothing drifts.
            const double d = E.width() - vw;
            for (QRectF* r : {&E, &D, &B, &S}) r->setWidth(r->width() - d);
        }
        setFrame(textLabel_, T);
        setFrame(edit_, E), setFrame(valueLabel_, D), setFrame(swatch_, B), setFrame(signLabel_, S);
    }
    if (owner_ && owner_->showOnlyBody()) {
        for (QRectF* r : {&T, &E, &D, &B, &S}) r->setWidth(0);
        setFrame(textLabel_, T);
        setFrame(edit_, E), setFrame(valueLabel_, D), setFrame(swatch_, B), setFrame(signLabel_, S);
    }

    QRectF Bo = frameOf(body_), G = frameOf(grade_);
    Bo.moveLeft(T.x() + T.width() + 5);
    G.moveLeft(Bo.x() + 1);
    if (owner_ && owner_->showOnlyBody()) {
        // With the title at 0 and a view 240 wide, the track starts at 5 and grows from 120 to
        // 230, which leaves 5 points at the right.
        const double d = width() - (Bo.x() + Bo.width() + E.width() + 5);
        Bo.setWidth(Bo.width() + d), G.setWidth(G.width() + d);
    }
    if (owner_ && owner_->useFullWidth()) {
        // The 14 is the 8 points before the field plus 6 after it. With a title 70 wide, a field
        // of 36 and a view of 300, the track becomes 175 wide and ends at 250, and the field runs
        // from 258 to 294.
        const double d = width() - (Bo.x() + Bo.width() + 14 + valueLabelOffset_.x() + E.width());
        Bo.setWidth(Bo.width() + d), G.setWidth(G.width() + d);
    }
    const double R = Bo.x() + Bo.width() + 8 + valueLabelOffset_.x();
    E.moveLeft(R);
    S.moveLeft(R);
    S.moveTop(E.y() + 2);  // 2 points below the field
    D.moveLeft(R + S.width() - 2);
    D.moveTop(E.y());
    B.moveLeft(Bo.x() + Bo.width() + 5);
    if (!signLabelOffset_.isNull()) {
        S.moveLeft(E.x() + signLabelOffset_.x());
        D.moveLeft(valueLabelAlignment() == Qt::AlignLeft ? S.x() + S.width() - 1 : S.x() + S.width() * 0.5 + 5);
    }
    setFrame(body_, Bo), setFrame(grade_, G), setFrame(edit_, E), setFrame(valueLabel_, D), setFrame(swatch_, B),
        setFrame(signLabel_, S);

    // The thumb is placed from the value the first time and whenever the track moved or changed
    // size; otherwise it would stay where the old track had it and the next drag would jump.
    const QRectF workFrame = body_->workFrame();
    if (!didLayoutSublayers_ || workFrame != laidOutWorkFrame_) {
        const double min = minValue(), max = maxValue();
        // An empty range with the value on it gives 0 / 0, which setSliderValue takes as 0.
        setSliderValue((value_ - min) / (max - min));
        didLayoutSublayers_ = true;
        laidOutWorkFrame_ = workFrame;
    } else {
        validateBodyValue();
    }
    // Comes after the value label has its final frame, because the sign is placed against the
    // number's left edge.
    placeSignLabel();
    // Children draw in the order they were made: swatch, track, marks, sign, field, value, thumb.
    thumb_->raise();
}
