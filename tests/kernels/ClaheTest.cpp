/*
 * Checks contrast-limited histogram equalisation for 8-bit (VLFX_HistEq) and 16-bit (CLAHE)
 * images, both of which work in place and return 0 or a negative code. Most tests build a small
 * picture, keep a copy where the result must be compared, run one call and look at the code and
 * the pixels. The last test calls the histogram, mapping and table steps directly with counts
 * small enough to work out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "kernels/clahe.h"

namespace {

// Low-contrast 8-bit image: values 100..131 in a pattern.
std::vector<uint8_t> lowContrast(unsigned w, unsigned h) {
    // Since 7 and 32 share no factor, 32 neighbours in a row take all 32 values: x = 5, y = 0
    // gives 35 % 32 = 3, so 103.
    std::vector<uint8_t> img(static_cast<std::size_t>(w) * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) img[y * w + x] = static_cast<uint8_t>(100 + ((x * 7 + y * 3) % 32));
    return img;
}

}  // namespace

TEST(Clahe, ArgumentErrorsLeaveTheImage) {
    struct Case {
        unsigned w, h, nx, ny, bins;
        uint8_t mn, mx;
        int expected;
    };
    // Each row breaks one rule and keeps the others: 641 * 2 divides evenly by 641 tiles, so the
    // tile count is what gets refused (-1) and not the width (-3).
    const Case cases[] = {
        {64, 48, 4, 4, 64, 0, 255, 0},
        {641 * 2, 48, 641, 4, 64, 0, 255, -1},
        {64, 641 * 2, 4, 641, 64, 0, 255, -2},
        {65, 48, 4, 4, 64, 0, 255, -3},
        {64, 49, 4, 4, 64, 0, 255, -4},
        {64, 48, 4, 4, 64, 200, 100, -6},
        {64, 48, 1, 4, 64, 0, 255, -7},
        {64, 48, 4, 0, 64, 0, 255, -7},
        // One bin over 0..255: the grey-to-bin divisor 256 does not fit 8 bits and would be 0.
        {64, 48, 4, 4, 1, 0, 255, -9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto img = lowContrast(c.w, c.h);
        const auto before = img;
        EXPECT_EQ(VLFX_HistEq(img.data(), c.w, c.h, c.mn, c.mx, c.nx, c.ny, c.bins, 3.0f), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(img, before);
        }
    }
    std::vector<uint16_t> img16(64 * 48, 1000);
    // The 16-bit form takes fewer tiles across: 17 are already refused, though 68 divides by 17.
    EXPECT_EQ(CLAHE(img16.data(), 17 * 4, 48, 0, 4095, 17, 4, 64, 3.0f), -1);
    EXPECT_EQ(CLAHE(img16.data(), 64, 48, 0, 4096, 4, 4, 64, 3.0f), -5);
    EXPECT_EQ(CLAHE(img16.data(), 64, 48, 0, 4095, 4, 4, 1, 3.0f), 0);  // 16-bit divisor fits
}

TEST(Clahe, ClipLimitOneDoesNothing) {
    for (float clip : {0.99f, 1.0f, 1.01f}) {
        auto img = lowContrast(64, 48);
        const auto before = img;
        // A bin count of 0 is accepted too. The 8-bit form skips its work for limits a little
        // either side of 1, not just at 1.
        EXPECT_EQ(VLFX_HistEq(img.data(), 64, 48, 0, 255, 4, 4, 0, clip), 0);
        EXPECT_EQ(img, before);
    }
    std::vector<uint16_t> img16(64 * 48);
    for (std::size_t i = 0; i < img16.size(); ++i) img16[i] = static_cast<uint16_t>(1000 + i % 64);
    const auto before16 = img16;
    EXPECT_EQ(CLAHE(img16.data(), 64, 48, 0, 4095, 4, 4, 0, 1.0f), 0);
    EXPECT_EQ(img16, before16);
    EXPECT_EQ(CLAHE(img16.data(), 64, 48, 0, 4095, 4, 4, 0, 1.01f), 0);
    EXPECT_NE(img16, before16);  // only exactly 1 is skipped for 16 bits
}

TEST(Clahe, SpreadsALowContrastImage) {
    auto img = lowContrast(64, 48);
    ASSERT_EQ(VLFX_HistEq(img.data(), 64, 48, 0, 255, 4, 4, 64, 4.0f), 0);
    const auto [lo, hi] = std::minmax_element(img.begin(), img.end());
    // The source spans 31 levels, so the result must span more than 93.
    EXPECT_GT(*hi - *lo, 31 * 3);
    std::vector<uint16_t> img16(64 * 48);
    for (std::size_t i = 0; i < img16.size(); ++i) img16[i] = static_cast<uint16_t>(2000 + (i * 7) % 128);
    ASSERT_EQ(CLAHE(img16.data(), 64, 48, 0, 4095, 4, 4, 256, 4.0f), 0);
    const auto [lo16, hi16] = std::minmax_element(img16.begin(), img16.end());
    EXPECT_GT(*hi16 - *lo16, 127 * 3);
}

// Limits that give fewer than one count per bin clip at one count, the tightest limit there is.
TEST(Clahe, LimitsBelowOneCountClipAtOne) {
    auto reference = lowContrast(64, 48);
    // A limit of 0 stands for the tightest clipping; the limits below have no valid value as an
    // unsigned count, yet must give these same bytes.
    ASSERT_EQ(VLFX_HistEq(reference.data(), 64, 48, 0, 255, 4, 4, 64, 0.0f), 0);
    for (float limit : {-5.0f, -1e30f, std::numeric_limits<float>::quiet_NaN()}) {
        auto img = lowContrast(64, 48);
        ASSERT_EQ(VLFX_HistEq(img.data(), 64, 48, 0, 255, 4, 4, 64, limit), 0) << limit;
        EXPECT_EQ(img, reference) << limit;
    }
}

TEST(Clahe, PixelsOutsideTheGreyRangeAreClamped) {
    auto img = lowContrast(64, 48);
    img[5] = 250;  // above max
    img[9] = 10;   // below min
    ASSERT_EQ(VLFX_HistEq(img.data(), 64, 48, 50, 200, 4, 4, 32, 2.0f), 0);
    for (uint8_t v : img) EXPECT_LE(v, 200);
    std::vector<uint16_t> img16(64 * 48, 2000);
    img16[3] = 65535;  // far beyond the 4096-entry table
    // Only the upper bound is asserted: a pixel of 65535 must come back at 4095 or less.
    ASSERT_EQ(CLAHE(img16.data(), 64, 48, 0, 4095, 4, 4, 64, 2.0f), 0);
    for (uint16_t v : img16) EXPECT_LE(v, 4095);
}

TEST(Clahe, ClippingKeepsTheCountAndTheLimit) {
    std::vector<uint64_t> hist(16, 2);
    hist[3] = 100;
    hist[7] = 40;
    const uint64_t total = std::accumulate(hist.begin(), hist.end(), uint64_t{0});
    VLFX_ClipHistogram(hist.data(), 16, 10);
    // The counts sum to 14 * 2 + 100 + 40 = 168, but 16 bins of at most 10 hold 160, so the excess
    // 8 is dropped and every bin ends at 10.
    EXPECT_EQ(std::accumulate(hist.begin(), hist.end(), uint64_t{0}), std::min<uint64_t>(total, 160));
    for (uint64_t h : hist) EXPECT_LE(h, 10u);
    // Mapping: cumulative counts scaled into min..max.
    std::vector<uint64_t> flat(4, 25);
    // With 100 pixels mapped to 0..100 the scale is 1, so the running sums 25, 50, 75, 100 come
    // out unchanged.
    VLFX_MapHistogram(flat.data(), 0, 100, 4, 100);
    EXPECT_EQ(flat, (std::vector<uint64_t>{25, 50, 75, 100}));
    uint8_t lut[256];
    VLFX_MakeLut(lut, 0, 255, 128);
    EXPECT_EQ(lut[0], 0);
    // 128 bins over 256 levels put two levels in each, so 255 lands in the last bin, 127.
    EXPECT_EQ(lut[255], 255 / 2);
}
