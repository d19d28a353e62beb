// Guided filters: exact and fast sampling, gray and ARGB, the two-image form, enlargement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernels/HalideFramework.h"
#include "kernels/VL_Effects.h"
#include "kernels/guided_filter.h"

namespace {

using Filter = void (*)(const float*, float*, uint64_t, uint64_t, float, float);

struct Variant {
    const char* name;
    Filter f;
    int channels;
};

const Variant kVariants[] = {
    {"guided_filter_gray", guided_filter_gray, 1},
    {"guided_filter_argb", guided_filter_argb, 4},
    {"guided_filter_gray_fast", guided_filter_gray_fast, 1},
    {"guided_filter_argb_fast", guided_filter_argb_fast, 4},
    {"_guided_filter_gray", _guided_filter_gray, 1},
    {"_guided_filter_argb", _guided_filter_argb, 4},
    {"guided_filter<PixelGray, SamplePolicyExact>", guided_filter<PixelGray, SamplePolicyExact>, 1},
    {"guided_filter<PixelARGB_SSE, SamplePolicyFast>", guided_filter<PixelARGB_SSE, SamplePolicyFast>, 4},
};

// 16-byte aligned, as the ARGB filters expect of their input.
struct Buf {
    float* p;
    std::size_t n;
    explicit Buf(std::size_t count, float v = 0.0f) : n(count) {
        void* m = nullptr;
        if (posix_memalign(&m, 16, (count * sizeof(float) + 15) & ~std::size_t{15}) != 0) std::abort();
        p = static_cast<float*>(m);
        std::fill(p, p + n, v);
    }
    Buf(const Buf& o) : Buf(o.n) { std::memcpy(p, o.p, n * sizeof(float)); }
    ~Buf() { std::free(p); }
    bool operator==(const Buf& o) const { return n == o.n && std::memcmp(p, o.p, n * sizeof(float)) == 0; }
};

Buf scene(int w, int h, int channels) {
    Buf b(static_cast<std::size_t>(w) * h * channels);
    unsigned s = 99u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                s = s * 1664525u + 1013904223u;
                float n = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * 0.1f;
                float v = 0.3f + 0.2f * std::sin(0.05f * x + c) + ((x / 16 + y / 12) % 2 ? 0.3f : 0.0f);
                b.p[(static_cast<std::size_t>(y) * w + x) * channels + c] = v + n;
            }
    return b;
}

}  // namespace

TEST(GuidedFilter, ConstantImageStaysConstant) {
    const int sizes[][2] = {{1, 1}, {3, 2}, {17, 9}, {1001, 9}, {64, 48}};
    for (const Variant& v : kVariants)
        for (auto& sz : sizes)
            for (float radius : {0.0f, 2.0f, 9.0f}) {
                Buf src(static_cast<std::size_t>(sz[0]) * sz[1] * v.channels, 0.375f), dst(src.n, -1.0f);
                v.f(src.p, dst.p, sz[0], sz[1], radius, 0.1f);
                for (std::size_t i = 0; i < dst.n; ++i)
                    ASSERT_NEAR(dst.p[i], 0.375f, 1e-6f) << v.name << " " << sz[0] << "x" << sz[1] << " r " << radius;
            }
}

TEST(GuidedFilter, ExactFilterBelowRadiusOneCopies) {
    for (const Variant& v : kVariants) {
        if (std::strstr(v.name, "fast") || std::strstr(v.name, "Fast")) continue;
        Buf src = scene(23, 11, v.channels), dst(src.n, -1.0f);
        v.f(src.p, dst.p, 23, 11, 0.9f, 0.05f);
        EXPECT_TRUE(dst == src) << v.name;
    }
}

