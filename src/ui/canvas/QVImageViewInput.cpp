// The image view's interaction: the four modes, the rules every tool shares before the pointer
// goes to the tool of the mode (QVCanvasTools.h), the space bar's hand, action clicks, wheel and
// pinch zoom, the cursor and the view's own full screen.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPlainTextEdit>
#include <QTabletEvent>
#include <QTextEdit>
#include <QWheelEvent>
#include <cmath>

#include "ui/canvas/QVDisplayFade.h"
#include "ui/canvas/QVImageDisplayLayer.h"
#include "ui/canvas/QVImageView.h"
#include "ui/services/QVPopoverManager.h"
#include "ui/services/QVSSpinner.h"

using qvcanvas::Point;
using qvcanvas::Rect;

namespace {

// Momentum falls into the default and comes out as None, so wheelEvent has to test for it before
// calling this.
qvcanvas::ScrollPhase phaseOf(Qt::ScrollPhase p) {
    switch (p) {
    case Qt::ScrollBegin: return qvcanvas::ScrollPhase::Began;
    case Qt::ScrollUpdate: return qvcanvas::ScrollPhase::Changed;
    case Qt::ScrollEnd: return qvcanvas::ScrollPhase::Ended;
    default: return qvcanvas::ScrollPhase::None;
    }
}

// qobject_cast gives null for a null pointer, so with no focus widget the answer is false and
// enterEvent takes the focus.
bool isTextInput(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
}

}  // namespace

// ---- modes ----

void QVImageView::setMode(QVCanvasTool m) {
    // Leaving early protects lastMode_. Setting Hand twice from Navigate would otherwise store
    // Hand as the previous mode, and releasing the space bar would go back to Hand.
    if (m == shared_->tool) return;
    shared_->dragging = false;
    lastMode_ = shared_->tool;
    bool toCropSteps = true;
    if (m == QVCanvasTool::Hand) {
        hidePreviewLayer();
    } else {
        showPreviewLayer();
        // Going from the hand back to navigation, the tool is stored before the region is
        // reported, so whatever regionDidChange() runs already reads Navigate. The twin gets its
        // own report if it is on show.
        if (m == QVCanvasTool::Navigate && shared_->tool == QVCanvasTool::Hand) {
            shared_->tool = m;
            regionDidChange();
            if (syncView_ && syncView_->isInViewHierarchy()) syncView_->regionDidChange();
            toCropSteps = false;
        }
    }
    // Old and new mode differ here, so exactly one of leaveCropMode() and enterCropMode() runs.
    // The new tool is stored first, and both therefore run with shared_->tool already changed.
    if (toCropSteps && (shared_->tool == QVCanvasTool::Crop || m == QVCanvasTool::Crop)) {
        const QVCanvasTool old = shared_->tool;
        shared_->tool = m;
        if (old == QVCanvasTool::Crop) leaveCropMode();
        if (m == QVCanvasTool::Crop) enterCropMode();
    }
    // Needed for the changes that took neither branch above, such as Navigate to Hand.
    shared_->tool = m;
    invalidateCursorRects();
    if (syncView_) syncView_->invalidateCursorRects();
}

// ---- pointer ----

double QVImageView::pressureOf(const QMouseEvent* event) const {
    // A negative tabletPressure_ stands for no stored pressure. Synthesized mouse events take the
    // last stored value, while a genuine mouse event stays at 1.0 even after a tablet was used.
    if (event->source() != Qt::MouseEventNotSynthesized && tabletPressure_ >= 0) return tabletPressure_;
    return 1.0;
}

void QVImageView::tabletEvent(QTabletEvent* event) {
    // Left unaccepted, the tablet event comes back as a mouse event, which then carries this
    // pressure.
    tabletPressure_ = event->pressure();
    event->ignore();
}

