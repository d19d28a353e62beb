#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/BlurEngine.h"
#include "kernels/HalideFramework.h"
#include "kernels/VL_Effects.h"
#include "kernels/fast_box_blur.h"
#include "kernels/integral_image.h"

namespace {

constexpr int W = 64, H = 48;

// Direct box mean with clamped indices: window sums along rows, then along columns, in double.
std::vector<float> referenceBox(const std::vector<float>& src, int w, int h, int ch, int r) {
    std::vector<double> rows(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                double s = 0;
                for (int dx = -r; dx <= r; ++dx)
                    s += src[(static_cast<std::size_t>(y) * w + std::clamp(x + dx, 0, w - 1)) * ch + c];
                rows[(static_cast<std::size_t>(y) * w + x) * ch + c] = s;
            }
    std::vector<float> out(src.size());
    const double k = (2.0 * r + 1) * (2.0 * r + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                double s = 0;
                for (int dy = -r; dy <= r; ++dy)
                    s += rows[(static_cast<std::size_t>(std::clamp(y + dy, 0, h - 1)) * w + x) * ch + c];
                out[(static_cast<std::size_t>(y) * w + x) * ch + c] = static_cast<float>(s / k);
            }
    return out;
}

// Direct 2D Gaussian with the kernel's own definition.
std::vector<float> referenceGauss(const std::vector<float>& src, int w, int h, int ch, float radius) {
    const double e = 2.718281828459045;
    int c = static_cast<int>(std::ceil(radius));
    if (c < 1) c = 1;
    const int n = 2 * c + 1;
    const double m = n * 0.5;
    std::vector<double> k(n * n);
    double sum = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double d = std::sqrt((i + 0.5 - m) * (i + 0.5 - m) + (j + 0.5 - m) * (j + 0.5 - m));
            const double t = static_cast<float>((d / radius) * e);
            k[i * n + j] = std::exp(-t * t);
            sum += k[i * n + j];
        }
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int q = 0; q < ch; ++q) {
                double s = 0;
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) {
                        const int yy = std::clamp(y + i - c, 0, h - 1), xx = std::clamp(x + j - c, 0, w - 1);
                        s += k[i * n + j] * src[(static_cast<std::size_t>(yy) * w + xx) * ch + q];
                    }
                out[(static_cast<std::size_t>(y) * w + x) * ch + q] = static_cast<float>(s / sum);
            }
    return out;
}

void expectNear(const std::vector<float>& a, const std::vector<float>& b, float tol) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tol) << "at " << i;
}

struct FloatBlurCase {
    const char* name;
    int channels;
    std::function<void(float* dst, const float* src)> run;
    float tolerance;  // constant input must come back within this (0: exactly)
};

std::vector<FloatBlurCase> floatBlurs() {
    return {
        {"FastBlurPlanarF r1", 1, [](float* d, const float* s) { VLFX_FastBlurPlanarF(d, s, W, H, 1); }, 0},
        {"FastBlurPlanarF r5", 1, [](float* d, const float* s) { VLFX_FastBlurPlanarF(d, s, W, H, 5); }, 0},
        {"FastBlurPlanarF r200", 1, [](float* d, const float* s) { VLFX_FastBlurPlanarF(d, s, W, H, 200); }, 0},
        {"FastBlurARGBFFFF r3", 4, [](float* d, const float* s) { VLFX_FastBlurARGBFFFF(d, s, W, H, 3); }, 0},
        {"FastBlurARGBFFFF r70", 4, [](float* d, const float* s) { VLFX_FastBlurARGBFFFF(d, s, W, H, 70); }, 0},
        {"FastGaussianPlanarF", 1, [](float* d, const float* s) { VLFX_FastGaussianBlurPlanarF(d, s, W, H, 12); }, 0},
        {"FastGaussianARGBFFFF", 4, [](float* d, const float* s) { VLFX_FastGaussianBlurARGBFFFF(d, s, W, H, 12); }, 0},
        {"fast_box_blur_gray", 1, [](float* d, const float* s) { fast_box_blur_gray(s, d, W, H, 4); }, 0},
        {"fast_box_blur_gray_mt", 1, [](float* d, const float* s) { fast_box_blur_gray_mt(s, d, W, H, 4); }, 0},
        {"GaussianBlurF", 1, [](float* d, const float* s) { VLFX_GaussianBlurF(d, s, W, H, 4.5f); }, 2e-6f},
        {"GaussianBlurARGBFFFF", 4, [](float* d, const float* s) { VLFX_GaussianBlurARGBFFFF(d, s, W, H, 2.0f); }, 2e-6f},
        {"HalideFastBlurPlanarF", 1, [](float* d, const float* s) { HalideFastBlurPlanarF::processPixelsSrc(s, d, W, H, 9); }, 0},
    };
}

