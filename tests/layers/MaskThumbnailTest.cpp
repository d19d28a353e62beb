#include <gtest/gtest.h>

#include "LayersTestUtil.h"
#include "layers/core/QVMask.h"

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

}  // namespace
