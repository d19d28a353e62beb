/*
 * Applies four stages to an ARGB float image, passing it back and forth between one scratch buffer
 * and the output. Each slider is first mapped to its stage's amount by a linear or two-piece
 * linear curve. Each stage reads what the one before it wrote, so their order is fixed. The first
 * three call shared code; the saturation stage is computed here, pixel by pixel in HSV.
 */
#include "layergroups/QVHDREffectsGroup/QVHDRTonalEffect.h"

#include <algorithm>
#include <cmath>

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVHDRTonalEffect::defaultParameters() {
    auto slider = [this](const char* name, const char* key) {
        return QVParameter::parameterWithName(QVLocalizedString(name), -100, 100, 0, identifierForKey(key), false);
    };
    return {slider("Adaptive", "DynBrightness_2"), slider("Smart", "SoftContrast_2"),
            slider("Highlights", "Highlights_2"), slider("Shadows", "Shadows_2"), slider("Vibrance", "Vibrance_2")};
}

namespace {
// Maps -100..100 to 0..1, so slider 0 gives 0.5, where the two-piece maps below change slope
// without a jump.
float unit(float v) { return (v + 100.0f) * 0.005f; }
}  // namespace

// The amount crosses 0 near slider -41 (u = 1 / 3.4); below that it is negative and adaptiveLift
// works on 1 - x.
float QVHDRTonalEffect::adaptiveAmount(float v) {
    const float u = unit(v);
    return u <= 0.5f ? u * 3.4f - 1.0f : (u - 0.5f) * 0.6f + 0.7f;
}

float QVHDRTonalEffect::smartAmount(float v) {
    const float u = unit(v);
    return u <= 0.5f ? u - 1.4f : (u - 0.5f) * 4.6f - 0.9f;
}

// Falls by 0.013 a step, so 50 gives -0.65; 0 is returned exactly because the float sum might not
// cancel.
float QVHDRTonalEffect::highlightsAmount(float v) { return v != 0.0f ? (v + 100.0f) * -0.013f + 1.3f : 0.0f; }

float QVHDRTonalEffect::shadowsAmount(float v) {
    const float u = unit(v);
    return u <= 0.5f ? u * 3.2f - 1.3f : (u - 0.5f) * 1.7f + 0.3f;
}

float QVHDRTonalEffect::vibranceExponentBase(float v) {
    const float u = unit(v);
    return u <= 0.5f ? u * 2.18f + 0.11f : (u - 0.5f) * 2.8f + 1.2f;
}

void QVHDRTonalEffect::vibrance(const float* src, float* dst, std::uint64_t W, std::uint64_t H, float base) {
    // The slider's lowest base is 0.11, where 1 - 1.1 is limited to 0 and the pixel becomes grey
    // at its luma.
    const float d = base < 0.15f ? std::max(0.0f, 1.0f - 10.0f * base) : 1.0f;
    const double power = 1.0 / base;
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            float r = src[i + 1], g = src[i + 2], b = src[i + 3];
            // Skipped at 1 because the constants are only rounded inverses (0.713 * 1.403 is
            // 1.000339) and would shift colours slightly.
            if (d != 1.0f) {
                const float Y = luma(r, g, b);
                const float cb = (b - Y) * 0.565f * d, cr = (r - Y) * 0.713f * d;
                r = Y + 1.403f * cr;
                g = Y - 0.344f * cb - 0.714f * cr;
                b = Y + 1.77f * cb;
            }
            const double V = std::max({r, g, b}), mn = std::min({r, g, b});
            double R = 0, G = 0, B = 0;
            if (V > 0.0) {
                const double chroma = V - mn;
                const double S = std::pow(chroma / V, power);
                if (chroma > 0.0 && S > 0.0) {
                    double h;
                    if (V == r)
                        h = 60.0 * std::fmod((g - b) / chroma, 6.0);
                    else if (V == g)
                        h = 60.0 * ((b - r) / chroma + 2.0);
                    else
                        h = 60.0 * ((r - g) / chroma + 4.0);
                    if (h < 0.0) h += 360.0;
                    // Adding 360 to a tiny negative hue can round to 360 itself, which would give
                    // sector 6; the negated test also catches NaN.
                    if (!(h < 360.0)) h = 0.0;
                    // A negative channel makes chroma / V exceed 1, so S is limited, which keeps m
                    // from going negative. With base 0.5, (0.8, 0.6, 0.4) has S 0.5 squared to
                    // 0.25, C 0.2, hue 30, X 0.1 and m 0.6, giving (0.8, 0.7, 0.6).
                    const double C = V * std::min(S, 1.0), hp = h / 60.0;
                    const double X = C * (1.0 - std::fabs(std::fmod(hp, 2.0) - 1.0));
                    const int sector = static_cast<int>(hp);
                    const double m = V - C;
                    const double rgb[6][3] = {{C, X, 0}, {X, C, 0}, {0, C, X}, {0, X, C}, {X, 0, C}, {C, 0, X}};
                    const auto& s = rgb[std::clamp(sector, 0, 5)];
                    R = s[0] + m, G = s[1] + m, B = s[2] + m;
                } else if (chroma == 0.0) {
                    R = G = B = V;  // grey stays grey
                }
            }
            dst[i] = clamp01(src[i]);
            dst[i + 1] = clamp01(static_cast<float>(R));
            dst[i + 2] = clamp01(static_cast<float>(G));
            dst[i + 3] = clamp01(static_cast<float>(B));
        }
    });
}

void QVHDRTonalEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor& pre) {
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const int w = static_cast<int>(W), h = static_cast<int>(H);
    const float ratio = renderRatio(pre);
    float* out = output->data();
    // D: the buffer the stages alternate with, from the pass's recycled set. No stage reads an A
    // before the tonal map's, which is set (so the result is the same in place and into a
    // separate image): the lift, the smart contrast and the tonal map read R, G, B only.
    const qvlegacy::ScratchImage scratch(pre, *input);
    float* D = scratch.get();
    qvlegacy::adaptiveLift(input->data(), D, W, H, adaptiveAmount(parameterValue("DynBrightness_2")), ratio,
                           qvlegacy::LiftGain::Plain);
    VLFX_SmartContrast(D, out, w, h, smartAmount(parameterValue("SoftContrast_2")), ratio);

    // The tonal-map kernel writes R, G, B only: A stays at 0, as in a zero-filled destination.
    forEachRow(H, [&](std::size_t y) {
        // The vibrance stage copies this A to the output, so whatever the recycled buffer held
        // there must be cleared before it runs.
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) D[i] = 0.0f;
    });
    VLFX_TonalMap(out, D, w, h, highlightsAmount(parameterValue("Highlights_2")),
                  shadowsAmount(parameterValue("Shadows_2")), 0.0f, ratio);

    vibrance(D, out, W, H, vibranceExponentBase(parameterValue("Vibrance_2")));
}
