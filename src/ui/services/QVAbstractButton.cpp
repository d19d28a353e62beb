/*
 * Turns mouse presses into a drawn state and an action. A left press sets tracking_, which makes
 * looksPushed() true and so selects the pushed image and title colour; the release clears it and,
 * inside the button, sends the action. pushed_ is kept apart from tracking_, so a button can look
 * pressed without its lasting state changing. The setters store a value and ask for a repaint, and
 * paintEvent() draws image, pictogram and title from those fields.
 */
#include "ui/services/QVAbstractButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/services/QVSFont.h"

namespace {
const QColor kDefaultTitleColor(200, 200, 200);
}

// A virtual call made in a constructor does not reach a subclass's override, so a subclass has to
// run its own commonInit().
QVAbstractButton::QVAbstractButton(QWidget* parent) : QWidget(parent) { QVAbstractButton::commonInit(); }

// The title, images, pictogram, represented object and target are left as they are.
void QVAbstractButton::commonInit() {
    pushed_ = false, buttonEnabled_ = true, tracking_ = false;
    behavior_ = 0;
    alignment_ = Qt::AlignHCenter;
    fontSize_ = 11, dimmValue_ = 0.5, titleRightInset_ = 0;
    fontColor_ = kDefaultTitleColor;
    selectedFontColor_ = kDefaultTitleColor;
    textOffset_ = QSizeF();
    QWidget::setFont(QVSFont::robotoRegular(static_cast<int>(fontSize_)));
    update();
}

// Sends no action, so owners can drive the state from code without setting off their own handler.
void QVAbstractButton::setPushed(bool pushed) {
    if (pushed == pushed_) return;
    pushed_ = pushed;
    update();
}

void QVAbstractButton::setButtonEnabled(bool enabled) {
    if (enabled == buttonEnabled_) return;
    buttonEnabled_ = enabled;
    // Disabling in mid-press drops the press: the release that follows finds tracking_ false and
    // sends nothing.
    if (!enabled) tracking_ = false;
    update();
}

void QVAbstractButton::setTitle(const QString& title) {
    title_ = title;
    update();
}
void QVAbstractButton::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}
void QVAbstractButton::setTitleRightInset(double inset) {
    titleRightInset_ = inset;
    update();
}
void QVAbstractButton::setFontSize(double size) {
    fontSize_ = size;
    // The font takes whole sizes: 11.5 is kept in fontSize_ but draws at 11.
    QWidget::setFont(QVSFont::robotoRegular(static_cast<int>(size)));
    update();
}
void QVAbstractButton::setFontColor(const QColor& color) {
    fontColor_ = color;
    update();
}
void QVAbstractButton::setSelectedFontColor(const QColor& color) {
    selectedFontColor_ = color;
    update();
}
QColor QVAbstractButton::currentTitleColor() const { return looksPushed() ? selectedFontColor_ : fontColor_; }
void QVAbstractButton::setPictogram(const QPixmap& pictogram) {
    pictogram_ = pictogram;
    update();
}
void QVAbstractButton::setPictogramPosition(std::int64_t position) {
    pictogramPosition_ = position;
    update();
}
void QVAbstractButton::setNormalStateImage(const QPixmap& image) {
    normalStateImage_ = image;
    update();
}
void QVAbstractButton::setPushedStateImage(const QPixmap& image) {
    pushedStateImage_ = image;
    update();
}
void QVAbstractButton::setDimmValue(double alpha) {
    dimmValue_ = alpha;
    update();
}
void QVAbstractButton::setTextOffset(QSizeF offset) {
    textOffset_ = offset;
    update();
}

void QVAbstractButton::setTarget(QObject* target, Action action) {
    target_ = target;
    // A null target drops the action as well, because sendAction() needs both.
    action_ = target ? std::move(action) : Action();
}

void QVAbstractButton::sendAction() {
    if (target_ && action_) action_(this);
}

const QPixmap& QVAbstractButton::currentImage() const {
    // Without a pushed image the normal one serves both states, and only the title colour shows
    // the press.
    if (looksPushed() && !pushedStateImage_.isNull()) return pushedStateImage_;
    return normalStateImage_;
}

// The room left for a side pictogram matches where paintEvent() draws it. In a button 120 wide
// with a pictogram 16 wide, a left one covers x 4 to 20 and the title starts at 20; a right one
// starts at 100, where the title ends without an inset. A centred pictogram takes no room from the
// title.
QRectF QVAbstractButton::titleRect() const {
    QRectF r = QRectF(rect()).adjusted(0, 0, -titleRightInset_, 0);
    if (!pictogram_.isNull() && pictogramPosition_ == PictogramLeft) r.setLeft(r.left() + pictogram_.deviceIndependentSize().width() + 4);
    if (!pictogram_.isNull() && pictogramPosition_ == PictogramRight) r.setRight(r.right() - pictogram_.deviceIndependentSize().width() - 4);
    return r.translated(textOffset_.width(), -textOffset_.height());
}

void QVAbstractButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !buttonEnabled_) return;
    tracking_ = true;
    update();
}

void QVAbstractButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !tracking_) return;
    tracking_ = false;
    update();
    // Qt sends the release to the widget that took the press, even with the pointer elsewhere, so
    // letting go outside cancels the click.
    if (!rect().contains(event->position().toPoint())) return;
    // The flip comes before the action so that the handler reads the new state.
    if (behavior_ == 1) setPushed(!pushed_);
    sendAction();
}

void QVAbstractButton::endTracking() {
    if (!tracking_) return;
    tracking_ = false;
    update();
}

void QVAbstractButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!buttonEnabled_) p.setOpacity(dimmValue_);
    const QPixmap& image = currentImage();
    if (!image.isNull()) {
        // An image of the button's own logical size is drawn unscaled; another is stretched to
        // fill it, whatever its proportions.
        if (image.deviceIndependentSize() == QSizeF(size())) p.drawPixmap(QPoint(0, 0), image);
        else p.drawPixmap(rect(), image);
    }
    if (!pictogram_.isNull()) {
        const QSizeF size = pictogram_.deviceIndependentSize();
        double x = 4;
        if (pictogramPosition_ == PictogramRight) x = width() - size.width() - 4;
        else if (pictogramPosition_ == PictogramCenter) x = (width() - size.width()) / 2;
        p.drawPixmap(QPointF(x, (height() - size.height()) / 2), pictogram_);
    }
    if (!title_.isEmpty()) {
        p.setPen(currentTitleColor());
        p.drawText(titleRect(), static_cast<int>((alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter), title_);
    }
}
