/*
 * Turns left-button events on an image view into panning, cropping or brush strokes, with one
 * stateless handler per tool. forTool picks the handler for a mode, and each call receives the
 * view it acts on, so whatever lasts between calls lives in the view or its shared state. The
 * shared dragging flag links press, drag and release: where a step tests it, a press that was
 * refused makes that step do nothing.
 */
#include "ui/canvas/QVCanvasTools.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/canvas/QVImageView.h"

using qvcanvas::Point;
using qvcanvas::Rect;

// Pans the picture by dragging it, when it does not fit the working area.
class QVPanTool : public QVCanvasToolHandler {
public:
    void press(QVImageView& view, QMouseEvent*) override {
        // The flag is shared by two synced views, so a drag begun in either one blocks a second
        // start here.
        if (view.shared_->dragging || !view.canMoveImage()) return;
        view.shared_->dragging = true;
        invalidateCursors(view);
    }
    void release(QVImageView& view) override {
        if (!view.shared_->dragging) return;
        // Cleared before the tool is given back and the region is asked for, so code run by either
        // reads the drag as over.
        view.shared_->dragging = false;
        invalidateCursors(view);
        if (!giveBackTool(view)) return;
        // The region render the drag held back, unless the picture on screen is still current.
        QVImageView* twin = view.syncView();
        const bool twinHidden = view.isSendingSyncEvents() && twin && twin->previewLayerHidden();
        if (view.previewLayerHidden() || twinHidden) view.regionDidChange();
    }
    QCursor cursor(const QVImageView& view) const override {
        if (!view.canMoveImage()) return Qt::ArrowCursor;
        return view.isDragging() ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    }
    Rect actionRect(const QVImageView& view) const override { return view.frameForOverlayer(); }

protected:
    // Once a drag ended: whether the tool the user came from is back (the view asks for the region
    // a drag left unrendered only then).
    virtual bool giveBackTool(QVImageView& view) = 0;

private:
    static void invalidateCursors(QVImageView& view) {
        view.invalidateCursorRects();
        if (QVImageView* twin = view.syncView()) twin->invalidateCursorRects();
    }
};

class QVNavigateTool final : public QVPanTool {
public:
    void drag(QVImageView& view, QMouseEvent* event) override {
        // Moves can also arrive without the button held, so the flag decides whether to pan. The
        // step is in widget pixels, measured from the previous pointer place.
        if (view.shared_->dragging) view.handPan(event->position() - view.prevWidgetPoint_);
    }
    void doubleClicked(QVImageView& view) override {
        if (view.isFit()) view.actualSize();
        else view.fitToScreenAnimated(true);
    }

protected:
    bool giveBackTool(QVImageView&) override { return true; }
};

class QVHandTool final : public QVPanTool {
public:
    void drag(QVImageView& view, QMouseEvent* event) override {
        view.handPan(event->position() - view.prevWidgetPoint_);
    }

protected:
    bool giveBackTool(QVImageView& view) override {
        // While the space bar is held the hand stays for the next drag, and false makes release
        // skip its region check.
        if (view.moveEnabledBySpacebar()) return false;
        // release goes on running in this object after the mode change, which works because the
        // handlers are statics that outlive it.
        view.setMode(view.lastMode_);
        return true;
    }
};

class QVCropTool final : public QVCanvasToolHandler {
public:
    bool takesButtonFirst() const override { return true; }
    void press(QVImageView& view, QMouseEvent* event) override {
        // This tool gets the button ahead of the view's control-click rule, so it has to leave
        // control presses alone itself.
        if (!(event->modifiers() & Qt::ControlModifier)) view.cropMouseDown(view.viewPointForWidgetPoint(event->position()));
    }
    void drag(QVImageView& view, QMouseEvent* event) override {
        if (view.shared_->dragging) view.cropMouseDragged(view.viewPointForWidgetPoint(event->position()));
    }
    // What crop mode's mouse-moved monitor does: the zone under the pointer.
    void hover(QVImageView& view, Point viewPoint) override {
        const int zone = view.sideForPoint(viewPoint);
        // Moves within one zone stop here, which saves a repaint for each mouse event.
        if (zone == view.cropActiveSide_) return;
        view.cropActiveSide_ = zone;
        view.update();
    }
    void release(QVImageView& view) override {
        if (view.shared_->dragging) view.cropMouseUp();
    }
    QCursor cursor(const QVImageView& view) const override { return view.cropCursor(); }
    Rect actionRect(const QVImageView& view) const override { return view.workingLayerBounds(); }
};

class QVBrushTool final : public QVCanvasToolHandler {
public:
    void press(QVImageView& view, QMouseEvent* event) override {
        // Tested in view axes, like the brush area. A press outside leaves the flag unset, so
        // dragging into the area afterwards paints nothing.
        if (!view.currentActionRect().contains(view.viewPointForWidgetPoint(event->position()))) return;
        view.shared_->dragging = true;
        if (view.delegate()) view.delegate()->imageViewDidBeginDrawing(&view);
        view.invalidateCursorRects();
        // Handled once more as a drag: the first dab lands where the mouse went down.
        draw(view, event);
    }
    void drag(QVImageView& view, QMouseEvent* event) override {
        if (view.shared_->dragging) draw(view, event);
    }
    // Every release ends a stroke, also one that never began.
    void release(QVImageView& view) override {
        if (view.delegate()) view.delegate()->imageViewDidEndDrawing(&view);
        view.shared_->dragging = false;
        view.invalidateCursorRects();
    }
    QCursor cursor(const QVImageView& view) const override {
        QVImageViewDelegate* d = view.delegate();
        // The delegate takes a non-const view, hence the cast.
        return d ? d->cursorForDrawingInImageView(const_cast<QVImageView*>(&view)) : QCursor(Qt::ArrowCursor);
    }
    Rect actionRect(const QVImageView& view) const override {
        QVImageViewDelegate* d = view.delegate();
        const double r = d ? d->brushRadiusForDrawingInImageView(const_cast<QVImageView*>(&view)) : 0;
        return qvcanvas::brushArea(view.frameForOverlayer(), view.workingBounds(), view.croppedLayerFrame(), r,
                                   view.rotation());
    }

private:
    static void draw(QVImageView& view, QMouseEvent* event) {
        if (view.delegate())
            view.delegate()->imageViewDidDrawAtRelatedPoint(&view, view.relativePointForWidgetPoint(event->position(), true),
                                                            view.pressureOf(event));
    }
};

// Returns one instance per tool, built on the first call and shared by all views, so callers must
// not delete it. Any field added to a handler would be shared between views too. Navigate leaves
// the switch for the final return, which also catches a value outside the enum.
QVCanvasToolHandler& QVCanvasToolHandler::forTool(QVCanvasTool tool) {
    static QVNavigateTool navigate;
    static QVHandTool hand;
    static QVCropTool crop;
    static QVBrushTool brush;
    switch (tool) {
    case QVCanvasTool::Crop: return crop;
    case QVCanvasTool::Hand: return hand;
    case QVCanvasTool::Brush: return brush;
    case QVCanvasTool::Navigate: break;
    }
    return navigate;
}

void QVCropOverlay::paint(QPainter& painter, const QVImageView& view) const { view.drawGrid(painter); }
