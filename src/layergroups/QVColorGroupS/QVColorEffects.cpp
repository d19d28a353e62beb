#include "layergroups/QVColorGroupS/QVColorEffects.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <xmmintrin.h>
#include <emmintrin.h>

#include "kernels/exposure.h"
#include "layergroups/QVColorGroupS/QVColorContrastSixteen.h"
#include "layergroups/QVColorGroupS/QVVibranceLanes.h"
#include "layergroups/QVAdjustmentEight.h"

using namespace qvlg;

namespace {

// Slider -100..100 to 0..1, one half at the default.
inline float unit(float v) { return (v + 100.0f) / 200.0f; }

}  // namespace

namespace {

using qv::kern::clamp01Four;
using qv::kern::loadPixelsFour;
using qv::kern::select4;

#ifdef QV_EIGHT_LANES
// clamp01(e^-(f * f)) on eight lanes.
QV_AVX2 inline __m256 contrastWeightEight(__m256 f) {
    return clamp01Eight(expEight(_mm256_xor_ps(_mm256_mul_ps(f, f), _mm256_set1_ps(-0.0f))));
}

// A channel's contrasted value: its three pulls weighed and divided by the weights' sum.
QV_AVX2 inline __m256 contrastEight(__m256 c, __m256 K, __m256 wb, __m256 wm, __m256 wd, __m256 sum) {
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 hi = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(c, one), K), one), wb);
    const __m256 mid = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(c, half), K), half), wm);
    return _mm256_div_ps(_mm256_add_ps(_mm256_add_ps(hi, mid), _mm256_mul_ps(c, wd)), sum);
}

// Colour contrast's four-pixel form on eight lanes, for m groups of eight pixels.
QV_AVX2 void colorContrastEights(float k, double e, const float* src, float* dst, std::size_t m) {
    using namespace qv::kern;
    const __m256 K = _mm256_set1_ps(k), one1 = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
    const __m256 six = _mm256_set1_ps(6.0f);
    for (std::size_t g8 = 0; g8 < m; ++g8) {
        __m256 inA, inR, inG, inB;
        loadPixelsEight(src + g8 * 32, inA, inR, inG, inB);
        const __m256 c0 = clamp01Eight(inR), c1 = clamp01Eight(inG), c2 = clamp01Eight(inB);
        const __m256 mean = _mm256_div_ps(_mm256_add_ps(_mm256_add_ps(c0, c1), c2), _mm256_set1_ps(3.0f));
        const __m256 wd = contrastWeightEight(scaleInDoubleEight(mean, e));
        const __m256 wm = contrastWeightEight(scaleInDoubleEight(_mm256_sub_ps(mean, half), 2.0 * e));
        const __m256 wb = contrastWeightEight(scaleInDoubleEight(_mm256_sub_ps(mean, one1), e));
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(wm, wb), wd);
        const __m256 n0 = contrastEight(c0, K, wb, wm, wd, sum), n1 = contrastEight(c1, K, wb, wm, wd, sum),
                     n2 = contrastEight(c2, K, wb, wm, wd, sum);
        const __m256 nmax = _mm256_max_ps(_mm256_max_ps(n2, n1), n0), nmin = _mm256_min_ps(_mm256_min_ps(n2, n1), n0);
        const __m256 spread = _mm256_sub_ps(nmax, nmin);
        const __m256 S = _mm256_and_ps(_mm256_and_ps(gt8(spread, zero), gt8(nmax, zero)), _mm256_div_ps(spread, nmax));
        const __m256 V = _mm256_max_ps(_mm256_max_ps(c2, c1), c0), mn = _mm256_min_ps(_mm256_min_ps(c2, c1), c0);
        const __m256 delta = _mm256_sub_ps(V, mn);
        // Each sector's quotient is the four-pixel form's: the same numerator over delta.
        const __m256 isR = eq8(c0, V), isG = eq8(c1, V);
        const __m256 q = _mm256_div_ps(
            blend8(isR, _mm256_sub_ps(c1, c2), blend8(isG, _mm256_sub_ps(c2, c0), _mm256_sub_ps(c0, c1))), delta);
        __m256 H = blend8(isR, q, _mm256_add_ps(blend8(isG, _mm256_set1_ps(2.0f), _mm256_set1_ps(4.0f)), q));
        H = _mm256_and_ps(gt8(delta, zero), H);
        H = blend8(lt8(H, zero), _mm256_add_ps(H, six), H);
        H = blend8(ge8(H, six), _mm256_sub_ps(H, six), H);
        const __m256i i = _mm256_cvttps_epi32(H);
        const __m256 f = _mm256_sub_ps(H, _mm256_cvtepi32_ps(i));
        const __m256 p = _mm256_mul_ps(V, _mm256_sub_ps(one1, S));
        const __m256 qq = _mm256_mul_ps(V, _mm256_sub_ps(one1, _mm256_mul_ps(S, f)));
        const __m256 t = _mm256_mul_ps(V, _mm256_sub_ps(one1, _mm256_mul_ps(S, _mm256_sub_ps(one1, f))));
        // H is finite and within [0, 6) (the colours are clamped, and a grey's H is 0), so i is a
        // sextant; the lanes beyond are put right below all the same.
        __m256 r, g, b;
        sextantEight(i, V, p, qq, t, r, g, b);
        const __m256 beyond = _mm256_castsi256_ps(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(5)));
        r = blend8(beyond, n0, r), g = blend8(beyond, n1, g), b = blend8(beyond, n2, b);
        const __m256 grey = le8(S, zero);
        r = blend8(grey, V, r), g = blend8(grey, V, g), b = blend8(grey, V, b);
        storePixelsEight(dst + g8 * 32, inA, r, g, b);
    }
}
#endif

}  // namespace

