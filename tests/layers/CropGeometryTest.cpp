#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "layercore/KTRect.h"
#include "layercore/QVCropDescription.h"

namespace {

constexpr double kOwn = QVCropDescription::kImageAspectRatio;

void expectPoint(QVPoint p, double x, double y, double tol = 1e-9) {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
}

TEST(CropDescription, IdentityComparesSizeAndRotationOnly) {
    auto d = QVCropDescription::descriptionForImageSize({4000, 3000});
    EXPECT_TRUE(d->isIdentity());
    d->setCropRect({10, 20, 4000, 3000});  // the origin is not compared
    EXPECT_TRUE(d->isIdentity());
    d->setRotation(0.01);
    EXPECT_FALSE(d->isIdentity());
    d->setRotation(0);
    d->setCropRect({0, 0, 3999, 3000});
    EXPECT_FALSE(d->isIdentity());
}

TEST(CropDescription, RatioComparison) {
    struct Case {
        qv::Size a, b;
        bool equal;
    } cases[] = {
        {{3, 2}, {2, 3}, true},       {{1.5, 1}, {3, 2}, true},   {{0, 0}, {0, 0}, true},
        {{0, 0}, {3, 2}, false},      {{kOwn, kOwn}, {kOwn, kOwn}, true},
        {{kOwn, kOwn}, {1, 1}, false}, {{16, 9}, {4, 3}, false},   {{16, 9}, {9, 16}, true},
        // Ratios whose division is not exact match either way round, portrait first or last.
        {{2.2, 3.3}, {3, 2}, true},   {{3, 2}, {2.2, 3.3}, true}, {{3.3, 2.2}, {2, 3}, true},
        {{2.2, 3.3}, {4, 3}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVCropDescription::cropRatioIsEqualToRatio(c.a, c.b), c.equal)
            << c.a.width << "x" << c.a.height << " vs " << c.b.width << "x" << c.b.height;
    }
}

TEST(CropDescription, ArchiveRoundTripAndAbsentKeys) {
    QVRegisterLayersCoreClasses();
    auto d = QVCropDescription::descriptionForImageSize({6000, 4000});
    d->setCropRect({100.5, 200, 3000, 2000});
    d->setRotation(-0.25);
    d->setAspectRatio({3, 2});
    d->setGuidesType(1);
    d->setIsAdjustingRotation(true);
    auto archived = qv::KeyedArchiver::archivedDataWithRootObject(d);
    ASSERT_TRUE(archived) << archived.error;
    auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(archived.bytes);
    auto got = std::dynamic_pointer_cast<QVCropDescription>(back.object);
    ASSERT_TRUE(got) << back.error;
    EXPECT_TRUE(got->isEqual(*d));
    EXPECT_FALSE(got->isAdjustingRotation());

    // A class that writes nothing but the crop's class name: every key is absent.
    struct Empty : qv::Archivable {
        std::string archiveClassName() const override { return QVCropDescription::kClassName; }
        void encode(qv::KeyedArchiver&) const override {}
    };
    auto empty = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Empty>());
    auto zero = std::dynamic_pointer_cast<QVCropDescription>(qv::KeyedUnarchiver::unarchiveObjectWithData(empty.bytes).object);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->isEqual(QVCropDescription()));
}

