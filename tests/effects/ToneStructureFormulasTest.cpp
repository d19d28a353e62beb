// The Tone effects (Highlights and Midtones are pinned with their group) and the three Structure
// effects at two settings each, against their per-pixel steps written out here on top of the
// kernels they build on (blurs, guided filters, detail levels, the exposure curve, each pinned by
// its own tests), and every slider's direction.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "TestEffects.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "kernels/split_image_to_details.h"

namespace {

// Each test computes the expected pixels first or from an untouched input, runs the real effect,
// and compares the two float by float. Layer group classes are registered in SetUp, so this
// happens again before every test in the process, ahead of any effect being built.
class ToneStructureFormulas : public ::testing::Test {
protected:
    void SetUp() override { QVRegisterLayerGroupClasses(); }
};

using Pixels = std::vector<float>;

// Both comparisons are false for NaN, so a NaN passes through unchanged instead of becoming 0 or
// 1.
float clampUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// A pixel is four floats in the order A, R, G, B, so colour starts at index 1. The weights add up
// to 1, which makes the luma of a grey equal to the grey itself.
float lumaOf(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }
// Counts pixels, not floats; callers multiply by 4 to walk the raw data.
std::size_t pixelCount(const QVImage::Ref& img) { return img->imageWidth() * img->imageHeight(); }
Pixels pixelsOf(const QVImage::Ref& img) { return Pixels(img->data(), img->data() + pixelCount(img) * 4); }

// Runs `effect` into a separate output over a pass whose radii scale by `ratio` (the uncropped
// original is `ratio` times the render's width), with `below` as the composite under the layer.
QVImage::Ref runAt(QVEffect& effect, const QVImage::Ref& in, double ratio, const QVImage::Ref& below = nullptr) {
    // The copy only supplies an output of matching size; its pixels are overwritten on the next
    // line.
    QVImage::Ref out = in->copy();
    std::fill(out->data(), out->data() + pixelCount(out) * 4, -7.0f);  // every value must be written
    QVPreprocessor pre;
    const double w = static_cast<double>(in->imageWidth()), h = static_cast<double>(in->imageHeight());
    // The render is presented as a w by h piece at the origin of an original `ratio` times larger.
    // With a 64 pixel render and ratio 12 the original is 768 wide, so radii grow without needing
    // a large test image.
    pre.setImage(out, below, qv::Size{w * ratio, h * ratio}, qv::Rect{0, 0, w, h}, QVDefaultCamData());
    // EXPECT is used because ASSERT cannot return from a function with a value. After a failure
    // the image still goes back to the caller, so the comparison that follows reports as well.
    EXPECT_TRUE(effect.processImage(in, out, nullptr, pre)) << effect.archiveClassName();
    return out;
}

// Largest difference over R, G, B (and A when `alpha`), reported with where it is.
void expectMatches(const QVImage::Ref& got, const Pixels& want, float tolerance, const std::string& label,
                   bool alpha = true) {
    float worst = 0;
    std::size_t at = 0;
    // The length of `want` sets how much is compared, so the image must hold at least that many
    // floats.
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (!alpha && i % 4 == 0) continue;
        const float d = std::fabs(got->data()[i] - want[i]);
        if (!(d <= worst)) worst = d, at = i;
    }
    // The bound is inclusive, so a tolerance of 0 demands identical values.
    EXPECT_LE(worst, tolerance) << label << ": pixel " << at / 4 << " channel " << at % 4 << " is "
                                << got->data()[at] << ", the formula gives " << want[at];
}

// A ramp of tinted greys whose median luma lies near 0.44, where the whites/blacks saturation
// blend sits between its ends.
QVImage::Ref makeRamp(std::size_t w, std::size_t h) {
    // 16 bytes per pixel: four floats of four bytes.
    auto* buf = static_cast<float*>(std::malloc(w * h * 16));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Runs from 0 at the left column to 0.9 at the right. The width must be at least 2, or
            // this divides by zero.
            const float t = 0.9f * static_cast<float>(x) / static_cast<float>(w - 1);
            float* p = buf + (y * w + x) * 4;
            // An alpha other than 1 shows whether an effect carries the input's alpha through or
            // replaces it.
            p[0] = 0.7f;
            // Blue depends on the row, so saturation varies down the image as well as across it.
            // It is not clamped: in row 31 the right end reaches 0.9 * 1.22 = 1.098, so the 32-row
            // ramps also feed in values slightly above 1.
            p[1] = clampUnit(t * 1.1f), p[2] = t * 0.95f, p[3] = t * (0.6f + 0.02f * static_cast<float>(y));
        }
    return QVImage::withBuffer(buf, w, h);
}

// ---- Whites and blacks ---------------------------------------------------------------------------------

double sliderToAmount(double value) {
    // Maps -100..100 to -1..1 in two straight pieces that meet at u = 0.5. Slider 0 gives 0.00001
    // rather than 0, and so takes the positive branches in whitesBlacks; slider 60 gives u = 0.8
    // and 0.3 * 1.99998 + 0.00001 = 0.600004.
    const double u = (value + 100.0) * 0.005;
    return u <= 0.5 ? u * 2.00002 - 1.0 : (u - 0.5) * 1.99998 + 0.00001;
}

