#pragma once
// The curtain of the before/after compare: one picture split by a vertical divider, the
// unedited picture (before) left of it and the edited one (after) right of it, exactly
// superimposed. QVSplitCompareView holds the two containers (the after one behind everything,
// the before one inside a clipping view as wide as the divider's place) and draws the divider;
// QVSplitDragView, over the whole curtain, takes mouse input only on the divider's grip (a mask),
// so every other click reaches the image view beneath. A double click on the divider puts it
// back in the middle.

#include <QWidget>
#include <cstdint>
#include <functional>

#include "ui/canvas/QVCanvasGeometry.h"

class QVSplitDragView;
namespace qv {
class MainQueue;
}

class QVSplitDragViewDelegate {
public:
    virtual ~QVSplitDragViewDelegate() = default;
    // Where a drag may start and the resize cursor shows, in the drag view's (Qt) coordinates.
    virtual QRectF cursorForDraggingInSplitDragView(QVSplitDragView* view) = 0;
    virtual void splitDragViewDidDrag(QVSplitDragView* view, QPointF point) = 0;
    virtual void splitDragViewDidBeginDragging(QVSplitDragView* view) = 0;
    virtual void splitDragViewDidEndDragging(QVSplitDragView* view) = 0;
    virtual void splitDragViewWantsReset(QVSplitDragView* view) = 0;
};

class QVSplitDragView : public QWidget {
public:
    explicit QVSplitDragView(QWidget* parent = nullptr);
    void setDelegate(QVSplitDragViewDelegate* d) { delegate_ = d; }
    bool isDragging() const { return dragging_; }
    // The grip changed: the mask follows it.
    void updateGrip();
    void setNextResponder(QWidget* w) { nextResponder_ = w; }
    QWidget* nextResponder() const { return nextResponder_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVSplitDragViewDelegate* delegate_ = nullptr;
    QWidget* nextResponder_ = nullptr;
    bool dragging_ = false;
    bool doubleClick_ = false;
};

class QVSplitCompareView : public QWidget, public QVSplitDragViewDelegate {
public:
    // The divider's animated move lasts as long as the platform's view animations, with their
    // ease in and out.
    static constexpr double kSeparatorAnimationDuration = 0.25;

    // `queue` times the divider's animated move (the main queue by default).
    explicit QVSplitCompareView(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);

    // Clamped to 0.05..0.95; an unchanged value lays nothing out.
    void setSplitFactor(double factor);
    double splitFactor() const { return splitFactor_; }
    // Where the picture lies in the curtain (Qt axes; only x and width are read); the zero
    // rectangle stands for the curtain's bounds. With `animateSeparator` the divider glides to
    // its new place; a change without it puts the divider there at once, ending a glide.
    void setBoundingRect(QRectF rect, bool animateSeparator = false);
    bool isSeparatorAnimating() const { return separatorAnimation_.active; }
    QRectF boundingRect() const { return boundingRect_; }
    void setBackgroundView(QWidget* view);
    QWidget* backgroundView() const { return backgroundView_; }
    void setCompareView(QWidget* view);
    QWidget* compareView() const { return compareView_; }
    void setDragViewNextResponder(QWidget* w) { dragView()->setNextResponder(w); }
    QWidget* dragViewNextResponder() { return dragView()->nextResponder(); }
    void setEdgeInsets(qvcanvas::Insets insets);
    qvcanvas::Insets edgeInsets() const { return edgeInsets_; }
    void setDraggingCallback(std::function<void(bool)> cb) { draggingCallback_ = std::move(cb); }

    QVSplitDragView* dragView();
    QWidget* clippingView();
    QWidget* separatorView();
    // The divider's frame widened by 5 on each side, below the top inset.
    QRectF separatorFrameInset();
    void layoutViews();

    QRectF cursorForDraggingInSplitDragView(QVSplitDragView*) override { return separatorFrameInset(); }
    void splitDragViewDidDrag(QVSplitDragView*, QPointF point) override;
    void splitDragViewDidBeginDragging(QVSplitDragView*) override;
    void splitDragViewDidEndDragging(QVSplitDragView*) override;
    void splitDragViewWantsReset(QVSplitDragView*) override { setSplitFactor(0.5); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct SeparatorAnimation {
        bool active = false;
        double start = 0;
        double fromX = 0, toX = 0;
        std::uint64_t generation = 0;
    };
    void placeSeparator(const QRect& frame);
    void separatorAnimationTick(std::uint64_t generation);

    qv::MainQueue* queue_;
    bool animateSeparator_ = false;
    SeparatorAnimation separatorAnimation_;
    double splitFactor_ = 0.5;
    QRectF boundingRect_;
    QWidget* backgroundView_ = nullptr;
    QWidget* compareView_ = nullptr;
    QVSplitDragView* dragView_ = nullptr;
    QWidget* clippingView_ = nullptr;
    QWidget* separatorView_ = nullptr;
    qvcanvas::Insets edgeInsets_{};
    std::function<void(bool)> draggingCallback_;
};
