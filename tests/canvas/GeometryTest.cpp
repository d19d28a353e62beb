// The canvas's geometry rules as plain functions, pinned with numbers worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/canvas/QVCanvasGeometry.h"

using namespace qvcanvas;

// A named namespace: this file shares a unit with other tests in the unity build.
namespace geometry_cases {

namespace {
constexpr double kPi = 3.14159265358979323846;

void expectRect(Rect r, double x, double y, double w, double h, double tol = 1e-9) {
    EXPECT_NEAR(r.x, x, tol);
    EXPECT_NEAR(r.y, y, tol);
    EXPECT_NEAR(r.width, w, tol);
    EXPECT_NEAR(r.height, h, tol);
}
}  // namespace

TEST(CanvasGeometry, FittingSizeCapsOnlyAboveFourMegapixelsAndOnlyWhenAsked) {
    EXPECT_EQ(fittingSizeForSize({4000, 1000}, true), (Size{4000, 1000}));
    // round(sqrt(4e6 * 4.001)) = 4000, round(4000 / 4.001) = 1000.
    EXPECT_EQ(fittingSizeForSize({4001, 1000}, true), (Size{4000, 1000}));
    EXPECT_EQ(fittingSizeForSize({4001, 1000}, false), (Size{4001, 1000}));
    // 6000 x 4000: ratio 1.5, width round(sqrt(6e6)) = 2449, height round(2449 / 1.5) = 1633.
    EXPECT_EQ(fittingSizeForSize({6000, 4000}, true), (Size{2449, 1633}));
}

namespace {

struct PciDevice {
    const char* deviceClass;
    const char* vendor;
    const char* device;
};

// A folder laid out like /sys/bus/pci/devices with one sub-folder per device.
std::string pciFolder(const std::string& name, const std::vector<PciDevice>& devices) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("orvane-pci-" + name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    int n = 0;
    for (const PciDevice& d : devices) {
        const std::filesystem::path dir = root / ("0000:00:0" + std::to_string(n++) + ".0");
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "class") << d.deviceClass << "\n";
        std::ofstream(dir / "vendor") << d.vendor << "\n";
        std::ofstream(dir / "device") << d.device << "\n";
    }
    return root.string();
}

}  // namespace