// The median comes from a 256-bin histogram, so the result is the lower edge of a bin, a multiple
// of 1/256, and not an exact pixel value.
double medianLuma(const QVImage::Ref& img) {
    std::vector<std::size_t> bins(256, 0);
    for (std::size_t i = 0; i < pixelCount(img); ++i) {
        const double l = std::floor(lumaOf(img->data() + i * 4) * 256.0);
        // A luma of 1 would land in bin 256; the clamp puts it in the last bin, and negative lumas
        // in the first.
        ++bins[static_cast<std::size_t>(std::clamp(l, 0.0, 255.0))];
    }
    std::size_t sum = 0;
    for (std::size_t i = 0; i < 256; ++i)
        if ((sum += bins[i]) >= pixelCount(img) / 2) return static_cast<double>(i) / 256.0;
    return 0.0;
}

// Hue in sixths, value and saturation; rebuilt by the six-sector rule.
void toHSV(const double c[3], double& H, double& S, double& V) {
    const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), d = mx - mn;
    V = mx;
    // Greys have no hue. Leaving here also avoids dividing by a zero d, and by a zero mx for
    // black.
    if (d <= 0) {
        H = S = 0;
        return;
    }
    S = d / mx;
    // When red is largest and blue exceeds green the quotient is negative, and adding 6 brings it
    // back into range. For (0.8, 0.2, 0.5), d is 0.6, the quotient is -0.5 and H becomes 5.5, with
    // S = 0.75.
    if (mx == c[0]) H = (c[1] - c[2]) / d + ((c[1] - c[2]) / d < 0 ? 6 : 0);
    else if (mx == c[1]) H = (c[2] - c[0]) / d + 2;
    else H = (c[0] - c[1]) / d + 4;
}

void fromHSV(double H, double S, double V, double c[3]) {
    H = std::fmod(H, 6.0);
    if (H < 0) H += 6.0;
    const int sector = static_cast<int>(H);
    // With H = 5.5, S = 0.75 and V = 0.8 the sector is 5 and f is 0.5, so p = 0.2 and q = 0.5. The
    // last table row then gives back (0.8, 0.2, 0.5), the colour used as the example in toHSV.
    const double f = H - sector, p = V * (1 - S), q = V * (1 - S * f), t = V * (1 - S * (1 - f));
    const double table[6][3] = {{V, t, p}, {q, V, p}, {p, V, t}, {p, q, V}, {t, p, V}, {V, p, q}};
    // Adding 6 to a tiny negative hue can round to exactly 6, which would index past the table;
    // the min keeps it in the last sector.
    for (int i = 0; i < 3; ++i) c[i] = table[std::min(sector, 5)][i];
}

// The whites curve acts on luma and the blacks curve on its result. The input's chroma is then
// added back, and the saturation is set to a blend of the input's and the one this produced.
Pixels whitesBlacks(const QVImage::Ref& in, double whiteValue, double blackValue) {
    const double w = sliderToAmount(whiteValue), b = sliderToAmount(blackValue);
    // k runs from -1 for dark images to 1 for bright ones and is 0 at a median of 0.44. The change
    // is steep: a median 0.02 higher already gives tanh(1), about 0.76. It steers both the
    // strength of positive whites and the saturation blend.
    const double k = std::tanh((medianLuma(in) - 0.44) * 50.0);
    Pixels out(pixelCount(in) * 4);
    for (std::size_t i = 0; i < pixelCount(in); ++i) {
        const float* s = in->data() + i * 4;
        const double R = s[1], G0 = s[2], B = s[3];
        const double mx = std::max({R, G0, B}), mn = std::min({R, G0, B});
        // Saturation of the untouched input, kept for the blend after the curves.
        const double S0 = mx - mn > 0 ? (mx - mn) / mx : 0;
        const double Y = std::clamp(0.299 * R + 0.587 * G0 + 0.114 * B, 0.0, 1.0);
        // Whites: an end-fixed curve on Y.
        const double pY = w > 0 ? 5 : 12, pN = w > 0 ? 3 : 1.4;
        double h = (w + 1) * 0.5;
        // Only positive whites use mu, since otherwise h stays at or below 0.5 and the next line
        // takes its other branch. At full whites g reaches 1.5 for a dark image (k = -1) but only
        // 0.5 for a bright one (k = 1).
        const double mu = w > 0 ? 2 * ((1 + k) * -0.5 + 1.5 - 0.00001) : 3.99998;
        const double g = h <= 0.5 ? 1.40002 * h - 0.7 : (h - 0.5) * mu + 0.00001;
        // Gn, q and r add up to 1, so the curve keeps both 0 and 1 fixed. Its slope at 0 is Gn + q
        // * pN = 1, so the darkest tones barely move. With Gn = 1.6, pN = 3 and pY = 5, q is -0.2
        // and r is -0.4, and a luma of 0.5 becomes 0.8 - 0.175 - 0.0125 = 0.6125.
        double Gn = 1 + g, q = (1 - Gn) / pN, r = 1 - q - Gn;
        const double Y1 = std::clamp(Gn * Y + q * (1 - std::pow(1 - Y, pN)) + r * std::pow(Y, pY), 0.0, 1.0);
        // Blacks: the same on the inverted value.
        const double qN = b > 0 ? 6 : 4, qY = b > 0 ? 1.6 : 1.7;
        h = (b + 1) * 0.5;
        // m runs from -2 at full negative blacks to 0.7 at full positive.
        const double m = h <= 0.5 ? 4.00002 * h - 2 : (h - 0.5) * 1.39998 + 0.00001;
        // The curve works on 1 - Y1, so raising the blacks must lower its gain: M goes from 3 at
        // slider -100 down to 0.3 at 100.
        const double M = 1 - m;
        q = (1 - M) / qY, r = 1 - q - M;
        // The outer subtraction undoes the inversion. As with the whites, the ends stay fixed, but
        // here the slope of 1 sits at white, so the brightest tones barely move.
        const double Y2 = std::clamp(
            1 - (M * (1 - Y1) + q * (1 - std::pow(Y1, qY)) + r * std::pow(1 - Y1, qN)), 0.0, 1.0);
        // Chroma is taken from the input, not from the curved luma, so only brightness changes
        // until the clamps below cut a channel off.
        const double Cb = -0.1687 * R - 0.3313 * G0 + 0.5 * B, Cr = 0.5 * R - 0.4187 * G0 - 0.0813 * B;
        double c[3] = {std::clamp(Y2 + 1.402 * Cr, 0.0, 1.0), std::clamp(Y2 - 0.34414 * Cb - 0.71414 * Cr, 0.0, 1.0),
                       std::clamp(Y2 + 1.772 * Cb, 0.0, 1.0)};
        double H, S, V;
        toHSV(c, H, S, V);
        // At k = -1 this is the input's saturation, at k = 1 the one after the curves, and at k =
        // 0 their average.
        const double S1 = ((1 - k) * S0 + (1 + k) * S) * 0.5;
        if (S1 > 0) fromHSV(H, S1, V, c);
        else c[0] = c[1] = c[2] = V;
        out[i * 4] = s[0];
        for (int ch = 0; ch < 3; ++ch) out[i * 4 + 1 + ch] = static_cast<float>(std::clamp(c[ch], 0.0, 1.0));
    }
    return out;
}