// ---- Saturation -----------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVSaturationEffect::defaultParameters() {
    std::vector<QVColor> colors(3, hexColor("#201f20", 0.72f));
    for (const char* hex : {"#212121", "#312436", "#662d7f", "#663a90", "#24a5f7", "#27c1b8", "#3a903c", "#ffbc06", "#ff0000"})
        colors.push_back(hexColor(hex, 0.72f));
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithNameGradientColors(QVLocalizedString("Saturation"), -100, 100, 0, "Saturation",
                                                         colors, true)};
}

void QVSaturationEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                 QVPreprocessor&) {
    const float k = 2.0f * unit(parameterWithIdentifier("Saturation")->value());
    auto one = [k](const float* s, float* d) {
        const float Y = luma(s[1], s[2], s[3]);
        for (int c = 1; c < 4; ++c) d[c] = clamp01(Y + (s[c] - Y) * k);
    };
    const __m128 K = _mm_set1_ps(k);
    forEachFour(*input, *output, one, [&](const float* s, float* d) {
        using namespace qv::kern;
        __m128 ch[4];
        loadPixelsFour(s, ch[0], ch[1], ch[2], ch[3]);
        const __m128 Y = lumaFour(ch[1], ch[2], ch[3]);
        for (int c = 1; c < 4; ++c) ch[c] = clamp01Four(_mm_add_ps(Y, _mm_mul_ps(_mm_sub_ps(ch[c], Y), K)));
        storePixelsFour(d, ch[0], ch[1], ch[2], ch[3]);
    });
}

// ---- Vibrance --------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVVibranceEffectS::defaultParameters() {
    return {QVParameter::parameterWithNameGradientColors(
        QVLocalizedString("Vibrance"), -100, 100, 0, identifierForKey("Vibrance"),
        {rgb255(31, 31, 31), rgb255(58, 58, 58), rgb255(55, 86, 56), rgb255(96, 100, 56), rgb255(47, 29, 131),
         rgb255(189, 46, 46)},
        true)};
}

void QVVibranceEffectS::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                QVPreprocessor&) {
    const float a = 0.75f * unit(parameterValue("Vibrance"));
    const std::size_t W = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    forEachRow(input->imageHeight(), [&](std::size_t y) { vibranceRow(a, src + y * W * 4, dst + y * W * 4, W); });
}

// ---- Color Contrast --------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVColorContrastEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Color Contrast"), 0, 100, 0,
                                           identifierForKey("ColorContrast"), true)};
}


void QVColorContrastEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                    QVPreprocessor&) {
    const float k = 1.0f + 0.7f * parameterValue("ColorContrast") / 100.0f;
    const double e = std::exp(1.0);
    // clamp01(e^-(x * x)) of x as a float, through the four-lane exponential for every pixel.
    auto weightFour = [](__m128 f) { return clamp01Four(expFour(_mm_xor_ps(_mm_mul_ps(f, f), _mm_set1_ps(-0.0f)))); };
    auto weight = [&](double x) { return _mm_cvtss_f32(weightFour(_mm_set1_ps(static_cast<float>(x)))); };
    auto one = [&](const float* s, float* d) {
        const float c[3] = {clamp01(s[1]), clamp01(s[2]), clamp01(s[3])};
        const float m = (c[0] + c[1] + c[2]) / 3.0f;
        const float wd = weight(m * e), wm = weight(2.0 * e * (m - 0.5f)), wb = weight(e * (m - 1.0f));
        float n[3];
        for (int i = 0; i < 3; ++i)
            n[i] = (((c[i] - 1.0f) * k + 1.0f) * wb + ((c[i] - 0.5f) * k + 0.5f) * wm + c[i] * wd) / (wm + wb + wd);
        const float nmax = std::max(n[0], std::max(n[1], n[2])), nmin = std::min(n[0], std::min(n[1], n[2]));
        const float S = (nmax - nmin > 0.0f && nmax > 0.0f) ? (nmax - nmin) / nmax : 0.0f;
        // Hue (in sextants) and value of the input pixel.
        const float V = std::max(c[0], std::max(c[1], c[2])), mn = std::min(c[0], std::min(c[1], c[2]));
        const float delta = V - mn;
        float H = 0.0f;
        if (delta > 0.0f) {
            if (c[0] == V) H = (c[1] - c[2]) / delta;
            else if (c[1] == V) H = 2.0f + (c[2] - c[0]) / delta;
            else H = 4.0f + (c[0] - c[1]) / delta;
        }
        if (S <= 0.0f) {
            d[1] = d[2] = d[3] = V;
            return;
        }
        if (H < 0.0f) H += 6.0f;
        if (H >= 6.0f) H -= 6.0f;
        const long i = static_cast<long>(H);
        if (i > 5) {
            d[1] = n[0], d[2] = n[1], d[3] = n[2];
            return;
        }
        const float f = H - static_cast<float>(i);
        const float p = V * (1.0f - S), q = V * (1.0f - S * f), t = V * (1.0f - S * (1.0f - f));
        hsvSextant(i, V, p, q, t, d + 1, d + 2, d + 3);
    };
    // Four pixels at a time, lanes being pixels: every value goes through one()'s operations, and
    // its branches become selections.
    auto four = [&](const float* s, float* d) {
        __m128 inA, inR, inG, inB;
        loadPixelsFour(s, inA, inR, inG, inB);
        const __m128 c0 = clamp01Four(inR), c1 = clamp01Four(inG), c2 = clamp01Four(inB);
        const __m128 m = _mm_div_ps(_mm_add_ps(_mm_add_ps(c0, c1), c2), _mm_set1_ps(3.0f));
        const __m128 wd = weightFour(scaleInDouble(m, e));
        const __m128 wm = weightFour(scaleInDouble(_mm_sub_ps(m, _mm_set1_ps(0.5f)), 2.0 * e));
        const __m128 wb = weightFour(scaleInDouble(_mm_sub_ps(m, _mm_set1_ps(1.0f)), e));
        const __m128 K = _mm_set1_ps(k), one1 = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
        const __m128 sum = _mm_add_ps(_mm_add_ps(wm, wb), wd);
        auto contrast = [&](__m128 c) {
            const __m128 hi = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(c, one1), K), one1), wb);
            const __m128 mid = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(c, half), K), half), wm);
            return _mm_div_ps(_mm_add_ps(_mm_add_ps(hi, mid), _mm_mul_ps(c, wd)), sum);
        };
        const __m128 n0 = contrast(c0), n1 = contrast(c1), n2 = contrast(c2);
        // std::max(a, b) is b > a ? b : a, which _mm_max_ps(b, a) forms; the same for min.
        const __m128 nmax = _mm_max_ps(_mm_max_ps(n2, n1), n0), nmin = _mm_min_ps(_mm_min_ps(n2, n1), n0);
        const __m128 spread = _mm_sub_ps(nmax, nmin);
        const __m128 S = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(spread, zero), _mm_cmpgt_ps(nmax, zero)), _mm_div_ps(spread, nmax));
        const __m128 V = _mm_max_ps(_mm_max_ps(c2, c1), c0), mn = _mm_min_ps(_mm_min_ps(c2, c1), c0);
        const __m128 delta = _mm_sub_ps(V, mn);
        const __m128 hR = _mm_div_ps(_mm_sub_ps(c1, c2), delta);
        const __m128 hG = _mm_add_ps(_mm_set1_ps(2.0f), _mm_div_ps(_mm_sub_ps(c2, c0), delta));
        const __m128 hB = _mm_add_ps(_mm_set1_ps(4.0f), _mm_div_ps(_mm_sub_ps(c0, c1), delta));
        __m128 H = select4(_mm_cmpeq_ps(c0, V), hR, select4(_mm_cmpeq_ps(c1, V), hG, hB));
        H = _mm_and_ps(_mm_cmpgt_ps(delta, zero), H);
        const __m128 six = _mm_set1_ps(6.0f);
        H = select4(_mm_cmplt_ps(H, zero), _mm_add_ps(H, six), H);
        H = select4(_mm_cmpge_ps(H, six), _mm_sub_ps(H, six), H);
        const __m128i i = _mm_cvttps_epi32(H);
        const __m128 f = _mm_sub_ps(H, _mm_cvtepi32_ps(i));
        const __m128 p = _mm_mul_ps(V, _mm_sub_ps(one1, S));
        const __m128 q = _mm_mul_ps(V, _mm_sub_ps(one1, _mm_mul_ps(S, f)));
        const __m128 t = _mm_mul_ps(V, _mm_sub_ps(one1, _mm_mul_ps(S, _mm_sub_ps(one1, f))));
        auto is = [&](int k2) { return _mm_castsi128_ps(_mm_cmpeq_epi32(i, _mm_set1_epi32(k2))); };
        const __m128 i0 = is(0), i1 = is(1), i2 = is(2), i3 = is(3), i4 = is(4);
        __m128 r = select4(i0, V, select4(i1, q, select4(i2, p, select4(i3, p, select4(i4, t, V)))));
        __m128 g = select4(i0, t, select4(i1, V, select4(i2, V, select4(i3, q, select4(i4, p, p)))));
        __m128 b = select4(i0, p, select4(i1, p, select4(i2, t, select4(i3, V, select4(i4, V, q)))));
        const __m128 beyond = _mm_castsi128_ps(_mm_cmpgt_epi32(i, _mm_set1_epi32(5)));
        r = select4(beyond, n0, r), g = select4(beyond, n1, g), b = select4(beyond, n2, b);
        const __m128 grey = _mm_cmple_ps(S, zero);
        r = select4(grey, V, r), g = select4(grey, V, g), b = select4(grey, V, b);
        qv::kern::storePixelsFour(d, inA, r, g, b);
    };
    forEachRowOfSixteens(
        *input, *output, one,
        [&](const float* s, float* d, std::size_t n) {
            for (std::size_t g4 = 0; g4 < n; ++g4) four(s + g4 * 16, d + g4 * 16);
        },
        [&](const float* s, float* d, std::size_t m) {
#ifdef QV_EIGHT_LANES
            colorContrastEights(k, e, s, d, m);
#endif
        },
        [&](const float* s, float* d, std::size_t m) { colorcontrastsixteen::groups(k, e, s, d, m); });
}

