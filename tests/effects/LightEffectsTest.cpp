// Glow, image radiance and top & bottom lighting: pinned pixels on uniform pictures (where the
// box blur is the identity, so the formulas can be followed by hand), the blur radius rule, the
// main-slider gating and the line that stays on the photograph under a crop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "kernels/exposure.h"
#include "kernels/VL_Effects.h"
#include "layergroups/QVDepthGroup/QVDepthEffect.h"
#include "layergroups/QVGlowGroup/QVGlowEffect.h"
#include "layergroups/QVGlowGroup/QVHalo.h"

namespace {

QVImage::Ref uniform(std::size_t w, std::size_t h, float a, float r, float g, float b) {
    auto* buf = static_cast<float*>(std::malloc(w * h * 16));
    for (std::size_t i = 0; i < w * h; ++i) buf[i * 4] = a, buf[i * 4 + 1] = r, buf[i * 4 + 2] = g, buf[i * 4 + 3] = b;
    return QVImage::withBuffer(buf, w, h);
}


QVEffect::Ref make(const char* cls, std::initializer_list<std::pair<const char*, float>> values) {
    QVRegisterLayerGroupClasses();
    QVEffect::Ref e = QVMakeEffect(cls);
    EXPECT_TRUE(e);
    for (const auto& [key, v] : values) {
        EXPECT_TRUE(e->parameterForKey(key)) << key;
        e->parameterForKey(key)->setValue(v);
    }
    return e;
}

struct LightPinned {
    const char* cls;
    std::vector<std::pair<const char*, float>> values;
    float expected[4];  // A, R, G, B of every pixel of a uniform (0.5, 0.8, 0.6, 0.4) picture
};

// Luma of the picture 0.637. Glow at 50: screen of the grey 0.637, half mixed in. Warmth +100
// tints the halo (1, 0.5, 0). Brightness -100 keeps only channel sums above 3: no halo, but A
// still mixes towards 1. Radiance at 100: chroma kept at 40 % (YCbCr 0.565/0.713), overlay.
const LightPinned kLightPinned[] = {
    {"QVGlowEffect", {{"Amount", 50}}, {0.75f, 0.8637f, 0.7274f, 0.5911f}},
    {"QVGlowEffect", {{"Amount", 50}, {"GlowWarmth", 100}}, {0.75f, 0.8637f, 0.6637f, 0.4f}},
    {"QVGlowEffect", {{"Amount", 50}, {"Threshold", -100}}, {0.75f, 0.8f, 0.6f, 0.4f}},
    {"QVDepthEffect", {{"Amount1", 100}}, {1.0f, 0.880889f, 0.697787f, 0.450634f}},
    // gain 0.6 and no chroma: grey 0.3822 multiplied in overlay
    {"QVDepthEffect", {{"Amount1", 100}, {"Threshold1", -100}, {"Saturation1", -100}}, {1.0f, 0.61152f, 0.45864f, 0.30576f}},
};

TEST(LightEffects, PinnedUniformPictures) {
    QVRegisterLayerGroupClasses();
    for (const LightPinned& row : kLightPinned) {
        QVEffect::Ref e = QVMakeEffect(row.cls);
        ASSERT_TRUE(e) << row.cls;
        for (const auto& [key, v] : row.values) e->parameterForKey(key)->setValue(v);
        const QVImage::Ref out = lgtest::runEffect(e, uniform(40, 12, 0.5f, 0.8f, 0.6f, 0.4f));
        for (std::size_t i : {0u, 200u, 479u})
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(out->data()[i * 4 + c], row.expected[c], 2e-5f) << row.cls << " " << c;
    }
}

TEST(LightEffects, BlurRadiusFollowsTheRenderScale) {
    QVPreprocessor pre;
    auto img = uniform(4, 4, 1, 0, 0, 0);
    pre.setImage(img, nullptr, qv::Size{1024, 768}, qv::Rect{0, 0, 1024, 768}, QVDefaultCamData());
    EXPECT_EQ(qvlg::haloRadius(1024, 3.0f, pre), 27);  // glow default
    EXPECT_EQ(qvlg::haloRadius(1024, 1.0f, pre), 9);   // radiance default
    EXPECT_EQ(qvlg::haloRadius(512, 3.0f, pre), 13);
    pre.setImage(img, nullptr, qv::Size{2048, 768}, qv::Rect{0, 0, 1024, 768}, QVDefaultCamData());
    EXPECT_EQ(qvlg::haloRadius(1024, 3.0f, pre), 54);  // a 2x crop doubles it
    pre.setImage(img, nullptr, qv::Size{2048, 768}, qv::Rect{0, 0, 0, 768}, QVDefaultCamData());
    EXPECT_EQ(qvlg::haloRadius(1024, 3.0f, pre), 1);
}

TEST(LightEffects, AmountGatesTheOtherSliders) {
    for (const auto& [cls, amount, other] : {std::tuple{"QVGlowEffect", "Amount", "Smooth"}, std::tuple{"QVDepthEffect", "Amount1", "Saturation1"}}) {
        QVEffect::Ref e = make(cls, {{other, 40}});
        EXPECT_FALSE(e->hasChangedValues()) << cls;
        e->parameterForKey(amount)->setValue(10);
        EXPECT_TRUE(e->hasChangedValues()) << cls;
    }
}

// ---- top & bottom lighting ------------------------------------------------------------------------

TEST(TopBottomLighting, TopAndBottomFactorsAcrossAHardLine) {
    using E = QVToolGraduatedNaturalDensityEffect;
    EXPECT_FLOAT_EQ(E::exposureFactor(-100), 0.88f);
    EXPECT_FLOAT_EQ(E::exposureFactor(0), 1.0f);
    EXPECT_NEAR(E::exposureFactor(100), 1.18f, 1e-6f);
    EXPECT_FLOAT_EQ(E::blendFunction(0.4f, 0.5f, 0.4f), 0.75f);
    EXPECT_FLOAT_EQ(E::blendFunction(0.5f, 0.5f, 0.0f), 0.0f);  // on the line: bottom

    // One column of four rows, Blend 0: rows 0 and 1 (p = 0, 0.25) above the middle line.
    auto e = make("QVToolGraduatedNaturalDensityEffect", {{"Upper", 100}, {"Lower", -100}, {"Blend", 0}});
    const QVImage::Ref out = lgtest::runEffect(e, uniform(1, 4, 0.3f, 0.4f, 0.5f, 0.6f));
    for (int y = 0; y < 4; ++y) {
        const float f = y < 2 ? 1.18f : 0.88f;
        EXPECT_NEAR(out->data()[y * 4 + 1], std::clamp(apply_exposure(0.4f, f, 0.9f, 0.5f), 0.0f, 1.0f), 1e-6f) << y;
        EXPECT_EQ(out->data()[y * 4], 0.3f);
    }
    EXPECT_GT(out->data()[1], 0.4f);
    EXPECT_LT(out->data()[3 * 4 + 1], 0.4f);

    // Rotation +90: the line stands upright through the middle; the left takes the top factor.
    e->parameterForKey("Rotation")->setValue(90);
    const QVImage::Ref turned = lgtest::runEffect(e, uniform(4, 1, 0.3f, 0.4f, 0.5f, 0.6f));
    EXPECT_GT(turned->data()[1], 0.4f);
    EXPECT_LT(turned->data()[3 * 4 + 1], 0.4f);
    EXPECT_NEAR(std::dynamic_pointer_cast<E>(e)->rotation(), M_PI / 2, 1e-6);
}

TEST(TopBottomLighting, TheLineStaysOnThePhotographUnderACrop) {
    auto e = make("QVToolGraduatedNaturalDensityEffect", {{"Upper", 80}, {"Lower", -60}, {"Rotation", 25}, {"Shift", 40}});
    const QVImage::Ref whole = lgtest::makeDisplayImage(16, 16);
    const QVImage::Ref full = lgtest::runEffect(e, whole);
    // The lower-right quarter of the original (y counts from the bottom), at full resolution.
    auto quarter = QVImage::withBuffer(static_cast<float*>(std::malloc(8 * 8 * 16)), 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            std::memcpy(quarter->data() + (y * 8 + x) * 4, whole->data() + ((y + 8) * 16 + x + 8) * 4, 16);
    const QVImage::Ref cropped = lgtest::runEffect(e, quarter, qv::Size{16, 16}, qv::Rect{8, 0, 8, 8});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 1; c < 4; ++c)
                ASSERT_NEAR(cropped->data()[(y * 8 + x) * 4 + c], full->data()[((y + 8) * 16 + x + 8) * 4 + c], 1e-6f) << x << "," << y;
}

}  // namespace

