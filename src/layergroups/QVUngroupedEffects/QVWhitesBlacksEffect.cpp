/*
 * Turns each slider into an exposure factor around 1, then corrects the luma of each pixel twice,
 * working in the output buffer. Each pass blends the luma towards its exposed value by a weight
 * that peaks at one end of the range, and setLuma rebuilds the colour from the result. A is never
 * written.
 */
#include "layergroups/QVUngroupedEffects/QVWhitesBlacksEffect.h"

#include <cmath>

#include "kernels/exposure.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVWhitesBlacksEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Whites"), -100, 100, 0, identifierForKey("Whites")),
            QVParameter::parameterWithName(QVLocalizedString("Blacks"), -100, 100, 0, identifierForKey("Blacks"))};
}

namespace {
// Y -> Y' at weight w, converted back with the pixel's own JFIF chroma and clamped.
void setLuma(float* p, float Yn) {
    const float r = p[1], g = p[2], b = p[3];
    const float Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
    const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b;
    // Clamping a channel can shift the pixel's luma away from Yn.
    p[1] = clamp01(Yn + 1.402f * Cr);
    p[2] = clamp01(Yn - 0.34414f * Cb - 0.71414f * Cr);
    p[3] = clamp01(Yn + 1.772f * Cb);
}
}  // namespace

void QVWhitesBlacksEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                   QVPreprocessor&) {
    const float x = parameterValue("Whites") / 100.0f, y = parameterValue("Blacks") / 100.0f;
    // The ranges are lopsided: whites run from 0.9525 to 1.25, blacks from 0.75 to 1.07125, and 0
    // gives 1.
    const float whites = x < 0.0f ? 1.0f + 0.0475f * x : 1.0f + 0.25f * x;
    const float blacks = y < 0.0f ? 1.0f + 0.25f * y : 1.0f + 0.07125f * y;
    constexpr double e = 2.718281828459045;
    const std::uint64_t W = input->imageWidth();
    const float* in = input->data();
    float* out = output->data();
    // The whites pass and then the blacks pass on its result; each pixel depends only on itself.
    forEachRow(input->imageHeight(), [&](std::size_t row) {
        for (std::size_t i = row * W * 4; i < (row + 1) * W * 4; i += 4) {
            float* p = out + i;
            p[1] = in[i + 1], p[2] = in[i + 2], p[3] = in[i + 3];
            float Y = luma(p[1], p[2], p[3]);
            // The weight is a full 1 from a luma of about 0.71 up; at 0.5 it is about 0.17.
            const double a = (Y - 1.0) * e * 1.2;
            float w = clamp01(static_cast<float>(2.5 * std::exp(-a * a)));
            setLuma(p, Y + (apply_exposure(Y, whites, 0.99f, 0.5f) - Y) * w);
            // Measured again because the whites pass, clamping included, has changed the pixel.
            Y = luma(p[1], p[2], p[3]);
            // Full weight up to a luma of about 0.16; at 0.5 only about 0.02 is left.
            const double b = Y * e * 1.5;
            w = clamp01(static_cast<float>(1.5 * std::exp(-b * b)));
            setLuma(p, Y + (apply_exposure(Y, blacks, 1.0f, 0.5f) - Y) * w);
        }
    });
}