TEST(Blur, ConstantPlaneStaysConstant) {
    for (const auto& c : floatBlurs()) {
        SCOPED_TRACE(c.name);
        const float v = 0.3127f;
        std::vector<float> src(static_cast<std::size_t>(W) * H * c.channels, v), dst(src.size(), -1.0f);
        c.run(dst.data(), src.data());
        for (float x : dst) ASSERT_NEAR(x, v, c.tolerance);
    }
}

TEST(Blur, InPlaceEqualsSeparateBuffers) {
    for (const auto& c : floatBlurs()) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).rfind("fast_box", 0) == 0) continue;  // these need distinct planes
        const auto src = kt::randomPlane(static_cast<std::size_t>(W) * H * c.channels, 7);
        std::vector<float> out(src.size()), inplace = src;
        c.run(out.data(), src.data());
        c.run(inplace.data(), inplace.data());
        EXPECT_TRUE(kt::sameBytes(out, inplace));
    }
}

TEST(Blur, RowsFirstInPlaceEqualsSeparateBuffers) {
    // Several stripes and bands (the rows across are filtered before any band's copies are
    // taken), one band, a window taller than the image, radius 0.
    struct Case {
        int w, h, channels, r;
    };
    for (const Case& c : {Case{1100, 300, 4, 5}, Case{1100, 300, 1, 30}, Case{700, 260, 4, 60}, Case{90, 40, 4, 3},
                          Case{33, 70, 1, 50}, Case{20, 9, 4, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.channels << " r" << c.r);
        const auto src = kt::randomPlane(static_cast<std::size_t>(c.w) * c.h * c.channels, 90 + c.r);
        std::vector<float> out(src.size()), inplace = src;
        ASSERT_TRUE(qv::kern::boxMean(out.data(), src.data(), c.w, c.h, c.channels, c.r));
        ASSERT_TRUE(qv::kern::boxMeanInPlace(inplace.data(), c.w, c.h, c.channels, c.r));
        EXPECT_TRUE(kt::sameBytes(out, inplace));
        if (c.w < 200) expectNear(inplace, referenceBox(src, c.w, c.h, c.channels, c.r), 4e-6f);
    }
}

TEST(Blur, InPlaceOnTallImagesEqualsSeparateBuffers) {
    // Several row bands, so the in-place path works from copies of the rows between bands.
    const int w = 80, h = 300;
    for (int channels : {1, 4})
        for (int r : {1, 3, 7, 40}) {
            SCOPED_TRACE(testing::Message() << channels << " " << r);
            const auto src = kt::randomPlane(static_cast<std::size_t>(w) * h * channels, 40 + r);
            std::vector<float> out(src.size()), inplace = src;
            if (channels == 1) {
                VLFX_FastBlurPlanarF(out.data(), src.data(), w, h, r);
                VLFX_FastBlurPlanarF(inplace.data(), inplace.data(), w, h, r);
            } else {
                VLFX_FastBlurARGBFFFF(out.data(), src.data(), w, h, r);
                VLFX_FastBlurARGBFFFF(inplace.data(), inplace.data(), w, h, r);
            }
            EXPECT_TRUE(kt::sameBytes(out, inplace));
            expectNear(out, referenceBox(src, w, h, channels, r), 4e-6f);
            // The Gaussian likewise.
            std::vector<float> g(src.size()), gi = src;
            if (channels == 1) {
                VLFX_GaussianBlurF(g.data(), src.data(), w, h, static_cast<float>(r));
                VLFX_GaussianBlurF(gi.data(), gi.data(), w, h, static_cast<float>(r));
            } else {
                VLFX_GaussianBlurARGBFFFF(g.data(), src.data(), w, h, static_cast<float>(r));
                VLFX_GaussianBlurARGBFFFF(gi.data(), gi.data(), w, h, static_cast<float>(r));
            }
            EXPECT_TRUE(kt::sameBytes(g, gi));
        }
}

TEST(Blur, ImagesAFewWindowsTallSplitIntoNarrowStripesAndKeepThePlainMeans) {
    // Sizes like a 2 MP region or a reduced level, where the work is shared out in stripes
    // narrower than the window: each stripe restarts its rows' running sums, which may move a
    // mean by a float step or two but no further from the plain double sums.
    struct Case {
        int w, h, channels, r;
        bool inPlace;
    };
    const Case cases[] = {{433, 96, 1, 52, false}, {433, 96, 1, 52, true}, {500, 70, 1, 120, false},
                          {260, 60, 4, 40, false}, {260, 60, 4, 40, true}, {150, 40, 4, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " C" << c.channels << " r" << c.r << " " << c.inPlace);
        const auto src = kt::randomPlane(static_cast<std::size_t>(c.w) * c.h * c.channels, 60 + c.r, -0.5f, 2.0f);
        std::vector<float> out = c.inPlace ? src : std::vector<float>(src.size(), std::nanf(""));
        ASSERT_TRUE(qv::kern::boxMean(out.data(), c.inPlace ? out.data() : src.data(), c.w, c.h, c.channels, c.r));
        expectNear(out, referenceBox(src, c.w, c.h, c.channels, c.r), 2e-6f);
    }
}

TEST(Blur, RadiusZeroCopies) {
    const auto plane = kt::randomPlane(static_cast<std::size_t>(W) * H, 1);
    const auto argb = kt::randomARGB(W, H, 2);
    std::vector<float> p(plane.size()), a(argb.size());
    VLFX_FastBlurPlanarF(p.data(), plane.data(), W, H, 0);
    EXPECT_TRUE(kt::sameBytes(p, plane));
    VLFX_FastBlurARGBFFFF(a.data(), argb.data(), W, H, 0);
    EXPECT_TRUE(kt::sameBytes(a, argb));
    fast_box_blur_gray(plane.data(), p.data(), W, H, 0);
    EXPECT_TRUE(kt::sameBytes(p, plane));
}

TEST(Blur, BoxMatchesDirectComputation) {
    const auto plane = kt::randomPlane(static_cast<std::size_t>(W) * H, 3, -0.5f, 2.0f);
    const auto argb = kt::randomARGB(W, H, 4, 0.0f, 4.0f);
    for (int r : {1, 2, 7, 30, 100}) {
        SCOPED_TRACE(r);
        std::vector<float> p(plane.size()), a(argb.size()), g(plane.size()), gm(plane.size());
        VLFX_FastBlurPlanarF(p.data(), plane.data(), W, H, r);
        expectNear(p, referenceBox(plane, W, H, 1, r), 1e-6f);
        VLFX_FastBlurARGBFFFF(a.data(), argb.data(), W, H, r);
        expectNear(a, referenceBox(argb, W, H, 4, r), 4e-6f);
        fast_box_blur_gray(plane.data(), g.data(), W, H, r);
        fast_box_blur_gray_mt(plane.data(), gm.data(), W, H, r);
        EXPECT_TRUE(kt::sameBytes(g, gm));
        expectNear(g, p, 1e-6f);
    }
}

TEST(Blur, RadiusBeyondImageIsEdgeWeightedNotImageMean) {
    // Left half 0, right half 1: with a huge radius the left edge pixel sees mostly zeros.
    std::vector<float> src(static_cast<std::size_t>(W) * H), dst(src.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src[y * W + x] = x < W / 2 ? 0.0f : 1.0f;
    VLFX_FastBlurPlanarF(dst.data(), src.data(), W, H, 1000);
    EXPECT_LT(dst[0], 0.49f);
    EXPECT_GT(dst[W - 1], 0.51f);
    expectNear(dst, referenceBox(src, W, H, 1, 1000), 1e-6f);
}

TEST(Blur, ColumnFormsWriteOnlyTheirColumnsAndMatchTheWholeBlur) {
    // Values on a 1/256 grid keep every sum exact, so stripes and whole rows agree bit for bit.
    auto plane = kt::randomPlane(static_cast<std::size_t>(W) * H, 5);
    for (auto& v : plane) v = std::floor(v * 256.0f) / 256.0f;
    std::vector<float> argb(plane.size() * 4);
    for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = plane[(i * 7) % plane.size()];
    for (int r : {2, 9}) {
        std::vector<float> whole(plane.size()), part(plane.size(), -7.0f);
        VLFX_FastBlurPlanarF(whole.data(), plane.data(), W, H, r);
        VLFX_FastBlurColumnPlanarF(part.data(), plane.data(), W, H, r, 10, 37);
        std::vector<float> wa(argb.size()), pa(argb.size(), -7.0f);
        VLFX_FastBlurARGBFFFF(wa.data(), argb.data(), W, H, r);
        VLFX_FastBlurColumnARGBFFFF(pa.data(), argb.data(), W, H, r, 10, 37);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * W + x;
                const bool inside = x >= 10 && x < 37;
                EXPECT_EQ(part[i], inside ? whole[i] : -7.0f);
                for (int c = 0; c < 4; ++c) EXPECT_EQ(pa[i * 4 + c], inside ? wa[i * 4 + c] : -7.0f);
            }
    }
}

TEST(Blur, PrecompiledBlurEqualsTheRunningSumBlur) {
    // Radii from (min(w, h) - 2) * 0.35 + 1 on go to the precompiled blur; it must agree with the
    // running sums below that threshold and above it.
    const auto plane = kt::randomPlane(static_cast<std::size_t>(W) * H, 30);
    for (int r : {3, 16, 17, 40}) {
        std::vector<float> a(plane.size()), b(plane.size());
        VLFX_FastBlurPlanarF(a.data(), plane.data(), W, H, r);
        HalideFastBlurPlanarF::processPixelsSrc(plane.data(), b.data(), W, H, r);
        EXPECT_TRUE(kt::sameBytes(a, b)) << r;
        expectNear(a, referenceBox(plane, W, H, 1, r), 1e-6f);
    }
}

TEST(Blur, FastBlurPlanarFRefusesBadArguments) {
    std::vector<float> src(16, 1.0f), dst(16, -3.0f);
    VLFX_FastBlurPlanarF(dst.data(), src.data(), 4, 4, -1);
    VLFX_FastBlurPlanarF(dst.data(), src.data(), 0, 4, 1);
    VLFX_FastBlurPlanarF(dst.data(), src.data(), 4, -2, 1);
    for (float v : dst) EXPECT_EQ(v, -3.0f);
}

TEST(Blur, FastGaussianIsThreeBoxes) {
    const auto plane = kt::randomPlane(static_cast<std::size_t>(W) * H, 6);
    std::vector<float> g(plane.size()), b(plane.size());
    VLFX_FastGaussianBlurPlanarF(g.data(), plane.data(), W, H, 13);  // 13 * 0.39 -> 5
    VLFX_FastBlurPlanarF(b.data(), plane.data(), W, H, 5);
    VLFX_FastBlurPlanarF(b.data(), b.data(), W, H, 5);
    VLFX_FastBlurPlanarF(b.data(), b.data(), W, H, 5);
    EXPECT_TRUE(kt::sameBytes(g, b));
}

TEST(Blur, GaussianMatchesTheTwoDimensionalKernel) {
    const auto plane = kt::randomPlane(static_cast<std::size_t>(W) * H, 8);
    const auto argb = kt::randomARGB(W, H, 9);
    for (float radius : {0.4f, 1.0f, 2.5f, 6.0f}) {
        SCOPED_TRACE(radius);
        std::vector<float> p(plane.size()), a(argb.size());
        VLFX_GaussianBlurF(p.data(), plane.data(), W, H, radius);
        expectNear(p, referenceGauss(plane, W, H, 1, radius), 2e-6f);
        VLFX_GaussianBlurARGBFFFF(a.data(), argb.data(), W, H, radius);
        expectNear(a, referenceGauss(argb, W, H, 4, radius), 2e-6f);
    }
}

TEST(Blur, GaussianRadiusZeroCopiesInsteadOfNaN) {
    const auto plane = kt::randomPlane(static_cast<std::size_t>(W) * H, 10);
    std::vector<float> p(plane.size());
    VLFX_GaussianBlurF(p.data(), plane.data(), W, H, 0.0f);
    EXPECT_TRUE(kt::sameBytes(p, plane));
    VLFX_GaussianBlurF(p.data(), plane.data(), W, H, std::nanf(""));
    EXPECT_TRUE(kt::sameBytes(p, plane));
    // A negative radius keeps giving the 3-tap kernel of its magnitude.
    std::vector<float> neg(plane.size()), pos(plane.size());
    VLFX_GaussianBlurF(neg.data(), plane.data(), W, H, -0.7f);
    VLFX_GaussianBlurF(pos.data(), plane.data(), W, H, 0.7f);
    EXPECT_TRUE(kt::sameBytes(neg, pos));
}

TEST(Blur, BoxBlurARGBFFFFQuantisesAndSetsAlpha) {
    std::vector<float> src(static_cast<std::size_t>(W) * H * 4), dst(src.size());
    for (std::size_t i = 0; i < src.size(); i += 4) {
        src[i] = 0.25f;
        src[i + 1] = 0.5f;   // 127.5 rounds to 128
        src[i + 2] = 2.0f;   // clipped to 1
        src[i + 3] = -1.0f;  // clipped to 0
    }
    VLFX_BoxBlur_ARGBFFFF(dst.data(), src.data(), W, H, 4);  // 4 becomes 5
    for (std::size_t i = 0; i < dst.size(); i += 4) {
        ASSERT_EQ(dst[i], 1.0f);
        ASSERT_EQ(dst[i + 1], 128.0f / 255.0f);
        ASSERT_EQ(dst[i + 2], 1.0f);
        ASSERT_EQ(dst[i + 3], 0.0f);
    }
    // A single bright pixel spreads over a 3 x 3 window with rounding: 255 / 9 = 28.33 -> 28.
    std::vector<float> dot(static_cast<std::size_t>(9) * 9 * 4, 0.0f), out(dot.size());
    dot[(4 * 9 + 4) * 4 + 1] = 1.0f;
    VLFX_BoxBlur_ARGBFFFF(out.data(), dot.data(), 9, 9, 3);
    EXPECT_EQ(out[(3 * 9 + 5) * 4 + 1], 28.0f / 255.0f);
    EXPECT_EQ(out[(2 * 9 + 4) * 4 + 1], 0.0f);
}

TEST(Blur, ByteBlurTruncatesAndKeepsConstants) {
    // Row of ones with a zero among them: a 1 x 3 window holding 0, 1, 1 averages 2/3 -> 0.
    std::vector<unsigned char> src(10, 1), dst(10, 9);
    src[5] = 0;
    fast_blur(src.data(), dst.data(), 10, 1, 10, 10, 1, 1, 0, 1, nullptr);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(dst[x], (x >= 4 && x <= 6) ? 0 : 1) << x;

    std::vector<unsigned char> flat(static_cast<std::size_t>(W) * H, 77), out(flat.size());
    fast_blur(flat.data(), out.data(), W, H, W, W, 1, 1, 6, 3, nullptr);
    for (auto v : out) ASSERT_EQ(v, 77);
}

TEST(Blur, ByteBlurArgbLeavesAlphaAlone) {
    const int w = 7, h = 5;
    std::vector<unsigned char> src(static_cast<std::size_t>(w) * h * 4), dst(src.size(), 200);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 37) % 251);
    fast_blur_argb(src.data(), dst.data(), w, h, w * 4, w * 4, 1, 2);
    for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p) EXPECT_EQ(dst[p * 4], 200);
    // Reference for channel 1 with integer truncation.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    s += src[(std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1)) * 4 + 1];
            EXPECT_EQ(dst[(y * w + x) * 4 + 1], s / 15);
        }
}

