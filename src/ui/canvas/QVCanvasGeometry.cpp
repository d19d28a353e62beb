/*
 * Holds the canvas's arithmetic as free functions over plain points, sizes and rectangles. They
 * keep no state, so a result follows from the arguments alone, except that fittingCapForPciDevices
 * reads device files. The y axis points up, which is why the top of a rectangle is tested at maxY.
 * Rotations are quarter turns given as 0, 90, 180 or 270, and tbh is the strip left out of the
 * view on the side that the rotation selects. Relative crop and gradient positions are measured
 * over a size minus one, so conversions in both directions have to keep that convention.
 */
#include "ui/canvas/QVCanvasGeometry.h"

#include <numbers>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace qvcanvas {

namespace {
// How near to a crop edge, inside or outside, a point has to be to take hold of it.
constexpr double kCropEdge = 20;
// How far outside the crop a rotation still records which side or corner it started from.
constexpr double kCropReach = 150;

bool inactive(ScrollPhase p) { return p == ScrollPhase::None || p == ScrollPhase::Ended || p == ScrollPhase::Cancelled; }
}  // namespace

int normalizedRotation(double degrees) {
    // The cast drops the fraction and % keeps the sign, so -90.7 becomes -90 and then 270.
    int r = static_cast<int>(degrees) % 360;
    return r < 0 ? r + 360 : r;
}

// Limits a size to about four million pixels while keeping its ratio: 4000 x 4000 becomes 2000 x
// 2000. A size within the cap comes back untouched, fraction included, since the truncated values
// serve the test and the ratio only.
Size fittingSizeForSize(Size size, bool cap) {
    const double w = std::trunc(size.width), h = std::trunc(size.height);
    if (!cap || w * h <= 4000000.0 || h <= 0) return size;
    // Worked on the landscape twin and turned back: on a portrait ratio the height's rounding
    // takes a half up where the twin's does not (4000 x 6000 would ask for 1633 x 2450, over the
    // cap, against 2449 x 1633).
    if (h > w) {
        // The twin is landscape, so this recursion goes one level deep.
        const Size twin = fittingSizeForSize({h, w}, cap);
        return {twin.height, twin.width};
    }
    const double ratio = w / h;
    const double width = std::round(std::sqrt(4000000.0 * ratio));
    return {width, std::round(width / ratio)};
}

namespace {

// A hexadecimal number such as "0x030000" read from a device's attribute file.
bool readHexAttribute(const std::filesystem::path& file, unsigned long& value) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text)) return false;
    try {
        std::size_t used = 0;
        value = std::stoul(text, &used, 16);
        // stoul stops at the first character it can't use, so a partly numeric text is refused by
        // comparing lengths; text with no number or one too large throws and ends as false too.
        return used == text.size();
    } catch (...) {
        return false;
    }
}

}  // namespace

// Answers true unless a graphics device outside the listed models turns up. A single such device
// settles it as false, while a folder that can't be opened or that holds no readable graphics
// device gives true.
bool fittingCapForPciDevices(const std::string& devicesFolder) {
    // The platform names each graphics device by its model ("Intel HD Graphics 3000" and the
    // other "3x00" names); Linux names none, so the model is told by its vendor and device
    // numbers instead: the HD Graphics 3000 is the GT2 graphics of Intel's Sandy Bridge
    // processors, desktop and mobile. Devices that are not graphics have no model and are
    // passed over, as the platform passes over devices without one.
    static constexpr unsigned long kIntel = 0x8086;
    static constexpr unsigned long kHDGraphics3000[] = {0x0112, 0x0122, 0x0116, 0x0126};
    std::error_code ec;
    std::filesystem::directory_iterator it(devicesFolder, ec);
    if (ec) return true;
    for (const auto& entry : it) {
        unsigned long deviceClass = 0, vendor = 0, device = 0;
        // The top byte of the class number is the base class, so 0x030000 shifted by 16 gives
        // 0x03, a display device.
        if (!readHexAttribute(entry.path() / "class", deviceClass) || (deviceClass >> 16) != 0x03) continue;
        if (!readHexAttribute(entry.path() / "vendor", vendor) || !readHexAttribute(entry.path() / "device", device))
            continue;
        const bool capped = vendor == kIntel && std::find(std::begin(kHDGraphics3000), std::end(kHDGraphics3000),
                                                          device) != std::end(kHDGraphics3000);
        if (!capped) return false;
    }
    return true;
}

