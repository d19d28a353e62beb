#include <gtest/gtest.h>

#include <cmath>

#include "LayersTestUtil.h"
#include "layercore/QVCropDescription.h"
#include "layercore/QVMask.h"

namespace {

std::array<int, 4> at(const qv::BitmapRef& b, std::size_t x, std::size_t y) {
    const std::uint8_t* p = b->bytes() + y * b->bytesPerRow + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// A 40 x 20 mask whose left half is 200.
QVMask::Ref leftHalfMask() {
    auto m = QVMask::withSize({40, 20});
    std::vector<std::uint8_t> left(40 * 20, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) left[y * 40 + x] = 200;
    m->runNoUndoBlock([&] { m->setUndoData(left, {0, 0, 40, 20}); });
    return m;
}

using MaskThumbnailTest = LayersTest;

TEST_F(MaskThumbnailTest, FullMaskIsGreyWithABorder) {
    auto m = QVMask::withSize({200, 100});
    m->setFirstLayerMode(true);
    auto t = m->snapshotScaledToSize({50, 50}, 0, nullptr);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 50u);  // k = min(50 / 200, 50 / 100)
    EXPECT_EQ(t->height, 25u);
    EXPECT_EQ(at(t, 25, 12), (std::array<int, 4>{107, 107, 107, 255}));
    EXPECT_EQ(at(t, 0, 12), (std::array<int, 4>{0, 0, 0, 255}));
    // Turned a quarter for an orientation of 90 degrees.
    auto r = m->snapshotScaledToSize({50, 50}, 90, nullptr);
    EXPECT_EQ(r->width, 25u);
    EXPECT_EQ(r->height, 50u);
}

TEST_F(MaskThumbnailTest, PlaneIsScaledAndADisabledMaskIsCrossed) {
    auto m = leftHalfMask();
    auto t = m->snapshotScaledToSize({20, 20}, 0, nullptr);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 20u);
    EXPECT_EQ(t->height, 10u);
    EXPECT_EQ(at(t, 3, 5)[0], 200);
    EXPECT_EQ(at(t, 16, 5)[0], 0);
    m->setEnabled(false);
    auto crossed = m->snapshotScaledToSize({20, 20}, 0, nullptr);
    EXPECT_EQ(at(crossed, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(crossed, 16, 5), (std::array<int, 4>{0, 0, 0, 255}));  // off both diagonals
}

TEST_F(MaskThumbnailTest, CropPicksItsPartAndAZeroCropGivesNothing) {
    auto m = leftHalfMask();
    auto crop = QVCropDescription::descriptionForImageSize({40, 20});
    crop->setCropRect({20, 0, 20, 20});  // the right, unpainted half
    auto t = m->snapshotScaledToSize({20, 20}, 0, crop);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 20u);
    EXPECT_EQ(at(t, 10, 10)[0], 0);
    crop->setCropRect({0, 0, 20, 20});
    EXPECT_EQ(at(m->snapshotScaledToSize({20, 20}, 0, crop), 10, 10)[0], 200);
    crop->setCropRect({5, 5, 0, 0});
    EXPECT_FALSE(m->snapshotScaledToSize({20, 20}, 0, crop));
}

// A crop whose scale is not a whole number: every size and place is rounded to the nearest pixel,
// never cut down. A 60 x 40 mask painted 200 in its upper left quarter (x < 30, rows < 20 from the
// top), the crop (7, 5) 33 x 25 (y from the bottom), a 31 x 31 target:
//   k = min(31 / 33, 31 / 25) = 0.93939; scaled mask round(56.36) x round(37.58) = 56 x 38;
//   crop origin round(7 / 60 x 56) = round(6.53) = 7, round(5 / 40 x 38) = round(4.75) = 5;
//   crop size round(33 / 60 x 56) = round(30.8) = 31 by round(25 / 40 x 38) = round(23.75) = 24.
// Scaled column i shows mask column int(i / k), painted up to i = 28; the thumbnail's column u is
// scaled column 7 + u, so its last painted column is 21. Its row v is scaled row (from the top)
// 38 - 5 - 24 + v = 9 + v, painted up to 18, so its last painted row is 9.
TEST_F(MaskThumbnailTest, ACropOfAFractionalScaleIsRoundedNotCut) {
    auto m = QVMask::withSize({60, 40});
    std::vector<std::uint8_t> plane(60 * 40, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) plane[y * 60 + x] = 200;
    m->runNoUndoBlock([&] { m->setUndoData(plane, {0, 0, 60, 40}); });
    auto crop = QVCropDescription::descriptionForImageSize({60, 40});
    crop->setCropRect({7, 5, 33, 25});
    const auto t = m->snapshotScaledToSize({31, 31}, 0, crop);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 31u);
    EXPECT_EQ(t->height, 24u);
    const struct {
        std::size_t u, v;
        int grey;
    } pixels[] = {{0, 0, 200}, {21, 9, 200}, {22, 9, 0}, {21, 10, 0}, {30, 23, 0}};
    for (const auto& p : pixels) {
        if (p.u < t->width && p.v < t->height) {
            EXPECT_EQ(at(t, p.u, p.v)[0], p.grey) << p.u << "," << p.v;
        }
    }
}

// Under a turned crop the thumbnail shows the mask as the crop shows the picture: each pixel of
// the crop's own size looks at the uncropped place the crop turns it to (about the rectangle's
// centre, y up). A mask that grows linearly there tells the place, for both directions of turn.
TEST_F(MaskThumbnailTest, ATurnedCropShowsTheMaskWhereThePictureComesFrom) {
    auto m = QVMask::withSize({40, 30});
    std::vector<std::uint8_t> plane(40 * 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) plane[y * 40 + x] = std::uint8_t(20 + 2 * x + 4 * y);  // row 0 on top
    m->runNoUndoBlock([&] { m->setUndoData(plane, {0, 0, 40, 30}); });
    for (const double turn : {0.3, -0.3}) {
        auto crop = QVCropDescription::descriptionForImageSize({40, 30});
        crop->setCropRect({8, 6, 24, 16});  // y from the bottom
        crop->setRotation(turn);
        const auto t = m->snapshotScaledToSize({24, 16}, 0, crop);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->width, 24u);
        for (std::size_t v = 2; v < 14; ++v)
            for (std::size_t u = 2; u < 22; ++u) {
                // The pixel's centre from the crop's centre, y up, turned and moved to the crop.
                const double qx = double(u) + 0.5 - 12, qy = (16 - double(v) - 0.5) - 8;
                const double px = 20 + std::cos(turn) * qx - std::sin(turn) * qy;
                const double py = 14 + std::sin(turn) * qx + std::cos(turn) * qy;
                const double want = 20 + 2 * (px - 0.5) + 4 * ((30 - py) - 0.5);
                EXPECT_NEAR(at(t, u, v)[0], want, 1.5) << turn << " at " << u << "," << v;
            }
    }
}

}  // namespace
