#include "layergroups/QVNewHDRCompressionGroup/QVSmoothAreaEffect.h"

#include "foundation/Log.h"
#include "kernels/VL_Effects.h"
#include "kernels/VL_Timer.h"
#include "kernels/guided_filter.h"
#include "kernels/smooth_groups.h"
#include "layergroups/QVLayerGroupsSupport.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVSmoothAreaEffect::defaultParameters() {
    return {QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Area"), 0, 100, 0, identifierForKey("Amount"),
                                                        true, true),
            QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Strength"), 0, 100, 50,
                                                        identifierForKey("Strength"), true, true)};
}

float QVSmoothAreaEffect::strengthFactor(float g) {
    const float t = g / 100.0f;
    return t <= 0.5f ? 1.8f * t + 0.1f : 4.0f * (t - 0.5f) + 1.0f;
}

std::int64_t QVSmoothAreaEffect::estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) {
    return image ? static_cast<std::int64_t>(pixelCount(*image)) : 0;
}

bool QVSmoothAreaEffect::smoothsNothing(const QVImage::Ref& input, const QVImage::Ref& thumbnail, float areaValue) {
    return isThumbnailRun(input, thumbnail) || (areaValue == 0.0f ? 0.0f : areaValue / 100.0f) == 0.0f;
}

bool QVSmoothAreaEffect::passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const {
    return smoothsNothing(input, thumbnail, parameterValue("Amount"));
}

void QVSmoothAreaEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                                 QVPreprocessor& pre) {
    smoothAreas(input, output, thumbnail, pre, parameterValue("Amount"), parameterValue("Strength"));
}

void QVSmoothAreaEffect::smoothAreas(const QVImage::Ref& input, const QVImage::Ref& output,
                                     const QVImage::Ref& thumbnail, QVPreprocessor& pre, float areaValue,
                                     float strengthValue) {
    const float a = areaValue == 0.0f ? 0.0f : areaValue / 100.0f;
    const float k = strengthFactor(strengthValue);
    if (smoothsNothing(input, thumbnail, areaValue)) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const int w = static_cast<int>(W), h = static_cast<int>(H);
    const std::size_t n = pixelCount(*input);
    const float* in = input->data();
    float* out = output->data();
    // One scratch image (fresh memory is costly to touch): the blurred filter result and its region
    // mask, then the mask as a plane and its blur. The filter works on every channel by itself,
    // so it reads the input as it is (its A plays no part in R, G, B).
    const qvlegacy::ScratchImage X(pre, *input);
    float* x = X.get();
    VL_Timer timer;
    timer.startTimer();
    guided_filter_argb(in, out, W, H, 21.1968f * k, 0.0208f * k);
    VLFX_FastBlurARGBFFFF(x, out, w, h, 10);
    smoothGroup(x, x, w, h, 2000, 2000, a * 0.001f);
    // Soft mix of the filter result with the input; A holds the hard region mask.
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            out[i] = x[i];
            for (int ch = 1; ch < 4; ++ch) out[i + ch] = clamp01(out[i + ch] + 0.3f * (in[i + ch] - out[i + ch]));
        }
    });
    // The mask softened by a box blur (a plane of its own: its sums of 0 and 1 are exact, so it is
    // the A of the image blurred whole) blends the mix into the input.
    float* mask = x + n;
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W; i < (y + 1) * W; ++i) x[i] = out[4 * i];
    });
    VLFX_FastBlurColumnPlanarF(mask, x, w, h, 10, 0, w);
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W; i < (y + 1) * W; ++i) {
            const float m = mask[i];
            for (int ch = 1; ch < 4; ++ch) out[4 * i + ch] = in[4 * i + ch] + m * (out[4 * i + ch] - in[4 * i + ch]);
        }
    });
    timer.stopTimer();
    QV_LOG_DEBUG(" === SmoothArea: %.3f ms", timer.timeElapsedInMilliseconds());
}