// The glow's screen and the image radiance's overlay, four pixels at a time, give the bytes of
// the plain per-pixel form over the same blurs, on a textured picture whose rows end in a part
// of four, with colours below zero and above one, dark and bright.
TEST(LightEffects, PixelPassesMatchThePlainFormulas) {
    const std::uint32_t w = 23, h = 9;
    const std::size_t n = std::size_t(w) * h;
    std::vector<float> src(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i);
        src[i * 4] = 0.5f + 0.5f * std::sin(0.3f * t);
        for (int c = 1; c < 4; ++c) src[i * 4 + c] = 0.55f + 0.7f * std::sin(0.37f * t + 1.1f * static_cast<float>(c));
    }
    auto blur3 = [&](std::vector<float> p) {
        std::vector<float> q(p.size());
        for (int k = 0; k < 3; ++k) {
            VLFX_FastBlurARGBFFFF(q.data(), p.data(), static_cast<int>(w), static_cast<int>(h), 2);
            p.swap(q);
        }
        return p;
    };
    const float amount = 0.6f, threshold = 0.4f, warmth = 0.35f, gain = 1.3f, saturation = 0.9f;
    float f[3];
    qvlg::warmthFactors(warmth, f);
    std::vector<float> bright(n * 4, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        if (src[i * 4 + 1] + src[i * 4 + 2] + src[i * 4 + 3] > 3.0f * threshold)
            for (int c = 1; c < 4; ++c) bright[i * 4 + c] = src[i * 4 + c];
    const std::vector<float> glowBlur = blur3(bright), depthBlur = blur3(src);
    std::vector<float> wantGlow(n * 4), wantDepth(n * 4);
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    for (std::size_t i = 0; i < n; ++i) {
        const float* s = src.data() + i * 4;
        float g[3], d[3];
        qvlg::haloColor(glowBlur.data() + i * 4, 0.0f, f, g);
        qvlg::haloColor(depthBlur.data() + i * 4, saturation, ones, d);
        wantGlow[i * 4] = wantDepth[i * 4] = s[0] + amount * (1.0f - s[0]);
        for (int c = 1; c < 4; ++c) {
            wantGlow[i * 4 + c] = s[c] + amount * ((1.0f - (1.0f - g[c - 1]) * (1.0f - s[c])) - s[c]);
            const float gc = std::clamp(d[c - 1] * (f[c - 1] * gain), 0.0f, 1.0f);
            const float blend = gc < 0.5f ? 2.0f * gc * s[c] : 1.0f - 2.0f * (1.0f - gc) * (1.0f - s[c]);
            wantDepth[i * 4 + c] = s[c] + amount * (blend - s[c]);
        }
    }
    std::vector<float> work(n * 4), glow(n * 4), depth(n * 4);
    QVGlowEffect::glowScreenPixels(src.data(), work.data(), glow.data(), w, h, 2, amount, threshold, warmth);
    QVDepthEffect::glowOverlayPixels(src.data(), work.data(), depth.data(), w, h, 2, amount, gain, warmth, saturation);
    for (std::size_t i = 0; i < n * 4; ++i) {
        ASSERT_EQ(glow[i], wantGlow[i]) << i;
        ASSERT_EQ(depth[i], wantDepth[i]) << i;
    }
}

