/*
 * Lets the user place a linear gradient with the mouse and draws it as three parallel lines with a
 * handle. hover() turns the pointer position into line coordinates and leaves the part it is over
 * in state_; a press and the drag after it act on that state without testing the position again.
 * drag() changes tilt, origin or height and then queues the callback, which the setters don't do.
 * The geometry has y up: viewPoint() turns mouse positions over on entry, and widgetPoint() turns
 * results back for painting.
 */
#include "ui/bars/QVGradientControlView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "foundation/Dispatch.h"
#include "ui/bars/QVBarsSupport.h"
#include "ui/bars/QVBrushCursor.h"
#include "ui/controls/QVImageLibrary.h"

QVGradientControlView::QVGradientControlView(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &qv::MainQueue::shared()) {
    qvbars::registerImages();
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    // During construction this reaches this class's own setTilt, not an override, so no subclass
    // member is touched before it exists.
    reset();
}

QVGradientControlView::~QVGradientControlView() = default;

void QVGradientControlView::reset() {
    setTilt(0);
    relativeOrigin_ = QPointF(0.5, 0.5);
    relativeHeight_ = 0.1;
    update();
}

void QVGradientControlView::setTilt(double radians, bool) {
    // fmod keeps the sign of its argument, so the tilt lies between -2 pi and 2 pi and a negative
    // one stays negative: -5 pi / 2 becomes -pi / 2.
    tilt_ = std::fmod(radians, 2 * M_PI);
    tiltSin_ = std::sin(tilt_);
    tiltCos_ = std::cos(tilt_);
    // The turn back, 2 pi - tilt, taken as -tilt: the same angle, but a level line turns back by
    // exactly nothing, where sin(2 pi) leaves -2.4e-16 that tips a point exactly 15 points from the
    // line into a band on one side of the origin and out of it on the other.
    invSin_ = std::sin(-tilt_);
    invCos_ = std::cos(-tilt_);
    update();
}

void QVGradientControlView::setRelativeHeight(double height) {
    relativeHeight_ = height;
    update();
}

void QVGradientControlView::setRelativeOrigin(QPointF origin) {
    relativeOrigin_ = origin;
    update();
}

void QVGradientControlView::sendCallback() {
    if (callback_) callback_(tilt_, relativeHeight_, relativeOrigin_.x(), relativeOrigin_.y());
}

QPointF QVGradientControlView::origin() const {
    return QPointF(relativeOrigin_.x() * width(), relativeOrigin_.y() * height());
}

QPointF QVGradientControlView::tiltedPoint(QPointF p, bool backwards) const {
    const double s = backwards ? invSin_ : tiltSin_, c = backwards ? invCos_ : tiltCos_;
    const QPointF O = origin();
    const double dx = p.x() - O.x(), dy = p.y() - O.y();
    // At tilt pi / 2 a point 10 to the right of the origin (dx 10, dy 0) lands 10 below it. The
    // origin is the fixed point of the turn, so line coordinates hold only until the origin
    // changes.
    return QPointF(c * dx + s * dy + O.x(), c * dy - s * dx + O.y());
}

void QVGradientControlView::setControlCursor(const QCursor& cursor) {
    if (!cursorDisabled_) setCursor(cursor);
}

double QVGradientControlView::tiltCursorAngle(QPointF p) const {
    const QPointF O = origin();
    // With x as the first argument the angle runs clockwise from straight up, the same sense as
    // the tilt. In an unturned frame a pointer directly right of the origin gives pi / 2, and so a
    // cursor angle of 7 pi / 4.
    const double a = std::atan2(p.x() - O.x(), p.y() - O.y());
    return 2 * M_PI - (-frameCenterRotation_ * M_PI / 180 + a) + M_PI / 4;
}

void QVGradientControlView::updateTiltCursor(QPointF p) {
    setControlCursor(QVBrushCursor::rotationCursor(tiltCursorAngle(p)));
}

void QVGradientControlView::hover(QPointF p) {
    if (!userInteractionEnabled_ || !window() || cursorDisabled_) return;
    if (!QRectF(0, 0, width(), height()).contains(p)) {
        state_ = None;
        return;
    }
    const QPointF O = origin();
    const QPointF h = tiltedPoint(p, true);
    const double dy = h.y() - O.y();
    // The centre line is tested before the edges, so it wins where a narrow band brings them
    // within reach of the same pointer.
    if (std::abs(dy) < kCatch) {
        if (std::abs(float(h.x() - O.x())) < float(kCatch)) {
            setControlCursor(QCursor(Qt::OpenHandCursor));
            state_ = Centre;
        } else {
            updateTiltCursor(p);
            state_ = Rotate;
        }
        return;
    }
    const double e = relativeHeight_ * height();
    // In a view 400 high with relative height 0.1 the edges lie 40 from the centre line; a pointer
    // 30 above it is 10 from the upper edge and catches it.
    if (std::abs(dy - e) < kCatch) {
        setControlCursor(QCursor(Qt::OpenHandCursor));
        state_ = UpperEdge;
    } else if (std::abs(dy + e) < kCatch) {
        setControlCursor(QCursor(Qt::OpenHandCursor));
        state_ = LowerEdge;
    } else {
        setControlCursor(QCursor(Qt::ArrowCursor));
        state_ = None;
    }
}

void QVGradientControlView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = viewPoint(event->position());
    // No hover during a drag: the part caught at the press stays caught even when the pointer runs
    // over another line.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        drag(p);
        return;
    }
    hover(p);
}

void QVGradientControlView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // A drag may leave the view and must keep its part until the button is released.
    if (!dragging_) state_ = None;
}