TEST(Blur, ByteBoxFilterMatchesTheWindowSumsWrittenOut) {
    // Each output written out: the window's sum with edges repeating the nearest sample, plus the
    // bias, divided with truncation and clamped to a byte. Tall images split into several row
    // bands; radii beyond the image, in place, interleaved channels and a saturating divisor;
    // wide rows whose middles take many quotients at a time, saturating or not.
    struct Case {
        int w, h, rx, ry, pixelStride;
        long long bias, divisor;
        bool inPlace;
    };
    const Case cases[] = {{9, 7, 1, 2, 1, 0, 15, false},     {37, 300, 3, 5, 1, 0, 77, false},
                          {23, 400, 40, 150, 1, 0, 81 * 301, false}, {5, 1, 7, 3, 1, 0, 105, false},
                          {1, 90, 2, 9, 1, 50, 95, true},     {31, 130, 6, 4, 4, 58, 117, true},
                          {17, 45, 2, 2, 4, 0, 4, false},     {12, 70, 0, 0, 1, 0, 1, true},
                          {300, 40, 5, 3, 1, 30, 29, false},  {280, 35, 9, 2, 1, 0, 171, true}};
    for (const Case& c : cases) {
        const std::size_t ps = static_cast<std::size_t>(c.pixelStride), rs = static_cast<std::size_t>(c.w) * ps;
        std::vector<unsigned char> src(rs * c.h), dst(src.size(), 7);
        unsigned state = 99u;
        for (auto& v : src) v = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 23);
        if (c.inPlace) dst = src;
        const std::vector<unsigned char> input = src;
        ASSERT_TRUE(qv::kern::byteBoxFilter(c.inPlace ? dst.data() : src.data(), dst.data(), c.w, c.h,
                                            static_cast<std::ptrdiff_t>(rs), static_cast<std::ptrdiff_t>(rs), c.pixelStride,
                                            c.pixelStride, c.ry, c.rx, c.bias, c.divisor));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                long long sum = 0;
                for (int dy = -c.ry; dy <= c.ry; ++dy)
                    for (int dx = -c.rx; dx <= c.rx; ++dx)
                        sum += input[std::clamp(y + dy, 0, c.h - 1) * rs + std::clamp(x + dx, 0, c.w - 1) * ps];
                const long long q = std::clamp<long long>((sum + c.bias) / c.divisor, 0, 255);
                ASSERT_EQ(dst[y * rs + x * ps], q) << c.w << " x " << c.h << " at " << x << ", " << y;
                // Bytes between the addressed ones are left alone.
                if (ps > 1 && !c.inPlace) {
                    ASSERT_EQ(dst[y * rs + x * ps + 1], 7);
                }
            }
    }
    // Window sums that are exact multiples of the divisor: 49 x (1/49) falls just short of 1 in
    // floating point, and the quotient must still be 1.
    std::vector<unsigned char> ones(20 * 20, 1), out(ones.size());
    ASSERT_TRUE(qv::kern::byteBoxFilter(ones.data(), out.data(), 20, 20, 20, 20, 1, 1, 3, 3, 0, 49));
    for (auto v : out) ASSERT_EQ(v, 1);
}

