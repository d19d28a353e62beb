// The canvas's geometry rules at their edges: a size exactly at the cap and one pixel over it,
// fractions of a half, the pixel just inside and just outside each crop zone, and every rule
// that knows width from height taken in portrait as well as landscape. Numbers worked by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "ui/canvas/QVCanvasGeometry.h"

using namespace qvcanvas;

namespace qvcanvas {
// Failures print the numbers instead of the bytes.
static void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
static void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }
static void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace qvcanvas

namespace {

std::string text(Size s) { return std::to_string(s.width) + " x " + std::to_string(s.height); }
std::string text(Rect r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

}  // namespace

// The whole-image request on a capped machine: 4,000,000 whole pixels is not over the cap, one
// more is; the fraction of a pixel does not count; a portrait image is asked for at its landscape
// twin's size turned, so no side of the rule favours one way of holding the camera.
TEST(CanvasGeometryEdges, TheFourMegapixelCapInBothOrientations) {
    const struct {
        Size in, out;
    } cases[] = {
        {{4000, 1000}, {4000, 1000}},
        {{1000, 4000}, {1000, 4000}},
        {{2000, 2000}, {2000, 2000}},
        // 2000.9 x 2000.9 truncates to exactly 4,000,000: kept as given.
        {{2000.9, 2000.9}, {2000.9, 2000.9}},
        // 2001 x 2000: ratio 1.0005, width round(sqrt(4,002,000)) = round(2000.4999) = 2000,
        // height round(2000 / 1.0005) = round(1999.0005) = 1999.
        {{2001, 2000}, {2000, 1999}},
        {{2000, 2001}, {1999, 2000}},
        // round(sqrt(4e6 x 4.001)) = 4000, round(4000 / 4.001) = 1000.
        {{4001, 1000}, {4000, 1000}},
        {{1000, 4001}, {1000, 4000}},
        // Ratio 1.5: round(sqrt(6e6)) = round(2449.49) = 2449, round(2449 / 1.5) = round(1632.67) = 1633.
        {{6000, 4000}, {2449, 1633}},
        {{4000, 6000}, {1633, 2449}},
    };
    for (const auto& c : cases) {
        const Size got = fittingSizeForSize(c.in, true);
        EXPECT_EQ(got, c.out) << text(c.in) << " gave " << text(got);
        EXPECT_LE(std::trunc(got.width) * std::trunc(got.height), 4000000.0) << text(c.in);
        EXPECT_EQ(fittingSizeForSize(c.in, false), c.in) << text(c.in);
    }
}

// Crop zones of a frame 400 x 300 at (100, 100) (y grows upwards): the edge bits begin strictly
// inside 20 points of an edge, the resize ring reaches 20 points out with its edge included, and
// the rotate ring 150 points out with its edge included; beyond, rotation alone.
TEST(CanvasGeometryEdges, CropZonesAtThePixelEachSideOfEveryBoundary) {
    const Rect f{100, 100, 400, 300};  // x 100..500, y 100..400
    const int R = kCropZoneRight, L = kCropZoneLeft, T = kCropZoneTop, B = kCropZoneBottom;
    const struct {
        Point p;
        int zone;
    } cases[] = {
        // Right edge, along y = 250.
        {{480, 250}, kCropZoneMove},
        {{480.5, 250}, R},
        {{520, 250}, kCropZoneResize | R},
        {{520.5, 250}, kCropZoneRotate | R},
        {{650, 250}, kCropZoneRotate | R},
        {{650.5, 250}, kCropZoneRotate},
        // Left edge.
        {{120, 250}, kCropZoneMove},
        {{119.5, 250}, L},
        {{80, 250}, kCropZoneResize | L},
        {{79.5, 250}, kCropZoneRotate | L},
        {{-50, 250}, kCropZoneRotate | L},
        {{-50.5, 250}, kCropZoneRotate},
        // Top edge, along x = 300.
        {{300, 380}, kCropZoneMove},
        {{300, 380.5}, T},
        {{300, 420}, kCropZoneResize | T},
        {{300, 420.5}, kCropZoneRotate | T},
        {{300, 550}, kCropZoneRotate | T},
        {{300, 550.5}, kCropZoneRotate},
        // Bottom edge.
        {{300, 120}, kCropZoneMove},
        {{300, 119.5}, B},
        {{300, 80}, kCropZoneResize | B},
        {{300, 79.5}, kCropZoneRotate | B},
        {{300, -50}, kCropZoneRotate | B},
        {{300, -50.5}, kCropZoneRotate},
        // Corners at their outer edges.
        {{520, 420}, kCropZoneResize | T | R},
        {{80, 80}, kCropZoneResize | B | L},
        {{650, -50}, kCropZoneRotate | B | R},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sideForPoint(f, c.p), c.zone) << "(" << c.p.x << ", " << c.p.y << ")";
}

// Rules that round: a fraction of exactly one half, and whole numbers left alone.
TEST(CanvasGeometryEdges, HalvesInTheRulesThatRound) {
    // The crop a description carries: x and y up, width and height down, halves too.
    EXPECT_EQ(roundedCropRect({10.5, 5.5, 99.5, 50.5}), (Rect{11, 6, 99, 50}));
    EXPECT_EQ(roundedCropRect({10, 5, 100, 50}), (Rect{10, 5, 100, 50}));
    // The overlay's size on a layer of 1003 x 801: 1002 x 0.25 = 250.5 rounds to 251.
    EXPECT_EQ(informativeOverlayPlacement({1003, 801}, {0.25, 0.25}, {0.5, 0.5}).size, (Size{251, 200}));
    // The curtain over a picture 801 wide at (100, 0): half of it is 400.5, so the split is 501
    // and the divider's four points start at 499.
    const CurtainLayout curtain = curtainLayout({0, 0, 1000, 600}, {100, 0, 801, 600}, 0.5);
    EXPECT_DOUBLE_EQ(curtain.clipWidth, 501);
    EXPECT_EQ(curtain.divider, (Rect{499, 0, 4, 600}));
    // The minimum crop side: 90 / 0.8 = 112.5 goes up to 113; 90 / 0.75 = 120 stays.
    EXPECT_EQ(minimumCropSize({1000, 500}, 0.8), (Size{113, 113}));
    EXPECT_EQ(minimumCropSize({500, 1000}, 0.75), (Size{120, 120}));
}

// The navigator's picture in a view 200 x 150 (and 150 x 200): scaled to fit, floored, and
// centred on the floor of the half left over, landscape and portrait alike.
TEST(CanvasGeometryEdges, TheNavigatorsPictureInBothOrientations) {
    const struct {
        Rect bounds;
        Size thumbnail;
        Rect expected;
    } cases[] = {
        // k = min(200 / 100, 150 / 200) = 0.75: 75 x 150, x = floor(125 / 2) = 62.
        {{0, 0, 200, 150}, {100, 200}, {62, 0, 75, 150}},
        // The same turned: k = min(150 / 200, 200 / 100) = 0.75: 150 x 75, y = floor(62.5) = 62.
        {{0, 0, 150, 200}, {200, 100}, {0, 62, 150, 75}},
        // k = 0.75 of 99 is 74.25, floored to 74; y = floor((150 - 74) / 2) = 38.
        {{0, 0, 150, 150}, {200, 99}, {0, 38, 150, 74}},
        {{0, 0, 150, 150}, {99, 200}, {38, 0, 74, 150}},
    };
    for (const auto& c : cases) {
        const Rect got = zoomViewImageRect(c.bounds, c.thumbnail);
        EXPECT_EQ(got, c.expected) << text(c.thumbnail) << " in " << text(c.bounds) << " gave " << text(got);
    }
}

// The zoom floor min(1, 300 / w, 300 / h) takes the longer side whichever it is.
TEST(CanvasGeometryEdges, TheZoomFloorTakesTheLongerSideEitherWay) {
    const struct {
        Size image;
        double scale;
    } cases[] = {
        {{600, 400}, 0.5}, {{400, 600}, 0.5}, {{300, 300}, 1.0}, {{301, 100}, 300.0 / 301}, {{100, 301}, 300.0 / 301},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(minScaleForImageSize(c.image), c.scale) << text(c.image);
}

// The curtain's drag: the split stops at 5 % and 95 % of the picture, both ends included, and
// follows the pointer one point inside them.
TEST(CanvasGeometryEdges, TheCurtainDragAtItsLimits) {
    const Rect bounds{0, 0, 1000, 600}, picture{100, 0, 800, 600};
    const struct {
        double x, factor;
    } cases[] = {
        {99, 0.05}, {100, 0.05}, {140, 0.05}, {141, 41.0 / 800}, {859, 759.0 / 800}, {860, 0.95}, {900, 0.95},
        {901, 0.95},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(splitFactorForDrag(c.x, bounds, picture), c.factor) << c.x;
}

// Fitting takes the tighter axis whichever way the picture stands: in a working area of
// 800 x 562 a landscape picture is held by its width, a portrait one by its height.
TEST(CanvasGeometryEdges, FitScalesTakeTheTighterAxisInPortraitToo) {
    // (800 - 20) / 1600 = 0.4875 against (562 - 20) / 1000 = 0.542; turned: 780 / 1000 = 0.78
    // against 542 / 1600 = 0.33875.
    EXPECT_DOUBLE_EQ(fitScale({0, 0, 800, 562}, {1600, 1000}, 1), 0.4875);
    EXPECT_DOUBLE_EQ(fitScale({0, 0, 800, 562}, {1000, 1600}, 1), 0.33875);
    // The crop tool's fit: 780 / 1000 against 542 / 500 = 1.084; turned: 780 / 500 = 1.56
    // against 542 / 1000.
    EXPECT_DOUBLE_EQ(originalLayerFitScale({0, 0, 800, 562}, {1000, 500}), 0.78);
    EXPECT_DOUBLE_EQ(originalLayerFitScale({0, 0, 800, 562}, {500, 1000}), 0.542);
}

// The crop frame of a whole portrait picture 500 x 1000 at s = 0.5: (250 - 1) x (500 - 1) points,
// centred on whole points with halves rounded up: x = round(551 / 2) = 276, y = round(63 / 2) = 32.
TEST(CanvasGeometryEdges, TheCropFrameOfAPortraitPictureCentredOnWholePoints) {
    EXPECT_EQ(cropRectInViewCoordinates({0, 0, 800, 562}, {500, 1000}, 0.5, {0, 0, 1, 1}, 0, 38),
              (Rect{276, 32, 249, 499}));
    EXPECT_EQ(cropRectInViewCoordinates({0, 0, 562, 800}, {1000, 500}, 0.5, {0, 0, 1, 1}, 0, 38),
              (Rect{32, 276, 499, 249}));
}

// Keeping the image in place at its ties, in a working area of 800 x 562: a frame exactly as wide
// and as high as the area is not centred (only a larger area centres) but left where it is within
// the margin; and a frame whose left edge is exactly 10 points in can still be moved right, one
// half a point further in cannot.
TEST(CanvasGeometryEdges, TheTiesOfKeepingTheImageInPlace) {
    const Rect w{0, 0, 800, 562};
    EXPECT_EQ(validatedPosition(w, {5, 3, 800, 562}, {300, 200}, 0, 38), (Point{300, 200}));
    // One point narrower and lower: centred, x = 300 + 0.5 - 5, y = 200 + 0.5 - 3.
    EXPECT_EQ(validatedPosition(w, {5, 3, 799, 561}, {300, 200}, 0, 38), (Point{295.5, 197.5}));
    EXPECT_TRUE(canMoveInOffsetDirection(w, {10, -100, 1600, 1000}, 1, 0));
    EXPECT_FALSE(canMoveInOffsetDirection(w, {10.5, -100, 1600, 1000}, 1, 0));
    // Upwards likewise (y grows upwards): the top edge exactly 10 points in.
    EXPECT_TRUE(canMoveInOffsetDirection(w, {-100, -448, 1000, 1000}, 0, -1));
    EXPECT_FALSE(canMoveInOffsetDirection(w, {-100, -448.5, 1000, 1000}, 0, -1));
}
