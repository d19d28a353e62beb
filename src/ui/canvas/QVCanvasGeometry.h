#pragma once
// The canvas's geometry as plain functions: fitting, zoom limits, keeping the image in place,
// visible region and overlay frame, the brush area, crop frame and zones, compare layouts, the
// curtain, the navigator and the gradient control's mapping onto the whole image.
//
// Axes: y grows upwards, from the bottom edge, in every rectangle here, the same way the layer
// controller counts its render region ("y from the bottom"). The image view turns the result
// over (and turns it by the view's rotation) only where it paints or reads the pointer, so the
// numbers below are the ones the view hands to the engine. No Qt in here.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "image/QVImage.h"
#include "ui/canvas/QVEditingModes.h"

namespace qvcanvas {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
    bool isZero() const { return width == 0 && height == 0; }
};
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    Point center() const { return {midX(), midY()}; }
    bool isZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    // Whether `r` lies inside (edges included).
    bool contains(const Rect& r) const {
        return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
    }
    bool contains(Point p) const { return p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY(); }
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
};
struct Insets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const Insets&) const = default;
};

inline qv::Rect toEngine(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
inline Rect fromEngine(const qv::Rect& r) { return {r.x, r.y, r.width, r.height}; }
inline qv::Size toEngine(const Size& s) { return {s.width, s.height}; }
inline Size fromEngine(const qv::Size& s) { return {s.width, s.height}; }

// ---- the image view (fit, zoom, working area) ----

constexpr double kMaxScale = 3;
constexpr double kDefaultTopBarHeight = 38;
constexpr double kFitMargin = 10;

// The rotation r of a view rotated by `degrees`: truncated to a whole number, modulo 360,
// non-negative.
int normalizedRotation(double degrees);

// The size at which the whole image is asked for: with the 4-megapixel cap on, a size of more
// than 4,000,000 whole pixels is brought down to about that many at the same ratio.
Size fittingSizeForSize(Size size, bool capToFourMegapixels);

// Whether the cap belongs on this machine, read from a PCI device folder laid out like
// /sys/bus/pci/devices: YES only when every graphics device found is an Intel HD Graphics 3000
// (the integrated graphics whose layers cannot hold a larger picture), and also when the folder
// cannot be read or holds no graphics device at all.
bool fittingCapForPciDevices(const std::string& devicesFolder);

// min(1, 300 / w, 300 / h).
double minScaleForImageSize(Size size);

// The bounds without the top bar strip, for a view turned by `rotation` (0, 90, 180, 270).
Rect workingBoundsWithBounds(Rect bounds, int rotation, double topBarHeight);

// Top tbh + 10, left, bottom and right 10.
Insets edgeInsets(double topBarHeight);

// The device scale that fits the layer bounds into the working bounds with a 10-point margin,
// never above the maximum scale; no lower limit.
double fitScale(Rect working, Size layerBounds, double contentsScale);

// The scale of a zoom step: below the minimum it is the minimum, above the maximum the maximum.
double clampedZoomScale(double scale, double minScale);

// The position that keeps the image frame F centred where it fits and otherwise no more than
// 10 points inside the working bounds W on the far side (validatedPosition).
Point validatedPosition(Rect working, Rect frame, Point position, int rotation, double topBarHeight);
// The same for a prospective move from `oldPosition` to `newPosition` of a layer whose frame is
// `frame` now (validatedPositionForFrame:oldPosition:newPosition:).
Point validatedPositionForFrame(Rect working, Rect frame, Point oldPosition, Point newPosition, int rotation,
                                double topBarHeight);
bool canMoveInOffsetDirection(Rect working, Rect frame, double dx, double dy);
bool canMoveImage(Rect working, Rect frame);
// An event delta (screen axes, y down) as a layer delta for the view's rotation.
Point adjustedDeltaForDeltaPoint(Point delta, int rotation);

// The anchor point (fractions of the layer bounds) under the centre of the working area.
Point anchorPointForVisibleCenter(Rect working, Rect frame);

// A layer placed by position, anchor point and a 2x2 transform (a b; c d) applied to bounds.
struct LayerGeometry {
    Size bounds;
    Point position;
    Point anchor{0.5, 0.5};
    double a = 1, b = 0, c = 0, d = 1;  // x' = a x + c y, y' = b x + d y

    Point apply(Point p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }
    // Layer coordinates (pixels of its bounds) into the parent's.
    Point toParent(Point p) const {
        const Point q = apply({p.x - anchor.x * bounds.width, p.y - anchor.y * bounds.height});
        return {position.x + q.x, position.y + q.y};
    }
    Point fromParent(Point p) const;
    // The axis-aligned frame in the parent's coordinates.
    Rect frame() const;
    double scaleX() const { return a; }
    double scaleY() const { return d; }
};

// SetAnchorPointAdjustingPosition: the position that keeps the layer in place on screen when its
// anchor point becomes `anchor`.
Point positionForAnchorChange(const LayerGeometry& layer, Point anchor);

// visibleRegion: the part of the image (pixels of its bounds) the view V shows of frame F.
Rect visibleRegion(Rect view, Rect frame, Size layerBounds, double sx, double sy);
// frameForOverlayerConsiderInsets: where that part lies in the view, on whole points.
Rect frameForOverlayer(Rect container, Rect frame);

// The brush area: the overlay frame R grown by the radius r, clipped to the working area W as
// the cursor rectangle of brush mode is; F is the image frame.
Rect brushArea(Rect overlay, Rect working, Rect frame, double radius, int rotation);

// The render of `region` (image pixels) at `scale` device pixels to an image pixel (1 or less),
// on whole device pixels: the picture is the region at exactly that scale. A far edge (right or
// top) that falls inside a device pixel ends the region at that pixel's near edge, so the picture
// never stretches the region over the part of a pixel the image does not cover nor repeats its
// edge there. A size within a millionth of a whole pixel counts as that pixel.
struct WholePixelRender {
    Rect region;
    Size size;
};
WholePixelRender wholePixelRender(Rect region, double scale);

// ---- trackpad and wheel (algorithm of scrollWheel:) ----

enum class ScrollPhase { None, Began, Changed, Ended, Cancelled, MayBegin };
struct ScrollInput {
    bool hasPreciseDeltas = false;
    double deltaY = 0;          // classic wheel delta (positive: away from the user)
    double scrollingDeltaY = 0;  // precise delta
    ScrollPhase phase = ScrollPhase::None;
    ScrollPhase momentumPhase = ScrollPhase::None;
    bool optionHeld = false;
};
// What a trackpad gesture under way does: nothing yet, scroll (pan), or zoom.
enum class ScrollGesture : std::int8_t { None = 0, Scrolling = 1, Zooming = 2 };
struct ScrollAction {
    enum Kind { Nothing, Zoom, Pan } kind = Nothing;
    float zoomFactor = 1;
    ScrollGesture newMovingState = ScrollGesture::None;
};
ScrollAction scrollWheelAction(ScrollGesture movingState, const ScrollInput& in);

// ---- crop ----

// (B.x + (B.width - 1) rx, B.y + (B.height - 1) ry, (B.width - 1) rw, (B.height - 1) rh).
Rect multiplyRect(Rect base, Rect relative);
// Each component divided by S.width - 1 (x, width) or S.height - 1 (y, height).
Rect relativeRectFromRect(Rect rect, Size bounding);
// min((W.width - 20) / w, (W.height - 20) / h).
double originalLayerFitScale(Rect working, Size image);
// max(15, ceil(min(w, h, 90) / fitScale)) on both sides.
Size minimumCropSize(Size image, double fitScale);
// The crop frame on screen for an image at s = fit scale x 0.95.
Rect cropRectInViewCoordinates(Rect working, Size image, double s, Rect relativeCrop, int rotation,
                               double topBarHeight);
// The crop rectangle that a description carries: x and y rounded up, width and height down.
Rect roundedCropRect(Rect pixels);

enum CropZone : int {
    kCropZoneResize = 0,
    kCropZoneRotate = 2,
    kCropZoneTop = 4,
    kCropZoneRight = 8,
    kCropZoneBottom = 16,
    kCropZoneLeft = 32,
    kCropZoneMove = 64,
};
int sideForPoint(Rect frame, Point p);

// The outward growth and KTRect anchor zone of a resize by the drag d = start - current.
struct CropResize {
    double gx = 0, gy = 0;
    int anchor = 8;
};
CropResize cropResizeForZone(int zone, Point d);
// The offset a resize hands to addOffset: (2 gx / f, 2 gy / f), kept from shrinking the
// unrotated rectangle R below the minimum size m.
Point cropResizeOffset(CropResize resize, double fitScale, Size savedRect, Size minimum);
// A rotation step from prev to p about c on top of the saved rotation: the new angle when it lies
// within 45 degrees either way, none otherwise.
std::optional<double> cropRotationStep(Point prev, Point p, Point center, double savedRotation);
// The guides' fractions: (0.375, 0.625) for golden ratio (type 1), thirds otherwise.
std::pair<double, double> cropGuideFractions(int guidesType);
// Angle of the rotation cursor for a zone with the rotate bit (radians, before the base angle).
double rotationCursorAngle(int zone);

// Relative point in the uncropped image of a point q in pixels of the cropped image.
Point uncroppedRelativePoint(Point q, Rect cropRect, double rotation, Size imageSize);
// The other way: a point relative to the uncropped image, relative to the cropped picture (of the
// crop rectangle's size).
Point croppedRelativePoint(Point relative, Rect cropRect, double rotation, Size imageSize);

// ---- preview controller ----

struct CompareLayout {
    Rect main, compare, separator;
    bool hasSeparator = false, hasLabels = false;
    Point beforeLabel, afterLabel;  // label origins
};
// The containers, separator and label origins of compare layout `mode` within `bounds` for
// labels of size `label`.
CompareLayout compareLayout(Rect bounds, QVCompareLayout mode, Size label);
// Where the picture lies for the curtain, from the main view's bounds B and overlay frame F.
Rect curtainBoundingRect(Rect bounds, Rect overlay, int rotation);
// The gradient control's frame in the root view.
Rect gradientControlFrame(Rect root, Insets insets, Size overlay);

// The gradient control's values (in the displayed, cropped image) for the whole image.
struct GradientValues {
    double tilt = 0, height = 0, x = 0, y = 0;
    bool operator==(const GradientValues&) const = default;
};
GradientValues gradientValuesForWholeImage(GradientValues v, bool hasCrop, Rect cropRect, Size imageSize,
                                           double rotation);

// The navigator's place when shown: the stored relative point times V's size, or (0.1 w,
// 0.9 h - N.height) without one, pulled back inside V.
Point navigatorOrigin(Rect view, Size navigator, std::optional<Point> stored);
// Its origin after the root view went from `oldSize` to `newSize`, keeping its relative place.
Point navigatorOriginAfterResize(Point origin, Size navigator, Size oldSize, Size newSize);

// ---- curtain ----

struct CurtainLayout {
    double clipWidth = 0;
    Rect divider;
};
CurtainLayout curtainLayout(Rect curtainBounds, Rect bounding, double splitFactor);
double clampSplitFactor(double factor);
double splitFactorForDrag(double x, Rect curtainBounds, Rect bounding);

// ---- navigator ----

Rect zoomViewImageRect(Rect bounds, Size thumbnail);
// The visible region (full-image pixels) scaled into the thumbnail view, relative to the image
// rectangle's origin.
Rect zoomViewScaledRegion(Rect bounds, Size fullImage, Rect realRegion);
// The frame drawn for the region (image-rect origin added, floored, kept one point inside B).
Rect zoomViewFrameRect(Rect bounds, Size thumbnail, Size fullImage, Rect realRegion);
// A frame drag: the new region in full-image pixels for the proposed origin.
Rect zoomViewDraggedRegion(Rect bounds, Size thumbnail, Size fullImage, Rect realRegion, Point proposedOrigin);
// QVDragView: the panel's origin kept inside the superview's bounds less the insets.
Point dragViewValidatedOrigin(Rect superBounds, Insets insets, Rect proposed);

// ---- overlays ----

// The overlay's size and centre in the cropped layer for relative size and position.
struct OverlayPlacement {
    Size size;
    Point center;
};
OverlayPlacement informativeOverlayPlacement(Size layerBounds, Size relativeSize, Point relativePosition);

}  // namespace qvcanvas
