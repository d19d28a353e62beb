#include "ui/controls/QVFrameAnimatedView.h"

#include <QPainter>
#include <QPointer>
#include <cmath>

#include "foundation/Dispatch.h"
#include "ui/controls/QVImageLibrary.h"

QVFrameAnimatedView::QVFrameAnimatedView(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &qv::MainQueue::shared()) {}

QVFrameAnimatedView::~QVFrameAnimatedView() { ++generation_; }

void QVFrameAnimatedView::setUpAnimation(const QStringList& frameNames, double cycleSeconds, bool hidden) {
    frameNames_ = frameNames;
    frames_.clear();
    for (const QString& name : frameNames) frames_ << QVImageLibrary::imageNamed(name);
    cycle_ = cycleSeconds;
    start_ = queue_->now();
    ++rebuildCount_;
    ++generation_;
    setAnimationHidden(hidden);
}

void QVFrameAnimatedView::setAnimationHidden(bool hidden) {
    animationHidden_ = hidden;
    ++generation_;
    if (!hidden && !frames_.isEmpty()) scheduleRepaint();
    update();
}

void QVFrameAnimatedView::scheduleRepaint() {
    QPointer<QVFrameAnimatedView> self(this);
    const unsigned generation = generation_;
    const double pause = cycle_ / std::max<qsizetype>(1, frames_.size());
    queue_->asyncAfter(pause, [self, generation] {
        if (!self || self->generation_ != generation) return;
        self->update();
        self->scheduleRepaint();
    });
}

int QVFrameAnimatedView::currentFrameIndex() const {
    if (animationHidden_ || frames_.isEmpty() || !(cycle_ > 0)) return -1;
    const double t = std::fmod(queue_->now() - start_, cycle_) / cycle_;
    return std::min(static_cast<int>(std::floor(t * frames_.size())), static_cast<int>(frames_.size()) - 1);
}

QRectF QVFrameAnimatedView::animationFrame() const {
    if (frames_.isEmpty()) return QRectF();
    const QSizeF size = frames_.last().deviceIndependentSize();
    return QRectF(std::round((width() - size.width()) / 2), std::round((height() - size.height()) / 2), size.width(),
                  size.height());
}

void QVFrameAnimatedView::paintEvent(QPaintEvent*) {
    const int index = currentFrameIndex();
    if (index < 0) return;
    QPainter p(this);
    p.drawPixmap(animationFrame().topLeft(), frames_[index]);
}
