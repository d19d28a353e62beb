/*
 * Runs a small floating panel that shows a thumbnail with a frame around the visible part of the
 * picture, a zoom slider, a percent label and a close button. The panel is built on first need.
 * Scale, region and image come in through the controller's setters; frame drags and slider moves
 * go out to the delegate. The controller keeps the scale and its limits in percent, so they can be
 * set before the panel exists. The thumbnail reckons in unrotated coordinates with y upwards and
 * turns them into widget coordinates when painting.
 */
#include "ui/canvas/QVZoomViewController.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

#include "foundation/Dispatch.h"
#include "foundation/Localization.h"
#include "image/Orientation.h"
#include "ui/canvas/QVCanvasTransforms.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVSlider.h"

using qvcanvas::Point;
using qvcanvas::Rect;
using qvcanvas::Size;

namespace {

// When the library has no such image, a 16 by 16 disc with a cross is drawn and registered under
// the same name for later lookups.
QPixmap closeImage(bool over) {
    const QString name = over ? QStringLiteral("zoom_view_close_over") : QStringLiteral("zoom_view_close");
    QPixmap pixmap = QVImageLibrary::imageNamed(name);
    if (!pixmap.isNull()) return pixmap;
    pixmap = QPixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(over ? QColor(252, 114, 3) : QColor(90, 90, 90));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    p.end();
    QVImageLibrary::registerImage(name, pixmap);
    return pixmap;
}

// The close button: its image, the hover image while the mouse is over it.
class CloseButton : public QWidget {
public:
    explicit CloseButton(QWidget* parent, std::function<void()> action) : QWidget(parent), action_(std::move(action)) {
        setFixedSize(16, 16);
        setCursor(Qt::ArrowCursor);
    }
    void setOver(bool over) {
        over_ = over;
        update();
    }
    bool isOver() const { return over_; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(0, 0, closeImage(over_)); }
    void enterEvent(QEnterEvent*) override { setOver(true); }
    void leaveEvent(QEvent*) override { setOver(false); }
    // The action runs on release, and only if the pointer is still over the button, so sliding off
    // before letting go cancels the click.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (rect().contains(e->position().toPoint()) && action_) action_();
    }

private:
    std::function<void()> action_;
    bool over_ = false;
};

}  // namespace

// ---- the thumbnail ----

QVZoomView::QVZoomView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }

Rect QVZoomView::logicalBounds() const {
    const Size s = qvcanvas::logicalSizeForWidget({double(width()), double(height())}, rotation_);
    return {0, 0, s.width, s.height};
}

Rect QVZoomView::imageRect() const {
    return qvcanvas::zoomViewImageRect(logicalBounds(), {double(image_.width()), double(image_.height())});
}

Rect QVZoomView::frameRect() const {
    return qvcanvas::zoomViewFrameRect(logicalBounds(), {double(image_.width()), double(image_.height())}, originalSize_,
                                       realRegion_);
}

// Takes a widget position back through the inverse of the painting transform, so hit tests and
// drags work in the same coordinates as imageRect and frameRect at any rotation.
Point QVZoomView::logicalPoint(QPointF p) const {
    const Rect b = logicalBounds();
    const QPointF q = qvcanvas::logicalToWidget(b.size(), {double(width()), double(height())}, rotation_).inverted().map(p);
    return {q.x(), q.y()};
}

// A zero size swaps only the picture and keeps the original size and region. Otherwise
// originalScale_ is thumbnail pixels per original unit: 200 pixels for a width of 4000 give 0.05.
// A region not yet set starts as the whole picture.
void QVZoomView::setImage(const QImage& image, Size size) {
    if (!size.isZero()) {
        originalSize_ = size;
        originalScale_ = size.width > 0 ? image.width() / size.width : 0;
        if (realRegion_.isZero()) realRegion_ = {0, 0, size.width, size.height};
    }
    image_ = image;
    update();
}

void QVZoomView::setRealRegion(Rect region) {
    // During a drag the thumbnail itself decides the region; one set from outside, perhaps in
    // answer to the drag callback, would pull the frame away from the pointer.
    if (mouseDragInProgress_ || region == realRegion_) return;
    realRegion_ = region;
    update();
}