TEST_F(ToneStructureFormulas, WhitesAndBlacksFollowTheirCurves) {
    struct Case {
        float white, black;
        QVImage::Ref image;
    };
    // The three settings cover both signs of each slider, since the exponents and slopes differ
    // between positive and negative.
    const Case cases[] = {{60, -40, lgtest::makeDisplayImage(48, 32)}, {-70, 30, makeRamp(48, 32)},
                          {25, 80, makeRamp(48, 32)}};
    for (const Case& c : cases) {
        QVBlackWhiteClippingEffect effect;
        effect.parameterForKey("White")->setValue(c.white);
        effect.parameterForKey("Black")->setValue(c.black);
        expectMatches(runAt(effect, c.image, 1.0), whitesBlacks(c.image, c.white, c.black), 2e-4f,
                      "whites " + std::to_string(c.white) + " blacks " + std::to_string(c.black));
    }
}

// ---- Smart Tone and Contrast ---------------------------------------------------------------------------

Pixels smartTone(const QVImage::Ref& img, float value, float ratio) {
    const std::size_t W = img->imageWidth(), H = img->imageHeight(), n = W * H;
    // Brings the slider to -1..1; its sign chooses the direction and its size the strength.
    const float c = (value + 100.0f) * 0.01f - 1.0f;
    // At c = 0, p is 1, so every gain below is 1 and the image is left alone. At either end p
    // falls to 0.35 and eps rises from 0.04 to 0.1.
    const float eps = (1.0f + 1.5f * std::fabs(c)) * 0.04f, p = 1.0f - 0.65f * std::fabs(c);
    // A negative setting works on the inverted image, so the same lift darkens it. Calling this
    // again on the result undoes the inversion.
    auto work = [c](float x) { return c < 0 ? 1.0f - x : x; };
    Pixels X(n * 4), L(n), F(n), out(n * 4);
    for (std::size_t i = 0; i < n * 4; ++i) X[i] = work(img->data()[i]);
    for (std::size_t i = 0; i < n; ++i) L[i] = lumaOf(X.data() + i * 4);
    // The radius follows the width of the original, not of the render: 64 pixels give 1.44 at
    // ratio 1 and 4.32 at ratio 3.
    guided_filter_gray(L.data(), F.data(), W, H, ratio * (static_cast<float>(W) * 23.04f) / 1024.0f, eps);
    for (std::size_t i = 0; i < n; ++i) {
        float r = X[i * 4 + 1], g = X[i * 4 + 2], b = X[i * 4 + 3];
        // The limit is the smallest normal float. At zero, the negative exponent below would make
        // the gain infinite, so such pixels keep their value.
        if (L[i] > 1.1754944e-38f && F[i] > 1.1754944e-38f) {
            // Below F = 1 the exponent is negative, so the gain exceeds 1 and grows as the
            // neighbourhood darkens. At slider 65, p is 0.5775; for F = 0.25 the exponent is
            // 0.4225 * -0.75 = -0.317 and the gain about 1.55.
            const float gain = std::pow(F[i], (1.0f - p) * (F[i] - 1.0f));
            if (c < 0) {
                // On the inverted image the gain goes to luma alone and the chroma is put back
                // unscaled; the positive branch scales all three channels and so keeps their
                // ratios.
                const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
                const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b, Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
                r = Y * gain + 1.402f * Cr, g = Y * gain - 0.34414f * Cb - 0.71414f * Cr, b = Y * gain + 1.772f * Cb;
            } else {
                r *= gain, g *= gain, b *= gain;
            }
        }
        // Alpha is read from the image because X holds it inverted when c is negative.
        out[i * 4] = img->data()[i * 4];
        out[i * 4 + 1] = work(clampUnit(r)), out[i * 4 + 2] = work(clampUnit(g)), out[i * 4 + 3] = work(clampUnit(b));
    }
    return out;
}