// The pixel passes take eight pixels at a time and a row's last ones one by one; both must give
// the bytes of the plain one-pixel formulas even for extreme values (huge, tiny, subnormal,
// signed zeros, infinities, NaN), where a difference taken in float instead of double, or a
// changed order of operations, would show. Radius 0 makes the blur the identity.
TEST(LightEffects, PixelPassesKeepThePlainBytesForExtremeValues) {
    const float kValues[] = {0.0f, -0.0f, 0.5f, 0.49999997f, 1.0f, 1.0000001f, -3.0f, 2.0f, 1e-40f, -1e-38f,
                             1e-30f, 1e30f, -1e30f, 3e38f, 65504.0f, INFINITY, -INFINITY, NAN, 0.2f, 0.9f};
    const std::uint32_t w = 11, h = 40;  // eight pixels at a time, then three one by one
    const std::size_t n = std::size_t(w) * h;
    std::vector<float> src(n * 4);
    std::uint32_t state = 12345;
    for (float& v : src) {
        state = state * 1664525u + 1013904223u;
        v = kValues[(state >> 8) % std::size(kValues)];
    }
    for (std::size_t i = 0; i < n; i += 3) src[i * 4 + 2] = src[i * 4 + 3] = src[i * 4 + 1];  // greys

    auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; };
    struct Setting {
        float amount, threshold, warmth, gain, saturation;
    };
    for (const Setting& k : {Setting{0.6f, 0.4f, 0.35f, 1.3f, 0.9f}, Setting{1.0f, -1e30f, -0.7f, 0.6f, 2.0f},
                             Setting{0.3f, 0.0f, 0.0f, -1.0f, 0.0f}}) {
        float f[3];
        qvlg::warmthFactors(k.warmth, f);
        const float ones[3] = {1.0f, 1.0f, 1.0f};
        std::vector<float> work(n * 4), glow(n * 4), depth(n * 4);
        QVGlowEffect::glowScreenPixels(src.data(), work.data(), glow.data(), w, h, 0, k.amount, k.threshold, k.warmth);
        QVDepthEffect::glowOverlayPixels(src.data(), work.data(), depth.data(), w, h, 0, k.amount, k.gain, k.warmth,
                                         k.saturation);
        for (std::size_t i = 0; i < n; ++i) {
            const float* s = src.data() + i * 4;
            const bool bright = s[1] + s[2] + s[3] > 3.0f * k.threshold;
            const float halo[4] = {0.0f, bright ? s[1] : 0.0f, bright ? s[2] : 0.0f, bright ? s[3] : 0.0f};
            float g[3], d[3];
            qvlg::haloColor(halo, 0.0f, f, g);
            qvlg::haloColor(s, k.saturation, ones, d);
            ASSERT_TRUE(same(glow[i * 4], s[0] + k.amount * (1.0f - s[0]))) << i;
            ASSERT_TRUE(same(depth[i * 4], s[0] + k.amount * (1.0f - s[0]))) << i;
            for (int c = 1; c < 4; ++c) {
                const float screen = 1.0f - (1.0f - g[c - 1]) * (1.0f - s[c]);
                ASSERT_TRUE(same(glow[i * 4 + c], s[c] + k.amount * (screen - s[c]))) << i << " " << c;
                const float v = d[c - 1] * (f[c - 1] * k.gain);
                const float gc = v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f;
                const float blend = gc < 0.5f ? 2.0f * gc * s[c] : 1.0f - 2.0f * (1.0f - gc) * (1.0f - s[c]);
                ASSERT_TRUE(same(depth[i * 4 + c], s[c] + k.amount * (blend - s[c]))) << i << " " << c;
            }
        }
    }
}

