/*
 * Paints a rounded progress bar and moves a flare image over its done part, driven by the queue's
 * clock rather than by an animation object. A new value or a forced start fixes the frame the
 * flare runs in, stops the running flare and starts another, at once or after a delay. While it
 * runs, a chain of delayed callbacks requests repaints, and each paint works out position and
 * opacity from the time since the start. The generation counter ties pending callbacks to one run,
 * so anything that ends a run must raise it.
 */
#include "ui/controls/QVLineProgressView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "foundation/Dispatch.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSColor.h"

namespace {
constexpr double kHangCycle = 2.0;
constexpr double kOpacityCycle = 1.0;
constexpr double kRepaintInterval = 1.0 / 30;
}  // namespace

QVLineProgressView::QVLineProgressView(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &qv::MainQueue::shared()) {}

QVLineProgressView::~QVLineProgressView() { ++generation_; }

QColor QVLineProgressView::color() const {
    return color_.value_or(QVSColor::qvColorWithRed(252, 114, 3, 1));
}

void QVLineProgressView::setColor(const QColor& color) {
    if (color_ && *color_ == color) return;
    color_ = color;
    update();
}

QColor QVLineProgressView::backgroundColor() const { return backgroundColor_.value_or(QColor(0, 0, 0)); }

void QVLineProgressView::setProgress(double progress) {
    // Continual mode pins the value at 1 and leaves the flare alone, so repeated reports do not
    // restart it.
    if (continual_) {
        progress_ = 1;
        return;
    }
    if (progress == progress_) return;
    progress_ = progress;
    updateHangAnimationLayerAfterDelay(2.0);
    update();
}

void QVLineProgressView::startProgress() {
    show();
    // Outside continual mode the flare waits for a value change or a forced start.
    if (continual_) forceHangAnimation();
}

void QVLineProgressView::stopProgress() {
    stopHangAnimation();
    hide();
}

void QVLineProgressView::forceHangAnimation() { updateHangAnimationLayerAfterDelay(0); }

void QVLineProgressView::updateHangAnimationLayerAfterDelay(double seconds) {
    // Continual mode counts the whole width as done.
    const double done = continual_ ? 1.0 : progress_;
    hangFrame_ = QRectF(0, 0, width() * done, height());
    // The stop has to come before the generation is captured below: it raises the counter, and a
    // number taken earlier would make the new start look outdated.
    stopHangAnimation();
    if (seconds == 0 && qv::MainQueue::isMainThread()) {
        startHangAnimation();
        return;
    }
    QPointer<QVLineProgressView> self(this);
    const unsigned generation = generation_;
    queue_->asyncAfter(seconds, [self, generation] {
        // Two value changes within the delay queue two starts; the first finds a newer generation
        // and does nothing.
        if (self && self->generation_ == generation) self->startHangAnimation();
    });
}

void QVLineProgressView::startHangAnimation() {
    hangStart_ = queue_->now();
    // Each start follows a stop that raised the generation, so an older repaint chain dies at its
    // next tick and only one chain runs.
    scheduleRepaint();
    update();
}

void QVLineProgressView::stopHangAnimation() {
    hangStart_.reset();
    ++generation_;
    update();
}

void QVLineProgressView::scheduleRepaint() {
    QPointer<QVLineProgressView> self(this);
    const unsigned generation = generation_;
    queue_->asyncAfter(kRepaintInterval, [self, generation] {
        if (!self || self->generation_ != generation || !self->hangStart_) return;
        self->update();
        // The chain keeps itself alive by queueing the next tick here, and ends at the first tick
        // that fails the test above.
        self->scheduleRepaint();
    });
}

QPointF QVLineProgressView::hangPosition() const {
    const double flareWidth = QVImageLibrary::imageNamed(hangImageName()).deviceIndependentSize().width();
    const double y = hangFrame_.y() + 0.5 * hangFrame_.height();
    // The centre starts and ends half a flare outside the frame, so the image slides fully in and
    // out. With a frame 100 wide at x 0 and a flare 20 wide it goes from -10 to 110, and 0.5 s
    // after the start t is 0.25 and x is 20.
    const double from = -0.5 * flareWidth;
    const double to = hangFrame_.x() + hangFrame_.width() + 0.5 * flareWidth;
    if (!hangStart_) return QPointF(from, y);
    const double t = std::fmod(queue_->now() - *hangStart_, kHangCycle) / kHangCycle;
    return QPointF(from + (to - from) * t, y);
}

double QVLineProgressView::hangOpacity() const {
    if (!animateOpacity_ || !hangStart_) return 1.0;
    // 0 to 1 in one second, back in the next.
    const double t = std::fmod(queue_->now() - *hangStart_, 2 * kOpacityCycle) / kOpacityCycle;
    // A triangle wave: 0.5 s gives 0.5, 1 s gives 1, and 1.5 s gives t = 1.5 and so 0.5 again.
    return t <= 1 ? t : 2 - t;
}

void QVLineProgressView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath back;
    back.addRoundedRect(bounds, 2, 2);
    p.fillPath(back, backgroundColor());
    const double done = std::clamp(progress_, 0.0, 1.0);
    if (done > 0) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(bounds.x(), bounds.y(), bounds.width() * done, bounds.height()), 2, 2);
        p.fillPath(bar, color());
    }
    if (!hangStart_) return;
    const QPixmap flare = QVImageLibrary::imageNamed(hangImageName());
    const QSizeF size = flare.deviceIndependentSize();
    // The flare rides on the done part, which clips it at its rounded ends.
    QPainterPath clip;
    clip.addRoundedRect(hangFrame_, 5, 5);
    p.setClipPath(clip);
    p.setOpacity(hangOpacity());
    const QPointF c = hangPosition();
    p.drawPixmap(QPointF(c.x() - size.width() / 2, c.y() - size.height() / 2), flare);
}