TEST_F(ToneStructureFormulas, SmartToneLiftsAgainstItsGuidedNeighbourhood) {
    struct Case {
        float value, ratio;
    };
    // One setting of each sign, to reach both the inverted and the direct path, with a different
    // radius scale for each.
    for (const Case c : {Case{65, 1}, Case{-45, 3}}) {
        const QVImage::Ref in = lgtest::makeDisplayImage(64, 40);
        QVDynBrightnessEffect effect;
        effect.parameterForKey("DynBrightness")->setValue(c.value);
        expectMatches(runAt(effect, in, c.ratio), smartTone(in, c.value, c.ratio), 2e-5f,
                      "smart tone " + std::to_string(c.value));
    }
}

TEST_F(ToneStructureFormulas, ContrastSpreadsAboutMidGrey) {
    for (const float value : {-60.0f, 35.0f}) {
        const QVImage::Ref in = lgtest::makeDisplayImage(16, 12);
        const float u = (value + 100.0f) * 0.005f;
        // The two pieces meet at a factor of 1 for slider 0, and the ends are 0.775 and 1.345. At
        // 35, u is 0.675 and k is 1.12075, so 0.9 becomes 0.4 * 1.12075 + 0.5 = 0.9483.
        const float k = u <= 0.5f ? u * 0.45f + 0.775f : (u - 0.5f) * 0.69f + 1.0f;
        Pixels want = pixelsOf(in);
        for (std::size_t i = 0; i < want.size(); ++i)
            if (i % 4) want[i] = clampUnit((want[i] - 0.5f) * k + 0.5f);
        QVContrastEffect effect;
        effect.parameterForKey("Contrast")->setValue(value);
        expectMatches(runAt(effect, in, 1.0), want, 1e-6f, "contrast " + std::to_string(value));
    }
}

// ---- Shadows -------------------------------------------------------------------------------------------

Pixels shadows(const QVImage::Ref& img, float value, float ratio) {
    const std::size_t W = img->imageWidth(), H = img->imageHeight(), n = W * H;
    const float* in = img->data();
    const float b = 0.2f * value / 100.0f;
    // The cast drops the fraction, so small renders get radius 0: 640 / 2260 at width 64 and ratio
    // 1.
    const int t = static_cast<int>(10.0f * ratio * static_cast<float>(W) / 2260.0f);
    Pixels P(n * 4), E(n * 4), Q(n * 4), mask(n), out(n * 4);
    VLFX_FastGaussianBlurARGBFFFF(P.data(), in, int(W), int(H), t);
    for (std::size_t i = 0; i < n; ++i) {
        // The exposure factor depends on the blurred surroundings, not on the pixel itself, and
        // moves further from 1 the darker they are. At slider 70, b is 0.14, so a mean of 0.2
        // gives 1 + 0.14 * 0.8 = 1.112.
        const float k = 1.0f + b * (1.0f - (P[i * 4 + 1] + P[i * 4 + 2] + P[i * 4 + 3]) / 3.0f);
        E[i * 4] = in[i * 4];
        for (int c = 1; c < 4; ++c) E[i * 4 + c] = apply_exposure(in[i * 4 + c], k, 0.8f, 0.5f);
    }
    guided_filter_argb(E.data(), Q.data(), W, H, ratio * 46.08f * static_cast<float>(W) / 2260.0f, 0.04f);
    for (std::size_t i = 0; i < n; ++i) {
        const float* s = in + i * 4;
        // The mask is read from the input, not from the exposed image. It is 1 at black and
        // reaches 0 at a mean of 0.25; a mean of 0.1 gives 0.6.
        mask[i] = clampUnit(1.0f - 4.0f * (s[1] + s[2] + s[3]) / 3.0f);
    }
    VLFX_FastGaussianBlurPlanarF(mask.data(), mask.data(), int(W), int(H), t);
    for (std::size_t i = 0; i < n; ++i) {
        out[i * 4] = 1.0f;
        for (int c = 1; c < 4; ++c) {
            // The exposed image's difference from its smoothed base is enlarged 5.2 times, which
            // brings back local contrast.
            const float detail = clampUnit(Q[i * 4 + c] + 5.2f * (E[i * 4 + c] - Q[i * 4 + c]));
            // Where the blurred mask is 0, the pixel comes out exactly as it went in.
            out[i * 4 + c] = in[i * 4 + c] + mask[i] * (detail - in[i * 4 + c]);
        }
    }
    return out;
}

