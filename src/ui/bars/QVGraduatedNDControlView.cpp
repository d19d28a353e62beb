/*
 * Draws the gradient control with soft lines, a handle, an arc and the angle as a number, and
 * adapts it to the canvas's QVGradientControl interface. Mouse handling and geometry come from the
 * base class; this one adds the shift, which sets the origin, and the settings that decide how the
 * tilt is shown. shownAngle() feeds both the arc and the title, so the two change together.
 * registerGradientControl() installs the factory through which the canvas gets the adapter, which
 * owns its view together with the view's parent widget.
 */
#include "ui/bars/QVGraduatedNDControlView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <memory>
#include <cmath>

#include "ui/canvas/QVGradientControl.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSColor.h"
#include "ui/services/QVSFont.h"

QVGraduatedNDControlView::QVGraduatedNDControlView(QWidget* parent, qv::MainQueue* queue)
    : QVGradientControlView(parent, queue) {}

void QVGraduatedNDControlView::setTilt(double radians, bool needUpdateRelativeOrigin) {
    QVGradientControlView::setTilt(radians, needUpdateRelativeOrigin);
    // Replaces an origin the user has dragged; without the flag the line turns about the origin it
    // has.
    if (needUpdateRelativeOrigin) updateRelativePoint();
}

// The shift counts down from the top while the origin has y up: a shift of 0.25 puts the origin at
// 0.75 of the height.
void QVGraduatedNDControlView::updateRelativePoint() { setRelativeOrigin(QPointF(0.5, 1 - shift_)); }

void QVGraduatedNDControlView::setShift(double shift) {
    shift_ = shift;
    updateRelativePoint();
}

QPixmap QVGraduatedNDControlView::centerControlImage() {
    // Loaded on first use; setting a null pixmap brings this default back.
    if (centerControlImage_.isNull()) centerControlImage_ = QVImageLibrary::imageNamed("circule_control");
    return centerControlImage_;
}

double QVGraduatedNDControlView::shownAngle() const {
    // The sign is turned because a positive tilt runs clockwise while the shown angle grows
    // anticlockwise. A tilt of zero is taken apart so that it doesn't become negative zero.
    double a = (tilt() == 0 ? 0.0 : -tilt()) + deltaAngleForShowing_;
    if (angleOnlyAboveZero_) {
        while (a < 0) a += 2 * M_PI;
        while (a > 2 * M_PI) a -= 2 * M_PI;
    }
    return a;
}

int QVGraduatedNDControlView::angleTitle() const {
    // With a delta of pi, tilt pi / 4 shows 3 pi / 4, and inverted 5 pi / 4, which reads 225.
    const double a = invertAngleTitle_ ? 2 * M_PI - shownAngle() : shownAngle();
    // Whole degrees, to the nearest: pi must read 180, not 179.
    return int(std::lround(a * 180 / M_PI));
}