// Two box means taken together are each the one boxMean gives, the second of a squared plane
// when asked, handed out as row pieces that cover every pixel once; wide enough for several
// column stripes, tall enough for several row bands.
TEST(Blur, BoxMeanPairGivesEachBoxMeanAndCoversThePlaneOnce) {
    const int w = 1100, h = 300;
    for (int ch : {1, 4}) {
        const auto a = kt::randomPlane(static_cast<std::size_t>(w) * h * ch, 3, -1.0f, 2.0f);
        const auto b = kt::randomPlane(a.size(), 4, -1.0f, 2.0f);
        std::vector<float> bb(b.size());
        for (std::size_t i = 0; i < b.size(); ++i) bb[i] = b[i] * b[i];
        for (int r : {0, 3, 40}) {
            for (bool square : {false, true}) {
                std::vector<float> wantA(a.size()), wantB(a.size()), gotA(a.size(), -9.0f), gotB(a.size(), -9.0f);
                ASSERT_TRUE(qv::kern::boxMean(wantA.data(), a.data(), w, h, ch, r));
                ASSERT_TRUE(qv::kern::boxMean(wantB.data(), (square ? bb : b).data(), w, h, ch, r));
                std::vector<int> hits(static_cast<std::size_t>(w) * h, 0);
                std::mutex m;
                ASSERT_TRUE(qv::kern::boxMeanPair(a.data(), b.data(), square, w, h, ch, r,
                                                  [&](int y, int x, std::size_t count, const float* A, const float* B) {
                                                      const std::size_t o = static_cast<std::size_t>(y) * w + x;
                                                      std::copy(A, A + count * ch, gotA.begin() + o * ch);
                                                      std::copy(B, B + count * ch, gotB.begin() + o * ch);
                                                      std::lock_guard lock(m);
                                                      for (std::size_t i = 0; i < count; ++i) ++hits[o + i];
                                                  }));
                EXPECT_EQ(std::memcmp(gotA.data(), wantA.data(), a.size() * sizeof(float)), 0) << ch << " " << r << " " << square;
                EXPECT_EQ(std::memcmp(gotB.data(), wantB.data(), a.size() * sizeof(float)), 0) << ch << " " << r << " " << square;
                EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size())) << ch << " " << r;
            }
        }
    }
}