TEST_F(ToneStructureFormulas, ShadowsLiftThroughTheirMask) {
    struct Case {
        float value, ratio;
    };
    // Ratio 12 gives blur radius 3 at this width; ratio 1 gives 0.
    for (const Case c : {Case{70, 1}, Case{-50, 12}}) {
        const QVImage::Ref in = lgtest::makeDisplayImage(64, 40);
        QVNewHDRCompressionShadowsEffect effect;
        effect.parameterForKey("Shadows")->setValue(c.value);
        expectMatches(runAt(effect, in, c.ratio), shadows(in, c.value, c.ratio), 2e-5f,
                      "shadows " + std::to_string(c.value));
    }
}

// In place the effect has no copy of its input to read from: the input must still hold its
// pixels wherever the formula reads them.
TEST_F(ToneStructureFormulas, ShadowsInPlaceLiftThroughTheirMask) {
    for (const float ratio : {1.0f, 12.0f}) {
        const QVImage::Ref in = lgtest::makeDisplayImage(64, 40);
        // The expected pixels must be computed before the effect runs, because the effect
        // overwrites this same image.
        const Pixels want = shadows(in, 60, ratio);
        QVNewHDRCompressionShadowsEffect effect;
        effect.parameterForKey("Shadows")->setValue(60);
        QVPreprocessor pre;
        pre.setImage(in, nullptr, qv::Size{64.0 * ratio, 40.0 * ratio}, qv::Rect{0, 0, 64, 40}, QVDefaultCamData());
        ASSERT_TRUE(effect.processImage(in, in, nullptr, pre));
        // Zero tolerance: at the blur radii used here, 0 and 3, the result must equal the formula
        // bit for bit.
        expectMatches(in, want, 0.0f, "shadows in place at ratio " + std::to_string(ratio));
    }
}

// The neighbourhood's brightness is blurred as one plane, the mean of R, G and B, where the
// formula takes the mean of the three blurred channels: the same up to the order of the sums.
// Wide blurs, in place and into a separate output, stay within that rounding: a few float steps
// of the result.
TEST_F(ToneStructureFormulas, ShadowsOverWideBlursKeepToTheirFormula) {
    struct Case {
        std::size_t w, h;
        float value, ratio;
        bool inPlace;
    };
    // These give blur radii of 28, 10 and 25. The last image is taller than wide with odd sides,
    // which would show up swapped dimensions.
    for (const Case c : {Case{160, 96, 80, 40, false}, Case{160, 96, -100, 15, true}, Case{97, 131, 35, 60, true}}) {
        const QVImage::Ref in = lgtest::makeDisplayImage(c.w, c.h);
        // Taken before either path runs, since the in-place one replaces the input.
        const Pixels want = shadows(in, c.value, c.ratio);
        QVNewHDRCompressionShadowsEffect effect;
        effect.parameterForKey("Shadows")->setValue(c.value);
        const std::string label = "shadows " + std::to_string(c.value) + " at ratio " + std::to_string(c.ratio);
        if (!c.inPlace) {
            expectMatches(runAt(effect, in, c.ratio), want, 2e-6f, label);
            continue;
        }
        QVPreprocessor pre;
        const double w = static_cast<double>(c.w), h = static_cast<double>(c.h);
        pre.setImage(in, nullptr, qv::Size{w * c.ratio, h * c.ratio}, qv::Rect{0, 0, w, h}, QVDefaultCamData());
        ASSERT_TRUE(effect.processImage(in, in, nullptr, pre));
        expectMatches(in, want, 2e-6f, label + " in place");
    }
}

// ---- Clarity -------------------------------------------------------------------------------------------

float overlayBlend(float c, float d) { return c < 0.5f ? 2 * c * d : 1 - 2 * (1 - c) * (1 - d); }

Pixels clarity(const QVImage::Ref& img, float value, float size) {
    const std::size_t W = img->imageWidth(), H = img->imageHeight(), n = W * H;
    const float* in = img->data();
    // Slider 90 gives 1.17, so wherever the smoothed mask is near 1 the blend weight below is
    // limited to 1.
    const float amount = value * 0.013f;
    Pixels B(n * 4), d(n), M(n), Ms(n), out(n * 4);
    const float wk = static_cast<float>(W) / 1024.0f;
    guided_filter_argb_fast(in, B.data(), W, H, 50.0f * size * wk, 0.12f);
    for (std::size_t i = 0; i < n; ++i) {
        // Detail is stored around 0.5, the value at which the overlay blend leaves a colour
        // unchanged.
        d[i] = 0.5f + lumaOf(in + i * 4) - lumaOf(B.data() + i * 4);
        // Differences of up to about 0.265 either way count as texture. Stronger ones, such as
        // hard edges, get 0 and are kept out of the overlay.
        M[i] = d[i] >= 60.0f / 255.0f && d[i] <= 195.0f / 255.0f ? 1.0f : 0.0f;
        d[i] = clampUnit(d[i]);
    }
    // Unlike the radius of the colour filter above, this one is cut to a whole number: at width 96
    // it is 1 for size 1 (from 1.875) and 11 for size 6 (from 11.25).
    guided_filter_gray_fast(M.data(), Ms.data(), W, H, static_cast<float>(static_cast<int>(20.0f * size * wk)), 0.12f);
    for (std::size_t i = 0; i < n; ++i) {
        const float k = clampUnit(Ms[i] * amount);
        out[i * 4] = in[i * 4];
        for (int c = 1; c < 4; ++c) {
            const float v = in[i * 4 + c];
            // Detail above 0.5 brightens and detail below darkens. With d = 0.6, a channel of 0.25
            // blends to 0.3 and one of 0.8 to 0.84, before k mixes it with the input.
            out[i * 4 + c] = v + (clampUnit(overlayBlend(v, d[i])) - v) * k;
        }
    }
    return out;
}