TEST(CanvasGeometry, TheCapIsOnOnlyWhereEveryGraphicsDeviceIsAnHDGraphics3000) {
    const PciDevice hd3000Mobile{"0x030000", "0x8086", "0x0116"};
    const PciDevice hd3000Desktop{"0x030000", "0x8086", "0x0122"};
    const PciDevice hd2000{"0x030000", "0x8086", "0x0102"};
    const PciDevice discrete{"0x030200", "0x10de", "0x0fd5"};
    const PciDevice bridge{"0x060000", "0x8086", "0x0d57"};
    const PciDevice network{"0x020000", "0x1af4", "0x1041"};
    const struct {
        const char* name;
        std::vector<PciDevice> devices;
        bool capped;
    } cases[] = {
        {"hd3000", {bridge, hd3000Mobile, network}, true},
        {"two-hd3000", {hd3000Mobile, hd3000Desktop}, true},
        {"hd3000-and-discrete", {hd3000Mobile, discrete}, false},
        {"discrete", {bridge, discrete}, false},
        {"hd2000", {hd2000}, false},
        // Each of the four device numbers of the HD Graphics 3000 alone (desktop GT2 0x0112 and
        // 0x0122, mobile GT2 0x0116 and 0x0126), beside its GT1 neighbours and the next
        // generation's, and the same number from another vendor.
        {"hd3000-0112", {{"0x030000", "0x8086", "0x0112"}}, true},
        {"hd3000-0122", {{"0x030000", "0x8086", "0x0122"}}, true},
        {"hd3000-0116", {{"0x030000", "0x8086", "0x0116"}}, true},
        {"hd3000-0126", {{"0x030000", "0x8086", "0x0126"}}, true},
        {"hd2000-0106", {{"0x030000", "0x8086", "0x0106"}}, false},
        {"hd4000-0166", {{"0x030000", "0x8086", "0x0166"}}, false},
        {"other-vendor-0126", {{"0x030000", "0x1002", "0x0126"}}, false},
        // Nothing tells the model: the cap stays on.
        {"no-graphics", {bridge, network}, true},
        {"empty", {}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fittingCapForPciDevices(pciFolder(c.name, c.devices)), c.capped) << c.name;
    EXPECT_TRUE(fittingCapForPciDevices("/nonexistent/orvane/pci")) << "a folder that cannot be read";
}

TEST(CanvasGeometry, ZoomLimits) {
    EXPECT_DOUBLE_EQ(minScaleForImageSize({600, 400}), 0.5);
    EXPECT_DOUBLE_EQ(minScaleForImageSize({200, 100}), 1.0);
    EXPECT_DOUBLE_EQ(clampedZoomScale(2.5 / 0.7, 0.5), 3.0);
    EXPECT_DOUBLE_EQ(clampedZoomScale(0.6 * 0.7, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(clampedZoomScale(1.2, 0.5), 1.2);
}

TEST(CanvasGeometry, WorkingBoundsLeaveTheTopBarOutPerRotation) {
    const Rect b{0, 0, 800, 600};
    expectRect(workingBoundsWithBounds(b, 0, 38), 0, 0, 800, 562);
    expectRect(workingBoundsWithBounds(b, 90, 38), 0, 0, 762, 600);
    expectRect(workingBoundsWithBounds(b, 180, 38), 0, 38, 800, 562);
    expectRect(workingBoundsWithBounds(b, 270, 38), 38, 0, 762, 600);
    EXPECT_EQ(edgeInsets(38), (Insets{48, 10, 10, 10}));
    EXPECT_EQ(normalizedRotation(-90), 270);
    EXPECT_EQ(normalizedRotation(450.7), 90);
}

TEST(CanvasGeometry, FitLeavesTenPointsOnTheTighterAxisAndStopsAtThree) {
    // (800 - 20) / 1600 = 0.4875 against (562 - 20) / 1000 = 0.542.
    EXPECT_DOUBLE_EQ(fitScale({0, 0, 800, 562}, {1600, 1000}, 1), 0.4875);
    EXPECT_DOUBLE_EQ(fitScale({0, 0, 800, 562}, {1600, 1000}, 2), 0.975);
    EXPECT_DOUBLE_EQ(fitScale({0, 0, 800, 562}, {100, 50}, 1), 3.0);
}

TEST(CanvasGeometry, ValidatedPositionCentresASmallImageAndStopsALargeOneTenPointsInside) {
    const Rect w{0, 0, 800, 562};
    // 400 x 300 frame at (100, 50): centred means x = 200, y = 131.
    Point p = validatedPosition(w, {100, 50, 400, 300}, {300, 200}, 0, 38);
    EXPECT_DOUBLE_EQ(p.x, 300 + 200 - 100);
    EXPECT_DOUBLE_EQ(p.y, 200 + 131 - 50);
    // A 1600 wide frame whose left edge is 50 inside: pulled back to 10 inside.
    p = validatedPosition(w, {50, -100, 1600, 1000}, {850, 400}, 0, 38);
    EXPECT_DOUBLE_EQ(p.x, 810);
    EXPECT_DOUBLE_EQ(p.y, 400);
    // Its right edge 100 inside: pushed out to 10 inside.
    p = validatedPosition(w, {-900, -100, 1600, 1000}, {0, 400}, 0, 38);
    EXPECT_DOUBLE_EQ(p.x, 90);
    // A prospective move is checked for the moved frame.
    p = validatedPositionForFrame(w, {-100, -100, 1600, 1000}, {700, 400}, {900, 400}, 0, 38);
    EXPECT_DOUBLE_EQ(p.x, 810);
}

TEST(CanvasGeometry, MovingAndDeltasPerRotation) {
    const Rect w{0, 0, 800, 562};
    EXPECT_FALSE(canMoveImage(w, {100, 50, 400, 300}));
    EXPECT_TRUE(canMoveImage(w, {-10, -10, 1600, 1000}));
    EXPECT_TRUE(canMoveInOffsetDirection(w, {-10, -10, 1600, 1000}, 1, 0));
    EXPECT_FALSE(canMoveInOffsetDirection(w, {20, -10, 1600, 1000}, 1, 0));
    EXPECT_EQ(adjustedDeltaForDeltaPoint({3, 5}, 0), (Point{3, 5}));
    EXPECT_EQ(adjustedDeltaForDeltaPoint({3, 5}, 90), (Point{-5, 3}));
    EXPECT_EQ(adjustedDeltaForDeltaPoint({3, 5}, 180), (Point{-3, -5}));
    EXPECT_EQ(adjustedDeltaForDeltaPoint({3, 5}, 270), (Point{5, -3}));
}

TEST(CanvasGeometry, VisibleCentreAnchorCountsTheWorkingOriginOnce) {
    // Turned by 180 degrees the working area starts 38 points up; its centre (400, 319) lies at
    // 319 / 1200 of the frame, not at (319 + 38) / 1200.
    const Point a = anchorPointForVisibleCenter({0, 38, 800, 562}, {0, 0, 1600, 1200});
    EXPECT_DOUBLE_EQ(a.x, 0.25);
    EXPECT_DOUBLE_EQ(a.y, 319.0 / 1200.0);
}

TEST(CanvasGeometry, AnchorChangeKeepsTheLayerInPlace) {
    LayerGeometry l;
    l.bounds = {1000, 500};
    l.a = l.d = 0.5;
    l.position = {400, 300};
    l.anchor = {0.5, 0.5};
    const Rect before = l.frame();
    l.position = positionForAnchorChange(l, {0.2, 0.9});
    l.anchor = {0.2, 0.9};
    const Rect after = l.frame();
    expectRect(after, before.x, before.y, before.width, before.height, 1e-9);
    expectRect(before, 150, 175, 500, 250);
}

TEST(CanvasGeometry, VisibleRegionAndOverlayFrame) {
    // The whole image fits: its bounds.
    expectRect(visibleRegion({0, 0, 800, 600}, {100, 50, 500, 400}, {1000, 800}, 0.5, 0.5), 0, 0, 1000, 800);
    // Zoomed to 2 with the frame from (-300, -200): x = 150, y = 100, 400 x 300 image pixels.
    expectRect(visibleRegion({0, 0, 800, 600}, {-300, -200, 2000, 1600}, {1000, 800}, 2, 2), 150, 100, 400, 300);
    // Near the far edge it is cut back to end at the bounds.
    expectRect(visibleRegion({0, 0, 800, 600}, {-1500, -1100, 2000, 1600}, {1000, 800}, 2, 2), 750, 550, 250, 250);
    // The overlay frame: the image's part of the container, on whole points.
    expectRect(frameForOverlayer({0, 0, 800, 562}, {100.4, 50.6, 599.2, 461.1}), 100, 51, 600, 461);
    expectRect(frameForOverlayer({0, 0, 800, 562}, {-300, -200, 2000, 1600}), 0, 0, 800, 562);
    expectRect(frameForOverlayer({0, 0, 800, 562}, {-1500, -1200, 2000, 1600}), 0, 0, 500, 400);
}

// The picture of a region at a scale at or below 100 %: whole pixels of the region at exactly
// that scale, the far edge ending at the last whole pixel.
TEST(CanvasGeometry, WholePixelRenderKeepsTheScaleAndEndsAtTheLastWholePixel) {
    const struct Case {
        Rect region;
        double scale;
        Rect wantRegion;
        Size wantSize;
    } cases[] = {
        // 1001 x 600 at a half: 500.5 x 300 pixels, so 500 x 300 of 1000 x 600 image pixels.
        {{0, 0, 1001, 600}, 0.5, {0, 0, 1000, 600}, {500, 300}},
        // A panned region keeps its origin: 39 x 80 at a quarter is 9.75 x 20, so 9 x 20 of 36 x 80.
        {{10, 20, 39, 80}, 0.25, {10, 20, 36, 80}, {9, 20}},
        // 800 x 533 fitted to 469 points high: 703.94 x 469, the height whole though the
        // product of the scale and 533 falls just short of 469 in floating point.
        {{0, 0, 800, 533}, 469.0 / 533.0, {0, 0, 703 * 533.0 / 469.0, 533}, {703, 469}},
        // At 100 %: a region ending inside a pixel ends at its near edge.
        {{0, 0, 99.6, 50}, 1.0, {0, 0, 99, 50}, {99, 50}},
        // Less than a pixel still gives one, of the whole region.
        {{5, 5, 1, 1}, 0.1, {5, 5, 1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        const WholePixelRender r = wholePixelRender(c.region, c.scale);
        SCOPED_TRACE(c.region.width);
        expectRect(r.region, c.wantRegion.x, c.wantRegion.y, c.wantRegion.width, c.wantRegion.height, 1e-9);
        EXPECT_EQ(r.size, c.wantSize);
    }
}

TEST(CanvasGeometry, BrushAreaReachesTheWorkingEdgeOfAFittedImage) {
    // Fitted: 10 points between the image's right and top edges and the working area's.
    const Rect f{10, 10, 780, 542};
    const Rect a = brushArea(f, {0, 0, 800, 562}, f, 20, 0);
    expectRect(a, -10, 0, 810, 562);
}

TEST(CanvasGeometry, ScrollWheelStates) {
    ScrollInput notch;
    notch.deltaY = 120;
    ScrollAction act = scrollWheelAction(ScrollGesture::None, notch);
    EXPECT_EQ(act.kind, ScrollAction::Zoom);
    EXPECT_FLOAT_EQ(act.zoomFactor, 1.2f);
    notch.deltaY = 0;
    EXPECT_FLOAT_EQ(scrollWheelAction(ScrollGesture::None, notch).zoomFactor, 0.8f);
    notch.deltaY = -120;
    EXPECT_FLOAT_EQ(scrollWheelAction(ScrollGesture::None, notch).zoomFactor, 0.8f);

    ScrollInput option;
    option.hasPreciseDeltas = true;
    option.scrollingDeltaY = 10;
    option.phase = ScrollPhase::Changed;
    option.optionHeld = true;
    act = scrollWheelAction(ScrollGesture::None, option);
    EXPECT_EQ(act.kind, ScrollAction::Zoom);
    EXPECT_FLOAT_EQ(act.zoomFactor, 1.5f);
    EXPECT_EQ(act.newMovingState, ScrollGesture::Zooming);
    option.momentumPhase = ScrollPhase::Changed;
    EXPECT_EQ(scrollWheelAction(ScrollGesture::Zooming, option).kind, ScrollAction::Nothing);

    ScrollInput pan;
    pan.hasPreciseDeltas = true;
    pan.scrollingDeltaY = 4;
    pan.phase = ScrollPhase::Began;
    act = scrollWheelAction(ScrollGesture::None, pan);
    EXPECT_EQ(act.kind, ScrollAction::Pan);
    EXPECT_EQ(act.newMovingState, ScrollGesture::Scrolling);
    // Zooming ends when Option is let go during the gesture: the gesture pans on.
    act = scrollWheelAction(ScrollGesture::Zooming, pan);
    EXPECT_EQ(act.kind, ScrollAction::Pan);
    EXPECT_EQ(act.newMovingState, ScrollGesture::Scrolling);
    pan.phase = ScrollPhase::Ended;
    act = scrollWheelAction(ScrollGesture::Scrolling, pan);
    EXPECT_EQ(act.kind, ScrollAction::Pan);
    EXPECT_EQ(act.newMovingState, ScrollGesture::None);
}

TEST(CanvasGeometry, CropRectangles) {
    expectRect(multiplyRect({0, 0, 1001, 501}, {0.1, 0.2, 0.5, 0.4}), 100, 100, 500, 200);
    expectRect(relativeRectFromRect({100, 100, 500, 200}, {1001, 501}), 0.1, 0.2, 0.5, 0.4);
    // x = 10.2, width 99.8: x 11, width 99.
    expectRect(roundedCropRect({10.2, 5.0, 99.8, 50.0}), 11, 5, 99, 50);
    // (800 - 20) / 1000 against (562 - 20) / 500.
    EXPECT_DOUBLE_EQ(originalLayerFitScale({0, 0, 800, 562}, {1000, 500}), 0.78);
    // ceil(90 / 0.78) = 116; a tiny image keeps 15.
    EXPECT_EQ(minimumCropSize({1000, 500}, 0.78), (Size{116, 116}));
    EXPECT_EQ(minimumCropSize({10, 10}, 3), (Size{15, 15}));
    // The frame centred in the working area: (1000 x 0.741 - 1) x 0.5 wide.
    const Rect r = cropRectInViewCoordinates({0, 0, 800, 562}, {1000, 500}, 0.741, {0.25, 0.25, 0.5, 0.5}, 0, 38);
    EXPECT_DOUBLE_EQ(r.width, (1000 * 0.741 - 1) * 0.5);
    EXPECT_DOUBLE_EQ(r.x, std::round((800 - r.width) / 2));
    EXPECT_DOUBLE_EQ(cropRectInViewCoordinates({38, 0, 762, 600}, {1000, 500}, 0.5, {0, 0, 1, 1}, 270, 38).x,
                     std::round((762 - 499.0) / 2) + 38);
}

TEST(CanvasGeometry, CropZones) {
    const Rect f{100, 100, 400, 300};  // maxX 500, maxY 400
    struct Case {
        Point p;
        int zone;
    } cases[] = {
        {{300, 250}, kCropZoneMove},
        {{110, 250}, kCropZoneLeft},
        {{490, 390}, kCropZoneTop | kCropZoneRight},
        {{85, 90}, kCropZoneBottom | kCropZoneLeft},
        {{300, 470}, kCropZoneRotate | kCropZoneTop},
        {{40, 40}, kCropZoneRotate | kCropZoneBottom | kCropZoneLeft},
        {{700, 250}, kCropZoneRotate},  // more than 150 points away
    };
    for (const Case& c : cases) EXPECT_EQ(sideForPoint(f, c.p), c.zone) << c.p.x << "," << c.p.y;
}

TEST(CanvasGeometry, CropResizeAndRotationSteps) {
    // The right edge dragged 10 points to the right at fit scale 0.5: 40 pixels wider.
    const CropResize right = cropResizeForZone(kCropZoneRight, {-10, 0});
    EXPECT_EQ(right.anchor, 4);
    const Point off = cropResizeOffset(right, 0.5, {400, 300}, {116, 116});
    EXPECT_DOUBLE_EQ(off.x, 40);
    EXPECT_DOUBLE_EQ(off.y, 0);
    // The top-left corner pulled 300 points inwards would go below the minimum: it stops there.
    const CropResize tl = cropResizeForZone(kCropZoneTop | kCropZoneLeft, {-300, 300});
    EXPECT_EQ(tl.anchor, 3);
    const Point limited = cropResizeOffset(tl, 0.5, {400, 300}, {116, 116});
    EXPECT_DOUBLE_EQ(limited.x, 116 - 400);
    EXPECT_DOUBLE_EQ(limited.y, 116 - 300);
    EXPECT_EQ(cropResizeForZone(kCropZoneBottom | kCropZoneRight, {0, 0}).anchor, 1);
    EXPECT_EQ(cropResizeForZone(kCropZoneTop, {0, 0}).anchor, 7);

    // The pointer swept 60 degrees clockwise about the centre turns the crop by half of it.
    const Point c{0, 0};
    const Point top{0, 100}, sixty{100 * std::sin(kPi / 3), 100 * std::cos(kPi / 3)};
    auto t = cropRotationStep(top, sixty, c, 0);
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(*t, kPi / 6, 1e-6);
    // Past 45 degrees: refused.
    EXPECT_FALSE(cropRotationStep(top, sixty, c, 0.6).has_value());
    // The other way round lands below a full turn.
    t = cropRotationStep(sixty, top, c, 0);
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(*t, 2 * kPi - kPi / 6, 1e-6);

    EXPECT_EQ(cropGuideFractions(1), std::make_pair(0.375, 0.625));
    EXPECT_DOUBLE_EQ(cropGuideFractions(0).first, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(rotationCursorAngle(kCropZoneRotate | kCropZoneLeft), 3 * kPi / 4);
}

TEST(CanvasGeometry, PointsRelativeToTheUncroppedImage) {
    const Point q = uncroppedRelativePoint({0, 0}, {100, 50, 200, 100}, 0, {1001, 501});
    EXPECT_DOUBLE_EQ(q.x, 0.1);
    EXPECT_DOUBLE_EQ(q.y, 0.1);
    // Turned half a turn about the crop's centre (200, 100): (100, 50) goes to (300, 150).
    const Point r = uncroppedRelativePoint({0, 0}, {100, 50, 200, 100}, kPi, {1001, 501});
    EXPECT_NEAR(r.x, 0.3, 1e-12);
    EXPECT_NEAR(r.y, 0.3, 1e-12);
}

TEST(CanvasGeometry, CompareLayoutNumbers) {
    CompareLayout l = compareLayout({0, 0, 1001, 700}, QVCompareLayout::SideBySide, {80, 20});
    expectRect(l.compare, 0, 0, 499, 700);
    expectRect(l.separator, 499, 0, 4, 700);
    expectRect(l.main, 503, 0, 499, 700);
    EXPECT_EQ(l.beforeLabel, (Point{499 - 80 - 2, 700 - 20 - 2}));
    EXPECT_EQ(l.afterLabel, (Point{1002 - 80 - 2, 700 - 20 - 2}));

    l = compareLayout({0, 0, 900, 601}, QVCompareLayout::TopAndBottom, {80, 20});
    expectRect(l.main, 0, 0, 900, 299);
    expectRect(l.separator, 0, 299, 900, 4);
    expectRect(l.compare, 0, 303, 900, 299);
    EXPECT_EQ(l.beforeLabel, (Point{820, 308}));
    EXPECT_EQ(l.afterLabel, (Point{820, 299 - 20 - 2}));

    for (QVCompareLayout mode : {QVCompareLayout::Single, QVCompareLayout::Curtain}) {
        l = compareLayout({0, 0, 900, 601}, mode, {80, 20});
        EXPECT_FALSE(l.hasSeparator);
        expectRect(l.main, 0, 0, 900, 601);
    }
}

TEST(CanvasGeometry, CurtainNumbers) {
    CurtainLayout l = curtainLayout({0, 0, 1000, 600}, {100, 0, 800, 600}, 0.5);
    EXPECT_DOUBLE_EQ(l.clipWidth, 500);
    expectRect(l.divider, 498, 0, 4, 600);
    EXPECT_DOUBLE_EQ(clampSplitFactor(1.0), 0.95);
    EXPECT_DOUBLE_EQ(clampSplitFactor(0.0), 0.05);
    EXPECT_DOUBLE_EQ(splitFactorForDrag(20, {0, 0, 1000, 600}, {100, 0, 800, 600}), 0.05);
    EXPECT_DOUBLE_EQ(splitFactorForDrag(990, {0, 0, 1000, 600}, {100, 0, 800, 600}), 0.95);
    EXPECT_DOUBLE_EQ(splitFactorForDrag(300, {0, 0, 1000, 600}, {100, 0, 800, 600}), 0.25);
    // Where the picture lies for the curtain: turned half a turn it mirrors in the bounds.
    expectRect(curtainBoundingRect({0, 0, 1000, 600}, {100, 50, 700, 400}, 180), 200, 150, 700, 400);
    EXPECT_DOUBLE_EQ(curtainBoundingRect({0, 0, 1000, 600}, {100, 50, 700, 400}, 90).width, 400);
}

TEST(CanvasGeometry, NavigatorNumbers) {
    expectRect(zoomViewImageRect({0, 0, 150, 150}, {200, 100}), 0, 37, 150, 75);
    // A 2000 x 1000 image: 0.075 of it in the 150-point view.
    expectRect(zoomViewFrameRect({0, 0, 150, 150}, {200, 100}, {2000, 1000}, {1000, 500, 500, 250}), 75, 74, 37, 18);
    // A drag past the right edge stops at it.
    const Rect moved = zoomViewDraggedRegion({0, 0, 150, 150}, {200, 100}, {2000, 1000}, {1000, 500, 500, 250}, {140, 10});
    EXPECT_NEAR(moved.x, 112.5 / 0.075, 1e-9);
    EXPECT_NEAR(moved.y, 10 / 0.075, 1e-9);
    EXPECT_NEAR(moved.width, 500, 1e-9);
    // Without a stored place: 10 % from the left, its top at 90 % of the height.
    EXPECT_EQ(navigatorOrigin({0, 0, 1000, 800}, {200, 196}, std::nullopt), (Point{100, 524}));
    EXPECT_EQ(navigatorOrigin({0, 0, 1000, 800}, {200, 196}, Point{0.95, 0.95}), (Point{800, 604}));
    EXPECT_EQ(navigatorOriginAfterResize({100, 524}, {200, 196}, {1000, 800}, {500, 400}), (Point{0, 204}));
    // The panel stays inside the area less its insets; one larger than the area sits at its
    // lower left corner.
    EXPECT_EQ(dragViewValidatedOrigin({0, 0, 800, 600}, {38, 0, 0, 0}, {700, 500, 200, 196}), (Point{600, 366}));
    EXPECT_EQ(dragViewValidatedOrigin({0, 0, 800, 600}, {38, 0, 0, 0}, {300, 100, 900, 700}), (Point{0, 0}));
}

TEST(CanvasGeometry, GradientValuesOnTheWholeImage) {
    const GradientValues v{0.3, 0.2, 0.5, 0.5};
    EXPECT_EQ(gradientValuesForWholeImage(v, false, {}, {}, 0), v);
    // Crop (100, 200, 501, 401) of 1001 x 801: p = (350, 400), so 0.35 and 0.5.
    GradientValues out = gradientValuesForWholeImage(v, true, {100, 200, 501, 401}, {1001, 801}, 0);
    EXPECT_DOUBLE_EQ(out.x, 0.35);
    EXPECT_DOUBLE_EQ(out.y, 0.5);
    EXPECT_DOUBLE_EQ(out.height, 0.2 * 401 / 801);
    EXPECT_DOUBLE_EQ(out.tilt, 0.3);
    // A quarter turn about the crop's centre (350.5, 400.5) moves p to (351, 400).
    out = gradientValuesForWholeImage(v, true, {100, 200, 501, 401}, {1001, 801}, kPi / 2);
    EXPECT_NEAR(out.x, 0.351, 1e-12);
    EXPECT_NEAR(out.y, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(out.tilt, 0.3 - kPi / 2);
    // Turned beyond the image's edge the position is clamped.
    out = gradientValuesForWholeImage({0, 0.1, 1, 0}, true, {600, 0, 401, 801}, {1001, 801}, 0.1);
    EXPECT_DOUBLE_EQ(out.x, 1.0);
    EXPECT_NEAR(out.y, (400.5 + 199.5 * std::sin(0.1) - 400.5 * std::cos(0.1)) / 800, 1e-12);
}

TEST(CanvasGeometry, OverlayPlacement) {
    const OverlayPlacement p = informativeOverlayPlacement({1001, 801}, {0.25, 0.25}, {0.5, 0.5});
    EXPECT_EQ(p.size, (Size{250, 200}));
    EXPECT_EQ(p.center, (Point{500, 400}));
}

}  // namespace geometry_cases
