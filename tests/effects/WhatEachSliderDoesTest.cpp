// What every other slider of a new document's bottom layer does to a real picture at either end of
// its range, against its formula worked out here on the same picture (the merged SeaRock bracket,
// 360 pixels across, tone-mapped at default values for the groups after the tone mapping).
// bench_slider_effects prints how much each end changes the picture. Only filter kernels pinned by
// their own tests are shared (guided and bilateral filters, blurs, the edge mask, the exposure
// curve, the tonal map, clarity, white-and-black clipping and colour-temperature kernels); every
// control, gain, colour step and mix is computed here. Two tables: sliders that work pixel by
// pixel, and sliders that look at a neighbourhood through those filters; the vignette, whose
// shape is a sampled outline, is checked where the shape leaves no doubt.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "HsvByHand.h"
#include "LayerGroupsTestUtil.h"
#include "kernels/ColorTemperature.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "kernels/split_image_to_details.h"

// A named namespace: this file shares a unit with other effect tests in the unity build.
namespace each_slider {

float luma(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }
float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// HSV with the hue in sixths (0 for grey) and back by the six-sector table.
void toHSV(const float* rgb, float* h, float* s, float* v) {
    const float mx = std::max({rgb[0], rgb[1], rgb[2]}), c = mx - std::min({rgb[0], rgb[1], rgb[2]});
    *v = mx;
    *s = c > 0 && mx > 0 ? c / mx : 0;
    if (!(c > 0)) {
        *h = 0;
        return;
    }
    float hh = mx == rgb[0] ? (rgb[1] - rgb[2]) / c : mx == rgb[1] ? (rgb[2] - rgb[0]) / c + 2 : (rgb[0] - rgb[1]) / c + 4;
    *h = hh < 0 ? hh + 6 : hh;
}
using hsv_by_hand::fromHSV;

// HSL with the hue in [0, 1) and back through the hue-to-value rule.
void toHSL(const float* rgb, float* h, float* s, float* l) {
    const float mx = std::max({rgb[0], rgb[1], rgb[2]}), mn = std::min({rgb[0], rgb[1], rgb[2]}), d = mx - mn;
    *l = (mx + mn) / 2;
    if (mx == mn) {
        *h = *s = 0;
        return;
    }
    *s = *l < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
    float hh = mx == rgb[0] ? (rgb[1] - rgb[2]) / d + (rgb[1] < rgb[2] ? 6 : 0)
               : mx == rgb[1] ? (rgb[2] - rgb[0]) / d + 2
                              : (rgb[0] - rgb[1]) / d + 4;
    *h = hh / 6;
}
float hueToValue(float p, float q, float x) {
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    if (x < 1.0f / 6) return p + (q - p) * 6 * x;
    if (x < 0.5f) return q;
    if (x < 2.0f / 3) return p + (q - p) * (2.0f / 3 - x) * 6;
    return p;
}
void fromHSL(float h, float s, float l, float* rgb) {
    if (s == 0) {
        rgb[0] = rgb[1] = rgb[2] = l;
        return;
    }
    const float q = l < 0.5f ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    rgb[0] = hueToValue(p, q, h + 1.0f / 3);
    rgb[1] = hueToValue(p, q, h);
    rgb[2] = hueToValue(p, q, h - 1.0f / 3);
}

// A slider value's place in its range, 0 .. 1, one half at 0.
float half(float v) { return (v + 100) * 0.005f; }

QVGroup::Ref firstLayerGroup(const std::string& identifier) {
    for (const auto& g : QVMakeNewLayerGroups(0))
        if (g->identifier() == identifier) return g;
    return nullptr;
}
QVEffect::Ref effectOf(const QVGroup::Ref& group, const std::string& className) {
    for (const auto& e : group->effects())
        if (e->archiveClassName() == className) return e;
    return nullptr;
}

// The largest difference in R, G, B (and A when `withAlpha`) between a picture and a formula.
float worstDifference(const QVImage::Ref& a, const std::vector<float>& b, bool withAlpha) {
    float worst = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (withAlpha || i % 4 != 0) worst = std::max(worst, std::fabs(a->data()[i] - b[i]));
    return worst;
}

class EachSlider : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QVRegisterLayerGroupClasses();
        if (!lgtest::haveBracket("SeaRock")) return;
        const QVImage::Ref full = lgtest::mergedBracket("SeaRock");
        if (!full) return;
        merged_ = full->QVImageConstrainedToSize(qv::Size{360, 360});
        shown_ = lgtest::render({std::make_shared<QVNewHDRCompressionGroup>()}, merged_);
        lgtest::clampImage(shown_);
    }
    void SetUp() override {
        ASSERT_TRUE(lgtest::haveBracket("SeaRock")) << "the shared brackets are part of the checkout's data";
        ASSERT_TRUE(merged_ && shown_);
    }
    // The one effect of a first layer's group with `settings` (key, value) applied, run alone over
    // the whole of `input`, with `below` as the picture under the layer, as part of a picture
    // `ratio` times as wide.
    static QVImage::Ref moved(const char* group, const char* effect, const std::vector<std::pair<std::string, float>>& settings,
                              const QVImage::Ref& input, const QVImage::Ref& below = nullptr, double ratio = 1) {
        auto g = firstLayerGroup(group);
        EXPECT_TRUE(g) << group;
        if (!g) return nullptr;
        auto e = effectOf(g, effect);
        EXPECT_TRUE(e) << effect;
        if (!e) return nullptr;
        for (const auto& [key, value] : settings) {
            auto p = e->parameterForKey(key) ? e->parameterForKey(key) : e->parameterWithIdentifier(key);
            EXPECT_TRUE(p) << key;
            if (p) p->setValue(value);
        }
        EXPECT_TRUE(e->hasChangedValues()) << effect << ": the slider counts";
        QVImage::Ref out = input->copy();
        QVPreprocessor pre;
        const double w = double(input->imageWidth()), h = double(input->imageHeight());
        pre.setImage(input, below, {w * ratio, h * ratio}, {0, 0, w, h}, QVDefaultCamData());
        EXPECT_TRUE(e->processImage(input, out, nullptr, pre)) << effect;
        return out;
    }
    static QVImage::Ref merged_, shown_;
};
QVImage::Ref EachSlider::merged_;
QVImage::Ref EachSlider::shown_;

// ---------------------------------------------------------------------------------------------
// Pointwise sliders: one pixel in, one pixel out (x, y in pixels for the geometric ones).

using PixelRule = std::function<void(std::size_t x, std::size_t y, std::size_t W, std::size_t H, const float* in, float* out)>;

PixelRule contrast(float v) {
    const float u = half(v), k = u <= 0.5f ? u * 0.45f + 0.775f : (u - 0.5f) * 0.69f + 1;
    return [k](std::size_t, std::size_t, std::size_t, std::size_t, const float* in, float* out) {
        out[0] = clamp01(in[0]);
        for (int c = 1; c < 4; ++c) out[c] = clamp01((in[c] - 0.5f) * k + 0.5f);
    };
}

float clippingAmount(float v) {
    const float u = half(v);
    return u <= 0.5f ? u * 2.00002f - 1 : (u - 0.5f) * 1.99998f + 0.00001f;
}
// The median luma of a picture in steps of 1/256.
float medianLuma(const QVImage::Ref& image) {
    const std::size_t n = image->imageWidth() * image->imageHeight();
    std::vector<std::size_t> bins(256);
    for (std::size_t i = 0; i < n; ++i) bins[std::size_t(std::clamp(int(std::floor(luma(image->data() + 4 * i) * 256)), 0, 255))]++;
    std::size_t sum = 0;
    for (int i = 0; i < 256; ++i)
        if ((sum += bins[std::size_t(i)]) >= n / 2) return float(i) / 256;
    return 0;
}
PixelRule whitesBlacks(float white, float black, float median) {
    const float w = clippingAmount(white), b = clippingAmount(black);
    return [w, b, median](std::size_t, std::size_t, std::size_t, std::size_t, const float* in, float* out) {
        VLFX_BlackWhiteClipping(out, in, 1, 1, b, w, median);
    };
}