TEST_F(ToneStructureFormulas, ClarityOverlaysTheMidScaleDetail) {
    struct Case {
        float value, ratio;
    };
    for (const Case c : {Case{40, 1}, Case{90, 6}}) {
        const QVImage::Ref in = lgtest::makeDisplayImage(96, 64);
        QVNewHDRCompressionClarityEffect effect;
        effect.parameterForKey("Clarity")->setValue(c.value);
        expectMatches(runAt(effect, in, c.ratio), clarity(in, c.value, c.ratio), 2e-5f,
                      "clarity " + std::to_string(c.value));
    }
}

// ---- Structure -----------------------------------------------------------------------------------------

Pixels structure(const QVImage::Ref& img, float amount, float softness, float boost, float ratio) {
    const std::size_t W = img->imageWidth(), H = img->imageHeight(), n = W * H;
    const float* in = img->data();
    const float g = softness * 0.01f, t = boost * 0.01f;
    // Softness scales the filter radius by 0.2 at 0, 2 at 50 and 4 at 100.
    const float rf = g <= 0.5f ? g * 3.6f + 0.2f : (g - 0.5f) * 4.0f + 2.0f;
    // Boost scales the filter's eps in the same manner, by 0.1, 1 and 2.
    const float ef = t <= 0.5f ? t * 1.8f + 0.1f : (t - 0.5f) * 2.0f + 1.0f;
    const float s = (amount < 0 ? amount / 200.0f : amount / 100.0f) + 0.5f;
    // k multiplies the detail around the base: 0 at amount -100, 1 at 0 and 7 at 100. Amount 60
    // gives s = 1.1 and k = 4.6, while -40 gives s = 0.3 and k = 0.6, which smooths.
    const float k = s > 0.5f ? (s - 0.5f) * 6.0f + 1.0f : 2.0f * s;
    Pixels base(n * 4), out(n * 4);
    guided_filter_argb(in, base.data(), W, H, rf * 23.04f * ratio * static_cast<float>(W) / 2260.0f, ef * 0.04f);
    for (std::size_t i = 0; i < n * 4; ++i)
        out[i] = i % 4 == 0 ? in[i] : clampUnit(base[i] + k * (in[i] - base[i]));
    return out;
}

TEST_F(ToneStructureFormulas, StructureBoostsDetailAroundItsBase) {
    struct Case {
        float amount, softness, boost, ratio;
    };
    for (const Case c : {Case{60, 30, 80, 1}, Case{-40, 70, 20, 3}}) {
        const QVImage::Ref in = lgtest::makeDisplayImage(96, 64);
        QVNewHDRCompressionStructureEffect effect;
        effect.parameterForKey("Structure")->setValue(c.amount);
        effect.parameterForKey("LStructureR")->setValue(c.softness);
        effect.parameterForKey("LStructureEPS")->setValue(c.boost);
        // A is left out: the layer keeps the input's A here (its tests say so).
        expectMatches(runAt(effect, in, c.ratio), structure(in, c.amount, c.softness, c.boost, c.ratio), 2e-5f,
                      "structure " + std::to_string(c.amount), false);
    }
}

// ---- Micro structure -----------------------------------------------------------------------------------