// The smallest zoom brings the longer side down to 300: 3000 x 1500 gives 0.1. Starting from 1
// means that a picture smaller than 300 is not forced to grow, and a side of zero takes no part.
double minScaleForImageSize(Size size) {
    double s = 1;
    if (size.width > 0) s = std::min(s, 300.0 / size.width);
    if (size.height > 0) s = std::min(s, 300.0 / size.height);
    return s;
}

// Cuts the strip off the side where it lies in the turned view. With a height of 800 and a strip
// of 40, rotation 0 leaves 0 to 760 and rotation 180 leaves 40 to 800; at 90 and 270 the strip
// comes off the right or the left. Other values count as 0.
Rect workingBoundsWithBounds(Rect b, int rotation, double tbh) {
    switch (rotation) {
    case 90:
        b.width -= tbh;
        break;
    case 180:
        b.height -= tbh;
        b.y += tbh;
        break;
    case 270:
        b.width -= tbh;
        b.x += tbh;
        break;
    default:
        b.height -= tbh;
        break;
    }
    return b;
}

Insets edgeInsets(double tbh) { return {tbh + 10, 10, 10, 10}; }

// The tighter axis decides, with kFitMargin kept free at both ends. The size b must not be zero,
// as it is divided by.
double fitScale(Rect w, Size b, double contentsScale) {
    const double s = std::min((w.width - 2 * kFitMargin) / b.width, (w.height - 2 * kFitMargin) / b.height) * contentsScale;
    return std::min(s, kMaxScale);
}

double clampedZoomScale(double scale, double minScale) {
    if (scale < minScale) return minScale;
    if (scale > kMaxScale) return kMaxScale;
    return scale;
}

namespace {
// One axis of validatedPosition: origin and size of W and F along it, the strip c to leave out.
double validateAxis(double p, double wOrigin, double wSize, double fOrigin, double fSize, double c,
                    bool centreTestWithStrip) {
    const double room = centreTestWithStrip ? wSize - c : wSize;
    // A frame smaller than the room is centred. With c = 0, a width of 1000 and a frame of 400
    // starting at 50, the position moves by 300 - 50 = 250, so the frame ends up at 300 to 700.
    if (room > fSize) return p + c + (wSize - fSize) / 2 - fOrigin;
    // A larger frame may not leave a gap wider than the margin: here the low end is pulled back to
    // one margin inside the area, and the next line does the same for the high end.
    if (fOrigin - kFitMargin > wOrigin) return p - (fOrigin - kFitMargin - wOrigin);
    if (wOrigin + wSize > fOrigin + fSize + kFitMargin) return p + (wOrigin + wSize - (fOrigin + fSize) - kFitMargin);
    return p;
}
}  // namespace

Point validatedPosition(Rect w, Rect f, Point p, int rotation, double tbh) {
    const double c = rotation == 270 ? tbh : 0;
    const double d = rotation == 180 ? tbh : 0;
    return {validateAxis(p.x, w.x, w.width, f.x, f.width, c, true),
            validateAxis(p.y, w.y, w.height, f.y, f.height, d, true)};
}

Point validatedPositionForFrame(Rect w, Rect f, Point oldP, Point newP, int rotation, double tbh) {
    // The frame was measured at the old position, so it is carried along to the new one before
    // being tested. Unlike validatedPosition, the vertical axis below compares the frame with the
    // full working height when deciding whether to centre.
    const Rect moved = f.offsetBy(newP.x - oldP.x, newP.y - oldP.y);
    const double c = rotation == 270 ? tbh : 0;
    const double d = rotation == 180 ? tbh : 0;
    return {validateAxis(newP.x, w.x, w.width, moved.x, moved.width, c, true),
            validateAxis(newP.y, w.y, w.height, moved.y, moved.height, d, false)};
}

// A direction is open when the frame's trailing edge lies at or beyond the margin line, so moving
// up asks about the lower edge. The tests are joined by "or", so a diagonal delta passes once one
// of its axes can move.
bool canMoveInOffsetDirection(Rect w, Rect f, double dx, double dy) {
    if (w.contains(f)) return false;
    return (dy > 0 && f.minY() <= w.minY() + kFitMargin) || (dy < 0 && f.maxY() >= w.maxY() - kFitMargin) ||
           (dx > 0 && f.minX() <= w.minX() + kFitMargin) || (dx < 0 && f.maxX() >= w.maxX() - kFitMargin);
}