TEST(IntegralImage, SumsAndAreaMeans) {
    const int w = 9, h = 6;
    auto src = kt::randomPlane(static_cast<std::size_t>(w) * h * 4, 11);
    std::vector<double> I(src.size(), -1.0);
    integral_image(src.data() + 2, I.data() + 2, w, h, 4);  // channel 2 of an interleaved image
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int yy = 0; yy <= y; ++yy)
                for (int xx = 0; xx <= x; ++xx) s += src[(yy * w + xx) * 4 + 2];
            EXPECT_NEAR(I[(y * w + x) * 4 + 2], s, 1e-12);
            EXPECT_EQ(I[(y * w + x) * 4], -1.0);  // other slots untouched
        }
    const double* ip = I.data() + 2;
    auto mean = [&](int x0, int y0, int x1, int y1) {
        double s = 0;
        int n = 0;
        for (int y = std::max(y0, 0); y <= std::min(y1, h - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, w - 1); ++x, ++n) s += src[(y * w + x) * 4 + 2];
        return s / n;
    };
    EXPECT_NEAR(integral_image_get_area(ip, w, h, 4, 2, 1, 5, 4), mean(2, 1, 5, 4), 1e-12);
    EXPECT_NEAR(integral_image_get_area(ip, w, h, 4, -3, 2, 4, 40), mean(0, 2, 4, 5), 1e-12);
    EXPECT_NEAR(integral_image_get_area(ip, w, h, 4, 3, -1, 20, 2), mean(3, 0, 8, 2), 1e-12);
    EXPECT_NEAR(integral_image_get_area_with_radius(ip, w, h, 4, 0, 0, 2), mean(0, 0, 2, 2), 1e-12);
    // Zero width: the raw integral value.
    EXPECT_EQ(integral_image_get_area(ip, w, h, 4, 4, 0, 3, 3), ip[(3 * w + 3) * 4]);
    // Wholly before the image or starting beyond its end: no read outside.
    EXPECT_EQ(integral_image_get_area(ip, w, h, 4, -5, -5, -2, 3), 0.0);
    EXPECT_TRUE(std::isfinite(integral_image_get_area(ip, w, h, 4, 50, 50, 60, 60)));
}

