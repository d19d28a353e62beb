#pragma once
// QVCanvasViewport: where the image lies in a canvas view and how a point maps between the
// widget's pixels (y down), the view's own axes (y up, turned by the view's rotation about its
// centre) and the image's pixels (y from its bottom edge). It holds the image layer's zoom and
// pan (position, anchor point and scale of the cropped image), the zoom's animation, the view's
// rotation and top bar, and reads the widget's size and device pixel ratio as they are now.
// Every mapping of the canvas goes through here, for both views of a compare layout.
//
// QVCanvasSharedState: what the two views of a compare layout hold once between them: which view
// leads (its zoom and pan the other follows), the tool, a drag under way, the space bar's hand and
// whether the zoom fits the picture. A view alone holds one of its own. Main thread only.

#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <cstdint>

#include "ui/canvas/QVCanvasGeometry.h"

class QWidget;
class QVImageView;

// What a canvas view does with the left button: pan, crop, pan with the hand (space bar), paint.
enum class QVCanvasTool : std::int8_t { Navigate = 0, Crop = 1, Hand = 2, Brush = 3 };

// How a zoom or pan reaches its target: at once, at an even pace, or easing in and out.
enum class QVViewportMotion : std::int8_t { Immediate = 0, Linear = 1, Eased = 2 };

struct QVCanvasSharedState {
    const QVImageView* leader = nullptr;
    QVCanvasTool tool = QVCanvasTool::Navigate;
    bool dragging = false;
    bool spaceBarHand = false;
    bool fit = false;
};

class QVCanvasViewport {
public:
    // The zoom or pan on its way from where it was.
    struct Animation {
        bool active = false;
        double start = 0;
        bool linear = false;
        double fromA = 1, fromD = 1;
        qvcanvas::Point fromPosition;
        bool position = false;
    };
    static constexpr double kAnimationDuration = 0.2;

    explicit QVCanvasViewport(const QWidget& widget) : widget_(widget) {}

    // ---- the view ----
    void setRotationDegrees(double degrees) { rotationDegrees_ = degrees; }
    double rotationDegrees() const { return rotationDegrees_; }
    // 0, 90, 180 or 270.
    int rotation() const { return qvcanvas::normalizedRotation(rotationDegrees_); }
    void setTopBarHeight(double h) { topBarHeight_ = h; }
    double topBarHeight() const { return topBarHeight_; }
    // Device pixels per view point (1 where the widget reports none).
    double devicePixelRatio() const;

    // ---- zoom and pan ----
    qvcanvas::LayerGeometry& layer() { return layer_; }
    const qvcanvas::LayerGeometry& layer() const { return layer_; }
    // View points per image pixel, and device pixels per image pixel.
    double scale() const { return layer_.a; }
    double deviceScale() const { return layer_.a * devicePixelRatio(); }
    Animation& animation() { return animation_; }
    const Animation& animation() const { return animation_; }
    // The scale, with no turn; the anchor point moved to `anchor` (fractions of the image) with the
    // image staying where it is on screen.
    void setScale(double scale);
    void setAnchorKeepingPlace(qvcanvas::Point anchor);
    // A zoom from `fromScale`, or a pan from `fromPosition`, starting at `now` (a pan joins a
    // zoom under way).
    void animateScaleFrom(double fromScale, QVViewportMotion motion, double now);
    void animatePositionFrom(qvcanvas::Point fromPosition, QVViewportMotion motion, double now);
    bool animationEnded(double now) const {
        return !animation_.active || now - animation_.start >= kAnimationDuration;
    }
    // The scale and position shown at `now` while the animation runs.
    double presentationScale(double now) const;
    qvcanvas::Point presentationPosition(double now) const;
    // Takes the zoom, pan and animation of `leader` (the image's size stays this view's own).
    void follow(const QVCanvasViewport& leader);

    // ---- the view's areas ----
    qvcanvas::Rect bounds() const;
    qvcanvas::Rect workingBounds() const { return workingBoundsWithBounds(bounds()); }
    qvcanvas::Rect workingBoundsWithBounds(qvcanvas::Rect b) const;
    qvcanvas::Insets edgeInsets() const { return qvcanvas::edgeInsets(topBarHeight_); }
    // The part of the image shown (pixels of the image), where it lies in the view (whole points,
    // within the bounds or, with insets, the working area), and what a render of it is asked at.
    qvcanvas::Rect visibleRegion() const;
    qvcanvas::Rect frameForOverlayer(bool insets) const;
    qvcanvas::WholePixelRender renderArea() const;

    // ---- keeping the image in place ----
    qvcanvas::Point validatedPosition() const;
    qvcanvas::Point validatedPositionForFrame(qvcanvas::Rect frame, qvcanvas::Point oldPosition,
                                             qvcanvas::Point newPosition) const;
    bool canMoveImage() const;
    qvcanvas::Point anchorPointForVisibleCenter() const;

    // ---- mapping ----
    QTransform viewToWidget() const;
    QPointF widgetPointForViewPoint(qvcanvas::Point p) const;
    qvcanvas::Point viewPointForWidgetPoint(QPointF p) const;
    QRectF widgetRectForViewRect(qvcanvas::Rect r) const;
    // A widget point in pixels of the image (y from its bottom edge), and back.
    qvcanvas::Point imagePointForWidgetPoint(QPointF p) const;
    QPointF widgetPointForImagePoint(qvcanvas::Point p) const;

private:
    const QWidget& widget_;
    qvcanvas::LayerGeometry layer_;
    Animation animation_;
    double rotationDegrees_ = 0;
    double topBarHeight_ = qvcanvas::kDefaultTopBarHeight;
};
