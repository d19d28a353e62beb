/*
 * Plays the frames by asking the queue's clock which one is due, not by counting repaints, so a
 * late repaint skips frames instead of slowing the cycle. Each scheduled repaint schedules the
 * next, forming a chain that carries the generation it was started in. Raising generation_ retires
 * the running chain.
 */
#include "ui/controls/QVFrameAnimatedView.h"

#include <QChildEvent>
#include <QPainter>
#include <QPointer>
#include <cmath>

#include "foundation/Dispatch.h"
#include "ui/controls/QVImageLibrary.h"

// The frames' own layer, transparent to the mouse, always the top child.
class QVFrameAnimationLayer : public QWidget {
public:
    // The raw owner pointer holds because the layer is the owner's child and is deleted with it.
    explicit QVFrameAnimationLayer(QVFrameAnimatedView* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        owner_->paintFrame(p);
    }

private:
    QVFrameAnimatedView* owner_;
};

QVFrameAnimatedView::QVFrameAnimatedView(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &qv::MainQueue::shared()) {
    layer_ = new QVFrameAnimationLayer(this);
    layer_->setGeometry(rect());
}

void QVFrameAnimatedView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layer_->setGeometry(rect());
}

// While the constructor creates the layer itself, layer_ is still null, so that first event is
// passed over.
void QVFrameAnimatedView::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // A child added later (a still image) goes under the frames.
    if (layer_ && event->type() == QEvent::ChildAdded && event->child() != layer_) layer_->raise();
}

void QVFrameAnimatedView::repaintFrames() {
    layer_->raise();
    layer_->update();
}

QVFrameAnimatedView::~QVFrameAnimatedView() { ++generation_; }

void QVFrameAnimatedView::setUpAnimation(const QStringList& frameNames, double cycleSeconds, bool hidden) {
    frameNames_ = frameNames;
    frames_.clear();
    for (const QString& name : frameNames) frames_ << QVImageLibrary::imageNamed(name);
    cycle_ = cycleSeconds;
    // Taking the time anew makes the animation begin at frame 0.
    start_ = queue_->now();
    ++rebuildCount_;
    ++generation_;
    setAnimationHidden(hidden);
}

void QVFrameAnimatedView::setAnimationHidden(bool hidden) {
    animationHidden_ = hidden;
    // Without this step, each call that shows the animation would add another repaint chain beside
    // the old one.
    ++generation_;
    if (!hidden && !frames_.isEmpty()) scheduleRepaint();
    repaintFrames();
}

void QVFrameAnimatedView::scheduleRepaint() {
    QPointer<QVFrameAnimatedView> self(this);
    const unsigned generation = generation_;
    // A cycle of 0.5 seconds with 5 frames repaints every 0.1 seconds.
    const double pause = cycle_ / std::max<qsizetype>(1, frames_.size());
    queue_->asyncAfter(pause, [self, generation] {
        // The view may be gone, or set up again or hidden, by the time this runs; the chain then
        // ends here.
        if (!self || self->generation_ != generation) return;
        self->repaintFrames();
        self->scheduleRepaint();
    });
}

int QVFrameAnimatedView::currentFrameIndex() const {
    if (animationHidden_ || frames_.isEmpty() || !(cycle_ > 0)) return -1;
    // With a 0.5 second cycle, 5 frames and 0.72 seconds elapsed, the remainder 0.22 gives t =
    // 0.44 and frame floor(2.2) = 2. The min below guards the last index against rounding.
    const double t = std::fmod(queue_->now() - start_, cycle_) / cycle_;
    return std::min(static_cast<int>(std::floor(t * frames_.size())), static_cast<int>(frames_.size()) - 1);
}

QRectF QVFrameAnimatedView::animationFrame() const {
    if (frames_.isEmpty()) return QRectF();
    const QSizeF size = frames_.last().deviceIndependentSize();
    return QRectF(std::round((width() - size.width()) / 2), std::round((height() - size.height()) / 2), size.width(),
                  size.height());
}

void QVFrameAnimatedView::paintFrame(QPainter& p) {
    const int index = currentFrameIndex();
    if (index < 0) return;
    p.drawPixmap(animationFrame().topLeft(), frames_[index]);
}