Pixels microStructure(const QVImage::Ref& img, float amount, float softness, float ratio, const QVImage::Ref& below) {
    const std::size_t W = img->imageWidth(), H = img->imageHeight(), n = W * H;
    const float* in = img->data();
    const float m = amount * 0.01f, h = softness * 0.01f;
    const float l = h <= 0.5f ? h * 0.14f + 0.03f : (h - 0.5f) * 0.2f + 0.1f;
    // The split call below fills these pointers with buffers that must be freed here.
    float* levels[2] = {nullptr, nullptr};
    const float sigmaS[2] = {1.0f, l * 100.0f / 1024.0f * ratio * static_cast<float>(W)};
    const float sigmaR[2] = {1.0f, 0.06f};
    split_color_image_to_gray_details_f(in, levels, sigmaS, sigmaR, 2, W, H, 0);
    // Both levels are copied into vectors so that the buffers can be released straight away.
    Pixels Y(levels[0], levels[0] + n), Yb(levels[1], levels[1] + n);
    std::free(levels[0]);
    std::free(levels[1]);
    // The guard: gradient magnitude of the luma below (central differences, the pixel itself past
    // the border), scaled, limited, blurred. None below: no guard.
    Pixels guard(n, 0.0f);
    if (below) {
        Pixels yb(n);
        for (std::size_t i = 0; i < n; ++i) yb[i] = lumaOf(below->data() + i * 4);
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t x = 0; x < W; ++x) {
                auto at = [&](std::size_t yy, std::size_t xx) { return yb[yy * W + xx]; };
                // At a border the missing neighbour is replaced by the pixel itself, but the
                // difference is still halved.
                const float dx = (at(y, std::min(x + 1, W - 1)) - at(y, x > 0 ? x - 1 : 0)) / 2.0f;
                const float dy = (at(std::min(y + 1, H - 1), x) - at(y > 0 ? y - 1 : 0, x)) / 2.0f;
                // A gradient of 1 / 12.8, about 0.078, already gives the full guard. A step of 0.8
                // between checker blocks has a gradient of 0.4, far beyond that.
                guard[y * W + x] = clampUnit(12.8f * std::sqrt(dx * dx + dy * dy));
            }
        // The added 1 keeps the blur from vanishing on small renders: width 96 at ratio 1 gives
        // 1.047.
        VLFX_GaussianBlurF(guard.data(), guard.data(), int(W), int(H),
                           static_cast<float>(W) * 0.5f * ratio / 1024.0f + 1.0f);
    }
    const float e = 2.7182817f;
    Pixels out(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const float b = Yb[i];
        // Three bumps centred on base brightness 0, 0.5 and 1, each cut off at 1. They overlap
        // there: the first holds 1 up to about 0.35, the second from 0.255 to 0.745, the third
        // from 0.69. So w is 1 for any b from 0 to 1 and drops only outside that range.
        const float w = std::max({clampUnit(2.5f * std::exp(-(e * b) * (e * b))),
                                  clampUnit(2.0f * std::exp(-std::pow(1.25f * e * (b - 0.5f), 2.0f))),
                                  clampUnit(2.0f * std::exp(-std::pow(e * (b - 1.0f), 2.0f)))});
        // Amount 70 multiplies the detail by 1 + 3.816 * 0.7 = 3.67 where w is 1.
        const float D = clampUnit(b + (1.0f + 4.0f * 0.954f * m * w) * (Y[i] - b));
        // A guard of 1 restores the original luma, so no boost lands on edges of the image below;
        // a guard of 0 keeps the boost whole.
        const float Yf = clampUnit(D + (Y[i] - D) * guard[i]);
        // The 0.001 on both sides keeps the ratio finite at black and makes it 1 when both lumas
        // are 0.
        const float scale = (Yf + 0.001f) / (std::max(Y[i], 0.0f) + 0.001f);
        out[i * 4] = 1.0f;
        // One factor for all three channels keeps their ratios. The result is not clamped, so it
        // can exceed 1.
        for (int c = 1; c < 4; ++c) out[i * 4 + c] = in[i * 4 + c] * scale;
    }
    return out;
}

// Blocks of 6 by 5 pixels alternating between 0.1 and 0.9 put strong edges all over the image
// below. Alpha stays as makeDisplayImage set it.
QVImage::Ref checkerBelow(std::size_t w, std::size_t h) {
    QVImage::Ref img = lgtest::makeDisplayImage(w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (int c = 1; c < 4; ++c) img->data()[(y * w + x) * 4 + c] = ((x / 6 + y / 5) % 2) ? 0.9f : 0.1f;
    return img;
}

TEST_F(ToneStructureFormulas, MicroStructureBoostsByToneAndKeepsOffEdgesBelow) {
    struct Case {
        float amount, softness, ratio;
        QVImage::Ref below;
    };
    // A hard-edged image below, a scene, and none at all, the last one running without any guard.
    const Case cases[] = {{70, 30, 1, checkerBelow(96, 64)}, {35, 80, 2, lgtest::makeScene(96, 64)},
                          {100, 50, 1, nullptr}};
    for (const Case& c : cases) {
        const QVImage::Ref in = lgtest::makeDisplayImage(96, 64);
        QVNewHDRCompressionMStructureEffect effect;
        effect.parameterForKey("MicroStructure")->setValue(c.amount);
        effect.parameterForKey("MicroStructureR")->setValue(c.softness);
        expectMatches(runAt(effect, in, c.ratio, c.below), microStructure(in, c.amount, c.softness, c.ratio, c.below),
                      2e-5f, "micro structure " + std::to_string(c.amount));
    }
}

// ---- Directions ----------------------------------------------------------------------------------------

double meanRGB(const QVImage::Ref& img) {
    double s = 0;
    for (std::size_t i = 0; i < pixelCount(img); ++i) s += img->data()[i * 4 + 1] + img->data()[i * 4 + 2] + img->data()[i * 4 + 3];
    return s / double(3 * pixelCount(img));
}

// Low-contrast texture at a fine and a coarse scale and no edges: the guided filters act on it as
// plain local means, so a wider smoothing leaves more detail to boost.
QVImage::Ref makeTexture(std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(std::malloc(w * h * 16));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // The fine wave repeats about every 7 pixels across and the coarse one about every 42.
            // Values stay between 0.39 and 0.51, so even with the red tint nothing comes near
            // clipping before the boost.
            const float v = 0.45f + 0.03f * std::sin(fx * 0.9f) * std::cos(fy * 0.7f) + 0.03f * std::sin(fx * 0.15f + fy * 0.1f);
            float* p = buf + (y * w + x) * 4;
            p[0] = 1.0f, p[1] = v * 1.1f, p[2] = v, p[3] = v * 0.8f;
        }
    return QVImage::withBuffer(buf, w, h);
}

