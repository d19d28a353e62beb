#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "KernelTestUtil.h"
#include "foundation/Parallel.h"
#include "kernels/PixelMath.h"
#include "kernels/VL_Effects.h"
#include "kernels/guided_filter.h"

namespace {

constexpr int kContrastW = 64, kContrastH = 48;

std::atomic<long long> g_steps{0};
void countContrastSteps(int64_t n) { g_steps += n; }

}  // namespace

TEST(Normalize, UnitRangeUnchangedAndHDRScaled) {
    auto img = kt::randomARGB(kContrastW, kContrastH, 20);
    std::vector<float> out(img.size(), -5.0f);
    float mn = -1, mx = -1;
    VLFX_NormalizePixels(img.data(), out.data(), kContrastW, kContrastH, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 1.0f);
    for (std::size_t i = 0; i < img.size(); ++i) ASSERT_EQ(out[i], i % 4 ? img[i] : -5.0f);
    img[7] = 4.0f;
    VLFX_NormalizePixels(img.data(), out.data(), kContrastW, kContrastH, &mn, &mx);
    EXPECT_EQ(mx, 4.0f);
    EXPECT_FLOAT_EQ(out[5], img[5] / 4.0f);
    VLFX_DenormalizePixels(out.data(), out.data(), kContrastW, kContrastH, mn, mx);
    for (std::size_t i = 1; i < img.size(); i += 4) ASSERT_NEAR(out[i], img[i], 1e-6f);
}

TEST(SmartContrast, AmountZeroIsTheIdentity) {
    const auto img = kt::randomARGB(kContrastW, kContrastH, 21);
    std::vector<float> out(img.size(), -3.0f);
    VLFX_SmartContrast(img.data(), out.data(), kContrastW, kContrastH, 0.0f, 1.0f);
    for (std::size_t i = 0; i < img.size(); ++i) ASSERT_EQ(out[i], i % 4 ? img[i] : -3.0f) << i;
    auto hdr = kt::randomARGB(kContrastW, kContrastH, 22, 0.0f, 3.0f);
    VLFX_SmartContrast(hdr.data(), out.data(), kContrastW, kContrastH, 0.0f, 1.0f);
    for (std::size_t i = 1; i < hdr.size(); i += 4) ASSERT_NEAR(out[i], hdr[i], 2e-6f);
}

TEST(SmartContrast, PositiveAndNegativeAmountsChangeOnlyLuminance) {
    const auto img = kt::randomARGB(kContrastW, kContrastH, 23, 0.1f, 0.9f);
    for (float amount : {0.8f, -0.8f}) {
        std::vector<float> out(img.size());
        VLFX_SmartContrast(img.data(), out.data(), kContrastW, kContrastH, amount, 1.0f);
        double change = 0;
        for (std::size_t i = 0; i < img.size(); i += 4) {
            // Colour ratios stay those of the input.
            ASSERT_NEAR(out[i + 1] * img[i + 2], out[i + 2] * img[i + 1], 1e-4f);
            for (int c = 1; c < 4; ++c) ASSERT_TRUE(std::isfinite(out[i + c]));
            change += std::fabs(out[i + 1] - img[i + 1]);
        }
        EXPECT_GT(change, 0.1);
    }
}