void QVZoomView::clear() {
    image_ = QImage();
    originalSize_ = {};
    // With the region back at zero, the next setImage with a size starts from the whole picture
    // again.
    realRegion_ = {};
    update();
}

void QVZoomView::setRotation(int degrees) {
    rotation_ = degrees;
    update();
}

void QVZoomView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    const Rect b = logicalBounds();
    const QTransform toWidget = qvcanvas::logicalToWidget(b.size(), {double(width()), double(height())}, rotation_);
    const Rect img = imageRect();
    // The thumbnail upright in its rectangle: rows run down from the rectangle's top (y up).
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Qt applies the left transform first: pixels to the logical rectangle, then to the widget.
    // With a rectangle from y 10 to 110 and a 50-row image, row 0 lands at 110 and the bottom
    // edge, 50, at 10. The null test above keeps the divisors from being zero.
    p.setTransform(QTransform(img.width / image_.width(), 0, 0, -img.height / image_.height(), img.x, img.maxY()) * toWidget);
    p.drawImage(QPointF(0, 0), image_);
    p.setTransform(toWidget);
    p.setRenderHint(QPainter::Antialiasing, false);
    const Rect f = frameRect();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(QRectF(f.x, f.y, f.width, f.height));
    // A dark line just inside the white one keeps the frame visible over both light and dark parts
    // of the thumbnail.
    p.setPen(QPen(QColor::fromRgbF(0.3, 0.3, 0.3), 1));
    p.drawRect(QRectF(f.x + 1, f.y + 1, f.width - 2, f.height - 2));
}

void QVZoomView::mousePressEvent(QMouseEvent* event) {
    if (image_.isNull()) return;
    const Point pt = logicalPoint(event->position());
    const Rect s = qvcanvas::zoomViewScaledRegion(logicalBounds(), originalSize_, realRegion_);
    const Rect img = imageRect();
    const Rect frame = s.offsetBy(img.x, img.y);
    // The offset leads from the pointer to the region's origin measured inside the thumbnail,
    // without img's own offset. With s.x 20 and img.x 10 the frame starts at 30; a press at 35
    // stores -15, and a move to 45 then asks for origin 30.
    if (frame.contains(pt)) dragOffset_ = {s.x - pt.x, s.y - pt.y};
}

void QVZoomView::mouseMoveEvent(QMouseEvent* event) {
    // A zero offset stands for no drag: a press outside the frame leaves it zero and the release
    // resets it.
    if (dragOffset_ == Point{}) return;
    mouseDragInProgress_ = true;
    const Point pt = logicalPoint(event->position());
    const Rect old = realRegion_;
    const Rect moved = qvcanvas::zoomViewDraggedRegion(logicalBounds(), {double(image_.width()), double(image_.height())},
                                                       originalSize_, realRegion_, {pt.x + dragOffset_.x, pt.y + dragOffset_.y});
    // The callback gets the opposite of the region's movement: from x 100 to 140 it reports -40.
    // It runs before the new region is stored, with the drag flag already set so that
    // setRealRegion calls made from it are ignored.
    if (callback_) callback_(old.x - moved.x, old.y - moved.y);
    realRegion_ = moved;
    update();
}

void QVZoomView::mouseReleaseEvent(QMouseEvent*) {
    if (mouseDragInProgress_) {
        // Cleared before the closing zero move is reported, so a region set in answer to it is
        // accepted again. A press and release without a move reports nothing.
        mouseDragInProgress_ = false;
        if (callback_) callback_(0, 0);
    }
    dragOffset_ = {};
}

// ---- the panel ----

QVDragView::QVDragView(QWidget* parent) : QWidget(parent) { setCursor(Qt::ArrowCursor); }

// Unless an area was set, the panel is dragged by its top 31 rows, which end where loadView places
// the thumbnail.
QRect QVDragView::dragArea() const { return dragArea_.isNull() ? QRect(0, 0, width(), 31) : dragArea_; }

void QVDragView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1));
    p.setBrush(QColor(30, 30, 30, 225));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