// Below radius 4 the reduced grid has radius 0: the result is the 4 x 4 block average enlarged
// again, not the input.
TEST(GuidedFilter, FastFilterBelowRadiusFourGivesTheEnlargedBlockAverage) {
    const int w = 16, h = 12;
    Buf src(w * h), dst(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.p[y * w + x] = static_cast<float>((x / 4) + 4 * (y / 4)) * 0.05f + 0.01f * (x % 4);
    guided_filter_gray_fast(src.p, dst.p, w, h, 3.5f, 0.1f);
    Buf reduced(4 * 3), expect(w * h);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            float s = 0;
            for (int yy = 0; yy < 4; ++yy)
                for (int xx = 0; xx < 4; ++xx) s += src.p[(4 * y + yy) * w + 4 * x + xx];
            reduced.p[y * 4 + x] = s / 16.0f;
        }
    upsample_bilinear_gray_halide(reduced.p, expect.p, 4, 3, w, h);
    for (int i = 0; i < w * h; ++i) EXPECT_NEAR(dst.p[i], expect.p[i], 1e-6f) << i;
    EXPECT_FALSE(dst == src);

    // The same for ARGB, enlarged by upsample_bilinear.
    Buf argb(w * h * 4), out(w * h * 4), red(4 * 3 * 4);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 4; ++c) argb.p[4 * i + c] = src.p[i] + 0.1f * c;
    guided_filter_argb_fast(argb.p, out.p, w, h, 2.0f, 0.1f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c) {
                float s = 0;  // columns of the block, each summed over its rows first
                for (int xx = 0; xx < 4; ++xx) {
                    float col = 0;
                    for (int yy = 0; yy < 4; ++yy) col += argb.p[((4 * y + yy) * w + 4 * x + xx) * 4 + c];
                    s += col;
                }
                red.p[(y * 4 + x) * 4 + c] = s / 16.0f;
            }
    float* up = upsample_bilinear(red.p, 4, 3, w, h);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(0, std::memcmp(up, out.p, out.n * sizeof(float)));
    std::free(up);
}

TEST(GuidedFilter, InPlaceEqualsSeparateBuffers) {
    for (const Variant& v : kVariants) {
        Buf src = scene(45, 30, v.channels), out(src.n), inplace = src;
        v.f(src.p, out.p, 45, 30, 6.0f, 0.1f);
        v.f(inplace.p, inplace.p, 45, 30, 6.0f, 0.1f);
        EXPECT_TRUE(out == inplace) << v.name;
    }
}

TEST(GuidedFilter, OldEntryPointsGiveTheSameResults) {
    Buf g = scene(40, 25, 1), a = scene(40, 25, 4);
    Buf g1(g.n), g2(g.n), a1(a.n), a2(a.n);
    guided_filter_gray(g.p, g1.p, 40, 25, 5.0f, 0.2f);
    _guided_filter_gray(g.p, g2.p, 40, 25, 5.0f, 0.2f);
    guided_filter_argb(a.p, a1.p, 40, 25, 5.0f, 0.2f);
    _guided_filter_argb(a.p, a2.p, 40, 25, 5.0f, 0.2f);
    EXPECT_TRUE(g1 == g2);
    EXPECT_TRUE(a1 == a2);
}

// Every ARGB channel, alpha included, is filtered by itself like a gray plane.
TEST(GuidedFilter, ArgbFiltersEachChannelLikeAGrayPlane) {
    const int w = 37, h = 26;
    for (bool fast : {false, true}) {
        Buf argb = scene(w, h, 4), out(argb.n);
        (fast ? guided_filter_argb_fast : guided_filter_argb)(argb.p, out.p, w, h, 7.0f, 0.1f);
        for (int c = 0; c < 4; ++c) {
            Buf plane(w * h), filtered(w * h);
            for (int i = 0; i < w * h; ++i) plane.p[i] = argb.p[4 * i + c];
            (fast ? guided_filter_gray_fast : guided_filter_gray)(plane.p, filtered.p, w, h, 7.0f, 0.1f);
            for (int i = 0; i < w * h; ++i) ASSERT_NEAR(out.p[4 * i + c], filtered.p[i], 2e-6f) << c << " " << i;
        }
    }
}

// The self-guided filter of He, Sun and Tang written out in doubles: with box means over
// (2r + 1)^2 windows, a = var / (var + eps^2) and b = mean - a * mean per window, and the output
// mean(a) * I + mean(b). Checked where every window lies inside the image.
double referenceGuided(const Buf& img, int w, int x, int y, int r, double eps) {
    auto box = [&](int cx, int cy, auto&& f) {
        double s = 0;
        for (int v = cy - r; v <= cy + r; ++v)
            for (int u = cx - r; u <= cx + r; ++u) s += f(u, v);
        return s / double((2 * r + 1) * (2 * r + 1));
    };
    auto I = [&](int u, int v) { return double(img.p[v * w + u]); };
    auto ab = [&](int u, int v, bool wantA) {
        const double m = box(u, v, I);
        const double var = box(u, v, [&](int a, int b) { return I(a, b) * I(a, b); }) - m * m;
        const double a = var / (var + eps * eps);
        return wantA ? a : m - a * m;
    };
    const double meanA = box(x, y, [&](int u, int v) { return ab(u, v, true); });
    const double meanB = box(x, y, [&](int u, int v) { return ab(u, v, false); });
    return meanA * I(x, y) + meanB;
}