namespace {

// Smart contrast in its plain stages, each into a buffer of its own: the normalised copy (inverted
// for a negative amount), its luma and guided filter, the overlay with the luminance kept, and the
// way back to the picture's range.
std::vector<float> smartContrastByStages(const std::vector<float>& src, float amount, float radiusScale) {
    const std::size_t n = static_cast<std::size_t>(kContrastW) * kContrastH;
    std::vector<float> N(src.size()), L(n), B(n), dst(src.size(), -3.0f);
    float mn = 0, mx = 0;
    VLFX_NormalizePixels(src.data(), N.data(), kContrastW, kContrastH, &mn, &mx);
    const bool invert = amount < 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        float* p = &N[i * 4];
        if (invert)
            for (int c = 1; c < 4; ++c) p[c] = 1.0f - p[c];
        L[i] = qv::kern::lumaARGB(p);
    }
    guided_filter_gray(L.data(), B.data(), kContrastW, kContrastH,
                       static_cast<float>(kContrastW) * 23.04f * radiusScale / 1024.0f, 0.4f);
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = &N[i * 4];
        float* d = &dst[i * 4];
        const bool use = L[i] > qv::kern::kTiny && B[i] > qv::kern::kTiny;
        const float k = use ? B[i] / L[i] : 0.0f;
        for (int c = 1; c < 4; ++c) {
            float o = use ? p[c] + (qv::kern::overlayBlend(p[c], p[c] * k) - p[c]) * amount : p[c];
            if (!std::isfinite(o)) o = p[c];
            d[c] = invert ? 1.0f - o : o;
        }
        float in[3];
        for (int c = 0; c < 3; ++c) in[c] = invert ? 1.0f - p[c + 1] : p[c + 1];
        const float Yd = qv::kern::luma(d[1], d[2], d[3]), Yi = qv::kern::luma(in[0], in[1], in[2]);
        const float r = (std::max(Yd, 0.0f) + 0.0001f) / (std::max(Yi, 0.0f) + 0.0001f);
        for (int c = 0; c < 3; ++c) d[c + 1] = in[c] * r;
    }
    VLFX_DenormalizePixels(dst.data(), dst.data(), kContrastW, kContrastH, mn, mx);
    return dst;
}

}  // namespace

// The bytes of the plain stages, for pictures within 0..1 and beyond, both signs of the amount,
// into a separate image and in place.
TEST(SmartContrast, SameAsItsPlainStages) {
    for (const auto& [lo, hi] : {std::pair{0.0f, 1.0f}, std::pair{-0.2f, 2.5f}})
        for (float amount : {0.7f, -0.6f}) {
            const auto img = kt::randomARGB(kContrastW, kContrastH, 23, lo, hi);
            const auto expected = smartContrastByStages(img, amount, 1.5f);
            std::vector<float> out(img.size(), -3.0f), inPlace = img;
            VLFX_SmartContrast(img.data(), out.data(), kContrastW, kContrastH, amount, 1.5f);
            VLFX_SmartContrast(inPlace.data(), inPlace.data(), kContrastW, kContrastH, amount, 1.5f);
            ASSERT_TRUE(kt::sameBytes(out, expected)) << hi << " " << amount;
            for (std::size_t i = 0; i < img.size(); ++i)
                ASSERT_EQ(inPlace[i], i % 4 ? expected[i] : img[i]) << i;
        }
}

TEST(TonalMap, AmountZeroIsTheIdentityAndGreyStaysGrey) {
    const auto img = kt::randomARGB(kContrastW, kContrastH, 24);
    std::vector<float> out(img.size(), -3.0f);
    VLFX_TonalMap(img.data(), out.data(), kContrastW, kContrastH, 0.0f, 0.0f, 1.0f, 1.0f);
    for (std::size_t i = 0; i < img.size(); ++i) ASSERT_NEAR(out[i], i % 4 ? img[i] : -3.0f, 2e-6f) << i;

    std::vector<float> grey(img.size());
    for (std::size_t i = 0; i < img.size(); i += 4) {
        grey[i] = 1;
        grey[i + 1] = grey[i + 2] = grey[i + 3] = img[i + 1];
    }
    VLFX_TonalMap(grey.data(), out.data(), kContrastW, kContrastH, -0.5f, 0.7f, 1.0f, 1.0f);
    double change = 0;
    for (std::size_t i = 0; i < grey.size(); i += 4) {
        ASSERT_EQ(out[i + 1], out[i + 2]);
        ASSERT_EQ(out[i + 1], out[i + 3]);
        change += std::fabs(out[i + 1] - grey[i + 1]);
    }
    EXPECT_GT(change, 0.1);
}

// A picture whose work planes the system cannot give (2^46 pixels: more bytes than an address
// space holds) is reported as not made, and its output is left alone.
TEST(TonalMap, SaysSoWhenItsWorkPlanesCannotBeHad) {
    const int side = 1 << 23;
    std::vector<float> src(16, 0.5f), out(16, -3.0f);
    EXPECT_FALSE(VLFX_TonalMap(src.data(), out.data(), side, side, -0.5f, 0.7f, 1.0f, 1.0f));
    EXPECT_FALSE(VLFX_TonalMap(src.data(), src.data(), side, side, -0.5f, 0.7f, 1.0f, 1.0f));
    for (float v : out) ASSERT_EQ(v, -3.0f);
    for (float v : src) ASSERT_EQ(v, 0.5f);
    EXPECT_TRUE(VLFX_TonalMap(src.data(), out.data(), 2, 2, -0.5f, 0.7f, 1.0f, 1.0f));
}