// ---- Hue -----------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVHueEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Hue"), -100, 100, 0, identifierForKey("hue"))};
}

void QVHueEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&, QVPreprocessor&) {
    const double angle = 1.8 * parameterValue("hue");
    forEachPixel(*input, *output, [angle](const float* s, float* d) {
        HSV c = rgbToHSV(s[1], s[2], s[3]);
        c.h += angle;
        if (c.h < 0.0) c.h += 360.0;
        else if (c.h > 360.0) c.h -= 360.0;
        double r, g, b;
        hsvToRGB(c, &r, &g, &b);
        if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) {
            // A pixel that is not a colour has no hue to turn.
            d[1] = clamp01(s[1]), d[2] = clamp01(s[2]), d[3] = clamp01(s[3]);
            return;
        }
        d[1] = static_cast<float>(r), d[2] = static_cast<float>(g), d[3] = static_cast<float>(b);
    });
}

// ---- Vibrance (older form) ------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVVibranceEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Vibrance"), -100, 100, 0, identifierForKey("vibrance"))};
}

void QVVibranceEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor&) {
    const float s = unit(parameterValue("vibrance"));
    const float gamma = s <= 0.5f ? 1.78f * s + 0.11f : 3.1999998f * (s - 0.5f) + 1.0f;
    const float m = gamma < 0.15f ? std::max(0.0f, 1.0f - 10.0f * gamma) : 1.0f;
    forEachPixel(*input, *output, [gamma, m](const float* src, float* d) {
        float r = src[1], g = src[2], b = src[3];
        if (m != 1.0f) {
            const float Y = luma(r, g, b);
            const float Cb = 0.565f * (b - Y) * m, Cr = 0.713f * (r - Y) * m;
            r = Y + 1.403f * Cr, g = Y - 0.344f * Cb - 0.714f * Cr, b = Y + 1.770f * Cb;
        }
        HSV c = rgbToHSV(r, g, b);
        c.s = std::pow(static_cast<float>(c.s), 1.0f / gamma);
        double R, G, B;
        hsvToRGB(c, &R, &G, &B);
        d[0] = clamp01(src[0]);
        d[1] = clamp01(static_cast<float>(R)), d[2] = clamp01(static_cast<float>(G)), d[3] = clamp01(static_cast<float>(B));
    });
}