// The result is not clamped: a point outside the picture gives values below 0 or above 1, and
// mouseReleaseEvent relies on that for its inside test.
Point QVImageView::relativePointForWidgetPoint(QPointF widgetPoint, bool originalSource) const {
    const Point q = viewport_.imagePointForWidgetPoint(widgetPoint);
    if (!originalSource) {
        // The divisor is the size less one, so the last pixel maps to 1: with a width of 101,
        // pixel 50 gives 0.5 and pixel 100 gives 1. A side one pixel long would divide by zero and
        // answers 0 instead.
        const double w = viewport_.layer().bounds.width - 1, h = viewport_.layer().bounds.height - 1;
        return {w > 0 ? q.x / w : 0, h > 0 ? q.y / h : 0};
    }
    // For the uncropped image the point is still in pixels of the cropped one. The crop's
    // rectangle and rotation and the full image size are what carry it back.
    const QVCropDescription::Ref d = cropDescription();
    const qv::Rect c = d->cropRect();
    const qv::Size s = d->imageSize();
    return qvcanvas::uncroppedRelativePoint(q, {c.x, c.y, c.width, c.height}, d->rotation(), {s.width, s.height});
}

// Serves both the right button and a left click with Control. The layer's frame is in view
// coordinates, so the widget point is converted before the test.
void QVImageView::rightMouseDown(QMouseEvent* event) {
    if (shared_->tool == QVCanvasTool::Crop) return;
    const bool inside = viewport_.layer().frame().contains(viewPointForWidgetPoint(event->position()));
    if (delegate_) delegate_->imageViewDidReceiveRightClick(this, event, inside);
}

void QVImageView::mousePressEvent(QMouseEvent* event) {
    lastPointer_ = event->position();
    // Seeds the previous point, so that the first drag step is measured from the press and not
    // from an older hover position.
    prevWidgetPoint_ = event->position();
    if (event->button() == Qt::RightButton) {
        rightMouseDown(event);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    QVCanvasToolHandler& t = tool();
    // A tool that takes the button first gets the press whatever the modifiers, with navigation
    // off or an action armed too. For the others Control makes it a right click, and an armed
    // action holds the press back until the release delivers the click.
    if (!t.takesButtonFirst()) {
        if (event->modifiers() & Qt::ControlModifier) {
            rightMouseDown(event);
            return;
        }
        if (!navigationEnabled_ || isActionClickArmed()) return;
    }
    t.press(*this, event);
}

void QVImageView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this event in place of the second press. It is passed on as a press so that the
    // tool sees a press for the coming release, and the double click itself waits in the flag
    // until then.
    doubleClickPending_ = event->button() == Qt::LeftButton;
    mousePressEvent(event);
}

void QVImageView::handPan(QPointF delta) {
    hidePreviewLayer();
    becomeSendingSyncView();
    // The delta is turned to suit the view's rotation. Widget y grows downwards and layer y
    // upwards, hence the minus below: an adjusted delta of (10, 5) asks for x + 10 and y - 5,
    // before the limits are applied.
    const Point d = qvcanvas::adjustedDeltaForDeltaPoint({delta.x(), delta.y()}, rotation());
    const Point p = viewport_.layer().position;
    viewport_.layer().position = validatedPositionForFrame(viewport_.layer().frame(), p, {p.x + d.x, p.y - d.y});
    // validatedPosition() is worked out after the layer has moved, so it judges the new place.
    setPosition(validatedPosition(), QVViewportMotion::Immediate, viewport_.layer().position);
    sendSyncEvent();
    // The delegate is told directly here, without regionDidChange(). The scale is in device
    // pixels: a current scale of 0.5 at a contents scale of 2 is reported as 1.0.
    if (delegate_) delegate_->imageViewDidUpdateRegion(this, visibleRegion(), currentScale() * contentsScale());
    update();
}

void QVImageView::mouseMoveEvent(QMouseEvent* event) {
    lastPointer_ = event->position();
    const Point vp = viewPointForWidgetPoint(event->position());
    QVCanvasToolHandler& t = tool();
    // Without the left button this is a hover. The cursor is worked out again on each such move,
    // because it depends on whether the pointer lies in the action rectangle.
    if (!(event->buttons() & Qt::LeftButton)) {
        t.hover(*this, vp);
        invalidateCursorRects();
        prevWidgetPoint_ = event->position();
        return;
    }
    // Tools that take the button first drag even with navigation off, and the cursor is not worked
    // out again for them here.
    if (t.takesButtonFirst()) {
        t.drag(*this, event);
    } else if (navigationEnabled_) {
        t.drag(*this, event);
        invalidateCursorRects();
    }
    // Stored after the drag, so that during drag() both still hold the place of the event before
    // and the tool can take the difference.
    prevDragLocation_ = vp;
    prevWidgetPoint_ = event->position();
}