void QVDragView::moveValidated(QPoint origin) {
    if (!parentWidget()) {
        move(origin);
        return;
    }
    // The rule is written with y upwards: turn the frame over, validate, turn it back.
    const double h = parentWidget()->height();
    const Rect proposed = qvcanvas::unflipped(QRectF(origin, size()), h);
    const Point o = qvcanvas::dragViewValidatedOrigin({0, 0, double(parentWidget()->width()), h}, edgeInsets_, proposed);
    // In a parent 600 high, a panel 200 high at y 50 has its lower edge at 350 counted upwards;
    // 600 - 350 - 200 gives 50 again.
    move(int(o.x), int(h - o.y - height()));
}

void QVDragView::mousePressEvent(QMouseEvent* event) {
    if (dragArea().contains(event->position().toPoint())) {
        dragging_ = true;
        dragOrigin_ = event->position();
    }
}

void QVDragView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    // The position is relative to the panel, which moves along, so dragOrigin_ stays fixed:
    // grabbed at x 12 with the pointer now at 17, the panel moves by 5 and the pointer is over 12
    // again.
    const QPointF delta = event->position() - dragOrigin_;
    moveValidated(pos() + delta.toPoint());
}

void QVDragView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// ---- the controller ----

QVZoomViewController::QVZoomViewController(QVZoomViewControllerDelegate* delegate, qv::MainQueue* queue)
    : delegate_(delegate), queue_(queue ? queue : &qv::MainQueue::shared()) {}

QVZoomViewController::~QVZoomViewController() {
    // Disconnected first, since the handler writes to this controller's members and a panel owned
    // by a parent can outlive it. Only a panel without a parent is deleted here.
    QObject::disconnect(viewGone_);
    if (view_ && !view_->parentWidget()) delete view_;
}

QVDragView* QVZoomViewController::view() {
    if (!view_) loadView();
    return view_;
}

QVZoomView* QVZoomViewController::zoomView() {
    view();
    return zoomView_;
}
QVSlider* QVZoomViewController::scaleSlider() {
    view();
    return scaleSlider_;
}
QLabel* QVZoomViewController::percentLabel() {
    view();
    return percentLabel_;
}
QWidget* QVZoomViewController::closeButton() {
    view();
    return closeButton_;
}

void QVZoomViewController::loadView() {
    view_ = new QVDragView;
    // The other widgets are children of the panel and die with it, so all the pointers are cleared
    // together and the next view() builds a new panel.
    viewGone_ = QObject::connect(view_, &QObject::destroyed, [this] {
        view_ = nullptr;
        zoomView_ = nullptr;
        scaleSlider_ = nullptr;
        percentLabel_ = nullptr;
        closeButton_ = nullptr;
    });
    view_->resize(kPanelWidth, kPanelHeight);
    view_->setEdgeInsets(draggingAreaEdgeInsets_);

    closeButton_ = new CloseButton(view_, [this] { close(); });
    closeButton_->move(8, 8);

    percentLabel_ = new QLabel(view_);
    percentLabel_->setGeometry(30, 6, kPanelWidth - 40, 20);
    percentLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percentLabel_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    auto* shadow = new QGraphicsDropShadowEffect(percentLabel_);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(0);
    shadow->setColor(Qt::black);
    percentLabel_->setGraphicsEffect(shadow);

    zoomView_ = new QVZoomView(view_);
    zoomView_->setGeometry(10, 31, kPanelWidth - 20, 125);
    zoomView_->setCallback([this](double dx, double dy) {
        if (delegate_) delegate_->zoomViewControllerDidMoveRegionBy(this, {dx, dy});
    });

    scaleSlider_ = new QVSlider(view_);
    scaleSlider_->setGeometry(10, 162, kPanelWidth - 20, 28);
    scaleSlider_->setMaxValue(max_);
    scaleSlider_->setMinValue(min_);
    scaleSlider_->setValue(scale_);
    scaleSlider_->setLabel(QStringLiteral("Zoom"));
    scaleSlider_->setShowsPlusSign(true);
    scaleSlider_->setShowsNotch(false);
    // Attached after the starting range and value, so setting those is not reported to the
    // delegate as a change by the user.
    scaleSlider_->setTarget(view_, [this](QVSlider*) { scaleSliderValueDidChange(); });
    scaleSlider_->maximizeSliderRange();
    scaleSlider_->setUseFullWidth(true);
    // The scale may have been set before the label existed, when this call did nothing.
    updatePercentLabel();
}

