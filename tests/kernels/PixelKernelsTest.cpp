// Clipping, gamma, edges, gradients, geometry, tonal-contrast functions and the shadow,
// highlight and sharpening kernels.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/PixelMath.h"
#include "kernels/Scharr.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/testFilter.h"

namespace {

constexpr int W = 64, H = 48;

std::vector<float> flatARGB(int w, int h, float r, float g, float b, float a = 1.0f) {
    std::vector<float> v(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < v.size(); i += 4) {
        v[i] = a;
        v[i + 1] = r;
        v[i + 2] = g;
        v[i + 3] = b;
    }
    return v;
}

}  // namespace

// A red with a trace of blue has a hue a hair below 0, which wraps to exactly 6 in float;
// converting back must give the same red, not a colour from past the last sector.
TEST(PixelMath, Clamp01SendsNaNToTheLowEnd) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> cases[] = {{std::nanf(""), 0.0f}, {-1.0f, 0.0f}, {-inf, 0.0f}, {0.3f, 0.3f},
                                             {1.0f, 1.0f}, {2.0f, 1.0f}, {inf, 1.0f}};
    for (const auto& [in, out] : cases) EXPECT_EQ(qv::kern::clamp01(in), out) << in;
}

TEST(HSV, HueWrappedToSixIsTheHueOfZero) {
    struct Case {
        float r, g, b;
    } cases[] = {{1.0f, 0.0f, 1e-9f}, {0.8f, 0.1f, 0.1f + 1e-9f}, {1.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        float h, v;
        qv::kern::hueValue(c.r, c.g, c.b, h, v);
        float r, g, b;
        qv::kern::hsvToRgb(h, qv::kern::saturationOf(c.r, c.g, c.b), v, r, g, b);
        EXPECT_NEAR(r, c.r, 1e-6f) << h;
        EXPECT_NEAR(g, c.g, 1e-6f) << h;
        EXPECT_NEAR(b, c.b, 1e-6f) << h;
    }
    float r, g, b;
    qv::kern::hsvToRgb(6.0f, 1.0f, 1.0f, r, g, b);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(b, 0.0f);
}

TEST(BlackWhiteClipping, EndsStayFixedAndGreyStaysGrey) {
    for (float blacks : {-1.0f, -0.3f, 0.0f, 0.6f, 1.0f})
        for (float whites : {-1.0f, 0.0f, 0.4f, 1.0f})
            for (float avg : {0.1f, 0.44f, 0.9f}) {
                SCOPED_TRACE(testing::Message() << blacks << " " << whites << " " << avg);
                for (float v : {0.0f, 0.37f, 1.0f}) {
                    const auto src = flatARGB(4, 2, v, v, v, 0.25f);
                    std::vector<float> dst(src.size());
                    VLFX_BlackWhiteClipping(dst.data(), src.data(), 4, 2, blacks, whites, avg);
                    EXPECT_EQ(dst[0], 0.25f);  // source alpha
                    EXPECT_NEAR(dst[1], dst[2], 1e-5f);
                    EXPECT_NEAR(dst[1], dst[3], 1e-5f);
                    if (v == 0.0f) {
                        EXPECT_NEAR(dst[1], 0.0f, 1e-5f);
                    }
                    if (v == 1.0f) {
                        EXPECT_NEAR(dst[1], 1.0f, 1e-5f);
                    }
                }
            }
}

TEST(BlackWhiteClipping, ZeroSettingsAreNearlyTheIdentity) {
    const auto src = kt::randomARGB(W, H, 3);
    std::vector<float> dst(src.size());
    VLFX_BlackWhiteClipping(dst.data(), src.data(), W, H, 0.0f, 0.0f, 0.44f);
    for (std::size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(dst[i], src[i], 2e-3f) << i;
}

TEST(Gamma, OneCopiesTwoIsSquareRootInPlace) {
    auto img = kt::randomARGB(W, H, 4);
    std::vector<float> one(img.size());
    VLFX_Gamma(one.data(), img.data(), W, H, 1.0f);
    EXPECT_TRUE(kt::sameBytes(one, img));
    const auto before = img;
    VLFX_Gamma(img.data(), img.data(), W, H, 2.0f);
    for (std::size_t i = 0; i < img.size(); ++i)
        ASSERT_FLOAT_EQ(img[i], i % 4 ? std::sqrt(before[i]) : before[i]);
}

TEST(EdgeMasks, FlatImageGivesTheExposureOfZero) {
    for (float amount : {0.0f, 0.5f, 1.0f}) {
        const float expected = std::clamp(apply_exposure(0.0f, amount * amount * amount * amount + 1.0f, 0.8f, 0.5f), 0.0f, 1.0f);
        const auto src = flatARGB(W, H, 0.4f, 0.4f, 0.4f);
        std::vector<float> dst(src.size());
        VLFX_MakeEdgesMaskARGBFFFF(src.data(), dst.data(), W, H, amount);
        for (std::size_t i = 0; i < dst.size(); i += 4) {
            ASSERT_EQ(dst[i], 1.0f);
            ASSERT_EQ(dst[i + 1], expected);
            ASSERT_EQ(dst[i + 2], expected);
            ASSERT_EQ(dst[i + 3], expected);
        }
        std::vector<float> plane(static_cast<std::size_t>(W) * H, 0.7f), mask(plane.size());
        VLFX_MakeEdgesMaskPlanarF(plane.data(), mask.data(), W, H, amount);
        for (float v : mask) ASSERT_EQ(v, expected);
    }
}

// Both mask forms give the plain stages' values: the picture blurred by 5, its grey, the Scharr
// magnitude x 10 and the exposure step. The plane form gives the same with or without a work area.
TEST(EdgeMasks, MaskFormsFollowTheirStages) {
    auto src = kt::randomARGB(W, H, 11);
    for (std::size_t i = 0; i < src.size(); i += 4) src[i] = 0.3f;  // A plays no part
    const float amount = 0.7f;
    std::vector<float> blurred(src.size()), grey(static_cast<std::size_t>(W) * H), expected(grey.size());
    VLFX_GaussianBlurARGBFFFF(blurred.data(), src.data(), W, H, 5.0f);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = 0.299f * blurred[i * 4 + 1] + 0.587f * blurred[i * 4 + 2] + 0.114f * blurred[i * 4 + 3];
    const float f = 0.5f * amount + 0.25f, factor = amount * amount * amount * amount + 1.0f;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float gx, gy;
            qv::kern::scharrAt(grey.data(), W, H, x, y, 1, f, gx, gy);
            const float m = std::clamp(std::sqrt(gx * gx + gy * gy) * 10.0f, 0.0f, 1.0f);
            expected[static_cast<std::size_t>(y) * W + x] = std::clamp(apply_exposure(m, factor, 0.8f, 0.5f), 0.0f, 1.0f);
        }
    std::vector<float> argb(src.size()), plane(grey.size()), withWork(grey.size()), work(src.size());
    VLFX_MakeEdgesMaskARGBFFFF(src.data(), argb.data(), W, H, amount);
    VLFX_MakeEdgesMaskARGBtoF(src.data(), plane.data(), W, H, amount, nullptr);
    VLFX_MakeEdgesMaskARGBtoF(src.data(), withWork.data(), W, H, amount, work.data());
    std::size_t edges = 0;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        ASSERT_EQ(argb[i * 4], 1.0f);
        for (int c = 1; c < 4; ++c) ASSERT_EQ(argb[i * 4 + c], expected[i]) << i;
        ASSERT_EQ(plane[i], expected[i]) << i;
        ASSERT_EQ(withWork[i], expected[i]) << i;
        edges += expected[i] != expected[0];
    }
    EXPECT_GT(edges, grey.size() / 2);
}

