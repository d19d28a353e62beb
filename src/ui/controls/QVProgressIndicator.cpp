/*
 * Paints either a fading ring of fins or a pie, and keeps the ring moving with delayed calls that
 * each schedule the next. Stopping and hiding clear running_ and raise generation_, so a call
 * already queued finds itself outdated and does nothing. isAnimating_ records that animation is
 * wanted and survives hiding, while running_ records that frames are being scheduled.
 */
#include "ui/controls/QVProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "foundation/Dispatch.h"

QVProgressIndicator::QVProgressIndicator(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &qv::MainQueue::shared()), finAlpha_(12, 0.0) {}

QVProgressIndicator::~QVProgressIndicator() { ++generation_; }

// With 12 fins, 600000 / 12 is 50000 microseconds, or 0.05 s, so both modes pause equally; another
// fin count would change only the threaded pause.
double QVProgressIndicator::framePause() const {
    return usesThreadedAnimation_ ? (600000 / numFins_) / 1e6 : 0.05;
}

void QVProgressIndicator::startAnimation() {
    if (isIndeterminate_ && !isAnimating_) actuallyStartAnimation();
}

void QVProgressIndicator::stopAnimation() { actuallyStopAnimation(); }

void QVProgressIndicator::actuallyStartAnimation() {
    actuallyStopAnimation();
    isAnimating_ = true;
    // The first frame steps from 1 to 0, so the upward fin lights first.
    position_ = 1;
    if (!displayedWhenStopped_) show();
    // Without a window nothing is drawn; showing the view starts the frames.
    if (!isVisible()) return;
    running_ = true;
    scheduleFrame();
}

void QVProgressIndicator::scheduleFrame() {
    QPointer<QVProgressIndicator> self(this);
    const unsigned generation = generation_;
    // The widget may be gone or restarted when the call runs, so the weak pointer is tested before
    // any member is read, and the generation compared is the one captured at scheduling.
    queue_->asyncAfter(framePause(), [self, generation] {
        if (!self || self->generation_ != generation || !self->running_) return;
        self->updateFrame();
        self->scheduleFrame();
    });
}

void QVProgressIndicator::actuallyStopAnimation() {
    isAnimating_ = false;
    if (!displayedWhenStopped_) hide();
    running_ = false;
    ++generation_;
    update();
}

void QVProgressIndicator::updateFrame() {
    // Fins are painted counter-clockwise by index, so counting down, with 0 wrapping to 11, moves
    // the light clockwise. All fins fade before the new one is set to 1.0; in steady motion the
    // one lit eleven frames ago is at 0.85^11, about 0.167, just above the 0.15 floor.
    position_ = position_ <= 0 ? numFins_ - 1 : position_ - 1;
    const double floorAlpha = displayedWhenStopped_ ? 0.15 : 0.01;
    for (double& a : finAlpha_) a = std::max(floorAlpha, a * 0.85);
    finAlpha_[position_] = 1.0;
    update();
}

void QVProgressIndicator::setColor(const QColor& color) {
    if (color == foreColor_) return;
    foreColor_ = color;
    update();
}

void QVProgressIndicator::setBackgroundColor(const QColor& color) {
    if (color == backColor_) return;
    backColor_ = color;
    update();
}

void QVProgressIndicator::setDrawsBackground(bool v) {
    drawsBackground_ = v;
    update();
}

void QVProgressIndicator::setIndeterminate(bool v) {
    isIndeterminate_ = v;
    if (!v && isAnimating_) actuallyStopAnimation();
    update();
}

void QVProgressIndicator::setDoubleValue(double v) {
    if (isIndeterminate_) setIndeterminate(false);
    currentValue_ = v;
    update();
}

void QVProgressIndicator::setMaxValue(double v) {
    maxValue_ = v;
    update();
}

void QVProgressIndicator::setUsesThreadedAnimation(bool v) {
    if (v == usesThreadedAnimation_) return;
    usesThreadedAnimation_ = v;
    // A restart drops the frame queued with the old pause; it also puts the position back to 1.
    if (isAnimating_) actuallyStartAnimation();
}

void QVProgressIndicator::setDisplayedWhenStopped(bool v) {
    displayedWhenStopped_ = v;
    if (isAnimating_) return;
    if (v && isHidden()) show();
    else if (!v && !isHidden()) hide();
}

void QVProgressIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (isAnimating_ && !running_) {
        running_ = true;
        scheduleFrame();
    }
}

void QVProgressIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen the frames stop; the animating flag stays so showing starts them again.
    running_ = false;
    ++generation_;
}

void QVProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (drawsBackground_) p.fillRect(rect(), backColor_);
    const double s = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    if (isIndeterminate_) {
        // y grows downwards here: the fin points up at negative y; rotating by minus the angle
        // turns counter-clockwise on screen.
        for (int i = 0; i < numFins_; ++i) {
            QColor c = foreColor_;
            c.setAlphaF(static_cast<float>(isAnimating_ ? finAlpha_[i] * foreColor_.alphaF() : 0.15 * foreColor_.alphaF()));
            // For s = 32 the pen is 2.75 wide and the fin runs from 7.5 to 13.5 from the centre,
            // so its round cap ends at 14.875, inside the half side of 16.
            p.setPen(QPen(c, 0.0859375 * s, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -0.234375 * s), QPointF(0, -0.421875 * s));
            p.rotate(-360.0 / numFins_);
        }
        return;
    }
    const double w = 0.01 * s + 1;
    const double r = (s - w) / 2.1;
    p.setPen(QPen(foreColor_, w));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), r, r);
    const double fraction = maxValue_ != 0 ? currentValue_ / maxValue_ : 0;
    // Written as a negation so that NaN leaves here along with zero and negative values. A value
    // of 25 out of 100 sweeps -90 degrees, the upper right quarter.
    if (!(fraction > 0)) return;
    QPainterPath pie;
    pie.moveTo(0, 0);
    // From the top, clockwise on screen.
    pie.arcTo(QRectF(-r, -r, 2 * r, 2 * r), 90, -360.0 * std::min(fraction, 1.0));
    pie.closeSubpath();
    p.fillPath(pie, foreColor_);
}