// A point of the cropped picture (fractions, y from the bottom) goes to the uncropped image as the
// crop itself samples it: turned by the rotation about the rectangle's centre, then moved by the
// rectangle's origin. The description maps such points back.
TEST(CropDescription, UncroppedPointsAsFractionsOfTheCrop) {
    const struct {
        double x, y, w, h, rotation;
    } crops[] = {{100, 0, 100, 100, 0}, {20, 30, 120, 60, 0}, {40, 10, 100, 50, 0.3}, {50, 20, 80, 60, -0.7}};
    for (const auto& c : crops) {
        auto d = QVCropDescription::descriptionForImageSize({200, 100});
        d->setCropRect({c.x, c.y, c.w, c.h});
        d->setRotation(c.rotation);
        for (QVPoint inCrop : {QVPoint{0.5, 0.5}, QVPoint{0.1, 0.8}, QVPoint{0.9, 0.25}}) {
            const double dx = (inCrop.x - 0.5) * c.w, dy = (inCrop.y - 0.5) * c.h;
            const double ux = std::cos(c.rotation) * dx - std::sin(c.rotation) * dy + c.w / 2 + c.x;
            const double uy = std::sin(c.rotation) * dx + std::cos(c.rotation) * dy + c.h / 2 + c.y;
            const QVPoint back = d->croppedFractionOfUncroppedFraction({ux / 200, uy / 100});
            EXPECT_NEAR(back.x, inCrop.x, 1e-9) << c.x << " " << c.rotation;
            EXPECT_NEAR(back.y, inCrop.y, 1e-9) << c.x << " " << c.rotation;
        }
    }
    // No crop rectangle: the point as it is.
    QVCropDescription empty;
    EXPECT_EQ(empty.croppedFractionOfUncroppedFraction({0.3, 0.7}), (QVPoint{0.3, 0.7}));
}

// Crop geometry from a damaged or hostile document becomes pixel positions: a value beyond any
// picture, or not a number, is refused when the document is read.
TEST(CropDescription, GeometryBeyondAnyPictureIsRefused) {
    QVRegisterLayersCoreClasses();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        qv::Rect rect;
        double rotation;
    } cases[] = {{"width 1.2e222", {0, 0, 1.2e222, 2000}, 0},
                 {"origin -1.2e222", {-1.2e222, 0, 3000, 2000}, 0},
                 {"height not a number", {0, 0, 3000, std::nan("")}, 0},
                 {"rotation infinite", {0, 0, 3000, 2000}, inf}};
    for (const auto& c : cases) {
        auto d = QVCropDescription::descriptionForImageSize({6000, 4000});
        d->setCropRect(c.rect);
        d->setRotation(c.rotation);
        auto archived = qv::KeyedArchiver::archivedDataWithRootObject(d);
        ASSERT_TRUE(archived) << c.what;
        auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(archived.bytes);
        EXPECT_FALSE(back.object) << c.what;
        EXPECT_NE(back.error.find("crop geometry out of range"), std::string::npos) << c.what << ": " << back.error;
    }
}

TEST(KTRect, RatioIsNormalisedToItsLargerComponent) {
    struct Case {
        qv::Size given;
        qv::Size stored;
    } cases[] = {{{16, 9}, {1, 0.5625}}, {{0, 0}, {0, 0}}, {{kOwn, kOwn}, {1, 0.75}}, {{2, 3}, {2.0 / 3, 1}}};
    for (const Case& c : cases) {
        KTRect r({0, 0, 400, 300}, c.given);
        EXPECT_DOUBLE_EQ(r.aspectRatio().width, c.stored.width);
        EXPECT_DOUBLE_EQ(r.aspectRatio().height, c.stored.height);
        EXPECT_EQ(r.anchorPoint(), 8);
    }
}

TEST(KTRect, RotationWrapsAndKeepsTheCentre) {
    KTRect r({100, 50, 400, 300}, {0, 0});
    r.setRotation(-M_PI / 2);
    EXPECT_NEAR(r.rotation(), 3 * M_PI / 2, 1e-12);
    expectPoint(r.pointAtZone(8), 300, 200);
    // A quarter turn clockwise in a y-up frame: corner a (100, 50) goes to (150, 350).
    expectPoint(r.a(), 300 - 150, 200 + 200);
    r.setRotation(0.3);
    expectPoint(r.pointAtZone(8), 300, 200);
    qv::Rect back;
    double angle = 0;
    r.getCGRect(&back, &angle);
    EXPECT_NEAR(back.x, 100, 1e-9);
    EXPECT_NEAR(back.y, 50, 1e-9);
    EXPECT_NEAR(back.width, 400, 1e-9);
    EXPECT_NEAR(back.height, 300, 1e-9);
    EXPECT_DOUBLE_EQ(angle, 0.3);
}