// Spread of the luma about its mean: grows with every kind of contrast the sliders add.
double lumaSpread(const QVImage::Ref& img) {
    double s = 0, s2 = 0;
    for (std::size_t i = 0; i < pixelCount(img); ++i) {
        const double l = lumaOf(img->data() + i * 4);
        s += l, s2 += l * l;
    }
    const double n = static_cast<double>(pixelCount(img));
    // Standard deviation as the mean of squares less the squared mean. Lumas half at 0.4 and half
    // at 0.6 give sqrt(0.26 - 0.25) = 0.1.
    return std::sqrt(s2 / n - (s / n) * (s / n));
}

// Whites raise the bright end and Blacks the dark end as they move up.
TEST_F(ToneStructureFormulas, WhitesAndBlacksBrightenTheirEndAsTheyMoveUp) {
    struct Case {
        const char* key;
        float grey;
    };
    for (const Case c : {Case{"White", 0.85f}, Case{"Black", 0.1f}}) {
        double at[2];
        for (int up = 0; up < 2; ++up) {
            QVBlackWhiteClippingEffect e;
            e.parameterForKey(c.key)->setValue(up ? 50.0f : -50.0f);
            QVImage::Ref in = makeRamp(8, 8);
            // The ramp only provides the buffer; its colours are replaced by one flat grey that
            // lies at the end the slider controls.
            for (std::size_t i = 0; i < 64; ++i)
                for (int k = 1; k < 4; ++k) in->data()[i * 4 + k] = c.grey;
            at[up] = meanRGB(runAt(e, in, 1.0));
        }
        // The two settings must fall on opposite sides of the input grey, not merely differ from
        // each other.
        EXPECT_LT(at[0], c.grey - 1e-3) << c.key;
        EXPECT_GT(at[1], c.grey + 1e-3) << c.key;
    }
}

// The tone-mapping operator's Spectrum (compression) moved up lifts dark tones further; on flat
// grey the radii have nothing to act on, so only it moves the result.
TEST_F(ToneStructureFormulas, CompressionLiftsDarkTonesAsItMovesUp) {
    double at[2];
    for (int up = 0; up < 2; ++up) {
        // The effect is taken from a freshly built group in each round, so the first setting
        // cannot carry over into the second.
        auto group = std::make_shared<QVNewHDRCompressionGroup>();
        QVEffect::Ref effect;
        for (const auto& e : group->effects())
            if (std::dynamic_pointer_cast<QVNewHDRCompressionEffect>(e)) effect = e;
        // Stops here if the group holds no such effect, since the next line dereferences the
        // pointer.
        ASSERT_TRUE(effect);
        effect->parameterForKey("Compression")->setValue(up ? 50.0f : -50.0f);
        QVImage::Ref in = makeRamp(16, 12);
        for (std::size_t i = 0; i < 16 * 12; ++i) {
            in->data()[i * 4] = 1.0f;
            for (int k = 1; k < 4; ++k) in->data()[i * 4 + k] = 0.15f;
        }
        at[up] = meanRGB(runAt(*effect, in, 1.0));
    }
    EXPECT_GT(at[0], 0.15 + 1e-3);  // every setting lifts dark grey
    EXPECT_GT(at[1], at[0] + 1e-2);
}

// Every structure slider moved up (with its Amount up, for the sub-sliders) adds contrast: the
// sub-sliders widen the base's smoothing and so the detail that is boosted.
TEST_F(ToneStructureFormulas, StructureSlidersAddContrastAsTheyMoveUp) {
    struct Case {
        // A factory rather than an instance, so that the low and high runs each start from a new
        // effect.
        std::function<QVEffect::Ref()> make;
        const char* key;
        float low, high;
        const char* amountKey;  // set to 30 first for a sub-slider
    };
    const std::vector<Case> cases = {
        {[] { return std::make_shared<QVNewHDRCompressionClarityEffect>(); }, "Clarity", 20, 80, nullptr},
        {[] { return std::make_shared<QVNewHDRCompressionStructureEffect>(); }, "Structure", -50, 50, nullptr},
        {[] { return std::make_shared<QVNewHDRCompressionStructureEffect>(); }, "LStructureR", 10, 90, "Structure"},
        {[] { return std::make_shared<QVNewHDRCompressionStructureEffect>(); }, "LStructureEPS", 10, 90, "Structure"},
        {[] { return std::make_shared<QVNewHDRCompressionMStructureEffect>(); }, "MicroStructure", 20, 80, nullptr},
        {[] { return std::make_shared<QVNewHDRCompressionMStructureEffect>(); }, "MicroStructureR", 10, 90,
         "MicroStructure"},
    };
    const QVImage::Ref in = makeTexture(96, 64);
    for (const Case& c : cases) {
        double at[2];
        for (int up = 0; up < 2; ++up) {
            QVEffect::Ref e = c.make();
            // The sub-sliders only shape the base. At amount 0 the detail factor is 1 and the base
            // cancels out of the formula, so moving them would change nothing.
            if (c.amountKey) e->parameterForKey(c.amountKey)->setValue(30);
            e->parameterForKey(c.key)->setValue(up ? c.high : c.low);
            // Ratio 4 widens the radii enough to tell the settings apart: for LStructureR at width
            // 96, about 2.2 at 10 and 14.1 at 90.
            at[up] = lumaSpread(runAt(*e, in, 4.0));
        }
        // The spread must grow by more than 2 percent, so a mere rounding difference does not
        // count as added contrast.
        EXPECT_GT(at[1], at[0] * 1.02) << c.key;
    }
}

}  // namespace
