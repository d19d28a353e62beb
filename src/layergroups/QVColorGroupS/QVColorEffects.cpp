/*
 * Turns slider values into pixel changes for seven colour and brightness effects. Each process()
 * reads its slider once and derives the constants before the pixels, so the loops only read them.
 * Saturation, the newer vibrance and colour contrast hand whole rows to the functions of
 * QVColorLanes; the others run a lambda on each pixel. The lambdas read the source channels they
 * need before writing, or write a channel from that same channel alone, which is what lets them
 * work in place.
 */
#include "layergroups/QVColorGroupS/QVColorEffects.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels/exposure.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVColorGroupS/QVColorLanes.h"

using namespace qvlg;

namespace {

// Slider -100..100 to 0..1, one half at the default.
inline float unit(float v) { return (v + 100.0f) / 200.0f; }

}  // namespace

// ---- Saturation -----------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVSaturationEffect::defaultParameters() {
    // Three equal dark stops come first and nine more follow, so the slider's gradient has twelve
    // colours.
    std::vector<QVColor> colors(3, hexColor("#201f20", 0.72f));
    for (const char* hex : {"#212121", "#312436", "#662d7f", "#663a90", "#24a5f7", "#27c1b8", "#3a903c", "#ffbc06", "#ff0000"})
        colors.push_back(hexColor(hex, 0.72f));
    // This identifier is the plain word, not one made by identifierForKey(), so process() must
    // look it up with parameterWithIdentifier() and the same spelling.
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithNameGradientColors(QVLocalizedString("Saturation"), -100, 100, 0, "Saturation",
                                                         colors, true)};
}

void QVSaturationEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                 QVPreprocessor&) {
    // The slider's -100, 0 and 100 become 0, 1 and 2: all grey, unchanged, and twice the distance
    // from the luma.
    const float k = 2.0f * unit(parameterWithIdentifier("Saturation")->value());
    const std::size_t W = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    // Rows are taken as packed, four floats a pixel, and the output is addressed with the input's
    // width, so both images must have the same size.
    forEachRow(input->imageHeight(), [&](std::size_t y) { saturationRow(k, src + y * W * 4, dst + y * W * 4, W); });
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
    // The factor runs from 0 to 0.75. vibranceRow changes formula at 0.5, which the slider reaches
    // at about 33.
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
    // The slider's 0 to 100 becomes a contrast of 1 to 1.7; at 1 every pull returns the channel
    // itself.
    const float k = 1.0f + 0.7f * parameterValue("ColorContrast") / 100.0f;
    const double e = std::exp(1.0);
    const std::size_t W = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    forEachRow(input->imageHeight(), [&](std::size_t y) { colorContrastRow(k, e, src + y * W * 4, dst + y * W * 4, W); });
}

// ---- Hue -----------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVHueEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Hue"), -100, 100, 0, identifierForKey("hue"))};
}

void QVHueEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&, QVPreprocessor&) {
    // The slider's ends turn the hue by half a circle, 180 degrees either way.
    const double angle = 1.8 * parameterValue("hue");
    forEachPixel(*input, *output, [angle](const float* s, float* d) {
        HSV c = rgbToHSV(s[1], s[2], s[3]);
        // A turn is at most 180 degrees, so one correction brings the hue back into the circle:
        // 300 + 90 = 390 becomes 30.
        c.h += angle;
        if (c.h < 0.0) c.h += 360.0;
        else if (c.h > 360.0) c.h -= 360.0;
        double r, g, b;
        hsvToRGB(c, &r, &g, &b);
        // Testing the converted colour catches a bad value from either conversion. The fallback
        // still limits the channels with clamp01.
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
    // Two straight lines meet at gamma 1 in the slider's middle; the ends give 0.11 and 2.6.
    const float gamma = s <= 0.5f ? 1.78f * s + 0.11f : 3.1999998f * (s - 0.5f) + 1.0f;
    // Gamma is at least 0.11, so wherever it is below 0.15 the maximum picks 0. Sliders below
    // about -95.5 therefore lose all chroma and give grey.
    const float m = gamma < 0.15f ? std::max(0.0f, 1.0f - 10.0f * gamma) : 1.0f;
    forEachPixel(*input, *output, [gamma, m](const float* src, float* d) {
        float r = src[1], g = src[2], b = src[3];
        if (m != 1.0f) {
            const float Y = luma(r, g, b);
            const float Cb = 0.565f * (b - Y) * m, Cr = 0.713f * (r - Y) * m;
            r = Y + 1.403f * Cr, g = Y - 0.344f * Cb - 0.714f * Cr, b = Y + 1.770f * Cb;
        }
        HSV c = rgbToHSV(r, g, b);
        // Saturations 0 and 1 stay put while those between move: with gamma 2, 0.25 becomes 0.5,
        // and with gamma 0.5, 0.5 becomes 0.25.
        c.s = std::pow(static_cast<float>(c.s), 1.0f / gamma);
        double R, G, B;
        hsvToRGB(c, &R, &G, &B);
        d[0] = clamp01(src[0]);
        // The source channels went in unlimited, so the limit has to come here, on the result.
        d[1] = clamp01(static_cast<float>(R)), d[2] = clamp01(static_cast<float>(G)), d[3] = clamp01(static_cast<float>(B));
    });
}

// ---- Smart saturation -------------------------------------------------------------------------------

namespace {

// The half-range hue formulation; same result as the sextant rule.
HSLT<double> RGBToHSL(double r, double g, double b) {
    const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b)), d = mx - mn;
    HSLT<double> o{0, 0, (mx + mn) / 2};
    // A grey leaves before the divisions by d, with hue and saturation 0.
    if (d == 0.0) return o;
    // Neither divisor can be 0 for channels in [0, 1], since d > 0 rules out both all black and
    // all white.
    o.s = o.l < 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    // Each term is a channel's distance from the maximum in sixths of a turn, plus one half that
    // cancels in the differences below. For (1, 0.5, 0), dB - dG = 0.667 - 0.583 = 1/12 of a turn.
    const double dR = ((mx - r) / 6 + d / 2) / d, dG = ((mx - g) / 6 + d / 2) / d, dB = ((mx - b) / 6 + d / 2) / d;
    if (r == mx) o.h = dB - dG;
    else if (g == mx) o.h = 1.0 / 3.0 + dR - dB;
    else o.h = 2.0 / 3.0 + dG - dR;
    // A red maximum with more blue than green gives a negative hue, which wraps by one turn.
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
            // The cut grows with the square of the saturation: at a = 0, 0.5 falls to 0.375 and 1
            // falls to 0.
            c.s = c.s * (1.0 - 2.0 * (0.5 - a) * c.s * c.s);
        } else {
            const double t = 2.0 * (a - 0.5);
            // Distance to the nearest primary hue, with red counted at both 0 and 1; it is at most
            // 1/6.
            const double dist = std::min({std::fabs(c.h), std::fabs(1.0 / 3.0 - c.h), std::fabs(2.0 / 3.0 - c.h),
                                          std::fabs(1.0 - c.h)});
            // p is 1 on a primary hue and 0 midway between two. q stays 0 up to a saturation of
            // 0.3 and reaches 1 at full saturation.
            const double p = 1.0 - 6.0 * dist, q = c.s < 0.3 ? 0.0 : (c.s - 0.3) / 0.7;
            // At t = 0 the factor is 1 and nothing changes. At t = 1 a secondary hue gets 0 and
            // turns grey, while a fully saturated primary gets 4, cut to 1, and keeps its
            // saturation.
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
    // Two lines meet at 1 in the slider's middle; the ends give 0.825 and 1.25.
    const float x = s <= 0.5f ? 0.35000002f * s + 0.825f : 0.5f * (s - 0.5f) + 1.0f;
    forEachPixel(*input, *output, [x](const float* src, float* d) {
        for (int c = 1; c < 4; ++c) d[c] = clamp01(apply_exposure(src[c], x, 0.9f, 0.5f));
    });
}