TEST(KTRect, EdgeDragKeepsTheAnchorEdge) {
    KTRect free({0, 0, 100, 50}, {0, 0});
    free.setAnchorPoint(4);
    free.addOffset(10, 0);
    expectPoint(free.a(), 0, 0);
    expectPoint(free.b(), 0, 50);
    expectPoint(free.c(), 110, 50);
    expectPoint(free.d(), 110, 0);

    // With a 1:1 ratio the height follows, split evenly about the fixed edge's midpoint.
    KTRect square({0, 0, 100, 100}, {1, 1});
    square.setAnchorPoint(4);
    square.addOffset(10, 0);
    expectPoint(square.a(), 0, -5);
    expectPoint(square.b(), 0, 105);
    expectPoint(square.c(), 110, 105);
}

TEST(KTRect, CornerDragFitsTheRatioInsideTheDraggedBox) {
    // 3:2 ratio, corner a fixed, opposite corner dragged to make a 200 x 200 box: the largest
    // 3:2 rectangle inside it is 200 x 133.33.
    KTRect r({0, 0, 150, 100}, {3, 2});
    r.setAnchorPoint(0);
    r.addOffset(50, 100);
    expectPoint(r.a(), 0, 0);
    EXPECT_NEAR(r.width(), 200, 1e-9);
    EXPECT_NEAR(r.height(), 200.0 * 2 / 3, 1e-9);
}

// A corner dragged with a 3:2 ratio: the box the drag makes (the old size plus the drag) holds
// the largest 3:2 rectangle, landscape when the box is at least as wide as it is tall, portrait
// otherwise, and the corner opposite the dragged one stays where it was.
TEST(KTRect, RatioHeldCornerDragKeepsTheOppositeCornerForEveryCorner) {
    struct Case {
        int anchor;
        double dw, dh;
        qv::Rect expected;  // worked by hand from the 150 x 100 rectangle at (100, 50)
    } cases[] = {
        // Box 300 x 120, landscape: 1.5 x 120 = 180 fits in 300, so 180 x 120 from corner a.
        {0, 150, 20, {100, 50, 180, 120}},
        // Box 160 x 200, portrait: 1.5 x 160 = 240 is taller than 200, so 200 / 1.5 x 200,
        // ending at corner c (250, 150).
        {2, 10, 100, {250 - 200 / 1.5, 150 - 200, 200 / 1.5, 200}},
        // Box 240 x 160 is 3:2 already; corner b (100, 150) stays.
        {1, 90, 60, {100, 150 - 160, 240, 160}},
        // Box 120 x 140, portrait: 1.5 x 120 = 180 is taller than 140, so 140 / 1.5 x 140 from
        // corner d (250, 50).
        {3, -30, 40, {250 - 140 / 1.5, 50, 140 / 1.5, 140}},
        // Box 100 x 200, portrait: 1.5 x 100 = 150 fits in 200, so 100 x 150 from corner a.
        {0, -50, 100, {100, 50, 100, 150}},
    };
    for (const Case& c : cases) {
        KTRect r({100, 50, 150, 100}, {3, 2});
        r.setAnchorPoint(c.anchor);
        r.addOffset(c.dw, c.dh);
        qv::Rect got;
        r.getCGRect(&got, nullptr);
        EXPECT_NEAR(got.x, c.expected.x, 1e-9) << "anchor " << c.anchor;
        EXPECT_NEAR(got.y, c.expected.y, 1e-9) << "anchor " << c.anchor;
        EXPECT_NEAR(got.width, c.expected.width, 1e-9) << "anchor " << c.anchor;
        EXPECT_NEAR(got.height, c.expected.height, 1e-9) << "anchor " << c.anchor;
    }
}