namespace {

// The tonal map in its plain stages, a pixel at a time, each filter into a plane of its own; A
// of dst stays as it was.
std::vector<float> tonalMapByStages(const std::vector<float>& src, std::vector<float> dst, int w, int h, float hl,
                                    float sh, float strength, float radiusScale) {
    using namespace qv::kern;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const float hh = hl < 0.0f ? hl * 2.0f : hl, S = 1.5f * strength;
    const float radius = static_cast<float>(w) * 23.04f * radiusScale / 1024.0f;
    std::vector<float> P(n), B(n), Sat(n);
    for (std::size_t i = 0; i < n; ++i) P[i] = luma(1.0f - src[i * 4 + 1], 1.0f - src[i * 4 + 2], 1.0f - src[i * 4 + 3]);
    guided_filter_gray(P.data(), B.data(), w, h, radius, (S * hh + 1.0f) * 0.04f);
    const float e1 = 1.0f - 0.65f * hh, e2 = 1.0f - 0.65f * sh;
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = &src[i * 4];
        Sat[i] = saturationOf(p[1], p[2], p[3]);
        float c[3] = {1.0f - p[1], 1.0f - p[2], 1.0f - p[3]};
        if (B[i] > kTiny) {
            const float pw = std::pow(B[i], (1.0f - e1) * B[i] + e1 - 1.0f);
            const float Y = luma(c[0], c[1], c[2]);
            const float dY = ((1.0f - pw) * (1.0f - Y) + pw) * Y - Y;
            for (float& v : c) v += dY;
        }
        for (int k = 0; k < 3; ++k) dst[i * 4 + 1 + k] = 1.0f - c[k];
        P[i] = luma(dst[i * 4 + 1], dst[i * 4 + 2], dst[i * 4 + 3]);
    }
    guided_filter_gray(P.data(), B.data(), w, h, radius, (S * sh + 1.0f) * 0.04f);
    for (std::size_t i = 0; i < n; ++i) {
        float* d = &dst[i * 4];
        if (B[i] > kTiny) {
            const float pw = std::pow(B[i], (1.0f - e2) * B[i] + e2 - 1.0f);
            const float Y = luma(d[1], d[2], d[3]);
            const float dY = ((1.0f - pw) * Y + pw) * Y - Y;
            for (int k = 1; k < 4; ++k) d[k] += dY;
        }
        float hue, v;
        hueValue(d[1], d[2], d[3], hue, v);
        hsvToRgb(hue, Sat[i], v, d[1], d[2], d[3]);
    }
    return dst;
}

}  // namespace

// The bytes of the plain stages with a radius of several pixels, for a width that leaves pixels
// over after the runs of four, into a separate image (whose A stays) and in place.
TEST(TonalMap, SameAsItsPlainStages) {
    const int w = 67, h = 45;
    for (const auto& [hl, sh] : {std::pair{-0.5f, 0.7f}, std::pair{0.6f, -0.4f}}) {
        const auto img = kt::randomARGB(w, h, 25, -0.1f, 1.1f);
        const std::vector<float> before(img.size(), -3.0f);
        const auto expected = tonalMapByStages(img, before, w, h, hl, sh, 0.8f, 3.0f);
        std::vector<float> out = before, inPlace = img;
        VLFX_TonalMap(img.data(), out.data(), w, h, hl, sh, 0.8f, 3.0f);
        VLFX_TonalMap(inPlace.data(), inPlace.data(), w, h, hl, sh, 0.8f, 3.0f);
        ASSERT_TRUE(kt::sameBytes(out, expected)) << hl << " " << sh;
        for (std::size_t i = 0; i < img.size(); ++i) {
            if (i % 4 == 0) {
                ASSERT_EQ(inPlace[i], img[i]) << i;
                continue;
            }
            ASSERT_EQ(std::memcmp(&inPlace[i], &expected[i], sizeof(float)), 0) << i;
        }
    }
}