TEST(GuidedFilter, GrayAgreesWithTheFormulaInTheInterior) {
    const int w = 72, h = 56;
    for (int radius : {3, 7}) {
        for (float eps : {0.1f, 0.3f}) {
            Buf src = scene(w, h, 1), dst(src.n);
            guided_filter_gray(src.p, dst.p, w, h, static_cast<float>(radius), eps);
            const int m = 2 * radius + 1;
            for (int y = m; y < h - m; y += 3)
                for (int x = m; x < w - m; x += 3)
                    ASSERT_NEAR(dst.p[y * w + x], referenceGuided(src, w, x, y, radius, eps), 1e-5)
                        << radius << " " << x << "," << y;
        }
    }
}

TEST(GuidedFilter, SmoothsNoiseAndKeepsStrongEdges) {
    const int w = 64, h = 64;
    Buf src(w * h), dst(w * h);
    unsigned s = 5u;
    for (int i = 0; i < w * h; ++i) {
        s = s * 1664525u + 1013904223u;
        src.p[i] = ((i % w) < w / 2 ? 0.1f : 0.9f) + (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * 0.02f;
    }
    guided_filter_gray(src.p, dst.p, w, h, 4.0f, 0.05f);
    double noiseIn = 0, noiseOut = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 4; x < 24; ++x) {
            noiseIn += std::fabs(src.p[y * w + x] - 0.1f);
            noiseOut += std::fabs(dst.p[y * w + x] - 0.1f);
        }
    EXPECT_LT(noiseOut, 0.5 * noiseIn);
    for (int y = 0; y < h; ++y) {
        EXPECT_LT(dst.p[y * w + w / 2 - 1], 0.2f);
        EXPECT_GT(dst.p[y * w + w / 2], 0.8f);
    }
}

// Under 4 pixels in a direction there is no reduced image: the fast filters give the exact result.
TEST(GuidedFilter, FastFiltersOnTinyImagesFallBackToTheExactFilter) {
    const int sizes[][2] = {{3, 50}, {50, 3}, {1, 1}, {2, 7}};
    for (auto& sz : sizes) {
        Buf g = scene(sz[0], sz[1], 1), a = scene(sz[0], sz[1], 4);
        Buf gf(g.n), ge(g.n), af(a.n), ae(a.n);
        guided_filter_gray_fast(g.p, gf.p, sz[0], sz[1], 8.0f, 0.1f);
        guided_filter_gray(g.p, ge.p, sz[0], sz[1], 8.0f, 0.1f);
        guided_filter_argb_fast(a.p, af.p, sz[0], sz[1], 8.0f, 0.1f);
        guided_filter_argb(a.p, ae.p, sz[0], sz[1], 8.0f, 0.1f);
        EXPECT_TRUE(gf == ge) << sz[0] << "x" << sz[1];
        EXPECT_TRUE(af == ae) << sz[0] << "x" << sz[1];
    }
}

TEST(GuidedFilter, TwoImageFilterWithItselfAsGuideMatchesTheSelfGuidedFilter) {
    const int w = 50, h = 33;
    Buf p = scene(w, h, 1), q(p.n), self(p.n);
    guided_filter_gray_guided(p.p, p.p, q.p, w, h, 5.0f, 0.1f);
    guided_filter_gray(p.p, self.p, w, h, 5.0f, 0.1f);
    for (std::size_t i = 0; i < p.n; ++i) ASSERT_NEAR(q.p[i], self.p[i], 1e-5f) << i;
}