// The plane form on narrow and short planes, where rows are mostly ends, and on values that
// overflow or are not numbers: still the plain stages bit for bit.
TEST(EdgeMasks, NarrowPlanesAndUnusableValuesFollowTheStages) {
    const float amount = 0.4f, f = 0.5f * amount + 0.25f, factor = amount * amount * amount * amount + 1.0f;
    for (int w : {1, 2, 3, 5, 6, 7, 9, 13}) {
        for (int h : {1, 2, 5}) {
            std::vector<float> plane(static_cast<std::size_t>(w) * h), grey(plane.size()), mask(plane.size());
            unsigned seed = 7u * w + h;
            for (float& v : plane) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float>(seed >> 8) / 16777216.0f * 3.0f - 1.0f;
            }
            if (w * h > 4) plane[3] = std::numeric_limits<float>::quiet_NaN();
            if (w * h > 8) plane[8] = 3.0e38f;
            VLFX_GaussianBlurF(grey.data(), plane.data(), w, h, 5.0f);
            VLFX_MakeEdgesMaskPlanarF(plane.data(), mask.data(), w, h, amount);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    float gx, gy;
                    qv::kern::scharrAt(grey.data(), w, h, x, y, 1, f, gx, gy);
                    const float m = qv::kern::clamp01(std::sqrt(gx * gx + gy * gy) * 10.0f);
                    const float want = qv::kern::clamp01(apply_exposure(m, factor, 0.8f, 0.5f));
                    ASSERT_EQ(mask[static_cast<std::size_t>(y) * w + x], want) << w << "x" << h << " at " << x << "," << y;
                }
        }
    }
}