void QVImageView::mouseReleaseEvent(QMouseEvent* event) {
    lastPointer_ = event->position();
    // Read and cleared before the first return, so that a double click cannot carry over to a
    // later release.
    const bool doubleClick = doubleClickPending_;
    doubleClickPending_ = false;
    if (event->button() != Qt::LeftButton) return;
    if (tool().takesButtonFirst()) {
        tool().release(*this);
        return;
    }
    if (!navigationEnabled_) return;
    if (isActionClickArmed()) {
        // The test uses the displayed, cropped picture. A click beside it leaves the action armed
        // for another try.
        const Point q = relativePointForWidgetPoint(event->position(), false);
        if (q.x >= 0 && q.x <= 1 && q.y >= 0 && q.y <= 1) {
            // The point goes out relative to the uncropped image, which is what an effect's
            // relative centre means: relative to the cropped picture it would land elsewhere
            // once the image is cropped.
            const std::any context = actionContextInfo_;
            // The context is copied and the action disarmed before the delegate is called, so an
            // action the delegate arms from inside that call is not wiped afterwards.
            actionContextInfo_.reset();
            actionCursor_.reset();
            if (delegate_)
                delegate_->imageViewDidActionClickAtPoint(this, relativePointForWidgetPoint(event->position(), true), context);
            invalidateCursorRects();
        }
    }
    // Reached after an action click as well, although the press was held back then; release() must
    // cope with having had no press.
    tool().release(*this);
    // The tool after the release: a hand that gave back navigation takes the double click too.
    if (doubleClick) tool().doubleClicked(*this);
}

void QVImageView::prepareForActionClick(const QCursor& cursor, std::any context) {
    // An empty context disarms: it drops the cursor and the stored context together. The test has
    // to come before the context is moved away.
    if (context.has_value()) actionCursor_ = cursor;
    else actionCursor_.reset();
    actionContextInfo_ = std::move(context);
    invalidateCursorRects();
}

// ---- wheel and pinch ----

void QVImageView::wheelEvent(QWheelEvent* event) {
    lastPointer_ = event->position();
    if (!navigationEnabled_) return;
    becomeSendingSyncView();
    QPoint angle = event->angleDelta(), pixels = event->pixelDelta();
    // The X window system hands a wheel turned with Alt held over as a sideways turn (its own
    // convention for scrolling sideways with a plain wheel): Alt with the wheel is the zoom
    // gesture here, so the turn is taken back as the vertical one it was.
    const bool altHeld = event->modifiers() & Qt::AltModifier;
    if (altHeld && angle.y() == 0 && angle.x() != 0) {
        // A turn of (120, 0) becomes (0, 120). The pixel delta is swapped too, so that both
        // describe the same direction.
        angle = angle.transposed();
        pixels = pixels.transposed();
    }
    qvcanvas::ScrollInput in;
    // A plain mouse wheel usually reports angles alone, 120 for a notch, while touchpads can add
    // pixel deltas. A pixel delta other than zero therefore marks the precise kind.
    in.hasPreciseDeltas = !pixels.isNull();
    in.scrollingDeltaY = pixels.y();
    in.deltaY = angle.y();
    if (event->phase() == Qt::ScrollMomentum) {
        in.momentumPhase = qvcanvas::ScrollPhase::Changed;
    } else {
        in.phase = phaseOf(event->phase());
    }
    in.optionHeld = altHeld;
    // The decision depends on the gesture already under way, so the new state must be stored for
    // the next event.
    const qvcanvas::ScrollAction act = qvcanvas::scrollWheelAction(movingState_, in);
    movingState_ = act.newMovingState;
    if (act.kind == qvcanvas::ScrollAction::Zoom) {
        scaleBy(double(act.zoomFactor), false, false);
    } else if (act.kind == qvcanvas::ScrollAction::Pan) {
        const Point d = qvcanvas::adjustedDeltaForDeltaPoint({double(pixels.x()), double(pixels.y())}, rotation());
        const Point p = viewport_.layer().position;
        const Point moved = validatedPositionForFrame(viewport_.layer().frame(), p, {p.x + d.x, p.y - d.y});
        viewport_.layer().position = moved;
        // At the edge the limited position equals the old one, and nothing is reported. A move
        // from 200 to 203 passes the 0.01 threshold and goes to the twin and to regionDidChange().
        if (std::abs(float(moved.x) - float(p.x)) > 0.01f || std::abs(float(moved.y) - float(p.y)) > 0.01f) {
            sendSyncEvent();
            regionDidChange();
        }
        update();
    }
    invalidateCursorRects();
    event->accept();
}