void QVGradientControlView::mousePressEvent(QMouseEvent* event) {
    if (!userInteractionEnabled_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF p = viewPoint(event->position());
    dragging_ = true;
    // state_ comes from the last hover; here only the reference for the first drag step is taken,
    // a position or an angle.
    if (state_ == Centre || state_ == UpperEdge || state_ == LowerEdge) {
        setControlCursor(QCursor(Qt::ClosedHandCursor));
        lastDragLocation_ = p;
    } else if (state_ == Rotate) {
        const QPointF O = origin();
        lastAngle_ = std::atan2(p.x() - O.x(), p.y() - O.y());
    }
}

void QVGradientControlView::mouseReleaseEvent(QMouseEvent* event) {
    if (!userInteractionEnabled_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragging_ = false;
    if (state_ == Centre || state_ == UpperEdge || state_ == LowerEdge) setControlCursor(QCursor(Qt::OpenHandCursor));
}

void QVGradientControlView::drag(QPointF p) {
    if (!userInteractionEnabled_) return;
    const double W = width(), H = height();
    QPointF next = p;
    switch (state_) {
    case Centre: {
        // The overshoot is taken off the remembered position. With a width of 400 and the origin
        // at 0.9, a move of 80 to the right wants 1.1 and gets 1.0; the remembered position then
        // trails the pointer by 40, so the pointer must come back 40 before the handle moves
        // again.
        const QPointF wanted =
            relativeOrigin_ - QPointF((lastDragLocation_.x() - p.x()) / W, (lastDragLocation_.y() - p.y()) / H);
        const QPointF clamped(std::clamp(wanted.x(), 0.0, 1.0), std::clamp(wanted.y(), 0.0, 1.0));
        relativeOrigin_ = clamped;
        // The hand stays on the same spot of the control: the movement lost at an edge is kept.
        next = p - QPointF((wanted.x() - clamped.x()) * W, (wanted.y() - clamped.y()) * H);
        update();
        break;
    }
    case Rotate: {
        const QPointF O = origin();
        const double a = std::atan2(p.x() - O.x(), p.y() - O.y());
        // Only the change of angle is added, so the line doesn't jump to the pointer at the start.
        // Crossing straight below the origin changes the angle by 2 pi, which leaves the line
        // where it is.
        setTilt(tilt_ + a - lastAngle_);
        lastAngle_ = a;
        updateTiltCursor(p);
        break;
    }
    case UpperEdge:
    case LowerEdge: {
        const QPointF O = origin();
        const QPointF m = tiltedPoint(p, true);
        const double relY = relativeOrigin_.y();
        double k, A;
        if (state_ == UpperEdge) {
            // k is how far the pointer lies beyond the edge. With height 400, origin 0.5, relative
            // height 0.1 and no tilt, the upper edge is at 240; a pointer at 260 gives k = 20,
            // centre 210 and relative height 0.125, so the edges lie at 260 and, as before, 160.
            k = m.y() - (relY + relativeHeight_) * H;
            A = O.y() + k / 2;
        } else {
            k = (relY - relativeHeight_) * H - m.y();
            A = O.y() - k / 2;
        }
        QPointF c = tiltedPoint(QPointF(O.x(), A), false);
        c = QPointF(std::clamp(c.x(), 0.0, W), std::clamp(c.y(), 0.0, H));
        // Still turned about the old origin, as c was; relativeOrigin_ may be stored only after
        // this.
        const QPointF n = tiltedPoint(c, true);
        double height = relativeHeight_ + (k + 2 * (A - n.y())) / (2 * H);
        relativeOrigin_ = QPointF(c.x() / W, c.y() / H);
        if (height < 0) {
            // Past the other line: the gradient turns over.
            height = -height;
            relativeHeight_ = height;
            // After the half turn the dragged line is on the same side in line coordinates as
            // before, so state_ stays valid for the rest of the drag.
            setTilt(tilt_ + M_PI);
        }
        relativeHeight_ = height;
        update();
        break;
    }
    default:
        break;
    }
    lastDragLocation_ = next;
    if (state_ != None && callback_) {
        // The view may be deleted before the queue gets to the call, hence the guarded pointer.
        // sendCallback() reads the values when it runs, so several queued calls report the newest
        // ones.
        QPointer<QVGradientControlView> self(this);
        queue_->async([self] {
            if (self) self->sendCallback();
        });
    }
}

// Accepted so that scrolling over the control doesn't pass on to the parent widget.
void QVGradientControlView::wheelEvent(QWheelEvent* event) { event->accept(); }

void QVGradientControlView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = width(), H = height();
    const QPointF O = origin();
    auto line = [&](double y) {
        const QPointF a = widgetPoint(tiltedPoint(QPointF(-2 * W, y), false));
        const QPointF b = widgetPoint(tiltedPoint(QPointF(3 * W, y), false));
        for (const auto& [offset, colour, w] : {std::tuple{-1.0, QColor(0, 0, 0, 51), 1.0},
                                                std::tuple{1.0, QColor(0, 0, 0, 51), 1.0},
                                                std::tuple{0.0, QColor(Qt::white), 1.0}}) {
            // The offset is applied in line coordinates, so the two dark lines stay beside the
            // white one at whatever tilt; white comes last and lies on top.
            const QPointF shift = widgetPoint(tiltedPoint(QPointF(0, y + offset), false)) -
                                  widgetPoint(tiltedPoint(QPointF(0, y), false));
            p.setPen(QPen(colour, w));
            p.drawLine(a + shift, b + shift);
        }
    };
    line(O.y() - relativeHeight_ * H);
    line(O.y());
    line(O.y() + relativeHeight_ * H);
    const QPixmap thumb = QVImageLibrary::imageNamed("move_thumb");
    const QPointF o = widgetPoint(O);
    p.drawPixmap(QPointF(o.x() - thumb.width() / 2.0, o.y() - thumb.height() / 2.0), thumb);
}
