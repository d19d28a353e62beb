/*
 * Shows two views of the same size on top of each other, the compare one cut off at a movable
 * divider. The background view fills the widget and the compare view sits in a clipping child
 * whose width follows the split factor. A transparent drag view on top turns mouse moves into
 * split factors, and a changed factor or bounding rect goes through layoutViews, which places the
 * parts together. The divider alone can glide to its place, driven by ticks on the main queue.
 */
#include "ui/canvas/QVSplitCompareView.h"

#include <numbers>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <QPainter>
#include <QRegion>
#include <cmath>

#include "foundation/Dispatch.h"
#include "ui/canvas/QVCanvasTransforms.h"

namespace {

constexpr double kFrameInterval = 1.0 / 60;

// The orange divider with a black one-point border.
class DividerView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgbF(0.9739, 0.3586, 0.0382, 1.0));
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        // The half-point offset puts the one-point pen wholly on the edge pixels: a divider 4 wide
        // gets its border from 0.5 to 3.5 and keeps 2 points of orange.
        p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }
};

}  // namespace

// ---- the drag view ----

QVSplitDragView::QVSplitDragView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::SplitHCursor);
}

// Must run again whenever the divider moves, as the mask is a copy of the grip at the time of the
// call.
void QVSplitDragView::updateGrip() {
    // Outside the grip the view lets events through to what lies beneath (the main image view);
    // while dragging the whole view takes them.
    if (dragging_ || !delegate_) {
        clearMask();
        return;
    }
    const QRect grip = delegate_->cursorForDraggingInSplitDragView(this).toAlignedRect().intersected(rect());
    // Qt takes an empty region as no mask, which would make the whole view catch the mouse, so an
    // empty grip leaves a single corner pixel instead.
    setMask(grip.isEmpty() ? QRegion(0, 0, 1, 1) : QRegion(grip));
}

void QVSplitDragView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGrip();
}

void QVSplitDragView::mousePressEvent(QMouseEvent* event) {
    if (delegate_ && delegate_->cursorForDraggingInSplitDragView(this).contains(event->position())) {
        // Set before updateGrip, which then drops the mask so that the drag goes on outside the
        // grip.
        dragging_ = true;
        updateGrip();
        delegate_->splitDragViewDidBeginDragging(this);
        return;
    }
    event->ignore();
}

// Qt sends this in place of the second press, so it has to start a drag itself; the reset waits
// for the release that follows.
void QVSplitDragView::mouseDoubleClickEvent(QMouseEvent* event) {
    doubleClick_ = true;
    mousePressEvent(event);
}

void QVSplitDragView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && delegate_) {
        delegate_->splitDragViewDidDrag(this, event->position());
        return;
    }
    event->ignore();
}

void QVSplitDragView::mouseReleaseEvent(QMouseEvent* event) {
    const bool twice = doubleClick_;
    // Cleared even when no drag began, or a double click outside the grip would turn the next
    // plain drag into a reset.
    doubleClick_ = false;
    if (!dragging_) {
        event->ignore();
        return;
    }
    dragging_ = false;
    if (delegate_) {
        if (twice) delegate_->splitDragViewWantsReset(this);
        delegate_->splitDragViewDidEndDragging(this);
    }
    // Comes last, once dragging_ is false and the delegate has had its say, so the mask is cut
    // around the divider's final place.
    updateGrip();
}

// ---- the curtain ----

QVSplitCompareView::QVSplitCompareView(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &qv::MainQueue::shared()) {}

QWidget* QVSplitCompareView::clippingView() {
    if (!clippingView_) {
        clippingView_ = new QWidget(this);
        clippingView_->setGeometry(rect());
        clippingView_->show();
    }
    return clippingView_;
}

QWidget* QVSplitCompareView::separatorView() {
    if (!separatorView_) {
        separatorView_ = new DividerView(this);
        separatorView_->show();
    }
    return separatorView_;
}

QVSplitDragView* QVSplitCompareView::dragView() {
    if (!dragView_) {
        dragView_ = new QVSplitDragView(this);
        // The delegate is set before the geometry, because a resize works out the grip and needs
        // it.
        dragView_->setDelegate(this);
        dragView_->setGeometry(rect());
        dragView_->show();
        dragView_->raise();
    }
    return dragView_;
}

void QVSplitCompareView::setSplitFactor(double factor) {
    const double f = qvcanvas::clampSplitFactor(factor);
    if (f == splitFactor_) return;
    splitFactor_ = f;
    layoutViews();
}

void QVSplitCompareView::setBoundingRect(QRectF r, bool animate) {
    if (r == boundingRect_) return;
    boundingRect_ = r;
    // True only during this one layout, so a drag or a resize places the divider at once. The
    // clipping view takes its new width immediately in either case; just the divider glides.
    animateSeparator_ = animate;
    layoutViews();
    animateSeparator_ = false;
}

