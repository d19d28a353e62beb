#include "ui/canvas/QVSplitCompareView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <cmath>

#include "ui/canvas/QVCanvasTransforms.h"

namespace {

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
        p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }
};

}  // namespace

// ---- the drag view ----

QVSplitDragView::QVSplitDragView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::SplitHCursor);
}

void QVSplitDragView::updateGrip() {
    // Outside the grip the view lets events through to what lies beneath (the main image view);
    // while dragging the whole view takes them.
    if (dragging_ || !delegate_) {
        clearMask();
        return;
    }
    const QRect grip = delegate_->cursorForDraggingInSplitDragView(this).toAlignedRect().intersected(rect());
    setMask(grip.isEmpty() ? QRegion(0, 0, 1, 1) : QRegion(grip));
}

void QVSplitDragView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGrip();
}

void QVSplitDragView::mousePressEvent(QMouseEvent* event) {
    if (delegate_ && delegate_->cursorForDraggingInSplitDragView(this).contains(event->position())) {
        dragging_ = true;
        updateGrip();
        delegate_->splitDragViewDidBeginDragging(this);
        return;
    }
    event->ignore();
}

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
    updateGrip();
}

// ---- the curtain ----

QVSplitCompareView::QVSplitCompareView(QWidget* parent) : QWidget(parent) {}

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
    (void)animate;  // the divider moves at once
    layoutViews();
}

void QVSplitCompareView::setBackgroundView(QWidget* view) {
    if (backgroundView_ && backgroundView_ != view && backgroundView_->parentWidget() == this) backgroundView_->hide();
    backgroundView_ = view;
    if (!view) return;
    view->setParent(this);
    view->show();
    view->lower();
    layoutViews();
}

void QVSplitCompareView::setCompareView(QWidget* view) {
    if (compareView_ && compareView_ != view && compareView_->parentWidget() == clippingView_) compareView_->hide();
    compareView_ = view;
    if (!view) return;
    view->setParent(clippingView());
    view->show();
    view->lower();
    layoutViews();
}

void QVSplitCompareView::setEdgeInsets(qvcanvas::Insets insets) {
    edgeInsets_ = insets;
    layoutViews();
}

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
    const QRect divider(int(l.divider.x), 0, 4, height());
    if (separatorView()->geometry() != divider) separatorView()->setGeometry(divider);
    if (compareView_) {
        const QRect frame(clip->mapFrom(this, QPoint(0, 0)), size());
        if (compareView_->geometry() != frame) compareView_->setGeometry(frame);
    }
    if (backgroundView_ && backgroundView_->geometry() != rect()) backgroundView_->setGeometry(rect());
    separatorView()->raise();
    dragView()->setGeometry(rect());
    dragView()->raise();
    dragView()->updateGrip();
}

void QVSplitCompareView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutViews();
}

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