bool QVImageView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            if (navigationEnabled_) {
                lastPointer_ = g->position();  // the zoom holds the point between the fingers
                becomeSendingSyncView();
                movingState_ = qvcanvas::ScrollGesture::Zooming;
                // The value is a relative step: 0.05 scales by 1.05. Steps of 0.01 or less are
                // dropped, but the state has already become Zooming.
                const float m = float(g->value());
                if (std::abs(m) > 0.01f) scaleBy(1.0 + double(m), false, false);
            }
            return true;
        }
        if (g->gestureType() == Qt::EndNativeGesture) {
            // A pinch's end clears zooming alone; a state set by the wheel for panning is left as
            // it is.
            if (movingState_ == qvcanvas::ScrollGesture::Zooming) movingState_ = qvcanvas::ScrollGesture::None;
            return true;
        }
    }
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel) {
        if (movingState_ == qvcanvas::ScrollGesture::Zooming && (event->type() == QEvent::TouchEnd || navigationEnabled_))
            movingState_ = qvcanvas::ScrollGesture::None;
    }
    // Qt tells a widget of its window's move to another screen here only, never in changeEvent().
    if (event->type() == QEvent::ScreenChangeInternal) changeEvent(event);
    return QWidget::event(event);
}

// ---- cursor ----

QCursor QVImageView::cursorForCurrentState() const {
    // Order of precedence: an open popover forces the arrow, then comes the armed action's cursor,
    // unless the tool takes the button first, and last the tool's own.
    if (QVPopoverManager::sharedManager().popoverIsPresented()) return Qt::ArrowCursor;
    const QVCanvasToolHandler& t = tool();
    if (!t.takesButtonFirst() && actionCursor_) return *actionCursor_;
    return t.cursor(*this);
}

Rect QVImageView::currentActionRect() const {
    if (isActionClickArmed()) return frameForOverlayer();
    return tool().actionRect(*this);
}

void QVImageView::invalidateCursorRects() {
    if (ignoresInvalidateCursor_) return;
    // Until an event has given a position, the global cursor position stands in.
    const QPointF pointer = lastPointer_ ? *lastPointer_ : QPointF(mapFromGlobal(QCursor::pos()));
    if (currentActionRect().contains(viewPointForWidgetPoint(pointer))) setCursor(cursorForCurrentState());
    else setCursor(Qt::ArrowCursor);
}

void QVImageView::enterEvent(QEnterEvent* event) {
    pointerInside_ = true;
    lastPointer_ = event->position();
    // The canvas needs the focus for the space bar to reach it, but must not take it from a field
    // the user is typing in.
    QWidget* focus = QApplication::focusWidget();
    if (!isTextInput(focus)) setFocus(Qt::MouseFocusReason);
    invalidateCursorRects();
    QWidget::enterEvent(event);
}

void QVImageView::leaveEvent(QEvent* event) {
    pointerInside_ = false;
    QWidget::leaveEvent(event);
}

// ---- keys ----

bool QVImageView::isEventSpaceBar(const QKeyEvent* event, bool* mouseInside) const {
    if (mouseInside) {
        const QPointF pointer = lastPointer_ ? *lastPointer_ : QPointF(mapFromGlobal(QCursor::pos()));
        *mouseInside = pointerInside_ || rect().contains(pointer.toPoint());
    }
    return event->text() == QStringLiteral(" ");
}