namespace {

// n ARGB pixels of slow waves under fast ones, some colours below 0 and above 1.
std::vector<float> wavyPicture(std::size_t n) {
    std::vector<float> src(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i);
        src[i * 4] = 0.5f + 0.5f * std::sin(0.3f * t);
        for (int c = 1; c < 4; ++c)
            src[i * 4 + c] = 0.5f + 0.6f * std::sin(0.011f * t + 1.3f * static_cast<float>(c)) * std::cos(0.17f * t);
    }
    return src;
}

}  // namespace

// The image radiance blurs its halo in place; over pictures tall enough for the blur to work in
// several bands, with radii for which it copies only the rows around the bands and for which it
// copies the plane, it gives the bytes of blurs through separate planes.
TEST(LightEffects, DepthHaloBlurredInPlaceIsThatOfSeparatePlanes) {
    struct Case {
        std::uint32_t w, h;
        std::int32_t radius;
    };
    for (const Case& k : {Case{40, 600, 3}, Case{40, 600, 20}, Case{9, 300, 1}}) {
        const std::size_t n = std::size_t(k.w) * k.h;
        const std::vector<float> src = wavyPicture(n);
        std::vector<float> p = src, q(n * 4);
        for (int pass = 0; pass < 3; ++pass) {
            VLFX_FastBlurARGBFFFF(q.data(), p.data(), static_cast<int>(k.w), static_cast<int>(k.h), k.radius);
            p.swap(q);
        }
        const float amount = 0.7f, gain = 1.2f, warmth = -0.4f, saturation = 1.5f, ones[3] = {1.0f, 1.0f, 1.0f};
        float f[3];
        qvlg::warmthFactors(warmth, f);
        std::vector<float> work(n * 4), depth(n * 4);
        QVDepthEffect::glowOverlayPixels(src.data(), work.data(), depth.data(), k.w, k.h, k.radius, amount, gain, warmth,
                                         saturation);
        ASSERT_EQ(0, std::memcmp(work.data(), p.data(), n * 4 * sizeof(float))) << k.radius;
        for (std::size_t i = 0; i < n; ++i) {
            const float* s = src.data() + i * 4;
            float d[3];
            qvlg::haloColor(p.data() + i * 4, saturation, ones, d);
            ASSERT_EQ(depth[i * 4], s[0] + amount * (1.0f - s[0])) << i;
            for (int c = 1; c < 4; ++c) {
                const float gc = std::clamp(d[c - 1] * (f[c - 1] * gain), 0.0f, 1.0f);
                const float blend = gc < 0.5f ? 2.0f * gc * s[c] : 1.0f - 2.0f * (1.0f - gc) * (1.0f - s[c]);
                ASSERT_EQ(depth[i * 4 + c], s[c] + amount * (blend - s[c])) << k.radius << " " << i << " " << c;
            }
        }
    }
}