bool canMoveImage(Rect w, Rect f) {
    return canMoveInOffsetDirection(w, f, 1, 0) || canMoveInOffsetDirection(w, f, -1, 0) ||
           canMoveInOffsetDirection(w, f, 0, 1) || canMoveInOffsetDirection(w, f, 0, -1);
}

// Turns a delta counter-clockwise by the rotation: at 90 degrees (10, 0) becomes (0, 10).
Point adjustedDeltaForDeltaPoint(Point d, int rotation) {
    switch (rotation) {
    case 90: return {-d.y, d.x};
    case 180: return {-d.x, -d.y};
    case 270: return {d.y, -d.x};
    default: return d;
    }
}

// Gives the centre of the working area as a fraction of the frame. An area from 0 to 800 over a
// frame starting at -400 and 1600 wide gives (400 + 400) / 1600 = 0.5. The fraction falls outside
// 0 to 1 when the centre is off the frame, and the frame must not be empty.
Point anchorPointForVisibleCenter(Rect w, Rect f) {
    // The centre of the working area taken once from its origin: counting the origin a second
    // time (as the first form of this rule did) put the fixed point of a zoom a top bar's height
    // away from the centre when the view is turned by 180 or 270 degrees.
    return {(w.x + w.width / 2 - f.x) / f.width, (w.y + w.height / 2 - f.y) / f.height};
}

// Undoes the layer's transform by inverting its 2 x 2 matrix. A matrix with determinant zero has
// no inverse; the result is then the anchor's own point in the bounds.
Point LayerGeometry::fromParent(Point p) const {
    const double det = a * d - b * c;
    const double px = p.x - position.x, py = p.y - position.y;
    const double ux = det != 0 ? (d * px - c * py) / det : 0;
    const double uy = det != 0 ? (-b * px + a * py) / det : 0;
    return {ux + anchor.x * bounds.width, uy + anchor.y * bounds.height};
}