void QVSplitCompareView::placeSeparator(const QRect& divider) {
    QWidget* separator = separatorView();
    if (!animateSeparator_) {
        // Set at once: a glide under way ends here.
        if (separatorAnimation_.active) {
            separatorAnimation_.active = false;
            // The tick still waiting in the queue finds another generation and stops.
            ++separatorAnimation_.generation;
        }
        if (separator->geometry() != divider) separator->setGeometry(divider);
        return;
    }
    // A glide under way may be passing over the new place at this moment, so it still has to be
    // given the new target.
    if (separator->geometry() == divider && !separatorAnimation_.active) return;
    // From where the divider is seen now towards its new place.
    separatorAnimation_.fromX = separator->x();
    separatorAnimation_.toX = divider.x();
    separatorAnimation_.start = queue_->now();
    separatorAnimation_.active = true;
    const std::uint64_t generation = ++separatorAnimation_.generation;
    // Height and vertical place apply at once; the ticks change x alone.
    separator->setGeometry(separator->x(), divider.y(), divider.width(), divider.height());
    separatorAnimationTick(generation);
}

void QVSplitCompareView::separatorAnimationTick(std::uint64_t generation) {
    SeparatorAnimation& a = separatorAnimation_;
    if (!a.active || a.generation != generation) return;
    const double t = std::clamp((queue_->now() - a.start) / kSeparatorAnimationDuration, 0.0, 1.0);
    // Cosine easing, slow at both ends: from x 100 to 200, a quarter of the time gives 0.146 and x
    // 115, half the time gives x 150.
    const double eased = 0.5 - 0.5 * std::cos(std::numbers::pi * t);
    QWidget* separator = separatorView();
    separator->move(int(std::lround(a.fromX + (a.toX - a.fromX) * eased)), separator->y());
    // The grip follows the divider during the glide, so it can be caught where it is seen.
    dragView()->updateGrip();
    if (t >= 1) {
        a.active = false;
        return;
    }
    QPointer<QVSplitCompareView> self(this);
    // The last wait is cut short to land on the end of the glide: with 0.005 s left it waits 0.005
    // s, not a whole frame. The time may have run out since t was taken, hence the floor of 0
    // below.
    const double next = std::min(kFrameInterval, a.start + kSeparatorAnimationDuration - queue_->now());
    queue_->asyncAfter(std::max(next, 0.0), [self, generation] {
        if (self) self->separatorAnimationTick(generation);
    });
}

void QVSplitCompareView::setBackgroundView(QWidget* view) {
    // The old view is hidden only while it is still a child here; one that has since been given
    // another parent is left as it is.
    if (backgroundView_ && backgroundView_ != view && backgroundView_->parentWidget() == this) backgroundView_->hide();
    backgroundView_ = view;
    if (!view) return;
    view->setParent(this);
    // Qt hides a widget when its parent is set, so it has to be shown again.
    view->show();
    view->lower();
    layoutViews();
}

void QVSplitCompareView::setCompareView(QWidget* view) {
    if (compareView_ && compareView_ != view && compareView_->parentWidget() == clippingView_) compareView_->hide();
    compareView_ = view;
    if (!view) return;
    // As a child of the clipping view, it is cut at that view's right edge without being resized.
    view->setParent(clippingView());
    view->show();
    view->lower();
    layoutViews();
}

void QVSplitCompareView::setEdgeInsets(qvcanvas::Insets insets) {
    edgeInsets_ = insets;
    layoutViews();
}

// The divider's current frame widened by 5 points on each side, less the top inset: at x 100 and 4
// wide it runs from 95 to 109.
QRectF QVSplitCompareView::separatorFrameInset() {
    const QRectF f = separatorView()->geometry();
    return QRectF(f.x() - 5, f.y() + edgeInsets_.top, f.width() + 10, f.height() - edgeInsets_.top);
}

void QVSplitCompareView::layoutViews() {
    const qvcanvas::Rect s{0, 0, double(width()), double(height())};
    const qvcanvas::Rect bounding = qvcanvas::fromQt(boundingRect_);
    const qvcanvas::CurtainLayout l = qvcanvas::curtainLayout(s, bounding, splitFactor_);
    QWidget* clip = clippingView();
    const QRect clipFrame(0, clip->y(), int(l.clipWidth), height());
    if (clip->geometry() != clipFrame) clip->setGeometry(clipFrame);
    placeSeparator(QRect(int(l.divider.x), 0, 4, height()));
    if (compareView_) {
        // Keeps the compare view at this widget's full size and origin, expressed in the clipping
        // view's coordinates, so both pictures stay aligned at any split.
        const QRect frame(clip->mapFrom(this, QPoint(0, 0)), size());
        if (compareView_->geometry() != frame) compareView_->setGeometry(frame);
    }
    if (backgroundView_ && backgroundView_->geometry() != rect()) backgroundView_->setGeometry(rect());
    // The order matters: the divider goes above both pictures, then the drag view above the
    // divider to get the mouse first.
    separatorView()->raise();
    dragView()->setGeometry(rect());
    dragView()->raise();
    // Needed even when the size is unchanged, since the divider may have moved without a resize
    // event.
    dragView()->updateGrip();
}

void QVSplitCompareView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutViews();
}

// The drag view covers this widget exactly, so its point needs no conversion.
void QVSplitCompareView::splitDragViewDidDrag(QVSplitDragView*, QPointF point) {
    setSplitFactor(qvcanvas::splitFactorForDrag(point.x(), {0, 0, double(width()), double(height())},
                                                qvcanvas::fromQt(boundingRect_)));
}

void QVSplitCompareView::splitDragViewDidBeginDragging(QVSplitDragView*) {
    if (draggingCallback_) draggingCallback_(true);
}

void QVSplitCompareView::splitDragViewDidEndDragging(QVSplitDragView*) {
    if (draggingCallback_) draggingCallback_(false);
}