// The glow's and the image radiance's halos, blurred through a spare plane (a small picture) or
// in place (a large one, here forced), are the three blurs through separate planes byte for
// byte, and so are the pictures made from them; over one band and several, with radii for which
// an in-place pass copies the rows around its bands and for which it copies the plane.
TEST(LightEffects, HalosThroughASparePlaneOrInPlaceAreThoseOfSeparatePlanes) {
    struct Case {
        std::uint32_t w, h;
        std::int32_t radius;
    };
    for (const Case& k : {Case{40, 600, 3}, Case{37, 500, 20}, Case{9, 300, 1}, Case{64, 40, 30}}) {
        const std::size_t n = std::size_t(k.w) * k.h;
        const std::vector<float> src = wavyPicture(n);
        const float threshold = 0.45f;
        std::vector<float> bright(n * 4, 0.0f);
        for (std::size_t i = 0; i < n; ++i)
            if (src[i * 4 + 1] + src[i * 4 + 2] + src[i * 4 + 3] > 3.0f * threshold)
                for (int c = 1; c < 4; ++c) bright[i * 4 + c] = src[i * 4 + c];
        auto blur3 = [&](std::vector<float> p) {
            std::vector<float> q(p.size());
            for (int pass = 0; pass < 3; ++pass) {
                VLFX_FastBlurARGBFFFF(q.data(), p.data(), static_cast<int>(k.w), static_cast<int>(k.h), k.radius);
                p.swap(q);
            }
            return p;
        };
        const std::vector<float> glowHalo = blur3(bright), depthHalo = blur3(src);
        std::vector<float> glow[2], depth[2];
        for (int way = 0; way < 2; ++way) {
            const std::size_t spareFloats = way == 0 ? 0 : n * 4;  // in place, then through a spare plane
            std::vector<float> work(n * 4);
            glow[way].resize(n * 4);
            depth[way].resize(n * 4);
            QVGlowEffect::glowScreenPixels(src.data(), work.data(), glow[way].data(), k.w, k.h, k.radius, 0.7f, threshold,
                                           0.3f, spareFloats);
            ASSERT_EQ(0, std::memcmp(work.data(), glowHalo.data(), n * 16)) << k.w << "x" << k.h << " r" << k.radius << " way " << way;
            QVDepthEffect::glowOverlayPixels(src.data(), work.data(), depth[way].data(), k.w, k.h, k.radius, 0.7f, 1.2f,
                                             -0.4f, 1.5f, spareFloats);
            ASSERT_EQ(0, std::memcmp(work.data(), depthHalo.data(), n * 16)) << k.w << "x" << k.h << " r" << k.radius << " way " << way;
        }
        EXPECT_EQ(0, std::memcmp(glow[0].data(), glow[1].data(), n * 16)) << k.radius;
        EXPECT_EQ(0, std::memcmp(depth[0].data(), depth[1].data(), n * 16)) << k.radius;
    }
}