TEST(Upsample, GrayIsCornerAlignedBilinear) {
    const int ws = 5, hs = 4, wt = 17, ht = 10;
    std::vector<float> src(ws * hs), dst(wt * ht);
    for (int y = 0; y < hs; ++y)
        for (int x = 0; x < ws; ++x) src[y * ws + x] = 2.0f * x + 3.0f * y;  // a plane: reproduced
    upsample_bilinear_gray_halide(src.data(), dst.data(), ws, hs, wt, ht);
    EXPECT_EQ(dst[0], src[0]);
    EXPECT_NEAR(dst[wt * ht - 1], src[ws * hs - 1], 1e-5f);
    for (int y = 0; y < ht; ++y)
        for (int x = 0; x < wt; ++x)
            EXPECT_NEAR(dst[y * wt + x], 2.0f * x * (ws - 1.0f) / (wt - 1) + 3.0f * y * (hs - 1.0f) / (ht - 1), 1e-4f);
    std::vector<float> same(src.size());
    upsample_bilinear_gray_halide(src.data(), same.data(), ws, hs, ws, hs);
    EXPECT_TRUE(kt::sameBytes(same, src));
    // A single destination column or row sits on the first source pixel, not 0/0.
    std::vector<float> col(ht);
    upsample_bilinear_gray_halide(src.data(), col.data(), ws, hs, 1, ht);
    for (float v : col) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(col[0], src[0]);
}

}  // namespace