void QVImageView::keyPressEvent(QKeyEvent* event) {
    // In full screen the keys are all used up here: the backslash shows the comparison while held,
    // and another key leaves.
    if (fullScreen_) {
        if (event->text() == QStringLiteral("\\")) setCompareVisible(true);
        else exitFullScreenMode();
        return;
    }
    if (shared_->dragging && actionCursor_) return;
    bool inside = false;
    if (isEventSpaceBar(event, &inside) && inside && navigationEnabled_) {
        // spaceBarHand marks a hand begun with the space bar, so that the release does not undo
        // one chosen otherwise. Key repeats find the hand already set and change nothing.
        if (shared_->tool != QVCanvasTool::Hand) {
            shared_->spaceBarHand = true;
            setMode(QVCanvasTool::Hand);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void QVImageView::keyReleaseEvent(QKeyEvent* event) {
    if (fullScreen_) {
        if (event->text() == QStringLiteral("\\")) setCompareVisible(false);
        else if (event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt ||
                 event->key() == Qt::Key_Meta)
            exitFullScreenMode();  // a change of the modifier keys leaves, as going down does
        return;
    }
    // A held key sends repeated releases as well; acting on them would drop the hand while the
    // space bar is still down.
    if (event->isAutoRepeat()) return;
    if (event->text() == QStringLiteral(" ") && shared_->spaceBarHand) {
        if (!shared_->dragging && navigationEnabled_) {
            shared_->spaceBarHand = false;
            setMode(lastMode_);
            // setMode() reports the region itself when the hand gives way to Navigate, but not for
            // the other modes, which need this call after a pan.
            regionDidChange();
            return;
        }
        // Letting go of the space bar in mid-drag does not cut the pan short: the mode stays Hand
        // and just the mark is cleared.
        if (shared_->dragging) {
            shared_->spaceBarHand = false;
            return;
        }
    }
    if (!shared_->dragging) QWidget::keyReleaseEvent(event);
}

// ---- full screen ----

void QVImageView::fadeInOut() { (displayFade_ ? *displayFade_ : QVDisplayFade::shared()).fadeInOut(); }

bool QVImageView::enterFullScreenMode() {
    if (fullScreen_) return true;
    fadeInOut();
    viewport_.setTopBarHeight(0);
    fullScreen_ = true;
    // Parent and geometry must be saved before setParent(), which clears the one and detaches the
    // view from the other. It also hides the widget, so showFullScreen() has to follow.
    fullScreenParent_ = parentWidget();
    fullScreenSavedGeometry_ = geometry();
    setParent(nullptr, Qt::Window);
    showFullScreen();
    // If the window did not appear, the exit path puts the view back. The callback then hears
    // false without a true before it.
    if (!isVisible()) {
        exitFullScreenMode();
        return false;
    }
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    shared_->fit = false;
    fitToScreenAnimated(false);
    if (fullScreenCallback_) fullScreenCallback_(true);
    return true;
}

void QVImageView::exitFullScreenMode() {
    if (!fullScreen_) return;
    fadeInOut();
    // Cleared before the view is moved back, so that events raised on the way find the ordinary
    // state.
    fullScreen_ = false;
    viewport_.setTopBarHeight(qvcanvas::kDefaultTopBarHeight);
    // The saved geometry is relative to the old parent and is set after the return to it.
    // setParent() hides the widget, hence show().
    setParent(fullScreenParent_, Qt::Widget);
    setGeometry(fullScreenSavedGeometry_);
    show();
    // The keys went to the full-screen window; moving back drops the focus, so the canvas takes it
    // again in the editing window, as it did on the way in, and the window's shortcuts work at once.
    if (QWidget* top = window(); top != this) top->activateWindow();
    setFocus(Qt::OtherFocusReason);
    shared_->fit = false;
    fitToScreenAnimated(false);
    showSpinner(false);
    update();
    if (fullScreenCallback_) fullScreenCallback_(false);
}

QVSSpinner* QVImageView::fullScreenSpinner() {
    // Made on first use as a child of the view, which deletes it with itself.
    if (!fullScreenSpinner_) {
        fullScreenSpinner_ = new QVSSpinner(this, queue_);
        fullScreenSpinner_->resize(100, 100);
        fullScreenSpinner_->hide();
    }
    return fullScreenSpinner_;
}

void QVImageView::showSpinner(bool show) {
    if (show) {
        QVSSpinner* s = fullScreenSpinner();
        // Centred again on every show request, even if already visible, as the view may have
        // changed size: a width of 1001 with a spinner of 100 gives x = 450.
        s->move(int(std::floor(width() / 2.0 - s->width() / 2.0)), int(std::floor(height() / 2.0 - s->height() / 2.0)));
        if (!s->isVisible()) {
            s->show();
            s->raise();
            s->startAnimating();
        }
    } else if (fullScreenSpinner_ && fullScreenSpinner_->isVisible()) {
        // Reached just for a visible spinner, so a request to hide does not create one.
        fullScreenSpinner_->hide();
        fullScreenSpinner_->stopAnimating();
    }
}