namespace {

// Pictures of the halo tests, from one row to one column and windows from none to beyond the
// picture, with Glow and Depth made through a whole four-lane work plane: the forms the faster
// ones must match byte for byte.
struct HaloCase {
    std::uint32_t w, h;
    std::int32_t radius;
    std::vector<float> src, glow, depth;
};

std::vector<HaloCase> haloCases() {
    std::vector<HaloCase> cases;
    for (auto [w, h, radius] : {std::tuple{40u, 600u, 3}, {37u, 200u, 20}, {700u, 30u, 2}, {64u, 40u, 30}, {9u, 50u, 0}}) {
        const std::size_t n = std::size_t(w) * h;
        HaloCase k{w, h, radius, wavyPicture(n), std::vector<float>(n * 4), std::vector<float>(n * 4)};
        std::vector<float> work(n * 4);
        QVGlowEffect::glowScreenPixels(k.src.data(), work.data(), k.glow.data(), w, h, radius, 0.7f, 0.45f, 0.3f, 0);
        QVDepthEffect::glowOverlayPixels(k.src.data(), work.data(), k.depth.data(), w, h, radius, 0.7f, 1.2f, -0.4f, 1.5f,
                                         0);
        cases.push_back(std::move(k));
    }
    return cases;
}

}  // namespace

// Glow and Depth made a run of rows at a time give the bytes of their forms through a whole work
// plane, for steps of one row, of a few and our choice, into a separate output and over the
// picture itself.
TEST(LightEffects, HalosMadeInRunsAreThoseThroughAWholePlane) {
    for (const HaloCase& k : haloCases()) {
        const std::size_t n = std::size_t(k.w) * k.h;
        for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{0}})
            for (bool inPlace : {false, true}) {
                std::vector<float> g = k.src, d = k.src, gOut(n * 4), dOut(n * 4);
                ASSERT_TRUE(QVGlowEffect::glowScreenInRuns(g.data(), inPlace ? g.data() : gOut.data(), k.w, k.h, k.radius,
                                                           0.7f, 0.45f, 0.3f, step));
                ASSERT_TRUE(QVDepthEffect::glowOverlayInRuns(d.data(), inPlace ? d.data() : dOut.data(), k.w, k.h,
                                                             k.radius, 0.7f, 1.2f, -0.4f, 1.5f, step));
                EXPECT_EQ(0, std::memcmp((inPlace ? g : gOut).data(), k.glow.data(), n * 16))
                    << k.w << "x" << k.h << " r" << k.radius << " step " << step << " in place " << inPlace;
                EXPECT_EQ(0, std::memcmp((inPlace ? d : dOut).data(), k.depth.data(), n * 16))
                    << k.w << "x" << k.h << " r" << k.radius << " step " << step << " in place " << inPlace;
            }
    }
}