// A row's stages run once the filter has handed out all of that row's pieces, which on a wide
// picture come from several stripes: the plain stages' bytes with one worker (which takes up a
// row's stage as soon as it may) and with all, into a separate image and in place.
TEST(TonalMap, WideRowsInPiecesGiveThePlainStages) {
    const int w = 1100, h = 40;
    const auto img = kt::randomARGB(w, h, 26, -0.1f, 1.1f);
    const std::vector<float> before(img.size(), -3.0f);
    const auto expected = tonalMapByStages(img, before, w, h, -0.5f, 0.7f, 0.8f, 0.5f);
    for (const std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
        std::unique_ptr<qv::ScopedThreadLimit> limit;
        if (threads) limit = std::make_unique<qv::ScopedThreadLimit>(threads);
        std::vector<float> out = before, inPlace = img;
        ASSERT_TRUE(VLFX_TonalMap(img.data(), out.data(), w, h, -0.5f, 0.7f, 0.8f, 0.5f));
        ASSERT_TRUE(VLFX_TonalMap(inPlace.data(), inPlace.data(), w, h, -0.5f, 0.7f, 0.8f, 0.5f));
        ASSERT_TRUE(kt::sameBytes(out, expected)) << threads;
        for (std::size_t i = 0; i < img.size(); ++i)
            ASSERT_EQ(std::memcmp(&inPlace[i], i % 4 ? &expected[i] : &img[i], sizeof(float)), 0) << threads << " " << i;
    }
}

namespace {

// Clarity in its plain stages, each into a buffer of its own: the fast guided filter of the
// picture, the detail layer and its mid-tone mask, the mask's fast guided filter, the overlay.
std::vector<float> clarityByStages(const std::vector<float>& src, std::vector<float> dst, float amount, float size) {
    const std::size_t n = static_cast<std::size_t>(kContrastW) * kContrastH;
    std::vector<float> B(src.size()), detail(n), M(n), Ms(n);
    const float scale = static_cast<float>(kContrastW) / 1024.0f;
    guided_filter_argb_fast(src.data(), B.data(), kContrastW, kContrastH, 50.0f * size * scale, 0.12f);
    for (std::size_t i = 0; i < n; ++i) {
        const float d = 0.5f + qv::kern::lumaARGB(&src[i * 4]) - qv::kern::lumaARGB(&B[i * 4]);
        detail[i] = std::clamp(d, 0.0f, 1.0f);
        M[i] = d >= 60.0f / 255.0f && d <= 195.0f / 255.0f ? 1.0f : 0.0f;
    }
    guided_filter_gray_fast(M.data(), Ms.data(), kContrastW, kContrastH,
                            static_cast<float>(static_cast<int>(20.0f * size * scale)), 0.12f);
    for (std::size_t i = 0; i < n; ++i) {
        const float k = std::clamp(Ms[i] * amount, 0.0f, 1.0f);
        for (int c = 1; c < 4; ++c) {
            const float v = src[i * 4 + c];
            dst[i * 4 + c] = v + (std::clamp(qv::kern::overlayBlend(v, detail[i]), 0.0f, 1.0f) - v) * k;
        }
    }
    return dst;
}

}  // namespace

// The bytes of the plain stages, into a separate image (whose A stays) and in place.
TEST(Clarity, SameAsItsPlainStages) {
    const int w = kContrastW;
    auto img = kt::randomARGB(w, kContrastH, 24);
    for (int y = 0; y < kContrastH; ++y)  // smooth areas around the noise, so the mid-tone mask has both values
        for (int x = 0; x < w / 2; ++x)
            for (int c = 1; c < 4; ++c) img[(static_cast<std::size_t>(y) * w + x) * 4 + c] = 0.2f + 0.01f * x;
    for (const auto& [amount, size] : {std::pair{0.9f, 1.0f}, std::pair{0.5f, 3.0f}}) {
        const auto expected = clarityByStages(img, std::vector<float>(img.size(), -3.0f), amount, size);
        std::vector<float> out(img.size(), -3.0f), inPlace = img;
        VLFX_ClarityARGBFFFF(out.data(), img.data(), kContrastW, kContrastH, amount, size);
        VLFX_ClarityARGBFFFF(inPlace.data(), inPlace.data(), kContrastW, kContrastH, amount, size);
        ASSERT_TRUE(kt::sameBytes(out, expected)) << amount;
        for (std::size_t i = 0; i < img.size(); ++i) ASSERT_EQ(inPlace[i], i % 4 ? expected[i] : img[i]) << i;
        EXPECT_FALSE(kt::sameBytes(inPlace, img));
    }
}