TEST(GuidedFilter, TwoImageFilterFollowsTheGuidesEdges) {
    // A noisy flat p guided by a step: the output keeps p's mean level and takes on no noise.
    const int w = 40, h = 20;
    Buf p(w * h), I(w * h), q(w * h);
    for (int i = 0; i < w * h; ++i) {
        I.p[i] = (i % w) < w / 2 ? 0.0f : 1.0f;
        p.p[i] = 0.5f + ((i * 7919) % 13 - 6) * 0.01f;
    }
    guided_filter_gray_guided(p.p, I.p, q.p, w, h, 3.0f, 0.01f);
    for (int y = 0; y < h; ++y)
        for (int x = 5; x < 15; ++x) EXPECT_NEAR(q.p[y * w + x], 0.5f, 0.05f);
}

TEST(UpsampleBilinear, CornerAlignedEnlargement) {
    Buf src(2 * 2 * 4);
    const float v[4] = {0.0f, 1.0f, 2.0f, 3.0f};  // pixels (0,0), (1,0), (0,1), (1,1)
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) src.p[4 * i + c] = v[i] + 10.0f * c;
    float* out = upsample_bilinear(src.p, 2, 2, 3, 3);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(out) % 16, 0u);
    auto at = [&](int x, int y, int c) { return out[(y * 3 + x) * 4 + c]; };
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(at(0, 0, c), 0.0f + 10.0f * c);
        EXPECT_FLOAT_EQ(at(2, 0, c), 1.0f + 10.0f * c);
        EXPECT_FLOAT_EQ(at(0, 2, c), 2.0f + 10.0f * c);
        EXPECT_FLOAT_EQ(at(2, 2, c), 3.0f + 10.0f * c);
        EXPECT_FLOAT_EQ(at(1, 1, c), 1.5f + 10.0f * c);
    }
    std::free(out);
    float* same = upsample_bilinear(src.p, 2, 2, 2, 2);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(0, std::memcmp(same, src.p, 16 * sizeof(float)));
    std::free(same);
    // A destination smaller than the source is refused, not asserted.
    EXPECT_EQ(upsample_bilinear(src.p, 2, 2, 1, 3), nullptr);
    EXPECT_EQ(upsample_bilinear(src.p, 2, 2, 3, 0), nullptr);
}

TEST(GuidedFilter, OutputAtAnyAlignmentGivesTheSameResult) {
    for (const Variant& v : kVariants) {
        Buf src = scene(51, 27, v.channels), aligned(src.n), shifted(src.n + 3);
        v.f(src.p, aligned.p, 51, 27, 9.0f, 0.1f);
        for (int off = 1; off <= 3; ++off) {
            v.f(src.p, shifted.p + off, 51, 27, 9.0f, 0.1f);
            EXPECT_EQ(0, std::memcmp(aligned.p, shifted.p + off, src.n * sizeof(float))) << v.name << " " << off;
        }
    }
}

// The four-channel filter written as plainly as it reads: every box mean from one buffer into
// another. The filter itself takes its box means two at a time, squaring on the way and handing
// rows on without storing the means; both must give the same bytes, into a separate destination
// and in place, over one row band and several.
TEST(GuidedFilter, ArgbExactMatchesThePlainFormWithSeparateBuffers) {
    const int w = 200, h = 300;
    for (int radius : {5, 12, 40}) {
        const float eps = 0.2f, e = eps * eps;
        Buf I = scene(w, h, 4), II(I.n), mean(I.n), meanII(I.n), a(I.n), b(I.n), A(I.n), B(I.n), plain(I.n);
        for (std::size_t i = 0; i < I.n; ++i) II.p[i] = I.p[i] * I.p[i];
        VLFX_FastBlurARGBFFFF(mean.p, I.p, w, h, radius);
        VLFX_FastBlurARGBFFFF(meanII.p, II.p, w, h, radius);
        for (std::size_t i = 0; i < I.n; ++i) {
            const float m = mean.p[i], v = meanII.p[i] - m * m;
            a.p[i] = v / (v + e);
            b.p[i] = m - a.p[i] * m;
        }
        VLFX_FastBlurARGBFFFF(A.p, a.p, w, h, radius);
        VLFX_FastBlurARGBFFFF(B.p, b.p, w, h, radius);
        for (std::size_t i = 0; i < I.n; ++i) plain.p[i] = A.p[i] * I.p[i] + B.p[i];

        Buf out(I.n, -1.0f), inplace = I;
        guided_filter_argb(I.p, out.p, w, h, static_cast<float>(radius), eps);
        guided_filter_argb(inplace.p, inplace.p, w, h, static_cast<float>(radius), eps);
        EXPECT_TRUE(out == plain) << radius;
        EXPECT_TRUE(inplace == plain) << radius;
    }
}

