#include "ui/canvas/QVCanvasViewport.h"

#include <numbers>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "ui/canvas/QVCanvasTransforms.h"

using qvcanvas::Point;
using qvcanvas::Rect;
using qvcanvas::Size;

namespace {


// Eases in and out like the platform's default animation timing.
double eased(double t, bool linear) { return linear ? t : 0.5 - 0.5 * std::cos(std::numbers::pi * t); }

}  // namespace

double QVCanvasViewport::devicePixelRatio() const {
    const double s = widget_.devicePixelRatioF();
    return s > 0 ? s : 1;
}

// ---- zoom and pan ----

double QVCanvasViewport::presentationScale(double now) const {
    if (!animation_.active) return layer_.a;
    const double t = std::clamp((now - animation_.start) / kAnimationDuration, 0.0, 1.0);
    return animation_.fromA + (layer_.a - animation_.fromA) * eased(t, animation_.linear);
}

Point QVCanvasViewport::presentationPosition(double now) const {
    if (!animation_.active || !animation_.position) return layer_.position;
    const double t = std::clamp((now - animation_.start) / kAnimationDuration, 0.0, 1.0);
    const double e = eased(t, animation_.linear);
    return {animation_.fromPosition.x + (layer_.position.x - animation_.fromPosition.x) * e,
            animation_.fromPosition.y + (layer_.position.y - animation_.fromPosition.y) * e};
}

void QVCanvasViewport::setScale(double scale) {
    layer_.a = layer_.d = scale;
    layer_.b = layer_.c = 0;
}

void QVCanvasViewport::setAnchorKeepingPlace(Point anchor) {
    const Point p = qvcanvas::positionForAnchorChange(layer_, anchor);
    if (animation_.active && animation_.position) {
        animation_.fromPosition.x += p.x - layer_.position.x;
        animation_.fromPosition.y += p.y - layer_.position.y;
    }
    layer_.position = p;
    layer_.anchor = anchor;
}

void QVCanvasViewport::animateScaleFrom(double fromScale, QVViewportMotion motion, double now) {
    animation_.active = true;
    animation_.start = now;
    animation_.linear = motion == QVViewportMotion::Linear;
    animation_.fromA = fromScale;
    animation_.fromPosition = layer_.position;
    animation_.position = false;
}

void QVCanvasViewport::animatePositionFrom(Point fromPosition, QVViewportMotion motion, double now) {
    if (!animation_.active) {
        animation_.fromA = layer_.a;
        animation_.start = now;
    }
    animation_.active = true;
    animation_.linear = motion == QVViewportMotion::Linear;
    animation_.position = true;
    animation_.fromPosition = fromPosition;
}

void QVCanvasViewport::follow(const QVCanvasViewport& leader) {
    const Size ownImage = layer_.bounds;
    layer_ = leader.layer_;
    layer_.bounds = ownImage;
    animation_ = leader.animation_;
}

// ---- the view's areas ----

Rect QVCanvasViewport::bounds() const {
    const Size s = qvcanvas::logicalSizeForWidget({double(widget_.width()), double(widget_.height())}, rotation());
    return {0, 0, s.width, s.height};
}

Rect QVCanvasViewport::workingBoundsWithBounds(Rect b) const {
    return qvcanvas::workingBoundsWithBounds(b, rotation(), topBarHeight_);
}

Rect QVCanvasViewport::visibleRegion() const {
    return qvcanvas::visibleRegion(bounds(), layer_.frame(), layer_.bounds, layer_.a, layer_.d);
}

Rect QVCanvasViewport::frameForOverlayer(bool insets) const {
    return qvcanvas::frameForOverlayer(insets ? workingBounds() : bounds(), layer_.frame());
}

qvcanvas::WholePixelRender QVCanvasViewport::renderArea() const {
    const double cs = devicePixelRatio();
    const Rect region = visibleRegion();
    const Size visible = frameForOverlayer(false).size();
    const double s = scale() * cs;
    // Above 100 % the cut holds the region's own pixels, which the view scales to its frame.
    if (s > 1) return {region, {visible.width * cs, visible.height * cs}};
    // At or below it the picture is drawn pixel for pixel: the region at exactly the view's
    // scale, as the export would be brought to it. The frame the view draws it in is rounded
    // out to whole points, up to a pixel beyond what the image covers; a picture sized by that
    // frame repeated the crop's edge there, and took a scale a little above the view's when
    // both sides were rounded out.
    return qvcanvas::wholePixelRender(region, s);
}

// ---- keeping the image in place ----

Point QVCanvasViewport::validatedPosition() const {
    return qvcanvas::validatedPosition(workingBounds(), layer_.frame(), layer_.position, rotation(), topBarHeight_);
}

Point QVCanvasViewport::validatedPositionForFrame(Rect frame, Point oldPosition, Point newPosition) const {
    return qvcanvas::validatedPositionForFrame(workingBounds(), frame, oldPosition, newPosition, rotation(),
                                               topBarHeight_);
}

bool QVCanvasViewport::canMoveImage() const { return qvcanvas::canMoveImage(workingBounds(), layer_.frame()); }

Point QVCanvasViewport::anchorPointForVisibleCenter() const {
    return qvcanvas::anchorPointForVisibleCenter(workingBounds(), layer_.frame());
}

// ---- mapping ----

QTransform QVCanvasViewport::viewToWidget() const {
    return qvcanvas::logicalToWidget(bounds().size(), {double(widget_.width()), double(widget_.height())}, rotation());
}

QPointF QVCanvasViewport::widgetPointForViewPoint(Point p) const { return viewToWidget().map(QPointF(p.x, p.y)); }

Point QVCanvasViewport::viewPointForWidgetPoint(QPointF p) const {
    const QPointF q = viewToWidget().inverted().map(p);
    return {q.x(), q.y()};
}

QRectF QVCanvasViewport::widgetRectForViewRect(Rect r) const { return viewToWidget().mapRect(qvcanvas::toQt(r)); }

Point QVCanvasViewport::imagePointForWidgetPoint(QPointF p) const { return layer_.fromParent(viewPointForWidgetPoint(p)); }

QPointF QVCanvasViewport::widgetPointForImagePoint(Point p) const { return widgetPointForViewPoint(layer_.toParent(p)); }