// Glow and Depth through planes of the halo's colour lanes only give the bytes of their forms
// through a whole four-lane work plane, for one band and several, into a separate output and over
// the picture itself.
TEST(LightEffects, HalosOfColourLanesAreThoseThroughAWholePlane) {
    for (const HaloCase& k : haloCases()) {
        const std::size_t n = std::size_t(k.w) * k.h;
        for (bool inPlace : {false, true}) {
            std::vector<float> g = k.src, d = k.src, gOut(n * 4), dOut(n * 4);
            ASSERT_TRUE(QVGlowEffect::glowScreenOfColours(g.data(), inPlace ? g.data() : gOut.data(), k.w, k.h, k.radius,
                                                          0.7f, 0.45f, 0.3f));
            ASSERT_TRUE(QVDepthEffect::glowOverlayOfColours(d.data(), inPlace ? d.data() : dOut.data(), k.w, k.h, k.radius,
                                                            0.7f, 1.2f, -0.4f, 1.5f));
            EXPECT_EQ(0, std::memcmp((inPlace ? g : gOut).data(), k.glow.data(), n * 16))
                << k.w << "x" << k.h << " r" << k.radius << " in place " << inPlace;
            EXPECT_EQ(0, std::memcmp((inPlace ? d : dOut).data(), k.depth.data(), n * 16))
                << k.w << "x" << k.h << " r" << k.radius << " in place " << inPlace;
        }
    }
}

namespace {

// Three means over the clamped (2r + 1)-square of A, R, G, B, in double.
std::vector<double> threeClampedMeans(std::vector<double> p, std::size_t w, std::size_t h, int r) {
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> across(p.size()), down(p.size());
        auto clampTo = [](long v, std::size_t n) { return static_cast<std::size_t>(std::clamp<long>(v, 0, static_cast<long>(n) - 1)); };
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    double s = 0;
                    for (long i = -r; i <= r; ++i) s += p[(y * w + clampTo(static_cast<long>(x) + i, w)) * 4 + c];
                    across[(y * w + x) * 4 + c] = s;
                }
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    double s = 0;
                    for (long j = -r; j <= r; ++j) s += across[(clampTo(static_cast<long>(y) + j, h) * w + x) * 4 + c];
                    down[(y * w + x) * 4 + c] = s / ((2.0 * r + 1) * (2.0 * r + 1));
                }
        p.swap(down);
    }
    return p;
}