// The box means' fast forms (the horizontal passes' wide form where the processor has one, the
// vertical passes two rows at a time) give the plain forms' bytes:
// a few huge values among values near one make the running sums drop low bits that show in the
// means once the huge ones leave the window, so any change in the order of the additions shows;
// stripes of odd widths and windows of every remainder by four take the leftover steps too.
TEST(Blur, WideRowsGiveThePlainRowsBytes) {
    struct Case {
        int w, h, channels, r;
    };
    const Case cases[] = {{1030, 70, 1, 1}, {1030, 70, 1, 6}, {1030, 70, 4, 45}, {37, 50, 4, 2},
                          {37, 50, 1, 30}, {203, 41, 4, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " C" << c.channels << " r" << c.r);
        auto src = kt::randomPlane(static_cast<std::size_t>(c.w) * c.h * c.channels, 11 + c.r, 0.5f, 1.0f);
        for (std::size_t i = 0; i < src.size(); i += 97) src[i] = std::ldexp(src[i], 50 + static_cast<int>(i % 6));
        std::vector<float> wide(src.size()), plain(src.size());
        ASSERT_TRUE(qv::kern::boxMean(wide.data(), src.data(), c.w, c.h, c.channels, c.r));
        qv::kern::usePlainBoxRowsForTests(true);
        const bool ran = qv::kern::boxMean(plain.data(), src.data(), c.w, c.h, c.channels, c.r);
        qv::kern::usePlainBoxRowsForTests(false);
        ASSERT_TRUE(ran);
        EXPECT_TRUE(kt::sameBytes(wide, plain));
    }
}

// The same for two means taken together, the second of squares, which the wide form squares (in
// float) as it reads the row itself where the padded form squares a copy; the huge values are
// such that their squares drop low bits of the sums.
TEST(Blur, WideRowsOfSquaresGiveThePlainRowsBytes) {
    struct Case {
        int w, h, channels, r;
    };
    const Case cases[] = {{1030, 70, 1, 1}, {1030, 70, 1, 6}, {1030, 70, 4, 45}, {1300, 60, 4, 3}, {203, 41, 4, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " C" << c.channels << " r" << c.r);
        auto src = kt::randomPlane(static_cast<std::size_t>(c.w) * c.h * c.channels, 17 + c.r, 0.5f, 1.0f);
        for (std::size_t i = 0; i < src.size(); i += 97) src[i] = std::ldexp(src[i], 25 + static_cast<int>(i % 3));
        auto means = [&](bool plainRows) {
            std::vector<float> got(src.size(), -1.0f);
            qv::kern::usePlainBoxRowsForTests(plainRows);
            const bool ran = qv::kern::boxMeanPair(src.data(), src.data(), true, c.w, c.h, c.channels, c.r,
                                                   [&](int y, int x, std::size_t count, const float*, const float* B) {
                                                       const std::size_t o = (static_cast<std::size_t>(y) * c.w + x) * c.channels;
                                                       std::copy(B, B + count * c.channels, got.begin() + o);
                                                   });
            qv::kern::usePlainBoxRowsForTests(false);
            EXPECT_TRUE(ran);
            return got;
        };
        EXPECT_TRUE(kt::sameBytes(means(false), means(true)));
    }
}

