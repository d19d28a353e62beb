// What three sliders do to a real picture, against their formulas worked out here on the same
// picture: the whole Tone Mapping group raised together, Highlights lowered on a bright sky, and
// HDR Denoise's Amount and Smooth at a preview's size and at twice that size. Only the filter
// kernels (pinned by their own tests) are shared; every control, gain, colour step and mix is
// computed here from its formula. Where the picture follows the formula, a small effect is what
// the formula gives (bench_slider_effects prints the sizes).

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "HsvByHand.h"
#include "LayerGroupsTestUtil.h"
#include "kernels/VL_Effects.h"
#include "kernels/guided_filter.h"

// A named namespace: this file shares a unit with other effect tests in the unity build.
namespace three_sliders {

float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// HSV with the hue in sixths, and back by the six-sector rule.
struct HSV {
    float h, s, v;
};
HSV toHSV(float r, float g, float b) {
    const float v = std::max({r, g, b}), c = v - std::min({r, g, b});
    if (!(c > 0)) return {0, 0, v};
    float h = v == r ? (g - b) / c : v == g ? (b - r) / c + 2 : (r - g) / c + 4;
    if (h < 0) h += 6;
    return {h, c / v, v};
}
using hsv_by_hand::fromHSV;

QVEffect::Ref effectOf(const QVGroup::Ref& group, const std::string& className) {
    for (const auto& e : group->effects())
        if (e->archiveClassName() == className) return e;
    return nullptr;
}

float worstDifference(const QVImage::Ref& a, const std::vector<float>& b) {
    float worst = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (i % 4 != 0) worst = std::max(worst, std::fabs(a->data()[i] - b[i]));
    return worst;
}

class SliderFormulas : public ::testing::Test {
protected:
    void SetUp() override {
        QVRegisterLayerGroupClasses();
        ASSERT_TRUE(lgtest::haveBracket("SeaRock")) << "the shared brackets are part of the checkout's data";
        merged = lgtest::mergedBracket("SeaRock");
        ASSERT_TRUE(merged);
        // The picture the later groups see: the default tone mapping in the display range.
        shown = lgtest::render({std::make_shared<QVNewHDRCompressionGroup>()}, merged);
        lgtest::clampImage(shown);
    }
    QVImage::Ref merged, shown;
};

// Spectrum, Spot Lighting and Final Touches at +80 together, on two sets: a = 0.285 + 0.8 * 0.115,
// s = 3.12 + 0.8 * -2.42, N = 0.5 + 0.8 * 0.5, R0 = s W 0.0225, p = 1 - 0.65 a; seven passes of
// gains F^((1 - p)(F - 1)) on radii growing from N R0 to R0, the clip mask blurred by W 100 / 1024,
// the roll-off in HSV and the square root beyond 1.
TEST_F(SliderFormulas, ToneMappingRaisedTogetherFollowsItsFormula) {
    // Flowers is the set on which the three moved together change the picture least.
    for (const char* set : {"Flowers", "SeaRock"}) {
        SCOPED_TRACE(set);
        const QVImage::Ref merged = lgtest::mergedBracket(set);
        ASSERT_TRUE(merged);
        auto group = std::make_shared<QVNewHDRCompressionGroup>();
        auto op = effectOf(group, "QVNewHDRCompressionEffect");
        ASSERT_TRUE(op);
        for (const char* key : {"Compression", "Radius", "RadiusVariation"}) op->parameterForKey(key)->setValue(80);
        const QVImage::Ref out = lgtest::render({group}, merged);

        const std::size_t W = merged->imageWidth(), H = merged->imageHeight(), n = W * H;
        const float a = 0.285f + 0.8f * 0.115f, s = 3.12f + 0.8f * -2.42f, N = 0.5f + 0.8f * 0.5f;
        const float R0 = s * float(W) * 0.0225f, p = 1.0f - 0.65f * a;
        const float* O = merged->data();
        std::vector<float> X(O, O + n * 4), L(n), F(n), M(n), blurred(n);
        for (int i = 0; i < 7; ++i) {
            for (std::size_t k = 0; k < n; ++k) L[k] = luma(X[k * 4 + 1], X[k * 4 + 2], X[k * 4 + 3]);
            guided_filter_gray_fast(L.data(), F.data(), W, H, (float(i) / 6.0f * (1.0f - N) + N) * R0, 0.1156f);
            for (std::size_t k = 0; k < n; ++k) {
                if (!(F[k] > FLT_MIN)) continue;
                const float g = std::pow(F[k], (1.0f - p) * (F[k] - 1.0f));
                for (int c = 1; c < 4; ++c) X[k * 4 + c] *= g;
            }
        }
        for (std::size_t k = 0; k < n; ++k)
            M[k] = std::max({X[k * 4 + 1], X[k * 4 + 2], X[k * 4 + 3]}) < O[k * 4] ? 1.0f : 0.0f;
        VLFX_FastGaussianBlurPlanarF(blurred.data(), M.data(), int(W), int(H), int(float(W) * 100.0f / 1024.0f));
        for (std::size_t k = 0; k < n; ++k) {
            float* px = &X[k * 4];
            const float alpha = O[k * 4];
            const HSV hsv = toHSV(px[1], px[2], px[3]);
            if (std::isfinite(hsv.v) && std::isfinite(hsv.s) && std::isfinite(hsv.h)) {
                const float v = (hsv.v - alpha) * blurred[k] + alpha;
                fromHSV(hsv.h, hsv.s + 0.36f * hsv.s * (v - 1), v, px + 1);
            }
            px[0] = alpha;
            for (int c = 1; c < 4; ++c) px[c] = px[c] >= 1 ? std::sqrt(px[c]) : px[c] <= -1 ? -std::sqrt(-px[c]) : px[c];
        }
        EXPECT_LT(worstDifference(out, X), 2e-3f);
    }
}

// Highlights at -58 (h = 0.87 for the tonal map, no midtones): on the inverted picture a pixel of
// luma Y under a guided mean B becomes ((1 - P)(1 - Y) + P) Y with P = B^((1 - e) B + e - 1),
// e = 1 - 0.65 h; the second stage has nothing to do, and each pixel then takes back its own
// saturation. A bright sky (inverted luma near 0) moves by about Y^2 (P - 1): little.
TEST_F(SliderFormulas, HighlightsFollowTheirFormulaOnABrightSky) {
    auto group = std::make_shared<QVToneGroup>();
    auto hs = effectOf(group, "QVNewHDRCompressionHSEffect");
    ASSERT_TRUE(hs);
    hs->parameterForKey("Highlights")->setValue(-58);
    const QVImage::Ref out = lgtest::runEffect(hs, shown);

    const std::size_t W = shown->imageWidth(), H = shown->imageHeight(), n = W * H;
    const float h = -1.5f * -58.0f / 100.0f, S = 1.5f, e = 1.0f - 0.65f * h;
    const float radius = float(W) * 23.04f / 1024.0f;
    const float* in = shown->data();
    std::vector<float> P(n), B1(n), P2(n), B2(n), want(n * 4);
    for (std::size_t k = 0; k < n; ++k) P[k] = luma(1 - in[k * 4 + 1], 1 - in[k * 4 + 2], 1 - in[k * 4 + 3]);
    guided_filter_gray(P.data(), B1.data(), W, H, radius, (S * h + 1) * 0.04f);
    for (std::size_t k = 0; k < n; ++k) {
        float r = 1 - in[k * 4 + 1], g = 1 - in[k * 4 + 2], b = 1 - in[k * 4 + 3];
        if (B1[k] > FLT_MIN) {
            const float pw = std::pow(B1[k], (1 - e) * B1[k] + e - 1);
            const float Y = luma(r, g, b), Cb = -0.1687f * r - 0.3313f * g + 0.5f * b, Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
            const float Yn = ((1 - pw) * (1 - Y) + pw) * Y;
            r = Yn + 1.402f * Cr, g = Yn - 0.34414f * Cb - 0.71414f * Cr, b = Yn + 1.772f * Cb;
        }
        want[k * 4 + 1] = 1 - r, want[k * 4 + 2] = 1 - g, want[k * 4 + 3] = 1 - b;
    }
    for (std::size_t k = 0; k < n; ++k) {
        const HSV source = toHSV(in[k * 4 + 1], in[k * 4 + 2], in[k * 4 + 3]);
        const HSV made = toHSV(want[k * 4 + 1], want[k * 4 + 2], want[k * 4 + 3]);
        fromHSV(made.h, source.s, made.v, &want[k * 4 + 1]);
    }
    EXPECT_LT(worstDifference(out, want), 2e-3f);
}

// HDR Denoise mixes o = 0.82 (Opacity 70) of its filtered picture back. Amount's pass filters with
// radius 1.02 r W / 1024 and Smooth's with 2.456 r W / 1024, truncated to whole pixels, r W being
// the width the whole source is rendered at; eps (0.0199 v + 0.01) 0.04. At a 540-pixel preview
// Amount's radius is 0: it leaves the picture as it is, alone or after Smooth; rendered twice as
// wide its radius is 1 and it smooths.
TEST_F(SliderFormulas, DenoiseAmountAndSmoothFollowTheirRadii) {
    const std::size_t W = shown->imageWidth(), H = shown->imageHeight(), n = W * H;
    ASSERT_LT(1.02 * double(W) / 1024.0, 1.0);
    ASSERT_GE(2.456 * double(W) / 1024.0, 1.0);
    const auto denoised = [&](float amount, float smooth, double ratio) {
        auto group = std::make_shared<QVSmartBlurGroup>();
        auto e = effectOf(group, "QVSmartBlurEffect");
        EXPECT_TRUE(e);
        e->parameterForKey("Medium")->setValue(amount);
        e->parameterForKey("Large")->setValue(smooth);
        const double w = double(W), h = double(H);
        return lgtest::runEffect(e, shown, {w * ratio, h * ratio}, {0, 0, w, h});
    };
    // The formula: one pass of the colour guided filter over the picture with A at 1, mixed.
    const auto formula = [&](float radius, float value) {
        std::vector<float> B(shown->data(), shown->data() + n * 4), F(n * 4);
        for (std::size_t k = 0; k < n; ++k) B[k * 4] = 1;
        guided_filter_argb(B.data(), F.data(), W, H, radius, (0.0199f * value + 0.01f) * 0.04f);
        const float o = 0.7f + 0.6f * (0.7f - 0.5f);
        std::vector<float> want(n * 4);
        for (std::size_t k = 0; k < n * 4; ++k) want[k] = k % 4 ? B[k] + o * (F[k] - B[k]) : 0;
        return want;
    };
    const std::vector<float> unchanged(shown->data(), shown->data() + n * 4);
    EXPECT_EQ(worstDifference(denoised(100, 0, 1), unchanged), 0.0f) << "Amount alone at the preview's size";
    const QVImage::Ref smooth = denoised(0, 100, 1);
    EXPECT_LT(worstDifference(smooth, formula(2.456f * float(W) / 1024.0f, 100)), 1e-4f);
    EXPECT_GT(lgtest::meanAbsDifference(smooth, shown), 1e-3f);
    EXPECT_LT(worstDifference(denoised(100, 100, 1), std::vector<float>(smooth->data(), smooth->data() + n * 4)), 1e-6f)
        << "Amount after Smooth at the preview's size";
    const QVImage::Ref twice = denoised(100, 0, 2);
    EXPECT_LT(worstDifference(twice, formula(1.02f * 2.0f * float(W) / 1024.0f, 100)), 1e-4f);
    EXPECT_GT(lgtest::meanAbsDifference(twice, shown), 1e-4f);
}

}  // namespace three_sliders