TEST(Clarity, AmountZeroReturnsTheSourceColours) {
    const auto img = kt::randomARGB(kContrastW, kContrastH, 26);
    std::vector<float> out(img.size(), -3.0f);
    VLFX_ClarityARGBFFFF(out.data(), img.data(), kContrastW, kContrastH, 0.0f, 1.0f);
    for (std::size_t i = 0; i < img.size(); ++i) ASSERT_EQ(out[i], i % 4 ? img[i] : -3.0f);
}

// The radii scale with width / 1024 as a float ratio; with whole kilopixels an image narrower
// than 1024 pixels got radius 0 and clarity stopped reaching beyond 4 x 4 blocks.
TEST(Clarity, RadiusScalesWithTheWidthBelow1024Pixels) {
    const int w = 512, h = 64;
    std::vector<float> img(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &img[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = 1.0f;
            p[1] = p[2] = p[3] = (x >= 256 && x < 260) ? 0.9f : 0.3f;
        }
    std::vector<float> out(img.size());
    VLFX_ClarityARGBFFFF(out.data(), img.data(), w, h, 1.0f, 1.0f);
    const std::size_t far = (static_cast<std::size_t>(32) * w + 256 - 16) * 4 + 1;
    EXPECT_GT(std::fabs(out[far] - img[far]), 1e-4f);
}

TEST(DetailsMask, FlatImageGivesZeroAndProgressAddsUp) {
    std::vector<float> img(static_cast<std::size_t>(kContrastW) * kContrastH * 4, 0.4f),
        mask(static_cast<std::size_t>(kContrastW) * kContrastH, -1.0f);
    g_steps = 0;
    VLFX_DetailsMaskARGBFFFF(img.data(), mask.data(), kContrastW, kContrastH, countContrastSteps, 1.0f);
    for (float v : mask) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(g_steps.load(), static_cast<long long>(kContrastW / 4 + kContrastW / 2 + kContrastW / 4) * kContrastH);
    // A textured patch shows up in the mask.
    auto tex = kt::randomARGB(kContrastW, kContrastH, 27, 0.0f, 1.0f);
    VLFX_DetailsMaskARGBFFFF(tex.data(), mask.data(), kContrastW, kContrastH, nullptr, 0.5f);
    float mx = 0;
    for (float v : mask) mx = std::max(mx, v);
    EXPECT_GT(mx, 0.5f);
}

// On a picture five pixels wide the filter's radius is below a pixel, so every pixel's result is
// its own. The last stage takes a row four pixels at a time and its end one pixel at a time: a
// pixel comes out the same bytes either way, whatever its place among the four, in place or not.
// The pixels include greys, ties between channels, hues either side of red, values beyond 0..1
// and values that are not numbers.
TEST(TonalMap, FourAtATimeGivesThePixelsOfOneAtATime) {
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    std::vector<std::array<float, 4>> pixels = {
        {1.0f, 0.8f, 0.4f, 0.2f}, {0.5f, 0.1f, 0.5f, 0.3f}, {1.0f, 0.9f, 0.15f, 0.12f}, {1.0f, 0.5f, 0.5f, 0.5f},
        {1.0f, 0.0f, 0.0f, 0.0f}, {0.3f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.9f, 0.3f, 0.3000001f}, {1.0f, 0.6f, 0.6f, 0.1f},
        {1.0f, 0.2f, 0.7f, 0.7f}, {1.0f, 0.3f, 0.2f, 0.9f}, {1.0f, 1.4f, 0.2f, -0.1f}, {1.0f, -0.2f, -0.1f, -0.3f},
        {1.0f, nan, 0.5f, 0.2f}, {1.0f, inf, 0.1f, 0.1f}, {1.0f, 2.5f, 3.0f, 0.5f}, {1.0f, -0.0f, 0.0f, 0.0f},
        {1.0f, 0.02f, 0.01f, 0.015f}, {1.0f, 0.99f, 0.98f, 0.995f}, {1.0f, 0.5f, nan, 0.2f}, {1.0f, 0.9f, 0.2f, -inf},
        {1.0f, 0.9f, inf, 0.2f}};
    const auto more = kt::randomARGB(14, 1, 7, -0.1f, 1.1f);
    for (std::size_t i = 0; i < more.size(); i += 4) pixels.push_back({more[i], more[i + 1], more[i + 2], more[i + 3]});
    const kt::PixelsInEveryLane lanes(pixels);
    const std::vector<float>& src = lanes.argb;
    const std::size_t N = lanes.rows, W5 = kt::PixelsInEveryLane::kWidth;
    for (const auto& [highlights, shadows] : {std::pair{-0.5f, 0.7f}, std::pair{0.6f, -0.4f}}) {
        SCOPED_TRACE(testing::Message() << highlights << " " << shadows);
        std::vector<float> dst(src.size(), -3.0f), inPlace = src;
        VLFX_TonalMap(src.data(), dst.data(), int(W5), int(N), highlights, shadows, 1.0f, 1.0f);
        VLFX_TonalMap(inPlace.data(), inPlace.data(), int(W5), int(N), highlights, shadows, 1.0f, 1.0f);
        for (std::size_t i = 0; i < src.size(); ++i) {
            if (i % 4 == 0) {
                EXPECT_EQ(dst[i], -3.0f);  // A is left alone
                continue;
            }
            EXPECT_EQ(std::memcmp(&dst[i], &inPlace[i], sizeof(float)), 0) << i;
        }
        for (std::size_t r = 0; r < N; ++r)
            for (std::size_t j = 0; j < 4; ++j) {
                const float* one = lanes.alone(dst, r);
                const float* four = lanes.inLane(dst, r, j);
                EXPECT_EQ(std::memcmp(one + 1, four + 1, 3 * sizeof(float)), 0) << "pixel " << r << " lane " << j;
            }
    }
}

// Where the processor takes eight pixels at a time, each of them comes out the bytes it gives
// alone, whatever its lane among the eight, in place or not: on a picture nine pixels wide the
// filter's radius is below a pixel, so every pixel's result is its own. The pixels include greys,
// ties between channels, hues either side of red, values beyond 0..1 and values that are not
// numbers.
TEST(TonalMap, EightAtATimeGivesThePixelsOfOneAtATime) {
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    std::vector<std::array<float, 4>> pixels = {
        {1.0f, 0.8f, 0.4f, 0.2f},  {0.5f, 0.1f, 0.5f, 0.3f},     {1.0f, 0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f, 0.0f},
        {0.3f, 1.0f, 1.0f, 1.0f},  {1.0f, 0.9f, 0.3f, 0.3000001f}, {1.0f, 0.2f, 0.7f, 0.7f}, {1.0f, 0.3f, 0.2f, 0.9f},
        {1.0f, 1.4f, 0.2f, -0.1f}, {1.0f, nan, 0.5f, 0.2f},      {1.0f, inf, 0.1f, 0.1f},  {1.0f, 0.02f, 0.01f, 0.015f}};
    const auto more = kt::randomARGB(10, 1, 8, -0.1f, 1.1f);
    for (std::size_t i = 0; i < more.size(); i += 4) pixels.push_back({more[i], more[i + 1], more[i + 2], more[i + 3]});
    const kt::PixelsInEveryLane lanes(pixels, 8);
    const std::size_t N = lanes.rows, W9 = lanes.width();
    for (const auto& [highlights, shadows] : {std::pair{-0.5f, 0.7f}, std::pair{0.6f, -0.4f}}) {
        SCOPED_TRACE(testing::Message() << highlights << " " << shadows);
        std::vector<float> dst(lanes.argb.size(), -3.0f), inPlace = lanes.argb;
        VLFX_TonalMap(lanes.argb.data(), dst.data(), int(W9), int(N), highlights, shadows, 1.0f, 1.0f);
        VLFX_TonalMap(inPlace.data(), inPlace.data(), int(W9), int(N), highlights, shadows, 1.0f, 1.0f);
        for (std::size_t i = 0; i < dst.size(); ++i)
            if (i % 4) {
                ASSERT_EQ(std::memcmp(&dst[i], &inPlace[i], sizeof(float)), 0) << i;
            }
        for (std::size_t r = 0; r < N; ++r)
            for (std::size_t j = 0; j < 8; ++j)
                ASSERT_EQ(std::memcmp(lanes.alone(dst, r) + 1, lanes.inLane(dst, r, j) + 1, 3 * sizeof(float)), 0)
                    << "pixel " << r << " lane " << j;
    }
}