// ---- Smart saturation -------------------------------------------------------------------------------

namespace {

// The half-range hue formulation; same result as the sextant rule.
HSLT<double> RGBToHSL(double r, double g, double b) {
    const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b)), d = mx - mn;
    HSLT<double> o{0, 0, (mx + mn) / 2};
    if (d == 0.0) return o;
    o.s = o.l < 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    const double dR = ((mx - r) / 6 + d / 2) / d, dG = ((mx - g) / 6 + d / 2) / d, dB = ((mx - b) / 6 + d / 2) / d;
    if (r == mx) o.h = dB - dG;
    else if (g == mx) o.h = 1.0 / 3.0 + dR - dB;
    else o.h = 2.0 / 3.0 + dG - dR;
    if (o.h < 0) o.h += 1;
    if (o.h > 1) o.h -= 1;
    return o;
}

}  // namespace

std::vector<QVParameter::Ref> QVSmartSaturationEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("SmartSaturation"), -100, 100, 0,
                                           identifierForKey("SmartSaturation"))};
}

void QVSmartSaturationEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                      QVPreprocessor&) {
    const double a = unit(parameterValue("SmartSaturation"));
    forEachPixel(*input, *output, [a](const float* s, float* d) {
        HSLT<double> c = RGBToHSL(clamp01(s[1]), clamp01(s[2]), clamp01(s[3]));
        if (a < 0.5) {
            c.s = c.s * (1.0 - 2.0 * (0.5 - a) * c.s * c.s);
        } else {
            const double t = 2.0 * (a - 0.5);
            const double dist = std::min({std::fabs(c.h), std::fabs(1.0 / 3.0 - c.h), std::fabs(2.0 / 3.0 - c.h),
                                          std::fabs(1.0 - c.h)});
            const double p = 1.0 - 6.0 * dist, q = c.s < 0.3 ? 0.0 : (c.s - 0.3) / 0.7;
            const double F = std::clamp((2.0 * p * q) * (2.0 * p * q) * t + (1.0 - t), 0.0, 1.0);
            c.s = std::clamp(F * c.s, 0.0, 1.0);
        }
        double r, g, b;
        hslToRGB(c, &r, &g, &b);
        d[1] = static_cast<float>(r), d[2] = static_cast<float>(g), d[3] = static_cast<float>(b);
    });
}

// ---- Brightness --------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVBrightnessEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Brightness"), -100, 100, 0, identifierForKey("Brightness"))};
}

void QVBrightnessEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                 QVPreprocessor&) {
    const float s = unit(parameterValue("Brightness"));
    const float x = s <= 0.5f ? 0.35000002f * s + 0.825f : 0.5f * (s - 0.5f) + 1.0f;
    forEachPixel(*input, *output, [x](const float* src, float* d) {
        for (int c = 1; c < 4; ++c) d[c] = clamp01(apply_exposure(src[c], x, 0.9f, 0.5f));
    });
}