// The row form hands out the plane form's rows, each once.
TEST(EdgeMasks, RowsAreThePlaneFormsRows) {
    const auto plane = kt::randomPlane(static_cast<std::size_t>(W) * H, 5);
    std::vector<float> mask(plane.size()), rows(plane.size(), -1.0f);
    std::vector<int> seen(H, 0);
    VLFX_MakeEdgesMaskPlanarF(plane.data(), mask.data(), W, H, 0.6f);
    ASSERT_TRUE(VLFX_MakeEdgesMaskRowsPlanarF(plane.data(), W, H, 0.6f, [&](std::size_t y, const float* m) {
        std::copy(m, m + W, rows.begin() + static_cast<std::ptrdiff_t>(y * W));
        ++seen[y];
    }));
    EXPECT_EQ(rows, mask);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), H);
    EXPECT_FALSE(VLFX_MakeEdgesMaskRowsPlanarF(nullptr, W, H, 0.6f, [](std::size_t, const float*) {}));
}

TEST(EdgeMasks, StepIsDetectedAtTheEdgeOnly) {
    std::vector<float> plane(static_cast<std::size_t>(W) * H), mask(plane.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) plane[y * W + x] = x < W / 2 ? 0.1f : 0.9f;
    VLFX_MakeEdgesMaskPlanarF(plane.data(), mask.data(), W, H, 0.5f);
    const int y = H / 2;
    EXPECT_GT(mask[y * W + W / 2], mask[y * W + 2] + 0.2f);
    EXPECT_GT(mask[y * W + W / 2], mask[y * W + W - 3] + 0.2f);
}

TEST(Edges, DiscreteLaplacianLikeKernel) {
    // Kernel rows (0, 1, 0), (-1, 0, -1), (0, 1, 0) on f = x^2 + 3y gives -2 inside.
    auto src = flatARGB(W, H, 0, 0, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) src[(y * W + x) * 4 + c] = 0.001f * (x * x + 3 * y);
    std::vector<float> dst(src.size());
    VLFX_EdgesARGBFFFF(dst.data(), src.data(), W, H);
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(dst[(y * W + x) * 4 + c], -0.002f, 1e-5f);
}

TEST(GradientMap, ScharrMagnitudeOfTheGreyPlane) {
    auto src = flatARGB(W, H, 0, 0, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 1; c < 4; ++c) src[(y * W + x) * 4 + c] = static_cast<float>(x) / W;
    std::vector<float> dst(static_cast<std::size_t>(W) * H);
    VLFX_GradientMapARGBtoF(src.data(), dst.data(), W, H, 1);
    // Interior: |16 * (f(x-1) - f(x+1))| / 9 = 32 / (9 W).
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) ASSERT_NEAR(dst[y * W + x], 32.0f / (9.0f * W), 1e-5f);
    VLFX_GradientMapARGBtoF(src.data(), dst.data(), W, H, 3);  // samples 3 pixels apart
    EXPECT_NEAR(dst[10 * W + 10], 96.0f / (9.0f * W), 1e-5f);
    const auto flat = flatARGB(W, H, 0.3f, 0.6f, 0.2f);
    VLFX_GradientMapARGBtoF(flat.data(), dst.data(), W, H, 2);
    for (float v : dst) ASSERT_NEAR(v, 0.0f, 1e-6f);
}

TEST(GradientFields, CentralDifferencesWithOffsetsAndAlphaLeft) {
    auto src = flatARGB(W, H, 0, 0, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 1; c < 4; ++c) src[(y * W + x) * 4 + c] = 0.01f * x + 0.02f * y;
    std::vector<float> dst(src.size(), -9.0f);
    VLFX_GradientAGGxGyFromARGBF(src.data(), dst.data(), W, H, 0.5f, 0.25f, 0.125f);
    const float* p = &dst[(10 * W + 10) * 4];
    EXPECT_EQ(p[0], -9.0f);
    EXPECT_NEAR(p[2], 0.02f + 0.25f, 1e-5f);
    EXPECT_NEAR(p[3], 0.04f + 0.125f, 1e-5f);
    EXPECT_NEAR(p[1], std::sqrt(0.02f * 0.02f + 0.04f * 0.04f) + 0.5f, 1e-5f);

    // Averaging a constant field: weights 1 - sqrt(d^2 / 9) over the 3 x 3 window, over 9 samples.
    const auto field = flatARGB(8, 8, 0.0f, 0.3f, -0.6f);
    std::vector<float> avg(field.size(), -9.0f);
    VLFX_AverageGradientAGGxGy(field.data(), avg.data(), 8, 8, 1.5f);
    const float sw = 1.0f + 4.0f * (1.0f - std::sqrt(1.0f / 9.0f)) + 4.0f * (1.0f - std::sqrt(2.0f / 9.0f));
    EXPECT_NEAR(avg[(3 * 8 + 3) * 4 + 2], 0.3f * sw / 9.0f, 1e-5f);
    EXPECT_NEAR(avg[(3 * 8 + 3) * 4 + 3], -0.6f * sw / 9.0f, 1e-5f);
    EXPECT_EQ(avg[0], -9.0f);
}