// The row form hands out the rows the plane form writes, each once, also on pictures too small
// to reduce; a callback that changes the source's row as it takes it changes nothing filtered.
TEST(GuidedFilter, FastGrayRowsAreThePlaneFormsRows) {
    const int sizes[][2] = {{203, 97}, {3, 40}};
    for (auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        Buf src = scene(w, h, 1), plane(src.n), rows(src.n, -1.0f), scratch = src;
        guided_filter_gray_fast(src.p, plane.p, w, h, 21.0f, 0.1f);
        std::vector<int> seen(static_cast<std::size_t>(h), 0);
        ASSERT_TRUE(guided_filter_gray_fast_rows(scratch.p, w, h, 21.0f, 0.1f, [&](std::size_t y, const float* f) {
            std::memcpy(rows.p + y * w, f, static_cast<std::size_t>(w) * sizeof(float));
            for (int x = 0; x < w; ++x) scratch.p[y * w + x] = -5.0f;
            ++seen[y];
        }));
        EXPECT_TRUE(rows == plane) << w << "x" << h;
        for (int y = 0; y < h; ++y) EXPECT_EQ(seen[static_cast<std::size_t>(y)], 1) << y;
    }
}

// A run of passes over a plane that the caller changes as each row comes: every pass hands out,
// once each, the rows the plane form writes for the plane as it stood when the pass began, with
// blocks of four rows and of five, and on a picture too small to reduce.
TEST(GuidedFilter, FastGrayPassesFilterThePlaneAsEachPassFindsIt) {
    const int sizes[][2] = {{203, 97}, {61, 23}, {3, 40}};
    const float radii[] = {21.0f, 9.0f, 33.0f};
    for (auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        Buf plane = scene(w, h, 1), reference = plane, want(plane.n);
        GrayFastPasses passes(plane.p, w, h);
        for (int k = 0; k < 3; ++k) {
            guided_filter_gray_fast(reference.p, want.p, w, h, radii[k], 0.1f);
            Buf got(plane.n, -1.0f);
            std::vector<int> seen(static_cast<std::size_t>(h), 0);
            ASSERT_TRUE(passes.pass(radii[k], 0.1f, k == 2, [&](std::size_t y, const float* f) {
                std::memcpy(got.p + y * w, f, static_cast<std::size_t>(w) * sizeof(float));
                for (int x = 0; x < w; ++x) plane.p[y * w + x] = plane.p[y * w + x] * 0.5f + f[x] * 0.75f;
                ++seen[y];
            }));
            EXPECT_TRUE(got == want) << w << "x" << h << " pass " << k;
            for (int y = 0; y < h; ++y) EXPECT_EQ(seen[static_cast<std::size_t>(y)], 1) << y;
            for (std::size_t i = 0; i < reference.n; ++i) reference.p[i] = reference.p[i] * 0.5f + want.p[i] * 0.75f;
        }
    }
}

// A plane filled through the passes a run of rows at a time, every row once, is the plane the
// caller would have written whole: the first pass hands out the plane form's rows of it, with
// blocks of four rows and of five, and on a picture too small to reduce.
TEST(GuidedFilter, FastGrayPassesFilledARunOfRowsAtATimeFilterTheFilledPlane) {
    const int sizes[][2] = {{203, 97}, {61, 23}, {3, 40}};
    for (auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        const Buf want = scene(w, h, 1);
        Buf plane(want.n, -7.0f), filtered(want.n), got(want.n, -1.0f);
        guided_filter_gray_fast(want.p, filtered.p, w, h, 17.0f, 0.1f);
        std::vector<std::atomic<int>> made(static_cast<std::size_t>(h));
        GrayFastPasses passes(plane.p, w, h);
        passes.fill([&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                std::memcpy(plane.p + y * w, want.p + y * w, static_cast<std::size_t>(w) * sizeof(float));
                ++made[y];
            }
        });
        EXPECT_TRUE(plane == want) << w << "x" << h;
        for (int y = 0; y < h; ++y) EXPECT_EQ(made[static_cast<std::size_t>(y)].load(), 1) << y;
        ASSERT_TRUE(passes.pass(17.0f, 0.1f, true, [&](std::size_t y, const float* f) {
            std::memcpy(got.p + y * w, f, static_cast<std::size_t>(w) * sizeof(float));
        }));
        EXPECT_TRUE(got == filtered) << w << "x" << h;
    }
}