void QVZoomViewController::updatePercentLabel() {
    if (percentLabel_) percentLabel_->setText(QStringLiteral("%1%").arg(std::lround(scale_)));
}

// Takes factors and stores percents: 0.1, 8 and 1 become 10, 800 and 100. Without a panel they
// wait for loadView.
void QVZoomViewController::setMinScaleMaxScaleCurrentScale(double minScale, double maxScale, double currentScale) {
    min_ = minScale * 100;
    max_ = maxScale * 100;
    scale_ = currentScale * 100;
    if (scaleSlider_) {
        scaleSlider_->setMinValue(min_);
        scaleSlider_->setMaxValue(max_);
        scaleSlider_->setValue(scale_);
    }
    updatePercentLabel();
}

void QVZoomViewController::setScale(double s) {
    // Ends the echo when a delegate answers a slider move by setting the same scale: the slider
    // stored 150 and reported 1.5, which comes back as 150.
    if (s * 100 == scale_) return;
    scale_ = s * 100;
    if (scaleSlider_) scaleSlider_->setValue(scale_);
    updatePercentLabel();
}

void QVZoomViewController::setVisibleRegion(Rect region) { zoomView()->setRealRegion(region); }

void QVZoomViewController::setPreviewImage(const QImage& image, Size size) { zoomView()->setImage(image, size); }

void QVZoomViewController::setOrientation(int orientation) {
    QVZoomView* z = zoomView();
    const auto quarterTurned = [](int o) { return qv::viewIsQuarterTurned(qv::orientationOrNormal(o)); };
    const int angle = qv::viewCounterClockwiseDegrees(qv::orientationOrNormal(orientation));
    // Swaps the thumbnail's sides about its centre, so 180 by 125 becomes 125 by 180. The swap of
    // the old orientation is undone before the new one is applied; otherwise going from one
    // quarter turn to another would leave the sides the wrong way round.
    auto exchange = [z] {
        const QRect f = z->geometry();
        const QPoint c = f.center();
        z->setGeometry(QRect(c.x() - f.height() / 2, c.y() - f.width() / 2, f.height(), f.width()));
    };
    z->setRotation(0);
    if (quarterTurned(orientation_)) exchange();
    orientation_ = orientation;
    if (quarterTurned(orientation)) exchange();
    z->setRotation(angle);
}

void QVZoomViewController::clear() { zoomView()->clear(); }

// Asking does not build the panel; without one there is no drag.
bool QVZoomViewController::isDragging() const { return zoomView_ && zoomView_->isDragging(); }

void QVZoomViewController::scaleSliderValueDidChange() {
    scale_ = scaleSlider_->value();
    updatePercentLabel();
    if (delegate_) delegate_->zoomViewControllerDidChangeScale(this, scale_ / 100);
}

void QVZoomViewController::close() {
    if (!closeCallback_) return;
    QPointer<QVDragView> panel(view_);
    auto* button = static_cast<CloseButton*>(closeButton_);
    QPointer<QWidget> guard(closeButton_);
    auto cb = closeCallback_;
    // Queued so that the button's mouse handler has returned before the callback runs, which may
    // hide or delete the panel. The callback is copied and the controller is not captured, so
    // neither has to outlive the wait.
    queue_->async([cb, panel, button, guard] {
        cb();
        // Checked after the callback, which may have destroyed both widgets. A panel hidden under
        // the pointer would otherwise reappear with the hover image; one still visible keeps its
        // state.
        if (panel && guard && !panel->isVisible()) button->setOver(false);
    });
}

void QVZoomViewController::setCloseMode(bool over) {
    if (closeButton_) static_cast<CloseButton*>(closeButton_)->setOver(over);
}

void QVZoomViewController::setDraggingAreaEdgeInsets(qvcanvas::Insets insets) {
    if (insets == draggingAreaEdgeInsets_) return;
    draggingAreaEdgeInsets_ = insets;
    // A panel built later takes the stored insets in loadView.
    if (view_) view_->setEdgeInsets(insets);
}
