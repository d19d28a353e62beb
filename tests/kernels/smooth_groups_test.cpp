// Flat-area mask, NaN check and contrast estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/smooth_groups.h"

namespace {

std::vector<float> grayArgb(int w, int h, float (*value)(int x, int y)) {
    std::vector<float> p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            px[0] = 0.25f;
            px[1] = px[2] = px[3] = value(x, y);
        }
    return p;
}

std::vector<float> alphaOf(const std::vector<float>& argb) {
    std::vector<float> a(argb.size() / 4);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = argb[4 * i];
    return a;
}

// Every 8-neighbour differs by at least 0.1 in luma.
float noTwoAlike(int x, int y) { return static_cast<float>((x % 3) + 3 * (y % 3)) * 0.1f; }

}  // namespace

TEST(SmoothGroup, OneValueIsOneFlatRegion) {
    const int w = 20, h = 15;
    auto src = grayArgb(w, h, [](int, int) { return 0.4f; });
    std::vector<float> dst(src.size(), 7.0f);
    smoothGroup(src.data(), dst.data(), w, h, w * h, 10, 0.001f);
    for (std::size_t i = 0; i < dst.size(); i += 4) {
        EXPECT_EQ(dst[i], 1.0f);
        EXPECT_EQ(dst[i + 1], 7.0f);  // colour untouched
        EXPECT_EQ(dst[i + 3], 7.0f);
    }
    smoothGroup(src.data(), dst.data(), w, h, w * h + 1, 10, 0.001f);  // region too small, set too large
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 0.0f);
}

TEST(SmoothGroup, TextureEverywhereIsFlatOnlyWhenTheWholeImageIsASmallPatch) {
    const int w = 9, h = 6;
    auto src = grayArgb(w, h, noTwoAlike);
    std::vector<float> dst(src.size());
    smoothGroup(src.data(), dst.data(), w, h, 2, w * h - 1, 0.05f);
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 0.0f);
    smoothGroup(src.data(), dst.data(), w, h, 2, w * h, 0.05f);
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 1.0f);
}

TEST(SmoothGroup, LumaTestIsInclusive) {
    const int w = 8, h = 4;
    std::vector<float> src(w * h * 4, 0.0f), dst(src.size());
    for (int i = 0; i < w * h; ++i)
        if (i % w >= w / 2) src[4 * i + 1] = 1.0f;  // luma 0 on the left, 0.299 on the right
    const float step = 0.299f * 1.0f + 0.587f * 0.0f + 0.114f * 0.0f;
    smoothGroup(src.data(), dst.data(), w, h, w * h, 0, step);
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 1.0f);
    smoothGroup(src.data(), dst.data(), w, h, w * h, 0, std::nextafter(step, 0.0f));
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 0.0f);
}

// A patch of texture enclosed in a flat area counts as flat when it is small enough.
TEST(SmoothGroup, SmallEnclosedPatchesJoinTheFlatArea) {
    const int w = 16, h = 12;
    auto src = grayArgb(w, h, [](int x, int y) {
        if (x >= 6 && x < 8 && y >= 5 && y < 7) return 0.9f - 0.2f * static_cast<float>((x - 6) + 2 * (y - 5));
        return 0.1f;
    });
    std::vector<float> dst(src.size());
    smoothGroup(src.data(), dst.data(), w, h, 50, 4, 0.01f);
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 1.0f);
    smoothGroup(src.data(), dst.data(), w, h, 50, 3, 0.01f);
    auto alpha = alphaOf(dst);
    EXPECT_EQ(alpha[5 * w + 6], 0.0f);
    EXPECT_EQ(alpha[6 * w + 7], 0.0f);
    EXPECT_EQ(alpha[0], 1.0f);
}

TEST(SmoothGroup, WorksInPlace) {
    const int w = 10, h = 10;
    auto src = grayArgb(w, h, [](int x, int) { return x < 5 ? 0.2f : 0.21f; });
    std::vector<float> out(src.size()), inplace = src;
    smoothGroup(src.data(), out.data(), w, h, 30, 5, 0.005f);
    smoothGroup(inplace.data(), inplace.data(), w, h, 30, 5, 0.005f);
    EXPECT_EQ(alphaOf(out), alphaOf(inplace));
}

TEST(ValidatePixels, NaNOnlyCountsInColour) {
    std::vector<float> p(4 * 6, 0.5f);
    EXPECT_EQ(validatePixelsARGBFFFF(p.data(), 3, 2), 1);
    p[0] = std::numeric_limits<float>::quiet_NaN();  // alpha
    EXPECT_EQ(validatePixelsARGBFFFF(p.data(), 3, 2), 1);
    p[4 * 5 + 2] = std::numeric_limits<float>::quiet_NaN();  // green of the last pixel
    EXPECT_EQ(validatePixelsARGBFFFF(p.data(), 3, 2), 0);
}

TEST(ContrastEstimate, LeastSquaresOfALine) {
    double v[256];
    for (int i = 0; i < 256; ++i) v[i] = 0.5 + 0.01 * i;
    double a = 0, b = 0;
    LinearLeastSquares(v, &a, &b);
    EXPECT_NEAR(a, 0.5, 1e-12);
    EXPECT_NEAR(b, 0.01, 1e-12);
    EXPECT_NEAR(RootMeanSquare(v, a, b), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(HistogramPredicted(a, b, 10.0), a + b * 10.0);
}

TEST(ContrastEstimate, CumulativeHistogramClampsLevels) {
    int levels[4] = {-5, 0, 255, 1000};
    PGMdata pgm{2, 2, levels};
    double h[256];
    CumulativeHistogram(pgm, h);
    EXPECT_DOUBLE_EQ(h[0], 0.5);
    EXPECT_DOUBLE_EQ(h[254], 0.5);
    EXPECT_DOUBLE_EQ(h[255], 1.0);
}

TEST(ContrastEstimate, EvenlySpreadLevelsBeatTwoLevels) {
    const int w = 256, h = 4;
    auto ramp = grayArgb(w, h, [](int x, int) { return (static_cast<float>(x) + 0.5f) / 256.0f; });
    auto two = grayArgb(w, h, [](int x, int) { return x < 128 ? 0.1f : 0.9f; });
    const float even = _estimate_image_contrast_argb(ramp.data(), w, h);
    const float split = _estimate_image_contrast_argb(two.data(), w, h);
    EXPECT_LE(even, 0.01f);
    EXPECT_GT(split, 0.01f);
    // NaN colour values count as level 0 instead of indexing outside the histogram.
    ramp[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isfinite(_estimate_image_contrast_argb(ramp.data(), w, h)));
    EXPECT_TRUE(std::isfinite(estimate_image_contrast_argb(two.data(), w, h)));
}