void QVGraduatedNDControlView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = width(), H = height();
    const QPointF O = origin();
    auto stroke = [&](QPointF a, QPointF b) {
        // The dark stroke is 4 wide and the light one over it 2, which leaves a dark rim of 1 on
        // each side.
        p.setPen(QPen(QVSColor::calibratedWhite(36 / 255.0, 0.25), 4, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(a, b);
        p.setPen(QPen(QVSColor::calibratedWhite(1.0, 0.5), 2, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(a, b);
    };
    auto along = [&](double x, double y) { return widgetPoint(tiltedPoint(QPointF(x, y), false)); };
    for (double y : {O.y() - relativeHeight() * H, O.y() + relativeHeight() * H})
        stroke(along(-2 * W, y), along(3 * W, y));
    const QPixmap handle = centerControlImage();
    // The centre line stops 4 points inside the handle's rim; the handle is drawn afterwards and
    // covers the ends, so no gap shows.
    const double gap = (handle.width() - 8) / 2.0;
    stroke(along(-2 * W, O.y()), along(O.x() - gap, O.y()));
    stroke(along(O.x() + gap, O.y()), along(3 * W, O.y()));

    const QPointF centre = widgetPoint(QPointF(O.x(), O.y() - 3.5));
    p.drawPixmap(QPointF(centre.x() - handle.width() / 2.0, centre.y() - handle.height() / 2.0), handle);

    // The arc from 0 to the shown angle, radius 18.5 about the origin, in view axes (y up).
    const double a = shownAngle();
    // The remainder is moved to the wanted direction: a shown angle of 3 pi / 2 becomes -pi / 2
    // when the arc runs clockwise. A full turn leaves 0 and draws no arc.
    double sweep = std::fmod(a, 2 * M_PI);
    if (arcClockwise()) {
        if (sweep > 0) sweep -= 2 * M_PI;
    } else if (sweep < 0) {
        sweep += 2 * M_PI;
    }
    if (sweep != 0) {
        QPainterPath arc;
        const int steps = 64;
        for (int i = 0; i <= steps; ++i) {
            const double t = sweep * i / steps;
            const QPointF q = widgetPoint(QPointF(O.x() + 18.5 * std::cos(t), O.y() + 18.5 * std::sin(t)));
            if (i == 0) arc.moveTo(q);
            else arc.lineTo(q);
        }
        p.setPen(QPen(QColor(252, 114, 3), 3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
    }

    const QString title = QString::asprintf("%i", angleTitle());
    QFont font = QVSFont::robotoRegular(13);
    p.setFont(font);
    p.setPen(QVSColor::calibratedWhite(27 / 255.0));
    const QFontMetricsF m(font);
    const QPointF middle = widgetPoint(QPointF(O.x(), O.y() + 3));
    const double w = m.horizontalAdvance(title);
    // drawText takes the baseline, so half the difference of ascent and descent is added to centre
    // the digits vertically.
    p.drawText(QPointF(middle.x() - w / 2, middle.y() + (m.ascent() - m.descent()) / 2), title);
}

namespace {

// The canvas's view of the control: the calls the preview controller and the graduated
// filter's overlay make.
class GraduatedNDGradientControl : public QVGradientControl {
public:
    explicit GraduatedNDGradientControl(QWidget* parent) : view_(new QVGraduatedNDControlView(parent)) {}
    // The parent widget may have deleted the view already; the guarded pointer is then null and
    // the delete does nothing. The forwarding calls below need the view alive.
    ~GraduatedNDGradientControl() override { delete view_.data(); }

    QWidget* widget() override { return view_; }
    void setTilt(double radians) override { view_->setTilt(radians); }
    double tilt() const override { return view_->tilt(); }
    void setTiltNeedUpdateRelativeOrigin(double radians, bool update) override { view_->setTilt(radians, update); }
    void setRelativeHeight(double height) override { view_->setRelativeHeight(height); }
    void setShift(double shift) override { view_->setShift(shift); }
    void reset() override { view_->reset(); }
    void sendCallback() override { view_->sendCallback(); }
    void setCallback(Callback callback) override { view_->setCallback(std::move(callback)); }
    void setCursorDisabled(bool disabled) override { view_->setCursorDisabled(disabled); }
    void setUserInteractionEnabled(bool enabled) override { view_->setUserInteractionEnabled(enabled); }
    void setDeltaAngleForShowing(double radians) override { view_->setDeltaAngleForShowing(radians); }
    void setInvertAngleTitle(bool invert) override { view_->setInvertAngleTitle(invert); }
    void setAngleOnlyAboveZero(bool onlyPositive) override { view_->setAngleOnlyAboveZero(onlyPositive); }
    void setRotation(double degrees) override { view_->setFrameCenterRotation(degrees); }

private:
    QPointer<QVGraduatedNDControlView> view_;
};

}  // namespace

void QVGraduatedNDControlView::registerGradientControl() {
    // A static local is initialised once, even with calls from several threads, so the factory is
    // set a single time.
    static const bool done = [] {
        QVGradientControl::setFactory(
            [](QWidget* parent) { return std::make_unique<GraduatedNDGradientControl>(parent); });
        return true;
    }();
    (void)done;
}