PixelRule saturation(float v) {
    const float k = 2 * half(v);
    return [k](std::size_t, std::size_t, std::size_t, std::size_t, const float* in, float* out) {
        const float Y = luma(in);
        for (int c = 0; c < 4; ++c) out[c] = clamp01(Y + (in[c] - Y) * k);
    };
}

PixelRule vibrance(float v) {
    const float a = 0.75f * half(v);
    return [a](std::size_t, std::size_t, std::size_t, std::size_t, const float* in, float* out) {
        out[0] = in[0];
        float H, S, L;
        toHSL(in + 1, &H, &S, &L);
        if (!std::isfinite(H) || !std::isfinite(S) || !std::isfinite(L)) {
            for (int c = 1; c < 4; ++c) out[c] = in[c];
            return;
        }
        const float d = H > 0.5f ? 1 - H : H;
        const float w = d <= 0.01875f ? 0 : d > 0.3f ? 1 : (d - 0.01875f) / (0.3f - 0.01875f);
        const float g = 0.5f * (L + 1) * w * (1 - 2 * std::fabs(S - 0.5f));
        const float S1 = a < 0.5f ? S + (1 - 2 * a) * (2 * a * (1 - g) * S - S) : S + 10 * (a - 0.5f) * 2 * g * S;
        float S2 = S1 + (S - S1) * S;
        if (S2 <= 0) {
            out[1] = out[2] = out[3] = L;
            return;
        }
        fromHSL(H, std::min(S2, 1.0f), L, out + 1);
    };
}

PixelRule colorContrast(float v) {
    const float k = 1 + 0.7f * v / 100;
    return [k](std::size_t, std::size_t, std::size_t, std::size_t, const float* in, float* out) {
        out[0] = in[0];
        const double e = 2.718281828459045;
        const float m = (in[1] + in[2] + in[3]) / 3;
        const float xd = float(m * e), xm = float(2 * e * (m - 0.5f)), xb = float(e * (m - 1));
        const float wd = clamp01(std::exp(-(xd * xd))), wm = clamp01(std::exp(-(xm * xm))), wb = clamp01(std::exp(-(xb * xb)));
        float c2[3];
        for (int c = 0; c < 3; ++c) {
            const float x = in[c + 1];
            c2[c] = (((x - 1) * k + 1) * wb + ((x - 0.5f) * k + 0.5f) * wm + x * wd) / (wm + wb + wd);
        }
        const float mx = std::max({c2[0], c2[1], c2[2]}), spread = mx - std::min({c2[0], c2[1], c2[2]});
        const float S2 = spread > 0 ? spread / mx : 0;
        float H, S, V;
        toHSV(in + 1, &H, &S, &V);
        fromHSV(H, S2, V, out + 1);
    };
}

PixelRule whiteBalance(float temperature, float tint) {
    const float t = half(temperature), n = half(tint);
    const float K = t <= 0.5f ? 10000 - 9090 * t : 5455 - 2910 * (t - 0.5f);
    const float G = n <= 0.5f ? 2.5f - 3 * n : 1 - 1.6f * (n - 0.5f);
    return [K, G](std::size_t, std::size_t, std::size_t, std::size_t, const float* in, float* out) {
        VLFX_ColorTemperatureF(out, in, 1, 1, K, G);
    };
}

// Top & bottom lighting over the whole uncropped picture: the original is the picture itself.
PixelRule topBottom(float top, float bottom, float blend, float shift, float rotation) {
    const auto factor = [](float v) {
        const float t = half(v);
        return t <= 0.5f ? 0.24000001f * t + 0.88f : 0.3599999f * (t - 0.5f) + 1;
    };
    const float fT = factor(top), fB = factor(bottom), b = blend * 0.01f, sh = shift * 0.01f;
    const float theta = (rotation + 90) * 0.017453292f - 1.5707964f;
    const float sn = std::sin(theta), cs = std::cos(theta), s = 0.5f - (0.5f - sh) * cs;
    return [=](std::size_t x, std::size_t y, std::size_t W, std::size_t H, const float* in, float* out) {
        const float X = float(x), Y = float(y), w = float(W), h = float(H);
        const float p = ((X - w * 0.5f) * sn + cs * (Y - h * 0.5f) + h * 0.5f) / h;
        float wt;
        if (b < 0.00001f) wt = p < s ? 1 : 0;
        else wt = p < s - b / 2 ? 1 : p > s + b / 2 ? 0 : std::clamp((s - p) / b + 0.5f, 0.0f, 1.0f);
        const float e = wt * fT + (1 - wt) * fB;
        out[0] = in[0];
        for (int c = 1; c < 4; ++c) out[c] = clamp01(apply_exposure(in[c], e, 0.9f, 0.5f));
    };
}

// Colour filter: per band a luminance factor (through the exposure curve, weighted by saturation
// and a tent over lightness) and a saturation factor, blended between the two bands either side
// of the pixel's hue. `sat` and `lum` hold the six bands red, yellow, green, cyan, blue, violet.
PixelRule colorFilter(std::vector<float> sat, std::vector<float> lum) {
    const auto factor = [](float v, float K) {
        const float t = half(v);
        return t <= 0.5f ? 2 * t : 1 + K * (t - 0.5f);
    };
    std::vector<float> L7(7), S7(7);
    for (int i = 0; i < 6; ++i) {
        L7[std::size_t(i)] = factor(lum[std::size_t(i)], i == 1 ? 1.4f : i == 4 ? 4.0f : 2.0f);
        S7[std::size_t(i)] = factor(sat[std::size_t(i)], 2);
    }
    L7[6] = L7[0], S7[6] = S7[0];
    return [L7, S7](std::size_t, std::size_t, std::size_t, std::size_t, const float* in, float* out) {
        const float rgb[3] = {clamp01(in[1]), clamp01(in[2]), clamp01(in[3])};
        float H, S, L;
        toHSL(rgb, &H, &S, &L);
        float R1 = rgb[0], G1 = rgb[1], B1 = rgb[2], Fs = 1;
        if (std::isfinite(H) && std::isfinite(S) && std::isfinite(L)) {
            const double x = 6.0 * H;
            const std::size_t i = std::size_t(std::clamp(int(x), 0, 6)), j = i < 6 ? i + 1 : 6;
            const float f = float(x - double(i));
            const float F = L7[i] + (L7[j] - L7[i]) * f;
            const float E = 1 + S * 0.2f * (F - 1) * (1 - 2 * std::fabs(0.5f - L));
            const float r = rgb[0], g = rgb[1], b = rgb[2];
            const float Y = 0.299f * r + 0.587f * g + 0.114f * b, Cb = -0.1687f * r - 0.3313f * g + 0.5f * b,
                        Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
            const float Y1 = apply_exposure(Y, E * E, E < 1 ? 0.8f : 1.0f, 0.5f);
            R1 = Y1 + 1.402f * Cr, G1 = Y1 - 0.34414f * Cb - 0.71414f * Cr, B1 = Y1 + 1.772f * Cb;
            Fs = S7[i] + (S7[j] - S7[i]) * f;
        }
        const float Y2 = 0.299f * R1 + 0.587f * G1 + 0.114f * B1, Cb2 = 0.565f * (B1 - Y2) * Fs, Cr2 = 0.713f * (R1 - Y2) * Fs;
        out[0] = in[0];
        out[1] = clamp01(Y2 + 1.403f * Cr2);
        out[2] = clamp01(float(double(Y2 - 0.344f * Cb2) - double(0.714f * Cr2)));
        out[3] = clamp01(Y2 + 1.77f * Cb2);
    };
}