// Glow and image radiance over a textured picture as the whole effect runs them, against the
// sliders' maps written out here: the Smoothness maps below and above the middle (through the
// radius at a render scale where the blur spans tens of pixels), Brightness (glow threshold,
// radiance gain), Smart Colorize on both sides of its middle and Warmth both ways.
TEST(LightEffects, SliderMapsGiveThePictureOfTheHaloFormulas) {
    struct Case {
        bool glow;
        std::vector<std::pair<const char*, float>> values;  // amount, smooth, brightness, colorize, warmth
        double originalWidth;
    };
    const Case cases[] = {
        {false, {{"Amount1", 80}, {"Smooth1", -50}, {"Threshold1", 20}, {"Saturation1", 40}, {"GlowWarmth1", 30}}, 4096},
        {false, {{"Amount1", 100}, {"Smooth1", 30}, {"Threshold1", -40}, {"Saturation1", 100}, {"GlowWarmth1", -60}}, 4096},
        {false, {{"Amount1", 60}, {"Smooth1", -80}, {"Threshold1", 70}, {"Saturation1", 75}, {"GlowWarmth1", 0}}, 4096},
        {false, {{"Amount1", 90}, {"Smooth1", 70}, {"Threshold1", 0}, {"Saturation1", -30}, {"GlowWarmth1", 100}}, 4096},
        {true, {{"Amount", 70}, {"Smooth", -50}, {"Threshold", 30}, {"GlowWarmth", 20}}, 1024},
        {true, {{"Amount", 100}, {"Smooth", 40}, {"Threshold", -20}, {"GlowWarmth", -50}}, 1024},
        {true, {{"Amount", 50}, {"Smooth", 60}, {"Threshold", 0}, {"GlowWarmth", 100}}, 2048},
    };
    const std::size_t w = 96, h = 32;
    const QVImage::Ref input = lgtest::makeDisplayImage(w, h, 0.7f);
    for (const Case& c : cases) {
        QVEffect::Ref e = make(c.glow ? "QVGlowEffect" : "QVDepthEffect", {});
        for (const auto& [key, v] : c.values) e->parameterForKey(key)->setValue(v);
        const qv::Size original{c.originalWidth, c.originalWidth / 3};
        const QVImage::Ref out = lgtest::runEffect(e, input, original, qv::Rect{0, 0, double(w), double(h)});

        auto t = [&](std::size_t i) { return (c.values[i].second + 100.0f) * 0.005f; };
        const float amount = c.values[0].second * 0.01f;
        const float s = c.glow ? (t(1) <= 0.5f ? 2 * t(1) + 2 : 2 * (t(1) - 0.5f) + 3)
                               : (t(1) <= 0.5f ? 1.8f * t(1) + 0.1f : 2 * (t(1) - 0.5f) + 1);
        const float threshold = 1 - t(2);
        const float gain = t(2) <= 0.5f ? 0.8f * t(2) + 0.6f : 2 * (t(2) - 0.5f) + 1;
        const float colorize = c.glow ? 0.0f : (t(3) <= 0.5f ? 0.8f * t(3) : 3.2f * (t(3) - 0.5f) + 0.4f);
        const float warmth = (c.values.back().second + 100.0f) * 0.01f - 1;
        const double tint[3] = {warmth < 0 ? 1.0 + warmth : 1.0, warmth < 0 ? 1.0 + warmth : 1.0 - 0.5 * warmth,
                                warmth < 0 ? 1.0 : 1.0 - warmth};
        const float scale = static_cast<float>(original.width / double(w));
        const int radius = static_cast<int>(float(w) * s * 9.0f * scale / 1024.0f);
        ASSERT_GT(radius, 8);
        ASSERT_LT(radius, static_cast<int>(w));

        std::vector<double> halo(w * h * 4);
        for (std::size_t i = 0; i < w * h; ++i) {
            const float* p = input->data() + i * 4;
            const bool bright = !c.glow || p[1] + p[2] + p[3] > 3 * threshold;
            for (int k = 0; k < 4; ++k) halo[i * 4 + k] = bright ? (c.glow && k == 0 ? 0.0 : p[k]) : 0.0;
        }
        halo = threeClampedMeans(halo, w, h, radius);
        double worst = 0;
        for (std::size_t i = 0; i < w * h; ++i) {
            const float* p = input->data() + i * 4;
            const double* g = halo.data() + i * 4;
            const double Y = 0.299 * g[1] + 0.587 * g[2] + 0.114 * g[3];
            const double Cb = (g[3] - Y) * 0.565 * colorize, Cr = (g[1] - Y) * 0.713 * colorize;
            const double tinted[3] = {(Y + 1.403 * Cr) * tint[0], (Y - 0.344 * Cb - 0.714 * Cr) * tint[1], (Y + 1.77 * Cb) * tint[2]};
            double want[4];
            want[0] = p[0] + amount * (1.0 - p[0]);
            for (int k = 1; k < 4; ++k) {
                double blend;
                if (c.glow) {
                    blend = 1 - (1 - tinted[k - 1]) * (1 - p[k]);
                } else {
                    const double gc = std::clamp(tinted[k - 1] * gain, 0.0, 1.0);
                    blend = gc < 0.5 ? 2 * gc * p[k] : 1 - 2 * (1 - gc) * (1 - p[k]);
                }
                want[k] = p[k] + amount * (blend - p[k]);
            }
            for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(out->data()[i * 4 + k] - want[k]));
        }
        EXPECT_LT(worst, 2e-5) << (c.glow ? "glow " : "radiance ") << c.values[1].second << " / " << c.values[3 % c.values.size()].second;
    }
}

}  // namespace