TEST(Binarization, ThresholdAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> src = {0.1f, 0.5f, 0.9f, nan}, dst(4);
    VLFX_Binarization(dst.data(), src.data(), 4, 1, false, 0.5f);
    EXPECT_EQ(dst, (std::vector<float>{1, 0, 0, 0}));
    VLFX_Binarization(dst.data(), src.data(), 4, 1, true, 0.5f);
    EXPECT_EQ(dst, (std::vector<float>{0, 1, 1, 1}));
}

TEST(FocusMaskAndGrey, FocusMaskTouchesOnlyRed) {
    const auto src = kt::randomARGB(W, H, 12);
    std::vector<float> dst(src.size());
    VLFX_FocusMask(dst.data(), src.data(), W, H, 123.0f, 10.0f, 0.5f);
    for (std::size_t i = 0; i < src.size(); i += 4) {
        ASSERT_EQ(dst[i], src[i]);
        ASSERT_EQ(dst[i + 2], src[i + 2]);
        ASSERT_EQ(dst[i + 3], src[i + 3]);
        ASSERT_FLOAT_EQ(dst[i + 1], src[i + 1] * 0.5f * 1.0f * 0.5f);  // every Q below 10
    }
    std::vector<float> grey(static_cast<std::size_t>(W) * H);
    rgbaToGrayscale(grey.data(), src.data(), W, H);
    EXPECT_FLOAT_EQ(grey[5], (src[21] + src[22] + src[23]) * 0.333f);
}

TEST(LinearGradient, StrengthZeroCopiesAndRampOverZero) {
    std::vector<unsigned char> src(static_cast<std::size_t>(W) * H), dst(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7);
    generateGradient(src.data(), dst.data(), W, H, 0.5, 0.5, 0.3, 0.0, 0.0);
    EXPECT_EQ(dst, src);
    std::vector<unsigned char> zero(src.size(), 0);
    generateGradient(zero.data(), dst.data(), W, H, 0.5, 0.5, 0.3, 0.0, 1.0);
    // Angle 0: the ramp runs along y, rising towards the top, 0.5 (128) on the centre line.
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[(H - 1) * W], 0);
    for (int y = 1; y < H; ++y) EXPECT_LE(dst[y * W + 3], dst[(y - 1) * W + 3]);
    for (int x = 1; x < W; ++x) EXPECT_EQ(dst[20 * W + x], dst[20 * W]);
}

TEST(LinearGradient, LengthZeroIsAHardEdgeNotADivisionByZero) {
    std::vector<unsigned char> zero(static_cast<std::size_t>(W) * H, 0), dst(zero.size());
    generateGradient(zero.data(), dst.data(), W, H, 0.5, 0.5, 0.0, 0.0, 1.0);
    for (unsigned char v : dst) EXPECT_TRUE(v == 0 || v == 128 || v == 255) << int(v);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[(H - 1) * W], 0);
}

TEST(Vignette, AmountZeroCopiesAndDarkeningHitsTheCorners) {
    auto src = kt::randomARGB(W, H, 13);
    for (std::size_t i = 0; i < src.size(); i += 4) src[i] = 0.3f;
    std::vector<float> dst(src.size());
    VLFX_VignetteF(dst.data(), src.data(), W, H, 0.0f, 0.5f, 0.0f, 0.5f);
    for (std::size_t i = 0; i < src.size(); i += 4) {
        ASSERT_EQ(dst[i], 1.0f);
        for (int c = 1; c < 4; ++c) ASSERT_EQ(dst[i + c], src[i + c]);
    }
    const auto grey = flatARGB(W, H, 0.5f, 0.5f, 0.5f);
    for (float roundness : {-1.0f, 0.0f, 1.0f})
        for (float feather : {0.0f, 0.7f}) {
            SCOPED_TRACE(testing::Message() << roundness << " " << feather);
            VLFX_VignetteF(dst.data(), grey.data(), W, H, -1.0f, 0.3f, roundness, feather);
            EXPECT_LT(dst[1], 0.25f);                                    // corner darkened
            EXPECT_NEAR(dst[((H / 2) * W + W / 2) * 4 + 1], 0.5f, 0.05f);  // centre kept
            for (float v : dst) ASSERT_TRUE(std::isfinite(v));
        }
    // A size far out of range is refused with the image copied.
    VLFX_VignetteF(dst.data(), grey.data(), W, H, -1.0f, 1e9f, 0.0f, 0.5f);
    EXPECT_EQ(dst[1], 0.5f);
}