// Takes the box around all four transformed corners, since under a rotation or a skew two opposite
// corners don't give the extremes.
Rect LayerGeometry::frame() const {
    const Point corners[4] = {toParent({0, 0}), toParent({bounds.width, 0}), toParent({0, bounds.height}),
                              toParent({bounds.width, bounds.height})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const Point& q : corners) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Shifts the position by the transformed distance between the two anchors, so the layer stays
// where it is on screen when its anchor changes. Without a transform, a width of 200 and an anchor
// going from 0 to 0.5 move x by 100.
Point positionForAnchorChange(const LayerGeometry& l, Point anchor) {
    const Point oldT = l.apply({l.bounds.width * l.anchor.x, l.bounds.height * l.anchor.y});
    const Point newT = l.apply({l.bounds.width * anchor.x, l.bounds.height * anchor.y});
    return {l.position.x - oldT.x + newT.x, l.position.y - oldT.y + newT.y};
}

Rect visibleRegion(Rect v, Rect f, Size b, double sx, double sy) {
    if (v.contains(f)) return {0, 0, b.width, b.height};
    Rect r;
    // Back from view to content units: a view starting at 0 and 500 wide over a frame starting at
    // -200 at scale 2 sees from 100 on, for a width of 250. A frame that starts inside the view
    // gives a negative value, which is raised to 0.
    r.x = std::max(0.0, (v.x - f.x) / sx);
    r.y = std::max(0.0, (v.y - f.y) / sy);
    r.width = v.width > f.width ? b.width : v.width / sx;
    r.height = v.height > f.height ? b.height : v.height / sy;
    // The region may not run past the content: in a content 300 wide, 100 + 250 is cut to a width
    // of 200.
    if (r.x + r.width > b.width) r.width = b.width - r.x;
    if (r.y + r.height > b.height) r.height = b.height - r.y;
    return r;
}

WholePixelRender wholePixelRender(Rect r, double s) {
    if (!(s > 0) || r.isEmpty()) return {r, {r.width * s, r.height * s}};
    // Whole pixels, rounded down and at least one. The small addition keeps a product such as
    // 299.9999999 from falling to 299.
    const double w = std::max(1.0, std::floor(r.width * s + 1e-6));
    const double h = std::max(1.0, std::floor(r.height * s + 1e-6));
    // The region shrinks to match the pixels: 100.3 at scale 2 is 200.6, so 200 pixels cover 100.
    // The minimum with the old size matters when one pixel was forced: 0.2 at scale 2 would
    // otherwise widen to 0.5.
    return {{r.x, r.y, std::min(r.width, w / s), std::min(r.height, h / s)}, {w, h}};
}

Rect frameForOverlayer(Rect c, Rect f) {
    Rect r = c;
    if (c.width > f.width) {
        r.x = f.x;
        r.width = f.width;
    } else if (c.maxX() > f.maxX()) {
        r.width -= c.maxX() - f.maxX();
    } else if (f.minX() > c.minX()) {
        r.x = f.minX();
    }
    if (c.height > f.height) {
        r.y = f.y;
        r.height = f.height;
    } else if (c.maxY() > f.maxY()) {
        r.height -= c.maxY() - f.maxY();
    } else if (f.minY() > c.minY()) {
        r.y = f.minY();
    }
    // The origin goes to the nearest whole point and the far edge up to the next one: 10.6 with a
    // width of 5 gives 11 to 16.
    const double x = std::round(r.x), y = std::round(r.y);
    return {x, y, std::ceil(r.x + r.width) - x, std::ceil(r.y + r.height) - y};
}

Rect brushArea(Rect r, Rect w, Rect f, double radius, int rotation) {
    Rect a{r.x - radius, r.y - radius, r.width + 2 * radius, r.height + 2 * radius};
    if (rotation == 270 && w.minX() > a.minX()) {
        a.width -= w.minX() - a.minX();
        a.x = w.minX();
    }
    // The left overhang stays and the right end lands on the working area's edge: for 90 to 100
    // with radius 20 and an edge at 110, the area starts at 70 and gets 10 + 20 + 10 = 40.
    if (a.maxX() > w.maxX()) a.width = r.width + radius + w.maxX() - r.maxX();
    if (w.maxX() - f.maxX() == kFitMargin) a.width = r.width + radius + kFitMargin;
    if (a.maxY() > w.maxY()) a.height = r.height + radius + w.maxY() - r.maxY();
    if (w.maxY() - f.maxY() == kFitMargin) a.height = r.height + radius + kFitMargin;
    if (w.minY() > a.minY()) {
        a.height -= w.minY() - a.minY();
        a.y = w.minY();
    }
    return a;
}

// Decides from the state carried between events whether this one pans or zooms, and returns the
// state to pass in with the next.
ScrollAction scrollWheelAction(ScrollGesture s, const ScrollInput& in) {
    // A precise delta of 5 gives a factor of 1.25, while a plain wheel steps by 1.2 or 0.8
    // whatever its size.
    const float z = in.hasPreciseDeltas ? static_cast<float>(in.scrollingDeltaY / 20 + 1) : (in.deltaY > 0 ? 1.2f : 0.8f);
    const bool inGesture = !(inactive(in.phase) && inactive(in.momentumPhase));
    const bool momentumChanging = in.momentumPhase == ScrollPhase::Changed;
    ScrollAction act;
    // Letting go of the option key in the middle of a zoom turns the rest of the gesture into a
    // scroll.
    if (s == ScrollGesture::Zooming && !in.optionHeld) s = ScrollGesture::Scrolling;
    if (s == ScrollGesture::Scrolling || s == ScrollGesture::Zooming) {
        // Both phases at rest end the gesture, yet this last event still pans.
        if (!inGesture) {
            s = ScrollGesture::None;
            act.kind = ScrollAction::Pan;
        } else if (s == ScrollGesture::Zooming && !momentumChanging) {
            act.kind = ScrollAction::Zoom;
        } else if (s == ScrollGesture::Scrolling) {
            act.kind = ScrollAction::Pan;
        }
    } else if (in.hasPreciseDeltas && in.optionHeld) {
        s = ScrollGesture::Zooming;
        // Momentum after a zoom gesture changes the state but does not zoom any further.
        if (!momentumChanging) act.kind = ScrollAction::Zoom;
    } else if (inGesture) {
        s = ScrollGesture::Scrolling;
        act.kind = ScrollAction::Pan;
    } else {
        // With no gesture running and none begun here, as with a plain wheel, the event zooms.
        act.kind = ScrollAction::Zoom;
    }
    act.zoomFactor = z;
    act.newMovingState = s;
    return act;
}

// ---- crop ----

Rect multiplyRect(Rect b, Rect r) {
    // Measured over size minus one, so that 1 reaches the last pixel and not the one past it: in a
    // width of 101 starting at 0, 0.5 gives 50. relativeRectFromRect is the inverse for bounds
    // that start at zero.
    return {b.x + (b.width - 1) * r.x, b.y + (b.height - 1) * r.y, (b.width - 1) * r.width, (b.height - 1) * r.height};
}

Rect relativeRectFromRect(Rect r, Size s) {
    const double w = s.width - 1, h = s.height - 1;
    // A side of one pixel would divide by zero, so the whole picture is returned.
    if (w <= 0 || h <= 0) return {0, 0, 1, 1};
    return {r.x / w, r.y / h, r.width / w, r.height / h};
}

// Unlike fitScale, this has neither a contents scale nor an upper limit.
double originalLayerFitScale(Rect w, Size image) {
    return std::min((w.width - 2 * kFitMargin) / image.width, (w.height - 2 * kFitMargin) / image.height);
}

// Keeps a crop at least 90 points wide on screen, or as wide as the picture's shorter side: 90 at
// a fit of 0.25 is 360 pixels. The result does not go below 15, and the fit must be above zero.
Size minimumCropSize(Size image, double fit) {
    const double side = std::max(15.0, std::ceil(std::min({image.width, image.height, 90.0}) / fit));
    return {side, side};
}

Rect cropRectInViewCoordinates(Rect w, Size image, double s, Rect rel, int rotation, double tbh) {
    const double width = (image.width * s - 1) * rel.width;
    const double height = (image.height * s - 1) * rel.height;
    // Centred from zero, not from the working area's origin: 800 in a width of 1000 starts at 100.
    // The strip is added below for the two rotations in which it lies at the low end.
    double x = std::round((w.width - width) / 2), y = std::round((w.height - height) / 2);
    if (rotation == 270) x += tbh;
    if (rotation == 180) y += tbh;
    return {x, y, width, height};
}

Rect roundedCropRect(Rect p) { return {std::ceil(p.x), std::ceil(p.y), std::floor(p.width), std::floor(p.height)}; }

// Edge bits are collected first, two of them at a corner, and the distance then selects the
// action. For a crop from 0 to 400 on both axes, x = 410 at mid-height resizes the right side, 500
// rotates from the right side, and 600 rotates with no side recorded.
int sideForPoint(Rect f, Point p) {
    int bits = 0;
    if (p.y > f.maxY() - kCropEdge) bits |= kCropZoneTop;
    if (p.x > f.maxX() - kCropEdge) bits |= kCropZoneRight;
    if (p.y < f.minY() + kCropEdge) bits |= kCropZoneBottom;
    if (p.x < f.minX() + kCropEdge) bits |= kCropZoneLeft;
    if (bits == 0) return kCropZoneMove;
    const Rect near = f.insetBy(-kCropEdge, -kCropEdge);
    if (near.contains(p)) return kCropZoneResize | bits;
    const Rect reach = f.insetBy(-kCropReach, -kCropReach);
    return reach.contains(p) ? (kCropZoneRotate | bits) : kCropZoneRotate;
}

// The same drag enlarges the crop at one edge and shrinks it at the opposite one, hence the
// changing signs. The last number tells the handle: corners 0 to 3 clockwise from the top right,
// sides 4 to 7 clockwise from the right, 8 for none.
CropResize cropResizeForZone(int zone, Point d) {
    switch (zone & (kCropZoneTop | kCropZoneRight | kCropZoneBottom | kCropZoneLeft)) {
    case kCropZoneTop | kCropZoneRight: return {-d.x, -d.y, 0};
    case kCropZoneTop | kCropZoneLeft: return {d.x, -d.y, 3};
    case kCropZoneBottom | kCropZoneLeft: return {d.x, d.y, 2};
    case kCropZoneBottom | kCropZoneRight: return {-d.x, d.y, 1};
    case kCropZoneTop: return {0, -d.y, 7};
    case kCropZoneBottom: return {0, d.y, 5};
    case kCropZoneLeft: return {d.x, 0, 6};
    case kCropZoneRight: return {-d.x, 0, 4};
    // A crop narrower than twice kCropEdge can set opposite bits together; that matches no case
    // and leaves the size alone.
    default: return {0, 0, 8};
    }
}

Point cropResizeOffset(CropResize r, double f, Size saved, Size m) {
    // The crop is drawn centred, so its size has to change by twice the drag for the edge to
    // follow: 10 at f = 0.5 gives 40.
    Point off{2 * r.gx / f, 2 * r.gy / f};
    // Stops at the minimum: with 100 saved and a minimum of 60, an offset of -80 becomes -40.
    if (saved.width + off.x < m.width) off.x = m.width - saved.width;
    if (saved.height + off.y < m.height) off.y = m.height - saved.height;
    return off;
}

// Adds half of the angle swept about c to the saved rotation and accepts the sum only within 45
// degrees of upright. From 0, a sweep of -0.2 gives -0.1, which wraps to about 6.18 and passes
// because it is above 7 pi / 4. Outside that range there is no value.
std::optional<double> cropRotationStep(Point prev, Point p, Point c, double saved) {
    const float a0 = ::atan2f(float(prev.x - c.x), float(prev.y - c.y));
    const float a1 = ::atan2f(float(p.x - c.x), float(p.y - c.y));
    double t = (double(a1) - double(a0)) * 0.5 + saved;
    while (t < 0) t += 2 * std::numbers::pi;
    while (t > 2 * std::numbers::pi) t -= 2 * std::numbers::pi;
    if ((t >= 0 && t <= std::numbers::pi / 4) || (t >= 7 * std::numbers::pi / 4 && t <= 2 * std::numbers::pi)) return t;
    return std::nullopt;
}

std::pair<double, double> cropGuideFractions(int type) {
    if (type == 1) return {0.375, 0.625};
    return {1.0 / 3.0, 2.0 / 3.0};
}

// Steps by 45 degrees counter-clockwise from the top right corner, the sense in which
// rotationCursor turns its arrow; wholeDegrees makes the negative angles positive.
double rotationCursorAngle(int zone) {
    switch (zone & (kCropZoneTop | kCropZoneRight | kCropZoneBottom | kCropZoneLeft)) {
    case kCropZoneTop | kCropZoneRight: return 0;
    case kCropZoneTop: return std::numbers::pi / 4;
    case kCropZoneTop | kCropZoneLeft: return std::numbers::pi / 2;
    case kCropZoneLeft: return 3 * std::numbers::pi / 4;
    case kCropZoneBottom | kCropZoneLeft: return std::numbers::pi;
    case kCropZoneBottom: return -3 * std::numbers::pi / 4;
    case kCropZoneBottom | kCropZoneRight: return -std::numbers::pi / 2;
    case kCropZoneRight: return -std::numbers::pi / 4;
    default: return 0;
    }
}

// Here q is in pixels from the crop's origin, not a fraction, while the result is relative to the
// whole picture. With no rotation, 50 in a crop starting at 100 is 150, or 0.5 of a width of 301.
// Each side of the picture must exceed one pixel.
Point uncroppedRelativePoint(Point q, Rect c, double theta, Size s) {
    const Point u{q.x + c.x, q.y + c.y};
    const double cx = c.midX(), cy = c.midY();
    const double co = std::cos(theta), si = std::sin(theta);
    const double x = cx + (u.x - cx) * co - (u.y - cy) * si;
    const double y = cy + (u.x - cx) * si + (u.y - cy) * co;
    return {x / (s.width - 1), y / (s.height - 1)};
}

Point croppedRelativePoint(Point rel, Rect c, double theta, Size s) {
    const Point u{rel.x * (s.width - 1), rel.y * (s.height - 1)};
    const double cx = c.midX(), cy = c.midY();
    const double co = std::cos(theta), si = std::sin(theta);
    // Turned back by -theta about the crop's centre, then taken from its origin.
    const double x = cx + (u.x - cx) * co + (u.y - cy) * si;
    const double y = cy - (u.x - cx) * si + (u.y - cy) * co;
    const double w = c.width - 1, h = c.height - 1;
    return {w > 0 ? (x - c.x) / w : 0, h > 0 ? (y - c.y) / h : 0};
}

// ---- preview controller ----

CompareLayout compareLayout(Rect b, QVCompareLayout mode, Size label) {
    CompareLayout l;
    // In the other modes both pictures keep the full bounds, with no separator and no labels.
    l.main = b;
    l.compare = b;
    if (mode == QVCompareLayout::SideBySide) {
        // A width of 1000 gives halves of 498: the compare picture up to 498, the separator up to
        // 502 and the main picture from there to 1000.
        const double half = std::round(b.width * 0.5) - 2;
        l.main = {b.x + half + 4, b.y, half, b.height};
        l.compare = {b.x, b.y, half, b.height};
        l.separator = {b.x + half, b.y, 4, b.height};
        l.hasSeparator = l.hasLabels = true;
        l.beforeLabel = {l.compare.maxX() - label.width - 2, l.compare.maxY() - label.height - 2};
        l.afterLabel = {l.main.maxX() - label.width - 2, l.compare.maxY() - label.height - 2};
    } else if (mode == QVCompareLayout::TopAndBottom) {
        const double half = std::floor((b.height - 2) * 0.5);
        // With y pointing up, the main picture takes the lower half and the compare picture the
        // upper one.
        l.main = {b.x, b.y, b.width, half};
        l.compare = {b.x, b.y + half + 4, b.width, half};
        l.separator = {b.x, b.y + half, b.width, 4};
        l.hasSeparator = l.hasLabels = true;
        l.beforeLabel = {l.compare.maxX() - label.width, l.compare.y + 5};
        l.afterLabel = {l.compare.maxX() - label.width, l.main.maxY() - label.height - 2};
    }
    return l;
}

Rect curtainBoundingRect(Rect b, Rect f, int r) {
    // Where the overlay frame of a view turned counter-clockwise by r lies in its container. Only
    // x and width are read by the curtain; at 90 and 270 degrees the width on screen is the
    // frame's height.
    switch (r) {
    case 180: return {b.maxX() - f.maxX(), b.maxY() - f.maxY(), f.width, f.height};
    case 90: return {b.maxY() - f.maxY(), f.x, f.height, f.width};
    case 270: return {f.y, b.maxX() - f.maxX(), f.height, f.width};
    default: return f;
    }
}

Rect gradientControlFrame(Rect v, Insets in, Size s) {
    // Centred vertically between the insets: a height of 800 with 50 on top and 10 below puts a
    // control of 100 at 330, its middle at 380, halfway between 10 and 750.
    return {std::round((v.width - s.width) / 2), std::round((v.height - in.top + in.bottom - s.height) / 2), s.width,
            s.height};
}

// Carries a gradient set on the cropped picture over to the whole one: the point goes to pixels,
// is turned by a about the crop's centre and is divided by the full size. The height follows the
// ratio of the heights, 0.5 of a crop of 1000 becoming 0.25 of 2000.
GradientValues gradientValuesForWholeImage(GradientValues v, bool hasCrop, Rect r, Size s, double a) {
    if (!hasCrop) return v;
    const Point p{(r.width - 1) * v.x + r.x, (r.height - 1) * v.y + r.y};
    const Point c = r.center();
    const Point d{p.x - c.x, p.y - c.y};
    const Point q{c.x + d.x * std::cos(a) - d.y * std::sin(a), c.y + d.x * std::sin(a) + d.y * std::cos(a)};
    GradientValues out;
    out.tilt = v.tilt - a;
    out.height = v.height * r.height / s.height;
    // Turning can take the point outside the picture, so it is held to the edge.
    out.x = std::clamp(q.x / (s.width - 1), 0.0, 1.0);
    out.y = std::clamp(q.y / (s.height - 1), 0.0, 1.0);
    return out;
}

Point navigatorOrigin(Rect v, Size n, std::optional<Point> stored) {
    // A stored place is a fraction of the view. Without one, the navigator starts a tenth in from
    // the left, with its upper edge at nine tenths of the height.
    Point o = stored ? Point{stored->x * v.width, stored->y * v.height} : Point{0.1 * v.width, 0.9 * v.height - n.height};
    if (n.width + o.x > v.width + v.x) o.x -= n.width + o.x - (v.width + v.x);
    if (n.height + o.y > v.height + v.y) o.y -= n.height + o.y - (v.height + v.y);
    return o;
}

Point navigatorOriginAfterResize(Point o, Size n, Size oldS, Size newS) {
    auto axis = [](double origin, double size, double oldL, double newL) {
        // Keeps the navigator's centre at the same fraction of the view: 200 wide at 700 in a view
        // of 1000 moves to 300 when the view shrinks to 500. The zero limit comes last and so wins
        // when the navigator is larger than the view.
        double x = std::round(newL / oldL * (origin + size / 2) - size / 2);
        if (x + size > newL) x = newL - size;
        if (x < 0) x = 0;
        return x;
    };
    return {axis(o.x, n.width, oldS.width, newS.width), axis(o.y, n.height, oldS.height, newS.height)};
}

// ---- curtain ----

CurtainLayout curtainLayout(Rect s, Rect r, double factor) {
    if (r.isZero()) r = s;
    CurtainLayout l;
    // For a rectangle starting at 100 and 400 wide, a factor of 0.5 puts the split at 300 and the
    // divider at 298 to 302.
    const double split = std::round(factor * r.width) + r.x;
    l.clipWidth = split;
    l.divider = {std::floor(split - 2), 0, 4, s.height};
    return l;
}

double clampSplitFactor(double f) { return std::clamp(f, 0.05, 0.95); }

// Reverses curtainLayout: 300 in that rectangle gives (300 - 100) / 400 = 0.5. A pointer outside
// the rectangle counts as being on its edge, and the result still keeps within the split limits.
double splitFactorForDrag(double x, Rect s, Rect r) {
    if (r.isZero()) r = s;
    if (r.width <= 0) return 0.5;
    return clampSplitFactor(std::clamp(x - r.x, 0.0, r.width) / r.width);
}

// ---- navigator ----

Rect zoomViewImageRect(Rect b, Size t) {
    if (t.width <= 0 || t.height <= 0) return {};
    // A thumbnail of 400 x 200 in a view of 200 x 150 scales by 0.5 to 200 x 100 and sits 25 from
    // the bottom.
    const double k = std::min(b.width / t.width, b.height / t.height);
    const double w = std::floor(t.width * k), h = std::floor(k * t.height);
    return {std::floor((b.width - w) / 2), std::floor((b.height - h) / 2), w, h};
}

namespace {
double regionScale(Rect b, Size full) { return std::min(b.width / full.width, b.height / full.height); }
}  // namespace

Rect zoomViewScaledRegion(Rect b, Size full, Rect real) {
    if (full.width <= 0 || full.height <= 0) return {};
    const double k = regionScale(b, full);
    return {real.x * k, real.y * k, real.width * k, real.height * k};
}

Rect zoomViewFrameRect(Rect b, Size t, Size full, Rect real) {
    const Rect img = zoomViewImageRect(b, t);
    const Rect s = zoomViewScaledRegion(b, full, real);
    // The size is held one point under the view's, which takes effect when the region covers the
    // whole picture.
    return {std::floor(s.x + img.x), std::floor(s.y + img.y), std::min(std::floor(s.width), b.width - 1),
            std::min(std::floor(s.height), b.height - 1)};
}

Rect zoomViewDraggedRegion(Rect b, Size t, Size full, Rect real, Point n) {
    const Rect img = zoomViewImageRect(b, t);
    const Rect s = zoomViewScaledRegion(b, full, real);
    const double sw = std::min(b.width, s.width), sh = std::min(b.height, s.height);
    if (n.x < b.x) n.x = b.x;
    if (n.y < b.y) n.y = b.y;
    // The point n counts from the picture's corner, so the limit is the picture's width, the view
    // less its two margins. With a view of 200 from 0, margins of 25 and a region of 50, an x of
    // 140 is brought back to 100.
    const double limX = b.x + b.width - 2 * img.x, limY = b.y + b.height - 2 * img.y;
    if (n.x + sw > limX) n.x = limX - sw;
    if (n.y + sh > limY) n.y = limY - sh;
    const double k = regionScale(b, full);
    return {n.x / k, n.y / k, sw / k, sh / k};
}

Point dragViewValidatedOrigin(Rect sb, Insets in, Rect f) {
    // With y pointing up, the bottom inset moves the area's origin while the top one only shortens
    // it.
    const Rect area{sb.x + in.left, sb.y + in.bottom, sb.width - (in.left + in.right), sb.height - (in.top + in.bottom)};
    auto clampAxis = [](double v, double lo, double size, double frame) {
        const double hi = lo + size - frame;
        if (v > hi) v = hi;
        if (v < lo) v = lo;  // the lower limit wins for a frame larger than the area
        return std::round(v);
    };
    return {clampAxis(f.x, area.x, area.width, f.width), clampAxis(f.y, area.y, area.height, f.height)};
}

// ---- overlays ----

OverlayPlacement informativeOverlayPlacement(Size b, Size rs, Point rp) {
    const double w1 = b.width - 1, h1 = b.height - 1;
    // The size is rounded to whole points but the position is not: in a width of 801, a quarter is
    // 200 and a place of 0.5 is 400.
    return {{std::round(w1 * rs.width), std::round(h1 * rs.height)}, {w1 * rp.x, h1 * rp.y}};
}

}  // namespace qvcanvas