// On a turned crop the drag is measured along the crop's own sides: corner a stays put and the
// other corners lie along the turned axes X = (cos, sin) and Y = (-sin, cos) at the fitted size.
TEST(KTRect, CornerDragOnATurnedCropFollowsItsOwnSides) {
    for (const double theta : {0.4, -0.7}) {
        KTRect r({100, 50, 150, 100}, {3, 2});
        r.setRotation(theta);
        const QVPoint a = r.a();
        r.setAnchorPoint(0);
        r.addOffset(150, 20);  // box 300 x 120: 180 x 120, as unturned
        const double cs = std::cos(theta), sn = std::sin(theta);
        expectPoint(r.a(), a.x, a.y);
        expectPoint(r.d(), a.x + 180 * cs, a.y + 180 * sn);
        expectPoint(r.b(), a.x - 120 * sn, a.y + 120 * cs);
        expectPoint(r.c(), a.x + 180 * cs - 120 * sn, a.y + 180 * sn + 120 * cs);
    }
}

// A free corner drag on a crop turned by -30 degrees takes corner c past the right side of the
// picture while d and b stay inside: the overshoot o is shared between the width and the height
// by the weight alpha of the turn, and c ends on the side.
TEST(KTRect, TurnedCornerPastTheSideSharesTheCutBetweenWidthAndHeight) {
    const double theta = -M_PI / 6, m = 18;
    KTRect r({300, 300, 400, 200}, {0, 0});
    r.setRotation(theta);
    const QVPoint a = r.a();
    r.setAnchorPoint(0);
    r.addOffset(360, 0);  // 760 x 200
    const double cs = std::cos(theta), sn = std::sin(theta);
    const double cx = a.x + 760 * cs - 200 * sn;  // corner c = a + W X + H Y
    const double o = cx - 1000;
    ASSERT_GT(o, 0);
    ASSERT_LT(a.x + 760 * cs, 1000);  // d inside
    // Width alone would need o / cos; height alone o / |sin| (c moves by -Y = (sin, -cos) as
    // the height shrinks). W > H: alpha = (1 - sin^2)(1 - (H - m) / (W - m)) + sin^2.
    const double s2 = sn * sn;
    const double alpha = (1 - s2) * (1 - (200 - m) / (760 - m)) + s2;
    r.constrainByRect({0, 0, 1000, 800}, m);
    EXPECT_NEAR(r.width(), 760 - alpha * o / cs, 1e-9);
    EXPECT_NEAR(r.height(), 200 - (1 - alpha) * o / std::fabs(sn), 1e-9);
    expectPoint(r.a(), a.x, a.y);
    EXPECT_NEAR(r.c().x, 1000, 1e-9);
}

// A 3:2 corner dragged past the bounds (0, 0, 1000, 800) with corner a fixed: the cut keeps the
// ratio and its orientation, and the corner ends on the side it crossed.
TEST(KTRect, RatioHeldCornerPastTheBoundsIsCutBackKeepingTheRatio) {
    struct Case {
        qv::Rect start;
        double dw, dh;
        qv::Rect expected;  // by hand
    } cases[] = {
        // Box 600 x 400, landscape 600 x 400: c at x 1100, so the width comes back to 500 and the
        // height follows, 500 / 1.5.
        {{500, 400, 300, 200}, 300, 200, {500, 400, 500, 500 / 1.5}},
        // Box 400 x 500, portrait 400 / 1.2 x 500: c at y 900, so the height comes back to 400
        // and the width follows, 400 / 1.5; still portrait.
        {{500, 400, 300, 200}, 100, 300, {500, 400, 400 / 1.5, 400}},
        // Box 600 x 400 from (700, 100): c at x 1300, so the width comes back by 300 to a box of
        // 300 x 400, taller than wide; the cut keeps the landscape ratio: 300 x 200.
        {{700, 100, 300, 200}, 300, 200, {700, 100, 300, 200}},
    };
    for (const Case& c : cases) {
        KTRect r(c.start, {3, 2});
        r.setAnchorPoint(0);
        r.addOffset(c.dw, c.dh);
        r.constrainByRect({0, 0, 1000, 800});
        qv::Rect got;
        r.getCGRect(&got, nullptr);
        EXPECT_NEAR(got.x, c.expected.x, 1e-9) << c.start.x << " " << c.dw;
        EXPECT_NEAR(got.y, c.expected.y, 1e-9) << c.start.x << " " << c.dw;
        EXPECT_NEAR(got.width, c.expected.width, 1e-9) << c.start.x << " " << c.dw;
        EXPECT_NEAR(got.height, c.expected.height, 1e-9) << c.start.x << " " << c.dw;
    }
}

