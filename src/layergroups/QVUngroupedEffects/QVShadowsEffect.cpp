/*
 * Builds a blurred mask of the areas darker than the mean, then uses it to decide how far each
 * pixel is lifted or darkened. The mask is measured on the thumbnail when there is one, otherwise
 * on the input, and the crop sampler maps each output pixel to its mask place. The toned colour is
 * not written out: it only supplies a luma, and the ratio of new to old luma scales the input's
 * channels.
 */
#include "layergroups/QVUngroupedEffects/QVShadowsEffect.h"

#include <algorithm>
#include <cmath>

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVShadowsEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Shadows"), -100, 100, 0, identifierForKey("shadows"))};
}

float QVShadowsEffect::strength(float v) { return v != 0.0f ? (v + 100.0f) * 0.0075f - 0.75f : 0.0f; }

void QVShadowsEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                              QVPreprocessor& pre) {
    const float s = strength(parameterValue("shadows"));
    // The square drops the sign, so k gives only the reach of the effect and the branch on s picks
    // the direction. At either end of the slider k = 5 * 0.75 * 0.75 = 2.8125.
    const float k = 5.0f * s * s;
    const QVImage& source = thumbnail ? *thumbnail : *input;
    const std::uint64_t wm = source.imageWidth(), hm = source.imageHeight();
    const std::size_t nm = pixelCount(source);
    // The mask and the spare plane of its blur, in one scratch image.
    const qvlegacy::ScratchImage scratch(pre, source);
    float* mask = scratch.get();
    const float* ms = source.data();
    forEachRow(hm, [&](std::size_t y) {
        for (std::size_t i = y * wm; i < (y + 1) * wm; ++i) mask[i] = luma(ms[i * 4 + 1], ms[i * 4 + 2], ms[i * 4 + 3]);
    });
    // The mean in one sequential pass (the same sum whatever the thread count); a pixel that is not
    // a number does not poison it.
    double sum = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < nm; ++i)
        if (std::isfinite(mask[i])) sum += mask[i], ++counted;
    // With no finite pixel to count, the mean falls back to 0 instead of dividing by zero.
    const float mean = counted ? static_cast<float>(sum / static_cast<double>(counted)) : 0.0f;
    forEachRow(hm, [&](std::size_t y) {
        // 0.5 means no effect. With a mean of 0.4, a luma of 0.1 gives 0.8, and a luma at or above
        // the mean gives 0.5.
        for (std::size_t i = y * wm; i < (y + 1) * wm; ++i) mask[i] = std::clamp(mean - mask[i] + 0.5f, 0.5f, 1.0f);
    });
    mask = qvlegacy::fastGaussianBlurPlanar(mask, mask + pixelCount(source), static_cast<int>(wm),
                                            static_cast<int>(hm), static_cast<int>(static_cast<float>(wm) * 0.05f * 2.0f));

    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const qvlegacy::CropSampler at(pre, static_cast<std::int64_t>(W), static_cast<std::int64_t>(H),
                                   static_cast<std::int64_t>(wm), static_cast<std::int64_t>(hm));
    const std::vector<std::size_t> columns = at.columns();
    const float* in = input->data();
    float* out = output->data();
    forEachRow(H, [&](std::size_t y) {
        const std::int64_t mrow = at.row(static_cast<std::int64_t>(y));
        for (std::size_t x = 0; x < W; ++x) {
            const float m = mask[static_cast<std::size_t>(mrow) * wm + columns[x]];
            // At m = 0.5 this is 0, which leaves the tone curves of both branches at the identity
            // for v from 0 up.
            const float t = (m - 0.5f) * k;
            const std::size_t i = (y * W + x) * 4;
            float x2[3];
            for (int c = 0; c < 3; ++c) {
                const float v = in[i + 1 + c];
                if (s > 0.0f) {
                    const float tt = std::clamp(t + 0.5f, 0.5f, 2.0f);
                    const float q = 2.0f * tt - 1.0f;
                    // A blend of v and its square root. For s = 0.4 and m = 0.75, t = 0.2, tt =
                    // 0.7 and q = 0.4, so v = 0.25 becomes 0.15 + 0.2 = 0.35. The floor at 0 keeps
                    // the root real.
                    const float x1 =
                        static_cast<float>(2.0 * v * (1.0 - tt) + q * std::sqrt(std::max(static_cast<double>(v), 0.0)));
                    // Strong lifts also gain contrast around m, growing from 1 so that nothing
                    // jumps at s = 0.3.
                    const float g = s > 0.3f ? 1.0f + std::fabs(0.5f - m) * (s - 0.3f) * 2.0f : 1.0f;
                    x2[c] = (x1 - m) * g + m;
                } else {
                    const float a = std::clamp(t * 0.25f + 0.5f, 0.5f, 2.0f);
                    const float D = clamp01(1.0f - 2.0f * (a - 0.5f));
                    // While the clamps do not act, the exponent is 1 + t / 2: s = -0.75 and m = 1
                    // give about 1.7.
                    x2[c] = std::pow(std::max(v, 0.0f), 2.0f - D);
                }
            }
            // Only the brightness change is applied.
            const float Y = std::max(luma(in[i + 1], in[i + 2], in[i + 3]), 0.0f);
            const float Y2 = std::max(luma(x2[0], x2[1], x2[2]), 0.0f);
            // The 0.001 on both sides keeps black finite and leaves equal lumas at a factor of
            // exactly 1. One factor for all three channels keeps their proportions until the
            // clamp.
            const float factor = (Y2 + 0.001f) / (Y + 0.001f);
            for (int c = 1; c < 4; ++c) out[i + c] = clamp01(in[i + c] * factor);
            out[i] = 1.0f;
        }
    });
}