// Colour toning: highlight and shadow tints at the pixel's own lightness, mixed by a weight on
// luminance that the balance shifts, the luminance kept, the brightest pushed towards the
// highlight hue by how little they are protected, all mixed in by the amount.
PixelRule colorToning(float highlightHue, float highlightSat, float protection, float shadowHue, float shadowSat, float balance,
                      float amount) {
    const float hH = highlightHue / 360, sH = 0.0075f * highlightSat, p = protection / 100, hS = shadowHue / 360,
                sS = 0.0075f * shadowSat;
    const float tb = half(balance), bal = tb <= 0.5f ? 0.3f + 0.4f * tb : 0.5f + 0.4f * (tb - 0.5f);
    const float ta = 0.01f * amount, a = ta <= 0.5f ? 2 * ta : 1;
    return [=](std::size_t, std::size_t, std::size_t, std::size_t, const float* in, float* out) {
        const float c[3] = {clamp01(in[1]), clamp01(in[2]), clamp01(in[3])};
        out[0] = in[0];
        float H, S, L;
        toHSL(c, &H, &S, &L);
        if (!std::isfinite(H) || !std::isfinite(S) || !std::isfinite(L)) {
            for (int k = 0; k < 3; ++k) out[k + 1] = c[k];
            return;
        }
        const float Y0 = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
        const float w = clamp01((2 * bal - 1) + 1.5f * (Y0 - 0.5f) + 0.5f);
        const auto toned = [&](float hue, float F, float keep, float* result) {
            float T[3];
            if (F == 0) T[0] = T[1] = T[2] = L;
            else fromHSL(hue, F, L, T);
            for (int k = 0; k < 3; ++k) {
                const float u = T[k] + S * (c[k] - T[k]);
                result[k] = u + (c[k] - u) * keep;
            }
        };
        float hi[3], sh[3], m[3];
        toned(hH, 1.5f * sH, 1 - sH, hi);
        toned(hS, sS, 1 - sS, sh);
        for (int k = 0; k < 3; ++k) m[k] = sh[k] + (hi[k] - sh[k]) * w;
        const float Cb = -0.1687f * m[0] - 0.3313f * m[1] + 0.5f * m[2], Cr = 0.5f * m[0] - 0.4187f * m[1] - 0.0813f * m[2];
        float X[3] = {Y0 + 1.402f * Cr, Y0 - 0.34414f * Cb - 0.71414f * Cr, Y0 + 1.772f * Cb};
        if (p < 1) {
            float h6 = 6 * hH;
            while (h6 >= 6) h6 -= 6;
            while (h6 < 0) h6 += 6;
            const int i = int(h6);
            const float f = h6 - float(i);
            const float P[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
            for (int k = 0; k < 3; ++k) {
                const float K = 1 + (P[i][k] - 1) * sH;
                X[k] = X[k] + ((X[k] + (K - X[k]) * Y0 * Y0) - X[k]) * (1 - p) * sH;
            }
        }
        for (int k = 0; k < 3; ++k) out[k + 1] = clamp01(c[k] + (X[k] - c[k]) * a);
    };
}

struct PointCase {
    const char* group;
    const char* effect;
    std::vector<std::pair<std::string, float>> settings;
    std::function<PixelRule(const QVImage::Ref& shown)> rule;
    bool withAlpha;
    bool moves = true;  // whether the end changes this picture at all
};

TEST_F(EachSlider, PointwiseSlidersFollowTheirFormulasAtBothEnds) {
    const auto fixed = [](PixelRule r) { return [r](const QVImage::Ref&) { return r; }; };
    const char* cf = "QVColorFilterGroup";
    const char* cfe = "QVChannelsEffect";
    const char* ct = "QVSplitToningGroup";
    const char* cte = "QVSplitToningEffect";
    const std::vector<PointCase> cases = {
        {"QVToneGroup", "QVContrastEffect", {{"Contrast", -100}}, fixed(contrast(-100)), true},
        {"QVToneGroup", "QVContrastEffect", {{"Contrast", 100}}, fixed(contrast(100)), true},
        {"QVToneGroup", "QVBlackWhiteClippingEffect", {{"White", -100}},
         [](const QVImage::Ref& in) { return whitesBlacks(-100, 0, medianLuma(in)); }, true},
        {"QVToneGroup", "QVBlackWhiteClippingEffect", {{"White", 100}},
         [](const QVImage::Ref& in) { return whitesBlacks(100, 0, medianLuma(in)); }, true},
        {"QVToneGroup", "QVBlackWhiteClippingEffect", {{"Black", -100}},
         [](const QVImage::Ref& in) { return whitesBlacks(0, -100, medianLuma(in)); }, true},
        {"QVToneGroup", "QVBlackWhiteClippingEffect", {{"Black", 100}},
         [](const QVImage::Ref& in) { return whitesBlacks(0, 100, medianLuma(in)); }, true},
        {"QVColorGroupS", "QVSaturationEffect", {{"Saturation", -100}}, fixed(saturation(-100)), false},
        {"QVColorGroupS", "QVSaturationEffect", {{"Saturation", 100}}, fixed(saturation(100)), false},
        {"QVColorGroupS", "QVVibranceEffectS", {{"Vibrance", -100}}, fixed(vibrance(-100)), false},
        {"QVColorGroupS", "QVVibranceEffectS", {{"Vibrance", 100}}, fixed(vibrance(100)), false},
        {"QVColorGroupS", "QVColorContrastEffect", {{"ColorContrast", 100}}, fixed(colorContrast(100)), false},
        {"QVColorGroupS", "QVWhiteBalanceEffect", {{"Temperature", -100}}, fixed(whiteBalance(-100, 0)), false},
        {"QVColorGroupS", "QVWhiteBalanceEffect", {{"Temperature", 100}}, fixed(whiteBalance(100, 0)), false},
        {"QVColorGroupS", "QVWhiteBalanceEffect", {{"Tint", -100}}, fixed(whiteBalance(0, -100)), false},
        {"QVColorGroupS", "QVWhiteBalanceEffect", {{"Tint", 100}}, fixed(whiteBalance(0, 100)), false},
        // Top and Bottom alone, then the line's sliders with the two sides apart so the line shows.
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect", {{"Upper", -100}},
         fixed(topBottom(-100, 0, 33, 50, 0)), false},
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect", {{"Upper", 100}},
         fixed(topBottom(100, 0, 33, 50, 0)), false},
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect", {{"Lower", -100}},
         fixed(topBottom(0, -100, 33, 50, 0)), false},
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect", {{"Lower", 100}},
         fixed(topBottom(0, 100, 33, 50, 0)), false},
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect",
         {{"Upper", 100}, {"Lower", -100}, {"Blend", 0}}, fixed(topBottom(100, -100, 0, 50, 0)), false},
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect",
         {{"Upper", 100}, {"Lower", -100}, {"Blend", 100}}, fixed(topBottom(100, -100, 100, 50, 0)), false},
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect",
         {{"Upper", 100}, {"Lower", -100}, {"Shift", 0}}, fixed(topBottom(100, -100, 33, 0, 0)), false},
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect",
         {{"Upper", 100}, {"Lower", -100}, {"Shift", 100}}, fixed(topBottom(100, -100, 33, 100, 0)), false},
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect",
         {{"Upper", 100}, {"Lower", -100}, {"Rotation", -90}}, fixed(topBottom(100, -100, 33, 50, -90)), false},
        {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect",
         {{"Upper", 100}, {"Lower", -100}, {"Rotation", 90}}, fixed(topBottom(100, -100, 33, 50, 90)), false},
        // Colour filter: each band's saturation and luminance slider at both ends.
        {cf, cfe, {{"sRed", -100}}, fixed(colorFilter({-100, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sRed", 100}}, fixed(colorFilter({100, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sYellow", -100}}, fixed(colorFilter({0, -100, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sYellow", 100}}, fixed(colorFilter({0, 100, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sGreen", -100}}, fixed(colorFilter({0, 0, -100, 0, 0, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sGreen", 100}}, fixed(colorFilter({0, 0, 100, 0, 0, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sCyan", -100}}, fixed(colorFilter({0, 0, 0, -100, 0, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sCyan", 100}}, fixed(colorFilter({0, 0, 0, 100, 0, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sBlue", -100}}, fixed(colorFilter({0, 0, 0, 0, -100, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sBlue", 100}}, fixed(colorFilter({0, 0, 0, 0, 100, 0}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sViolet", -100}}, fixed(colorFilter({0, 0, 0, 0, 0, -100}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"sViolet", 100}}, fixed(colorFilter({0, 0, 0, 0, 0, 100}, {0, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"Red", -100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {-100, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"Red", 100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0})), false},
        {cf, cfe, {{"Yellow", -100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, -100, 0, 0, 0, 0})), false},
        {cf, cfe, {{"Yellow", 100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, 100, 0, 0, 0, 0})), false},
        {cf, cfe, {{"Green", -100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, 0, -100, 0, 0, 0})), false},
        {cf, cfe, {{"Green", 100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, 0, 100, 0, 0, 0})), false},
        {cf, cfe, {{"Cyan", -100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, 0, 0, -100, 0, 0})), false},
        {cf, cfe, {{"Cyan", 100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, 0, 0, 100, 0, 0})), false},
        {cf, cfe, {{"Blue", -100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, -100, 0})), false},
        {cf, cfe, {{"Blue", 100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 100, 0})), false},
        {cf, cfe, {{"Violet", -100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, -100})), false},
        {cf, cfe, {{"Violet", 100}}, fixed(colorFilter({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 100})), false},
        // Colour toning: the saturations alone; hue, protection, balance and amount with the
        // highlights (and, for the balance, the shadows) toned so that they show.
        {ct, cte, {{"HighlightsSaturation", 100}}, fixed(colorToning(0, 100, 100, 0, 0, 0, 100)), false},
        {ct, cte, {{"ShadowsSaturation", 100}}, fixed(colorToning(0, 0, 100, 0, 100, 0, 100)), false},
        {ct, cte, {{"HighlightsSaturation", 100}, {"HighlightsHue", 360}}, fixed(colorToning(360, 100, 100, 0, 0, 0, 100)), false},
        {ct, cte, {{"ShadowsSaturation", 100}, {"ShadowsHue", 360}}, fixed(colorToning(0, 0, 100, 360, 100, 0, 100)), false},
        {ct, cte, {{"HighlightsSaturation", 100}, {"HighlightsHue", 200}, {"HighlightsProt", 0}},
         fixed(colorToning(200, 100, 0, 0, 0, 0, 100)), false},
        {ct, cte, {{"HighlightsSaturation", 100}, {"HighlightsHue", 200}, {"ShadowsSaturation", 100}, {"Balance", -100}},
         fixed(colorToning(200, 100, 100, 0, 100, -100, 100)), false},
        {ct, cte, {{"HighlightsSaturation", 100}, {"HighlightsHue", 200}, {"ShadowsSaturation", 100}, {"Balance", 100}},
         fixed(colorToning(200, 100, 100, 0, 100, 100, 100)), false},
        {ct, cte, {{"HighlightsSaturation", 100}, {"Amount", 0}}, fixed(colorToning(0, 100, 100, 0, 0, 0, 0)), false, false},
    };
    const QVImage::Ref in = shown_;
    const std::size_t W = in->imageWidth(), H = in->imageHeight();
    for (const auto& c : cases) {
        std::string name = c.effect;
        for (const auto& [k, v] : c.settings) name += " " + k + "=" + std::to_string(int(v));
        SCOPED_TRACE(name);
        const QVImage::Ref out = moved(c.group, c.effect, c.settings, in);
        ASSERT_TRUE(out);
        const PixelRule rule = c.rule(in);
        std::vector<float> want(W * H * 4);
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t x = 0; x < W; ++x) rule(x, y, W, H, in->data() + (y * W + x) * 4, want.data() + (y * W + x) * 4);
        EXPECT_LT(worstDifference(out, want, c.withAlpha), 2e-4f);
        // A guard that no case is vacuous; the formula above pins the values. SeaRock, merged on its
        // measured exposure steps, holds little violet: its two channel sliders move it by 3e-5 to 4e-5.
        if (c.moves) {
            EXPECT_GT(lgtest::meanAbsDifference(out, in), 2e-5f) << "the end moves the picture";
        }
    }
}