TEST(KTRect, MoveAnchorReturnsInsideByTranslationThenShrinks) {
    const qv::Rect bounds{0, 0, 1000, 800};
    KTRect moved({0, 0, 200, 100}, {0, 0});
    moved.setRotation(0.2);
    moved.addSimpleTranslation(900, -60);
    moved.setAnchorPoint(8);
    const double w = moved.width(), h = moved.height();
    moved.constrainByRect(bounds);
    EXPECT_NEAR(moved.width(), w, 1e-9);
    EXPECT_NEAR(moved.height(), h, 1e-9);
    EXPECT_NEAR(moved.maxX(), 1000, 1e-9);
    EXPECT_NEAR(moved.minY(), 0, 1e-9);

    KTRect big({-100, -100, 1400, 1000}, {0, 0});
    big.setAnchorPoint(8);
    big.constrainByRect(bounds);
    EXPECT_GE(big.minX(), -1e-9);
    EXPECT_GE(big.minY(), -1e-9);
    EXPECT_LE(big.maxX(), 1000 + 1e-9);
    EXPECT_LE(big.maxY(), 800 + 1e-9);
    // The scale that fits the bounding box: min(1000 / 1400, 800 / 1000).
    EXPECT_NEAR(big.width(), 1000, 1e-9);
    EXPECT_NEAR(big.height(), 1000 * 1000.0 / 1400, 1e-9);
}

TEST(KTRect, DraggedCornersAndEdgesAreCutBackToTheBounds) {
    const qv::Rect bounds{0, 0, 1000, 800};
    struct Case {
        int anchor;
        double dw, dh;
        qv::Size ratio;
        qv::Rect expected;  // unrotated crops, so the result is exact
    } cases[] = {
        // Corner a fixed, c dragged past the top-right corner: cut to the bounds.
        {0, 300, 300, {0, 0}, {500, 400, 500, 400}},
        // Edge a-b fixed, edge c-d dragged past the right side.
        {4, 400, 0, {0, 0}, {500, 400, 500, 200}},
        // Same with a 1:1 ratio: the height spreads about the fixed edge's midpoint (y 500), and the
        // right side allows 500, so the square is 500 x 500 from y 250.
        {4, 400, 0, {1, 1}, {500, 250, 500, 500}},
    };
    for (const Case& c : cases) {
        KTRect r({500, 400, 400, 200}, c.ratio);
        r.setAnchorPoint(c.anchor);
        r.addOffset(c.dw, c.dh);
        r.constrainByRect(bounds);
        qv::Rect got;
        r.getCGRect(&got, nullptr);
        EXPECT_NEAR(got.x, c.expected.x, 1e-9) << "anchor " << c.anchor;
        EXPECT_NEAR(got.y, c.expected.y, 1e-9) << "anchor " << c.anchor;
        EXPECT_NEAR(got.width, c.expected.width, 1e-9) << "anchor " << c.anchor;
        EXPECT_NEAR(got.height, c.expected.height, 1e-9) << "anchor " << c.anchor;
        EXPECT_FALSE(r.aspectRatioLocked());
    }
}

}  // namespace