// Three channels are the colour lanes of ARGB pixels held three floats a pixel: each gets the
// bytes it gets among four, in one and several stripes and bands, with windows from none to
// beyond the picture, through a separate plane and in place.
TEST(Blur, ThreeChannelsGiveTheBytesOfThoseLanesAmongFour) {
    struct Case {
        int w, h, r;
        bool inPlace;
    };
    for (const Case& c : {Case{37, 203, 2, false}, Case{1300, 90, 40, false}, Case{19, 23, 30, false},
                          Case{41, 90, 0, false}, Case{700, 700, 5, false}, Case{300, 260, 9, true}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r" << c.r << " in place " << c.inPlace);
        const std::size_t pixels = static_cast<std::size_t>(c.w) * c.h;
        std::vector<float> four = kt::randomPlane(pixels * 4, 70 + c.r, -0.5f, 2.0f), three(pixels * 3), want(pixels * 4);
        for (std::size_t i = 0; i < pixels; ++i) std::memcpy(three.data() + i * 3, four.data() + i * 4 + 1, 3 * sizeof(float));
        ASSERT_TRUE(qv::kern::boxMean(want.data(), four.data(), c.w, c.h, 4, c.r));
        std::vector<float> got = c.inPlace ? three : std::vector<float>(pixels * 3, std::nanf(""));
        ASSERT_TRUE(qv::kern::boxMean(got.data(), c.inPlace ? got.data() : three.data(), c.w, c.h, 3, c.r));
        for (std::size_t i = 0; i < pixels; ++i)
            ASSERT_EQ(std::memcmp(got.data() + i * 3, want.data() + i * 4 + 1, 3 * sizeof(float)), 0) << "pixel " << i;
    }
}

// Narrow pictures take every row's horizontal means once and then the vertical pass over pieces
// of the columns, where the tiles' own way (the plain form, kept as the reference) filters the
// rows a band's window shares with the band above once per band: the same bytes, over bands of a
// window or two, part of the columns, rows handed out from inside a band, two planes the second
// squared, three lanes of ARGB rows, a window taller than the picture, and rows held a band or two
// at a time (as a large picture's are). The huge values make any change in the order of the
// additions show.
TEST(Blur, RowsThenColumnsGiveTheTilesBytes) {
    struct Case {
        int w, h, C, srcC, r, x0, x1, yFrom, yTo;
        bool pair;
        std::size_t held;  // floats of rows held at once (0: all)
    };
    const Case cases[] = {{300, 300, 1, 1, 20, 0, 300, 0, 300, false, 0},    {260, 170, 4, 4, 9, 13, 250, 0, 170, false, 0},
                          {301, 97, 3, 3, 30, 0, 301, 0, 97, false, 0},      {50, 20, 1, 1, 30, 0, 50, 0, 20, false, 0},
                          {300, 300, 1, 1, 20, 0, 300, 100, 231, true, 0},   {200, 150, 3, 4, 12, 0, 200, 0, 150, true, 0},
                          {517, 133, 4, 4, 20, 0, 517, 5, 133, true, 0},     {300, 300, 1, 1, 20, 0, 300, 0, 300, false, 40000},
                          {300, 300, 1, 1, 20, 0, 300, 100, 299, true, 120000}, {260, 170, 4, 4, 9, 13, 250, 0, 170, false, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " C" << c.C << " source " << c.srcC << " r" << c.r
                                        << " columns " << c.x0 << ".." << c.x1 << " rows " << c.yFrom << ".." << c.yTo
                                        << " held " << c.held);
        const std::size_t srcStride = static_cast<std::size_t>(c.w) * c.srcC, stride = static_cast<std::size_t>(c.w) * c.C;
        std::vector<float> a = kt::randomPlane(srcStride * c.h, 5 + c.r, 0.5f, 1.0f);
        for (std::size_t i = 0; i < a.size(); i += 97) a[i] = std::ldexp(a[i], 25 + static_cast<int>(i % 3));
        auto means = [&](bool plainRows) {
            std::vector<float> got(2 * stride * c.h, -1.0f);
            qv::kern::usePlainBoxRowsForTests(plainRows);
            qv::kern::holdBoxMeanRowsForTests(c.held);
            bool ran;
            if (c.pair)
                ran = qv::kern::boxMeanPairRows(
                    [&](int, long long y) { return a.data() + static_cast<std::size_t>(y) * srcStride; }, true, c.w, c.h,
                    c.C, c.r, c.yFrom, c.yTo,
                    [&](int y, int x, std::size_t count, const float* A, const float* B) {
                        const std::size_t o = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * c.C;
                        std::memcpy(got.data() + o, A, count * c.C * sizeof(float));
                        std::memcpy(got.data() + stride * c.h + o, B, count * c.C * sizeof(float));
                    },
                    qv::kern::BoxTileRunner(), c.srcC);
            else
                ran = qv::kern::boxMean(got.data(), a.data(), c.w, c.h, c.C, c.r, c.x0, c.x1);
            qv::kern::holdBoxMeanRowsForTests(0);
            qv::kern::usePlainBoxRowsForTests(false);
            EXPECT_TRUE(ran);
            return got;
        };
        EXPECT_TRUE(kt::sameBytes(means(false), means(true)));
    }
}