// The coefficients enlarged along x many pixels a vector (where the processor has the vectors)
// give the bytes of the pixel-by-pixel enlargement: rows whose runs end inside the reduced row and
// at its last values, and rows too narrow for a run.
TEST(GuidedFilter, FastGrayEnlargementGivesThePixelByPixelBytes) {
    const int sizes[][2] = {{1732, 41}, {203, 97}, {67, 13}, {64, 8}, {9, 30}};
    for (auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        const Buf src = scene(w, h, 1);
        Buf plain(src.n, -1.0f), wide(src.n, -2.0f);
        usePlainGrayEnlargementForTests(true);
        guided_filter_gray_fast(src.p, plain.p, w, h, 13.0f, 0.1f);
        usePlainGrayEnlargementForTests(false);
        guided_filter_gray_fast(src.p, wide.p, w, h, 13.0f, 0.1f);
        EXPECT_TRUE(wide == plain) << w << "x" << h;
    }
}

// The passes' coefficients on reduced pictures of several tiles (stripes and bands of the box
// means), at no reduced radius, at radii near and beyond the reduced picture's height (200 x 39)
// and at eps small and large: each pass the bytes of the plane form on the plane as the pass
// finds it.
TEST(GuidedFilter, FastGrayPassesGiveThePlaneFormAtEveryReducedRadius) {
    struct Case {
        int w, h;
        float eps;
        std::vector<float> radii;
    };
    const Case cases[] = {{803, 157, 0.1f, {3.0f, 30.0f, 59.0f, 52.0f, 190.0f}},
                          {803, 157, 0.001f, {55.0f, 12.0f}},
                          {1290, 700, 0.3f, {41.0f, 4.0f, 130.0f}}};
    for (const Case& c : cases) {
        const int w = c.w, h = c.h;
        Buf plane = scene(w, h, 1), reference = plane, want(plane.n);
        GrayFastPasses passes(plane.p, w, h);
        for (std::size_t k = 0; k < c.radii.size(); ++k) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " eps " << c.eps << " radius " << c.radii[k]);
            const bool last = k + 1 == c.radii.size();
            guided_filter_gray_fast(reference.p, want.p, w, h, c.radii[k], c.eps);
            Buf got(plane.n, -1.0f);
            ASSERT_TRUE(passes.pass(c.radii[k], c.eps, last, [&](std::size_t y, const float* f) {
                std::memcpy(got.p + y * w, f, static_cast<std::size_t>(w) * sizeof(float));
                for (int x = 0; x < w; ++x) plane.p[y * w + x] = plane.p[y * w + x] * 0.75f + f[x] * 0.5f;
            }));
            EXPECT_TRUE(got == want);
            for (std::size_t i = 0; i < reference.n; ++i) reference.p[i] = reference.p[i] * 0.75f + want.p[i] * 0.5f;
        }
    }
}

// The piece form hands out the values the plane form writes, each pixel once, and a callback that
// overwrites the source's pixels of its piece as it takes them changes nothing filtered.
TEST(GuidedFilter, ArgbPiecesAreThePlaneFormsPixels) {
    const int w = 1100, h = 90;
    Buf src = scene(w, h, 4), plane(src.n), pieces(src.n, -1.0f), scratch = src;
    guided_filter_argb(src.p, plane.p, w, h, 9.0f, 0.1f);
    std::vector<int> hits(static_cast<std::size_t>(w) * h, 0);
    std::mutex m;
    ASSERT_TRUE(guided_filter_argb_pieces(scratch.p, w, h, 9.0f, 0.1f,
                                          [&](std::size_t y, std::size_t x, std::size_t count, const float* f) {
                                              const std::size_t o = (y * w + x) * 4;
                                              std::memcpy(pieces.p + o, f, count * 4 * sizeof(float));
                                              std::fill(scratch.p + o, scratch.p + o + count * 4, 7.0f);
                                              std::lock_guard lock(m);
                                              for (std::size_t i = 0; i < count; ++i) ++hits[y * w + x + i];
                                          }));
    EXPECT_TRUE(pieces == plane);
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size()));
}