// The vignette's two master sliders where its shape leaves no doubt: with a hard edge (Feather at
// -100) the middle of the picture lies wholly inside the shape (mask 0) and the corners wholly
// outside (mask 1). Outside, Amount -100 is an exposure factor of 1 - 0.45 and +100 turns the
// pixel white; inside, Inner Light 100 lifts (2g c + (1 - 2g) c^2 - 0.5)(1 + 0.35 ib) + 0.5 with
// ib = 0.5, g = 1. The shape's own sliders (size, roundness, feather) are measured by the bench.
TEST_F(EachSlider, VignetteMastersFollowTheirPixelRuleInsideAndOutsideItsShape) {
    const QVImage::Ref in = shown_;
    const std::size_t W = in->imageWidth(), H = in->imageHeight();
    struct Case {
        float amount, inner;
        float (*inside)(float);
        float (*outside)(float);
    };
    const Case cases[] = {
        {-100, 0, [](float c) { return apply_exposure(c, 1, 0.9f, 0.5f); },
         [](float c) { return apply_exposure(c, 1 - 0.45f, 0.9f, 0.5f); }},
        {100, 0, [](float c) { return c; }, [](float) { return 1.0f; }},
        {0, 100,
         [](float c) {
             const float ib = 0.5f, g = ib + 0.5f;
             return clamp01(c + (((2 * g * c + (1 - 2 * g) * c * c) - 0.5f) * (1 + 0.35f * ib) + 0.5f - c));
         },
         [](float c) { return apply_exposure(c, 1, 0.9f, 0.5f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Amount " + std::to_string(int(c.amount)) + ", Inner Light " + std::to_string(int(c.inner)));
        const QVImage::Ref out = moved("QVVignetteGroup", "QVVignetteEffect",
                                       {{"Amount", c.amount}, {"CenterBrightness", c.inner}, {"Feather", -100}}, in);
        ASSERT_TRUE(out);
        float worstInside = 0, worstOutside = 0;
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t x = 0; x < W; ++x) {
                const float dx = std::fabs(float(x) - float(W) / 2), dy = std::fabs(float(y) - float(H) / 2);
                const bool middle = dx < float(W) / 8 && dy < float(H) / 8;
                const bool corner = dx > float(W) / 2 - 12 && dy > float(H) / 2 - 12;
                if (!middle && !corner) continue;
                for (int ch = 1; ch < 4; ++ch) {
                    const float v = in->data()[(y * W + x) * 4 + ch], got = out->data()[(y * W + x) * 4 + ch];
                    float& worst = middle ? worstInside : worstOutside;
                    worst = std::max(worst, std::fabs(got - (middle ? c.inside(v) : c.outside(v))));
                }
            }
        EXPECT_LT(worstInside, 1e-4f);
        EXPECT_LT(worstOutside, 1e-4f);
    }
}

// The vignette's shape sliders at their ends, darkening at Amount -100 with a hard edge: a pixel
// well inside the shape keeps its value (exposure factor 1), one well outside takes the factor
// 0.55. At the middle of the picture (the default centre) with the shape's frame the whole picture
// at hW x hH halves and q a tenth of its smaller side: Vignette Size's mid = 0.125 (0) or 0.8
// (100) makes an ellipse of half-axes S (hW - R) and S (hH - R), R = q / 2 (1 - 2 mid),
// S = mid + 0.5; Roundness +100 a circle of radius (hW + hH) / 2; Roundness -100 the whole
// picture but its corners, cut by arcs from q along each edge. Pixels within a few of the outline
// (the picture's edges too, where the outline runs along them) are left out: the edge is one blur
// pixel wide and the outline is sampled. At size 100 the ellipse reaches past the picture.
TEST_F(EachSlider, VignetteShapeSlidersPlaceTheOutlineTheirFormulaGives) {
    const QVImage::Ref in = shown_;
    const std::size_t W = in->imageWidth(), H = in->imageHeight();
    const float hW = float(W / 2), hH = float(H / 2), q = float(std::min(W, H) / 10);
    // -1 inside, 1 outside, 0 too near the outline to say.
    using Place = std::function<int(float dx, float dy)>;
    const auto ellipse = [](float a, float b) {
        return Place([a, b](float dx, float dy) {
            const float r = std::sqrt((dx / a) * (dx / a) + (dy / b) * (dy / b));
            return r < 0.95f ? -1 : r > 1.05f ? 1 : 0;
        });
    };
    const auto sized = [&](float midpoint) {
        const float m = midpoint * 0.01f, mid = m <= 0.5f ? 0.75f * m + 0.125f : 0.6f * (m - 0.5f) + 0.5f;
        const float R = 0.5f * q * (1 - 2 * mid), S = mid + 0.5f;
        return ellipse(S * (hW - R), S * (hH - R));
    };
    const struct {
        const char* key;
        float value;
        Place place;
    } cases[] = {
        {"Midpoint", 0, sized(0)},
        {"Midpoint", 100, sized(100)},
        {"Roundness", 100, ellipse((hW + hH) / 2, (hW + hH) / 2)},
        {"Roundness", -100,
         [&](float dx, float dy) {
             const float fromSide = hW - std::fabs(dx), fromEnd = hH - std::fabs(dy);
             if (fromSide + fromEnd < q * 0.2f) return 1;
             return fromSide > 3 && fromEnd > 3 && (fromSide > q + 3 || fromEnd > q + 3) ? -1 : 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(int(c.value)));
        const QVImage::Ref out =
            moved("QVVignetteGroup", "QVVignetteEffect", {{"Amount", -100}, {"Feather", -100}, {c.key, c.value}}, in);
        ASSERT_TRUE(out);
        float worst = 0;
        std::size_t inside = 0, outside = 0;
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t x = 0; x < W; ++x) {
                const int place = c.place(float(x) + 0.5f - hW, float(y) + 0.5f - hH);
                if (place == 0) continue;
                (place < 0 ? inside : outside)++;
                for (int ch = 1; ch < 4; ++ch) {
                    const float v = in->data()[(y * W + x) * 4 + ch];
                    const float want = apply_exposure(v, place < 0 ? 1.0f : 0.55f, 0.9f, 0.5f);
                    worst = std::max(worst, std::fabs(out->data()[(y * W + x) * 4 + ch] - want));
                }
            }
        EXPECT_LT(worst, 1e-4f);
        EXPECT_GT(inside, W * H / 8);
        if (c.value != 100 || std::string(c.key) != "Midpoint") {
            EXPECT_GT(outside, 0u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Neighbourhood sliders: each pixel's result depends on a guided filter or blur of the picture
// around it (the whole picture is rendered, so the scale ratio is 1).

using Picture = std::vector<float>;
Picture pixelsOf(const QVImage::Ref& image) { return Picture(image->data(), image->data() + image->imageWidth() * image->imageHeight() * 4); }

// The tone-mapping operator of the merged picture: seven self-guided passes of growing radius
// driving a power gain, the roll-off steered by the blurred mask of pixels below white, the square
// root beyond 1.
Picture toneMapped(const QVImage::Ref& merged, float c, float r, float v) {
    const std::size_t W = merged->imageWidth(), H = merged->imageHeight(), n = W * H;
    const float a = 0.285f + c / 100 * (c < 0 ? 0.135f : 0.115f), s = 3.12f + r / 100 * (r < 0 ? -3.38f : -2.42f);
    const float N = 0.5f + v / 100 * 0.5f, R0 = s * float(W) * 0.0225f, p = 1 - 0.65f * a;
    const float* O = merged->data();
    Picture X(O, O + n * 4);
    std::vector<float> L(n), F(n), M(n), blurred(n);
    for (int i = 0; i < 7; ++i) {
        for (std::size_t k = 0; k < n; ++k) L[k] = luma(&X[k * 4]);
        guided_filter_gray_fast(L.data(), F.data(), W, H, (float(i) / 6 * (1 - N) + N) * R0, 0.1156f);
        for (std::size_t k = 0; k < n; ++k) {
            if (!(F[k] > FLT_MIN)) continue;
            const float g = std::pow(F[k], (1 - p) * (F[k] - 1));
            for (int ch = 1; ch < 4; ++ch) X[k * 4 + ch] *= g;
        }
    }
    for (std::size_t k = 0; k < n; ++k) M[k] = std::max({X[k * 4 + 1], X[k * 4 + 2], X[k * 4 + 3]}) < O[k * 4] ? 1.0f : 0.0f;
    VLFX_FastGaussianBlurPlanarF(blurred.data(), M.data(), int(W), int(H), int(float(W) * 100 / 1024));
    for (std::size_t k = 0; k < n; ++k) {
        float* px = &X[k * 4];
        const float alpha = O[k * 4];
        float h, sat, val;
        toHSV(px + 1, &h, &sat, &val);
        if (std::isfinite(val) && std::isfinite(sat) && std::isfinite(h)) {
            const float v2 = (val - alpha) * blurred[k] + alpha;
            fromHSV(h, sat + 0.36f * sat * (v2 - 1), v2, px + 1);
        }
        px[0] = alpha;
        for (int ch = 1; ch < 4; ++ch) px[ch] = px[ch] >= 1 ? std::sqrt(px[ch]) : px[ch] <= -1 ? -std::sqrt(-px[ch]) : px[ch];
    }
    return X;
}

// Smart Tone: a self-guided gain on luma (of the inverted picture when darkening).
Picture smartTone(const QVImage::Ref& in, float v) {
    const std::size_t W = in->imageWidth(), H = in->imageHeight(), n = W * H;
    const float c = v != 0 ? (v + 100) * 0.01f - 1 : 0, eps = (1 + 1.5f * std::fabs(c)) * 0.04f, p = 1 - 0.65f * std::fabs(c);
    Picture X = pixelsOf(in);
    if (c < 0)
        for (std::size_t k = 0; k < n * 4; ++k)
            if (k % 4) X[k] = 1 - X[k];
    std::vector<float> L(n), F(n);
    for (std::size_t k = 0; k < n; ++k) L[k] = luma(&X[k * 4]);
    guided_filter_gray(L.data(), F.data(), W, H, float(W) * 23.04f / 1024, eps);
    for (std::size_t k = 0; k < n; ++k) {
        float* px = &X[k * 4];
        if (L[k] > FLT_MIN && F[k] > FLT_MIN) {
            const float g = std::pow(F[k], (1 - p) * (F[k] - 1));
            if (c < 0) {
                const float r = px[1], gr = px[2], b = px[3];
                const float Y = luma(px) * g, Cb = -0.1687f * r - 0.3313f * gr + 0.5f * b, Cr = 0.5f * r - 0.4187f * gr - 0.0813f * b;
                px[1] = Y + 1.402f * Cr, px[2] = Y - 0.34414f * Cb - 0.71414f * Cr, px[3] = Y + 1.772f * Cb;
            } else {
                for (int ch = 1; ch < 4; ++ch) px[ch] *= g;
            }
        }
        for (int ch = 1; ch < 4; ++ch) px[ch] = c < 0 ? 1 - clamp01(px[ch]) : clamp01(px[ch]);
    }
    return X;
}

// Structure: detail around a guided base, scaled by the amount's gain.
Picture structure(const QVImage::Ref& in, float amount, float softness, float boost, float ratio = 1) {
    const std::size_t W = in->imageWidth(), H = in->imageHeight(), n = W * H;
    const float s = (amount < 0 ? amount / 200 : amount / 100) + 0.5f;
    const float g = softness * 0.01f, rf = g <= 0.5f ? g * 3.6f + 0.2f : (g - 0.5f) * 4 + 2;
    const float t = boost * 0.01f, ef = t <= 0.5f ? t * 1.8f + 0.1f : (t - 0.5f) * 2 + 1;
    Picture C = pixelsOf(in), base(n * 4);
    for (std::size_t k = 0; k < n; ++k) C[k * 4] = 0;
    guided_filter_argb(C.data(), base.data(), W, H, rf * 23.04f * ratio * float(W) / 2260, ef * 0.04f);
    const float k = s > 0.5f ? (s - 0.5f) * 6 + 1 : 2 * s;
    Picture out(n * 4);
    for (std::size_t i = 0; i < n * 4; ++i) out[i] = i % 4 ? clamp01(base[i] + k * (C[i] - base[i])) : 0;
    return out;
}

// Shadows: an exposure lift by the blurred darkness, its detail restored around a guided base,
// laid in through a blurred mask of the dark pixels.
Picture shadows(const QVImage::Ref& in, float v) {
    const std::size_t W = in->imageWidth(), H = in->imageHeight(), n = W * H;
    const float b = 0.2f * v / 100;
    const int t = int(10.0f * float(W) / 2260);
    const float* I = in->data();
    Picture P(n * 4), E = pixelsOf(in), Q(n * 4), out(n * 4);
    VLFX_FastGaussianBlurARGBFFFF(P.data(), I, int(W), int(H), t);
    for (std::size_t k = 0; k < n; ++k) {
        const float f = 1 + b * (1 - (P[k * 4 + 1] + P[k * 4 + 2] + P[k * 4 + 3]) / 3);
        for (int ch = 1; ch < 4; ++ch) E[k * 4 + ch] = apply_exposure(I[k * 4 + ch], f, 0.8f, 0.5f);
    }
    guided_filter_argb(E.data(), Q.data(), W, H, 46.08f * float(W) / 2260, 0.04f);
    std::vector<float> S(n), Sb(n);
    for (std::size_t k = 0; k < n; ++k) S[k] = clamp01(1 - 4 * (I[k * 4 + 1] + I[k * 4 + 2] + I[k * 4 + 3]) / 3);
    VLFX_FastGaussianBlurPlanarF(Sb.data(), S.data(), int(W), int(H), t);
    for (std::size_t k = 0; k < n; ++k) {
        out[k * 4] = 1;
        for (int ch = 1; ch < 4; ++ch) {
            const std::size_t i = k * 4 + std::size_t(ch);
            const float restored = clamp01(Q[i] + 5.2f * (E[i] - Q[i]));
            out[i] = I[i] + Sb[k] * (restored - I[i]);
        }
    }
    return out;
}

// Highlights and Midtones: the tonal map's amounts from the two sliders.
Picture highlightsMidtones(const QVImage::Ref& in, float highlights, float midtones) {
    const float h = -1.5f * highlights / 100, m = midtones / 100;
    Picture out(in->imageWidth() * in->imageHeight() * 4);
    EXPECT_TRUE(VLFX_TonalMap(in->data(), out.data(), int(in->imageWidth()), int(in->imageHeight()), h, m, 1 - m, 1.0f));
    for (std::size_t k = 0; k < out.size(); k += 4) out[k] = in->data()[k];
    return out;
}

Picture clarity(const QVImage::Ref& in, float v) {
    Picture out(in->imageWidth() * in->imageHeight() * 4);
    VLFX_ClarityARGBFFFF(out.data(), in->data(), int(in->imageWidth()), int(in->imageHeight()), v * 0.013f, 1.0f);
    return out;
}

// Micro structure: luma detail over a bilateral base, boosted by the base's tonal bumps, held
// back along the edges of the picture below.
Picture microStructure(const QVImage::Ref& in, const QVImage::Ref& below, float amount, float softness) {
    const std::size_t W = in->imageWidth(), H = in->imageHeight(), n = W * H;
    const float m = amount * 0.01f, h = softness * 0.01f, l = h <= 0.5f ? h * 0.14f + 0.03f : (h - 0.5f) * 0.2f + 0.1f;
    float* levels[2] = {nullptr, nullptr};
    const float ss[2] = {1, l * 100 / 1024 * float(W)}, sr[2] = {1, 0.06f};
    split_color_image_to_gray_details_f(in->data(), levels, ss, sr, 2, W, H, 0);
    const float* Y = levels[0];
    const float* Yb = levels[1];
    std::vector<float> gradient(n), guard(n);
    std::vector<float> Lb(n);
    for (std::size_t k = 0; k < n; ++k) Lb[k] = luma(below->data() + k * 4);
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x) {
            const auto at = [&](std::size_t xx, std::size_t yy) { return Lb[yy * W + xx]; };
            const float dx = (at(std::min(x + 1, W - 1), y) - at(x > 0 ? x - 1 : 0, y)) / 2;
            const float dy = (at(x, std::min(y + 1, H - 1)) - at(x, y > 0 ? y - 1 : 0)) / 2;
            gradient[y * W + x] = clamp01(16 * 0.8f * std::sqrt(dy * dy + dx * dx));
        }
    VLFX_GaussianBlurF(guard.data(), gradient.data(), int(W), int(H), float(W) * 0.5f / 1024 + 1);
    const float e = 2.7182817f;
    Picture out(n * 4);
    for (std::size_t k = 0; k < n; ++k) {
        const float b = Yb[k], t1 = e * b, t2 = 1.25f * e * (b - 0.5f), t3 = e * (b - 1);
        const float w = std::max({clamp01(2.5f * std::exp(-(t1 * t1))), clamp01(2 * std::exp(-(t2 * t2))), clamp01(2 * std::exp(-(t3 * t3)))});
        const float D = clamp01(b + (1 + 4 * 0.954f * m * w) * (Y[k] - b));
        const float Yf = clamp01(D + (Y[k] - D) * guard[k]);
        const float gain = (Yf + 0.001f) / (std::max(Y[k], 0.0f) + 0.001f);
        out[k * 4] = 1;
        for (int ch = 1; ch < 4; ++ch) out[k * 4 + ch] = in->data()[k * 4 + ch] * gain;
    }
    std::free(levels[0]);
    std::free(levels[1]);
    return out;
}

// HDR Denoise: the large pass (Smooth) mixed back by the opacity curve.
Picture denoiseMix(const QVImage::Ref& in, float smooth, float opacity, float ratio) {
    const std::size_t W = in->imageWidth(), H = in->imageHeight(), n = W * H;
    Picture B = pixelsOf(in), F(n * 4), out(n * 4);
    for (std::size_t k = 0; k < n; ++k) B[k * 4] = 1;
    guided_filter_argb(B.data(), F.data(), W, H, 2.456f * ratio * float(W) / 1024, (0.0199f * smooth + 0.01f) * 0.04f);
    const float t = opacity / 100, o = t <= 0.5f ? 1.4f * t : 0.7f + 0.6f * (t - 0.5f);
    for (std::size_t i = 0; i < n * 4; ++i) out[i] = i % 4 ? B[i] + o * (F[i] - B[i]) : 0;
    return out;
}

// Details: three luma bands between bilateral levels, each weighted by its Overall factor times
// a shadow-to-highlight blend of its zone factors, held to detailed areas by the edge mask; the
// pixel's colour scaled by new over old luma. `sliders` holds Overall, Shadows, Highlights, each
// Small, Medium, Large.
Picture details(const QVImage::Ref& in, std::vector<float> sliders, float masking) {
    const std::size_t W = in->imageWidth(), H = in->imageHeight(), n = W * H;
    std::vector<float> F(9);
    for (std::size_t i = 0; i < 9; ++i) {
        const float x = half(sliders[i]), m = x <= 0.5f ? 0.5f * x : 1.5f * (x - 0.5f) + 0.25f;
        F[i] = 4 * m;
    }
    const float xk = masking * 0.01f, k = xk <= 0.5f ? 0.7f * xk : 1.3f * (xk - 0.5f) + 0.35f;
    // The levels depend on the picture alone: made once for all the sliders' cases.
    static std::vector<std::vector<float>> levels;
    static const QVImage* madeFor = nullptr;
    if (madeFor != in.get()) {
        const float s = float(W) / 1524;
        const float ss[4] = {1, 0.15f * s * 1.4f, 0.17f * s * 2.5f, s * 0.25f * 5}, sr[4] = {1, 0.1f, 0.1f, 0.1f};
        float* made[4] = {nullptr, nullptr, nullptr, nullptr};
        split_color_image_to_gray_details_f(in->data(), made, ss, sr, 4, W, H, 1);
        levels.clear();
        for (float* plane : made) {
            levels.emplace_back(plane, plane + n);
            std::free(plane);
        }
        madeFor = in.get();
    }
    const float* P[4] = {levels[0].data(), levels[1].data(), levels[2].data(), levels[3].data()};
    std::vector<float> M(n);
    VLFX_MakeEdgesMaskPlanarF(P[0], M.data(), W, H, 1 - k);
    Picture out = pixelsOf(in);
    for (std::size_t i = 0; i < n; ++i) {
        const float u = clamp01((P[3][i] - 0.5f) * 3 + 0.5f);
        float w[3];
        for (std::size_t z = 0; z < 3; ++z) w[z] = F[z] * (F[3 + z] + (F[6 + z] - F[3 + z]) * u);
        const float L = w[1] * (P[1][i] - P[2][i]) + w[0] * (P[0][i] - P[1][i]) + w[2] * (P[2][i] - P[3][i]) + P[3][i];
        const float L2 = (L - P[0][i]) * M[i] + P[0][i];
        const float g = (L2 < 0 ? 0.001f : L2 + 0.001f) / (P[0][i] < 0 ? 0.001f : P[0][i] + 0.001f);
        for (int c = 1; c < 4; ++c) out[i * 4 + c] *= g;
    }
    return out;
}

// Glow and Image Radiance: three box blurs of the bright pixels (glow) or of the whole picture
// (radiance), the blur's colour step and warmth, laid over the picture in screen or overlay mode
// and mixed by the amount.
Picture halo(const QVImage::Ref& in, bool radiance, float amount, float smooth, float threshold, float warmth, float colorize) {
    const std::size_t W = in->imageWidth(), H = in->imageHeight(), n = W * H;
    const float a = amount * 0.01f, ts = half(smooth), tt = half(threshold), tc = half(colorize);
    const float s = radiance ? (ts <= 0.5f ? 1.8f * ts + 0.1f : 2 * (ts - 0.5f) + 1) : (ts <= 0.5f ? 2 * ts + 2 : 2 * (ts - 0.5f) + 3);
    const float k = radiance ? (tt <= 0.5f ? 0.79999995f * tt + 0.6f : 2 * (tt - 0.5f) + 1) : 1 - tt;
    const float c = radiance ? (tc <= 0.5f ? 0.8f * tc : 3.2f * (tc - 0.5f) + 0.4f) : 0;
    const float w = (warmth + 100) * 0.01f - 1;
    const float tint[3] = {w < 0 ? 1 + w : 1, w < 0 ? 1 + w : 1 - 0.5f * w, w < 0 ? 1 : 1 - w};
    const float reach = float(W) * ((s * 0.3f) * 30) / 1024;
    const int r = reach > 0 && reach < 2147483647.0f ? int(reach) : 1;
    const float* I = in->data();
    Picture S(n * 4), O(n * 4), out(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const bool keep = radiance || I[i * 4 + 1] + I[i * 4 + 2] + I[i * 4 + 3] > 3 * k;
        for (int ch = 0; ch < 4; ++ch) S[i * 4 + ch] = radiance ? I[i * 4 + ch] : (ch && keep ? I[i * 4 + ch] : 0);
    }
    VLFX_FastBlurARGBFFFF(O.data(), S.data(), int(W), int(H), r);
    VLFX_FastBlurARGBFFFF(S.data(), O.data(), int(W), int(H), r);
    VLFX_FastBlurARGBFFFF(O.data(), S.data(), int(W), int(H), r);
    for (std::size_t i = 0; i < n; ++i) {
        const float* g = &O[i * 4];
        const float Y = luma(g), Cb = (g[3] - Y) * 0.565f * c, Cr = (g[1] - Y) * 0.713f * c;
        float t[4] = {g[0], Y + 1.403f * Cr, float(double(Y - 0.344f * Cb) - double(0.714f * Cr)), Y + 1.77f * Cb};
        for (int ch = 1; ch < 4; ++ch) t[ch] *= tint[ch - 1];
        float blend[4] = {1, 0, 0, 0};
        for (int ch = 1; ch < 4; ++ch) {
            const float sc = I[i * 4 + ch];
            if (radiance) {
                const float gc = clamp01(t[ch] * k);
                blend[ch] = gc < 0.5f ? 2 * gc * sc : 1 - 2 * (1 - gc) * (1 - sc);
            } else {
                blend[ch] = 1 - (1 - t[ch]) * (1 - sc);
            }
        }
        for (int ch = 0; ch < 4; ++ch) out[i * 4 + ch] = I[i * 4 + ch] + a * (blend[ch] - I[i * 4 + ch]);
    }
    return out;
}

struct AreaCase {
    const char* group;
    const char* effect;
    std::vector<std::pair<std::string, float>> settings;
    bool onMerged;  // the tone mapping works on the merged picture, the rest on the tone-mapped one
    std::function<Picture(const QVImage::Ref& in)> formula;
    bool withAlpha;
    float tolerance;
    bool moves = true;  // whether the end changes this picture at all
    // The width the whole picture renders at over the picture's own: radii follow it.
    double ratio = 1;
};

TEST_F(EachSlider, NeighbourhoodSlidersFollowTheirFormulasAtBothEnds) {
    const char* tm = "QVNewHDRCompressionGroup";
    const char* tmo = "QVNewHDRCompressionEffect";
    const char* st = "QVStructureGroup";
    const char* se = "QVNewHDRCompressionStructureEffect";
    const char* me = "QVNewHDRCompressionMStructureEffect";
    const char* dg = "QVDetailsGroup";
    const char* de = "QVDetailsEffect";
    const QVImage::Ref below = shown_;
    const std::vector<AreaCase> cases = {
        {tm, tmo, {{"Compression", -100}}, true, [](auto& in) { return toneMapped(in, -100, 0, 0); }, true, 2e-3f},
        {tm, tmo, {{"Compression", 100}}, true, [](auto& in) { return toneMapped(in, 100, 0, 0); }, true, 2e-3f},
        {tm, tmo, {{"Radius", -100}}, true, [](auto& in) { return toneMapped(in, 0, -100, 0); }, true, 2e-3f},
        {tm, tmo, {{"Radius", 100}}, true, [](auto& in) { return toneMapped(in, 0, 100, 0); }, true, 2e-3f},
        {tm, tmo, {{"RadiusVariation", -100}}, true, [](auto& in) { return toneMapped(in, 0, 0, -100); }, true, 2e-3f},
        {tm, tmo, {{"RadiusVariation", 100}}, true, [](auto& in) { return toneMapped(in, 0, 0, 100); }, true, 2e-3f},
        {"QVToneGroup", "QVDynBrightnessEffect", {{"DynBrightness", -100}}, false, [](auto& in) { return smartTone(in, -100); }, false, 1e-4f},
        {"QVToneGroup", "QVDynBrightnessEffect", {{"DynBrightness", 100}}, false, [](auto& in) { return smartTone(in, 100); }, false, 1e-4f},
        {"QVToneGroup", "QVNewHDRCompressionHSEffect", {{"Highlights", -100}}, false, [](auto& in) { return highlightsMidtones(in, -100, 0); }, true, 1e-5f},
        {"QVToneGroup", "QVNewHDRCompressionHSEffect", {{"Highlights", 100}}, false, [](auto& in) { return highlightsMidtones(in, 100, 0); }, true, 1e-5f},
        {"QVToneGroup", "QVNewHDRCompressionHSEffect", {{"Midtones", -100}}, false, [](auto& in) { return highlightsMidtones(in, 0, -100); }, true, 1e-5f},
        {"QVToneGroup", "QVNewHDRCompressionHSEffect", {{"Midtones", 100}}, false, [](auto& in) { return highlightsMidtones(in, 0, 100); }, true, 1e-5f},
        {"QVToneGroup", "QVNewHDRCompressionShadowsEffect", {{"Shadows", -100}}, false, [](auto& in) { return shadows(in, -100); }, true, 1e-4f},
        {"QVToneGroup", "QVNewHDRCompressionShadowsEffect", {{"Shadows", 100}}, false, [](auto& in) { return shadows(in, 100); }, true, 1e-4f},
        {st, "QVNewHDRCompressionClarityEffect", {{"Clarity", 100}}, false, [](auto& in) { return clarity(in, 100); }, false, 1e-5f},
        // The first layer's structure starts at 20; its Softness and Boost move with that amount.
        {st, se, {{"Structure", -100}}, false, [](auto& in) { return structure(in, -100, 50, 50); }, false, 1e-4f},
        {st, se, {{"Structure", 100}}, false, [](auto& in) { return structure(in, 100, 50, 50); }, false, 1e-4f},
        // Softness 0 at this size has no radius: rendered as part of a picture three times as wide.
        {st, se, {{"LStructureR", 0}}, false, [](auto& in) { return structure(in, 20, 0, 50, 3); }, false, 1e-4f, true, 3},
        {st, se, {{"LStructureR", 100}}, false, [](auto& in) { return structure(in, 20, 100, 50); }, false, 1e-4f},
        {st, se, {{"LStructureEPS", 0}}, false, [](auto& in) { return structure(in, 20, 50, 0); }, false, 1e-4f},
        {st, se, {{"LStructureEPS", 100}}, false, [](auto& in) { return structure(in, 20, 50, 100); }, false, 1e-4f},
        // Micro structure's Softness counts only with an amount.
        {st, me, {{"MicroStructure", 100}}, false, [below](auto& in) { return microStructure(in, below, 100, 50); }, true, 1e-4f},
        {st, me, {{"MicroStructure", 100}, {"MicroStructureR", 0}}, false, [below](auto& in) { return microStructure(in, below, 100, 0); }, true, 1e-4f},
        {st, me, {{"MicroStructure", 100}, {"MicroStructureR", 100}}, false, [below](auto& in) { return microStructure(in, below, 100, 100); }, true, 1e-4f},
        // Details: each zone's sizes at both ends; Masking moves with a detail slider away from 0.
        {dg, de, {{"Overall_Small_Detail", -100}}, false, [](auto& in) { return details(in, {-100, 0, 0, 0, 0, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Overall_Small_Detail", 100}}, false, [](auto& in) { return details(in, {100, 0, 0, 0, 0, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Overall_Medium_Detail", -100}}, false, [](auto& in) { return details(in, {0, -100, 0, 0, 0, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Overall_Medium_Detail", 100}}, false, [](auto& in) { return details(in, {0, 100, 0, 0, 0, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Overall_Large_Detail", -100}}, false, [](auto& in) { return details(in, {0, 0, -100, 0, 0, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Overall_Large_Detail", 100}}, false, [](auto& in) { return details(in, {0, 0, 100, 0, 0, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Shadows_Small_Detail", -100}}, false, [](auto& in) { return details(in, {0, 0, 0, -100, 0, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Shadows_Small_Detail", 100}}, false, [](auto& in) { return details(in, {0, 0, 0, 100, 0, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Shadows_Medium_Detail", -100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, -100, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Shadows_Medium_Detail", 100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, 100, 0, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Shadows_Large_Detail", -100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, 0, -100, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Shadows_Large_Detail", 100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, 0, 100, 0, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Highlights_Small_Detail", -100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, 0, 0, -100, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Highlights_Small_Detail", 100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, 0, 0, 100, 0, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Highlights_Medium_Detail", -100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, 0, 0, 0, -100, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Highlights_Medium_Detail", 100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, 0, 0, 0, 100, 0}, 35); }, false, 1e-4f},
        {dg, de, {{"Highlights_Large_Detail", -100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, 0, 0, 0, 0, -100}, 35); }, false, 1e-4f},
        {dg, de, {{"Highlights_Large_Detail", 100}}, false, [](auto& in) { return details(in, {0, 0, 0, 0, 0, 0, 0, 0, 100}, 35); }, false, 1e-4f},
        {dg, de, {{"Overall_Small_Detail", 100}, {"Masking", 0}}, false, [](auto& in) { return details(in, {100, 0, 0, 0, 0, 0, 0, 0, 0}, 0); }, false, 1e-4f},
        {dg, de, {{"Overall_Small_Detail", 100}, {"Masking", 100}}, false, [](auto& in) { return details(in, {100, 0, 0, 0, 0, 0, 0, 0, 0}, 100); }, false, 1e-4f},
        // Glow and Image Radiance: Amount alone, the other sliders with Amount at 100.
        {"QVGlowGroup", "QVGlowEffect", {{"Amount", 100}}, false, [](auto& in) { return halo(in, false, 100, 0, 0, 0, 0); }, true, 1e-4f},
        {"QVGlowGroup", "QVGlowEffect", {{"Amount", 100}, {"Smooth", -100}}, false, [](auto& in) { return halo(in, false, 100, -100, 0, 0, 0); }, true, 1e-4f},
        {"QVGlowGroup", "QVGlowEffect", {{"Amount", 100}, {"Smooth", 100}}, false, [](auto& in) { return halo(in, false, 100, 100, 0, 0, 0); }, true, 1e-4f},
        {"QVGlowGroup", "QVGlowEffect", {{"Amount", 100}, {"Threshold", -100}}, false, [](auto& in) { return halo(in, false, 100, 0, -100, 0, 0); }, true, 1e-4f,
         false},  // nothing of a display-range picture is above the threshold 1
        {"QVGlowGroup", "QVGlowEffect", {{"Amount", 100}, {"Threshold", 100}}, false, [](auto& in) { return halo(in, false, 100, 0, 100, 0, 0); }, true, 1e-4f},
        {"QVGlowGroup", "QVGlowEffect", {{"Amount", 100}, {"GlowWarmth", -100}}, false, [](auto& in) { return halo(in, false, 100, 0, 0, -100, 0); }, true, 1e-4f},
        {"QVGlowGroup", "QVGlowEffect", {{"Amount", 100}, {"GlowWarmth", 100}}, false, [](auto& in) { return halo(in, false, 100, 0, 0, 100, 0); }, true, 1e-4f},
        {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 100}}, false, [](auto& in) { return halo(in, true, 100, 0, 0, 0, 0); }, true, 1e-4f},
        {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 100}, {"Smooth1", -100}}, false, [](auto& in) { return halo(in, true, 100, -100, 0, 0, 0); }, true, 1e-4f},
        {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 100}, {"Smooth1", 100}}, false, [](auto& in) { return halo(in, true, 100, 100, 0, 0, 0); }, true, 1e-4f},
        {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 100}, {"Threshold1", -100}}, false, [](auto& in) { return halo(in, true, 100, 0, -100, 0, 0); }, true, 1e-4f},
        {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 100}, {"Threshold1", 100}}, false, [](auto& in) { return halo(in, true, 100, 0, 100, 0, 0); }, true, 1e-4f},
        {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 100}, {"GlowWarmth1", -100}}, false, [](auto& in) { return halo(in, true, 100, 0, 0, -100, 0); }, true, 1e-4f},
        {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 100}, {"GlowWarmth1", 100}}, false, [](auto& in) { return halo(in, true, 100, 0, 0, 100, 0); }, true, 1e-4f},
        {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 100}, {"Saturation1", -100}}, false, [](auto& in) { return halo(in, true, 100, 0, 0, 0, -100); }, true, 1e-4f},
        {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 100}, {"Saturation1", 100}}, false, [](auto& in) { return halo(in, true, 100, 0, 0, 0, 100); }, true, 1e-4f},
        // Opacity mixes what Smooth made, rendered as part of a picture twice as wide (at this
        // size alone neither pass has a radius).
        {"QVSmartBlurGroup", "QVSmartBlurEffect", {{"Large", 100}, {"Amount", 100}}, false,
         [](auto& in) { return denoiseMix(in, 100, 100, 2); }, false, 1e-4f, true, 2},
        {"QVSmartBlurGroup", "QVSmartBlurEffect", {{"Large", 100}, {"Amount", 0}}, false,
         [](auto& in) { return denoiseMix(in, 100, 0, 2); }, false, 1e-4f, false, 2},
    };
    for (const auto& c : cases) {
        std::string name = c.effect;
        for (const auto& [k, v] : c.settings) name += " " + k + "=" + std::to_string(int(v));
        SCOPED_TRACE(name);
        const QVImage::Ref in = c.onMerged ? merged_ : shown_;
        const QVImage::Ref out = moved(c.group, c.effect, c.settings, in, below, c.ratio);
        ASSERT_TRUE(out);
        EXPECT_LT(worstDifference(out, c.formula(in), c.withAlpha), c.tolerance);
        if (c.moves) {
            EXPECT_GT(lgtest::meanAbsDifference(out, in), 2e-4f) << "the end moves the picture";
        }
    }
}

}  // namespace each_slider