TEST(TonalContrastFunctions, ValuesOfTheTents) {
    EXPECT_FLOAT_EQ(overlay(0.5f, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(overlay(0.8f, 0.3f), 1.0f - 2.0f * 0.2f * 0.7f);
    // m = 0.8305: wH = 1, wL = 0, wM = 0.
    EXPECT_FLOAT_EQ(tonal_contrast(1.0f, 0.8305f, 2.0f, 5.0f, 7.0f), (1.0f - 0.8305f) * 2.0f);
    // m = 0.5: both tents clamp to 0, wM = 1.
    EXPECT_FLOAT_EQ(tonal_contrast(0.9f, 0.5f, 2.0f, 5.0f, 7.0f), 0.4f * 5.0f);
    EXPECT_FLOAT_EQ(avg(vec3{1.0f, 2.0f, 3.0f}), 0.333f + 0.668f + 0.999f);
    const vec3 c = clamp(vec3{-1.0f, 0.5f, 2.0f}, 5.0f, 6.0f);
    EXPECT_EQ(c.x, 0.0f);
    EXPECT_EQ(c.y, 0.5f);
    EXPECT_EQ(c.z, 1.0f);
    EXPECT_EQ(saturate(1.5f), 1.0f);
    EXPECT_EQ(do_contrast(0.3f), 0.3f);
    EXPECT_EQ(process_pixel(vec3{0.1f, 0.2f, 0.3f}, vec3{}, vec3{}).y, 0.2f);
}

TEST(Shadows, LightenShadowsAmountZeroCopiesColoursAndRootsAlpha) {
    auto src = kt::randomARGB(W, H, 14, 0.0f, 1.2f);
    for (std::size_t i = 0; i < src.size(); i += 4) src[i] = 0.64f;
    std::vector<float> dst(src.size());
    VLFX_LightenShadowsF(dst.data(), src.data(), W, H, 0.0f, 1.0f);
    for (std::size_t i = 0; i < src.size(); i += 4) {
        ASSERT_FLOAT_EQ(dst[i], 0.8f);
        for (int c = 1; c < 4; ++c) ASSERT_NEAR(dst[i + c], std::clamp(src[i + c], 0.0f, 1.0f), 1e-6f);
    }
    VLFX_LightenShadowsF(dst.data(), src.data(), W, H, 1.0f, 1.0f);
    for (float v : dst) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(Shadows, DarkenHighlightsDirections) {
    const auto bright = flatARGB(W, H, 0.9f, 0.9f, 0.9f, 0.4f);
    std::vector<float> dst(bright.size());
    VLFX_DarkenHighlightsF(dst.data(), bright.data(), nullptr, W, H, 0.5f, 1.0f);
    EXPECT_EQ(dst[0], 0.4f);
    EXPECT_GT(dst[1], 0.9f);  // positive amount: c(1 + w) - w c^2 lifts
    VLFX_DarkenHighlightsF(dst.data(), bright.data(), nullptr, W, H, -0.5f, 1.0f);
    EXPECT_LT(dst[1], 0.9f);
    VLFX_DarkenHighlightsF(dst.data(), bright.data(), bright.data(), W, H, 0.0f, 1.0f);
    EXPECT_TRUE(kt::sameBytes(dst, bright));
}

TEST(UnsharpMask, KernelOfOneCopiesClamped) {
    auto src = kt::randomARGB(W, H, 15, -0.2f, 1.3f);
    std::vector<float> a(src.size()), b(src.size());
    for (int size : {0, 1}) {
        VLFX_UnsharpMaskF(a.data(), src.data(), W, H, size, 3.0f);
        for (std::size_t i = 0; i < src.size(); ++i) ASSERT_EQ(a[i], std::clamp(src[i], 0.0f, 1.0f));
    }
    // Sharpening pushes a step apart on both sides.
    auto step = flatARGB(W, H, 0.4f, 0.4f, 0.4f);
    for (int y = 0; y < H; ++y)
        for (int x = W / 2; x < W; ++x)
            for (int c = 1; c < 4; ++c) step[(y * W + x) * 4 + c] = 0.6f;
    VLFX_UnsharpMaskF(a.data(), step.data(), W, H, 5, 1.0f);
    VLFX_UnsharpMaskF_2(b.data(), step.data(), W, H, 5, 1.0f);
    const int y = H / 2;
    for (const auto* v : {&a, &b}) {
        EXPECT_LT((*v)[(y * W + W / 2 - 1) * 4 + 1], 0.4f);
        EXPECT_GT((*v)[(y * W + W / 2) * 4 + 1], 0.6f);
        EXPECT_FLOAT_EQ((*v)[(y * W + 2) * 4 + 1], 0.4f);
    }
}

TEST(DetailEnhancement, ZeroGainsGiveTheSmoothestLevelAndLevelsAreReused) {
    const int w = 40, h = 30;
    const auto src = kt::randomARGB(w, h, 16, 0.2f, 0.8f);
    std::vector<float> dst(src.size());
    VLFX_DetailEnhancementContext ctx;
    VLFX_DetailEnhancement(dst.data(), src.data(), w, h, true, 0, 0.1f, 0.5f, 0, 0.1f, 0.5f, 0, 0.1f,
                           0.5f, 2.0f, 0.5f, &ctx);
    ASSERT_NE(ctx.levels[3], nullptr);
    const float* level3 = ctx.levels[3];
    for (int i = 0; i < w * h; ++i) {
        const float* p = &dst[i * 4];
        EXPECT_EQ(p[0], 1.0f);
        EXPECT_NEAR(kt::luma(p), level3[i], 4.0f / 255.0f);
    }
    // Without rebuild the stored levels are used as they are.
    VLFX_DetailEnhancement(dst.data(), src.data(), w, h, false, 1, 0.1f, 0.5f, 1, 0.1f, 0.5f, 1,
                           0.1f, 0.5f, 2.0f, 0.5f, &ctx);
    EXPECT_EQ(ctx.levels[3], level3);
    // Another size makes its own levels instead of reading the old ones.
    std::vector<float> small(static_cast<std::size_t>(10) * 8 * 4, 0.5f), out(small.size());
    VLFX_DetailEnhancement(out.data(), small.data(), 10, 8, false, 1, 0.1f, 0.5f, 1, 0.1f, 0.5f, 1,
                           0.1f, 0.5f, 2.0f, 0.5f, &ctx);
    EXPECT_EQ(ctx.width, 10);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

namespace {

// The clipping curves written out with powf for every exponent, as the plain form of the kernel.
std::vector<float> plainBlackWhiteClipping(const std::vector<float>& src, float blacks, float whites, float avg) {
    using namespace qv::kern;
    const float k = std::tanh((avg - 0.44f) * 50.0f);
    const float pY = whites > 0.0f ? 5.0f : 12.0f, pN = whites > 0.0f ? 3.0f : 1.4f;
    const float h = (whites + 1.0f) * 0.5f;
    const float mu = whites > 0.0f ? 2.0f * ((1.0f + k) * -0.5f + 1.5f - 0.00001f) : 3.99998f;
    const float G = 1.0f + (h <= 0.5f ? 1.40002f * h - 0.7f : (h - 0.5f) * mu + 0.00001f);
    const float qW = (1.0f - G) / pN, rW = 1.0f - qW - G;
    const float qN = blacks > 0.0f ? 6.0f : 4.0f, qY = blacks > 0.0f ? 1.6f : 1.7f;
    const float hb = (blacks + 1.0f) * 0.5f;
    const float M = 1.0f - (hb <= 0.5f ? 4.00002f * hb - 2.0f : (hb - 0.5f) * 1.39998f + 0.00001f);
    const float qB = (1.0f - M) / qY, rB = 1.0f - qB - M;
    std::vector<float> out(src.size());
    for (std::size_t i = 0; i < src.size(); i += 4) {
        const float R = src[i + 1], Gs = src[i + 2], B = src[i + 3];
        const float Y = clamp01(luma(R, Gs, B));
        const float Y1 = clamp01(G * Y + qW * (1.0f - std::pow(1.0f - Y, pN)) + rW * std::pow(Y, pY));
        const float Y2 =
            clamp01(1.0f - (M * (1.0f - Y1) + qB * (1.0f - std::pow(Y1, qY)) + rB * std::pow(1.0f - Y1, qN)));
        float r, g, b;
        fromYCbCr(Y2, chromaB(R, Gs, B), chromaR(R, Gs, B), r, g, b);
        r = clamp01(r), g = clamp01(g), b = clamp01(b);
        float hue, v;
        hueValue(r, g, b, hue, v);
        const float s1 = ((1.0f - k) * saturationOf(R, Gs, B) + (1.0f + k) * saturationOf(r, g, b)) * 0.5f;
        hsvToRgb(hue, s1, v, r, g, b);
        out[i] = src[i];
        out[i + 1] = clamp01(r), out[i + 2] = clamp01(g), out[i + 3] = clamp01(b);
    }
    return out;
}

}  // namespace

// Whole exponents are multiplied out instead of going through powf: every branch of both curves
// stays within a few float steps of the plain form.
TEST(BlackWhiteClipping, MatchesThePlainForm) {
    const auto src = kt::randomARGB(W, H, 11, -0.1f, 1.1f);
    for (float blacks : {-0.7f, 0.0f, 0.5f})
        for (float whites : {-0.6f, 0.0f, 0.5f})
            for (float avg : {0.2f, 0.44f, 0.8f}) {
                SCOPED_TRACE(testing::Message() << blacks << " " << whites << " " << avg);
                std::vector<float> dst(src.size());
                VLFX_BlackWhiteClipping(dst.data(), src.data(), W, H, blacks, whites, avg);
                const auto want = plainBlackWhiteClipping(src, blacks, whites, avg);
                float worst = 0.0f;
                for (std::size_t i = 0; i < dst.size(); ++i) worst = std::max(worst, std::fabs(dst[i] - want[i]));
                EXPECT_LE(worst, 1e-6f);
            }
}

// Pixels so dark that the fractional powers of the curves fall below float's range (x^1.6 of 1e-25
// is 1e-40) or take a value below the normal floats, and pixels a hair below white, come out as
// the plain form gives them for settings with every fractional exponent.
TEST(BlackWhiteClipping, DarkestAndBrightestPixelsMatchThePlainForm) {
    const float lows[] = {0.0f, 1e-39f, 1e-30f, 1e-25f, 3e-22f, 1e-12f, 1e-6f};
    std::vector<float> src;
    for (float v : lows) src.insert(src.end(), {1.0f, v, v, v, 1.0f, 1.0f - v, 1.0f - v, 1.0f - v});
    src.insert(src.end(), {1.0f, 1e-25f, 0.0f, 2e-25f, 1.0f, 1.0f, 0.99999994f, 1.0f});
    const int n = static_cast<int>(src.size() / 4);
    for (float blacks : {-0.7f, 0.5f})
        for (float whites : {-0.6f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << blacks << " " << whites);
            std::vector<float> dst(src.size());
            VLFX_BlackWhiteClipping(dst.data(), src.data(), n, 1, blacks, whites, 0.44f);
            const auto want = plainBlackWhiteClipping(src, blacks, whites, 0.44f);
            for (std::size_t i = 0; i < dst.size(); ++i) EXPECT_NEAR(dst[i], want[i], 1e-6f) << "pixel " << i / 4;
        }
}

// The pixels include greys, ties between channels, hues either side of red and of exactly 6, values
// beyond 0..1 and values that are not numbers.
static std::vector<std::array<float, 4>> clippingPixels() {
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    std::vector<std::array<float, 4>> pixels = {
        {1.0f, 0.8f, 0.4f, 0.2f}, {0.5f, 0.1f, 0.5f, 0.3f}, {1.0f, 0.9f, 0.15f, 0.12f}, {1.0f, 0.5f, 0.5f, 0.5f},
        {1.0f, 0.0f, 0.0f, 0.0f}, {0.3f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.9f, 0.3f, 0.3000001f}, {1.0f, 0.7f, 0.2f, 0.2000002f},
        {1.0f, 0.6f, 0.6f, 0.1f}, {1.0f, 0.2f, 0.7f, 0.7f}, {1.0f, 0.3f, 0.2f, 0.9f}, {1.0f, 1.4f, 0.2f, -0.1f},
        {1.0f, -0.2f, -0.1f, -0.3f}, {1.0f, nan, 0.5f, 0.2f}, {1.0f, inf, 0.1f, 0.1f}, {1.0f, -0.0f, 0.0f, 0.0f},
        {1.0f, 0.02f, 0.01f, 0.015f}, {1.0f, 0.99f, 0.98f, 0.995f},
        // Their curved colours have G a hair below B under red: hue 6, the same colour as hue 0.
        {1.0f, 0.910144091f, 0.247949213f, 0.247898087f}, {1.0f, 0.910144091f, 0.247949213f, 0.247898117f}};
    const auto more = kt::randomARGB(14, 1, 5, -0.1f, 1.1f);
    for (std::size_t i = 0; i < more.size(); i += 4) pixels.push_back({more[i], more[i + 1], more[i + 2], more[i + 3]});
    return pixels;
}

// The kernel takes a row four pixels at a time and its end one pixel at a time: every pixel comes
// out the same bytes either way, whatever its place among the four, in place or not. The settings
// take each curve's whole and fractional exponents.
TEST(BlackWhiteClipping, FourAtATimeGivesThePixelsOfOneAtATime) {
    const kt::PixelsInEveryLane lanes(clippingPixels());
    const std::vector<float>& src = lanes.argb;
    const std::size_t N = lanes.rows, W5 = kt::PixelsInEveryLane::kWidth;
    for (float blacks : {-0.7f, 0.5f})
        for (float whites : {-0.6f, 0.5f})
            for (float avg : {0.2f, 0.8f}) {
                SCOPED_TRACE(testing::Message() << blacks << " " << whites << " " << avg);
                std::vector<float> dst(src.size()), inPlace = src;
                VLFX_BlackWhiteClipping(dst.data(), src.data(), int(W5), int(N), blacks, whites, avg);
                VLFX_BlackWhiteClipping(inPlace.data(), inPlace.data(), int(W5), int(N), blacks, whites, avg);
                EXPECT_TRUE(kt::sameBytes(dst, inPlace));
                for (std::size_t r = 0; r < N; ++r)
                    for (std::size_t j = 0; j < 4; ++j) {
                        const float* one = lanes.alone(dst, r);
                        const float* four = lanes.inLane(dst, r, j);
                        EXPECT_EQ(std::memcmp(one, four, 4 * sizeof(float)), 0) << "pixel " << r << " lane " << j;
                    }
            }
}

// Where the processor takes eight pixels at a time, each of them comes out the bytes it gives alone,
// whatever its lane among the eight; elsewhere the row goes four at a time and the same holds.
TEST(BlackWhiteClipping, EightAtATimeGivesThePixelsOfOneAtATime) {
    const kt::PixelsInEveryLane lanes(clippingPixels(), 8);
    const std::size_t N = lanes.rows, W9 = lanes.width();
    for (float blacks : {-0.7f, 0.5f})
        for (float whites : {-0.6f, 0.5f})
            for (float avg : {0.2f, 0.8f}) {
                SCOPED_TRACE(testing::Message() << blacks << " " << whites << " " << avg);
                std::vector<float> dst(lanes.argb.size());
                VLFX_BlackWhiteClipping(dst.data(), lanes.argb.data(), int(W9), int(N), blacks, whites, avg);
                for (std::size_t r = 0; r < N; ++r)
                    for (std::size_t j = 0; j < 8; ++j)
                        EXPECT_EQ(std::memcmp(lanes.alone(dst, r), lanes.inLane(dst, r, j), 4 * sizeof(float)), 0)
                            << "pixel " << r << " lane " << j;
            }
}

// Where the processor takes eight pixels at a time, a row's runs of sixteen and thirty-two pixels
// go through the curves side by side: each pixel still comes out the bytes it gives alone,
// whatever its place in the run.
TEST(BlackWhiteClipping, RunsOfEightsGiveThePixelsOfOneAtATime) {
    for (std::size_t run : {16u, 32u}) {
        const kt::PixelsInEveryLane lanes(clippingPixels(), run);
        const std::size_t N = lanes.rows, width = lanes.width();
        for (float blacks : {-0.7f, 0.5f})
            for (float whites : {-0.6f, 0.5f}) {
                SCOPED_TRACE(testing::Message() << run << " " << blacks << " " << whites);
                std::vector<float> dst(lanes.argb.size());
                VLFX_BlackWhiteClipping(dst.data(), lanes.argb.data(), int(width), int(N), blacks, whites, 0.8f);
                for (std::size_t r = 0; r < N; ++r)
                    for (std::size_t j = 0; j < run; ++j)
                        ASSERT_EQ(std::memcmp(lanes.alone(dst, r), lanes.inLane(dst, r, j), 4 * sizeof(float)), 0)
                            << "pixel " << r << " place " << j;
            }
    }
}

// Where the processor takes sixteen pixels at a time, a row's run of sixty-four goes through the
// curves as four vectors side by side: each pixel still comes out the bytes it gives alone (the
// last pixel of a row of 65), whatever its place in the run.
TEST(BlackWhiteClipping, RunsOfSixtyFourGiveThePixelsOfOneAtATime) {
    const auto pixels = clippingPixels();
    const std::size_t N = pixels.size(), run = 64, width = run + 1;
    std::vector<float> src(N * width * 4);
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t x = 0; x < width; ++x)
            std::memcpy(&src[(r * width + x) * 4], pixels[x < run ? (r + x) % N : r].data(), 4 * sizeof(float));
    for (float blacks : {-0.7f, 0.5f})
        for (float whites : {-0.6f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << blacks << " " << whites);
            std::vector<float> dst(src.size());
            VLFX_BlackWhiteClipping(dst.data(), src.data(), int(width), int(N), blacks, whites, 0.8f);
            for (std::size_t r = 0; r < N; ++r)
                for (std::size_t x = 0; x < run; ++x)
                    ASSERT_EQ(std::memcmp(&dst[(((r + x) % N) * width + run) * 4], &dst[(r * width + x) * 4], 4 * sizeof(float)), 0)
                        << "pixel " << (r + x) % N << " place " << x;
        }
}

// Hues outside [0, 6) wrap by whole turns; in range they are used as they are.
TEST(PixelMath, HsvHueWrapsByWholeTurns) {
    const std::pair<float, float> cases[] = {{6.5f, 0.5f}, {13.25f, 1.25f}, {-0.5f, 5.5f}, {-7.0f, 5.0f}, {3.75f, 3.75f}};
    for (const auto& [hue, same] : cases) {
        float r0, g0, b0, r1, g1, b1;
        qv::kern::hsvToRgb(hue, 0.6f, 0.8f, r0, g0, b0);
        qv::kern::hsvToRgb(same, 0.6f, 0.8f, r1, g1, b1);
        EXPECT_FLOAT_EQ(r0, r1) << hue;
        EXPECT_FLOAT_EQ(g0, g1) << hue;
        EXPECT_FLOAT_EQ(b0, b1) << hue;
    }
}
