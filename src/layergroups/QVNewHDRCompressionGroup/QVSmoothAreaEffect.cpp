#include "layergroups/QVNewHDRCompressionGroup/QVSmoothAreaEffect.h"

#include "foundation/Log.h"
#include "kernels/VL_Effects.h"
#include "kernels/VL_Timer.h"
#include "kernels/guided_filter.h"
#include "kernels/smooth_groups.h"
#include "layergroups/QVLayerGroupsSupport.h"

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

void QVSmoothAreaEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                                 QVPreprocessor&) {
    smoothAreas(input, output, thumbnail, parameterValue("Amount"), parameterValue("Strength"));
}

void QVSmoothAreaEffect::smoothAreas(const QVImage::Ref& input, const QVImage::Ref& output,
                                     const QVImage::Ref& thumbnail, float areaValue, float strengthValue) {
    const float a = areaValue == 0.0f ? 0.0f : areaValue / 100.0f;
    const float k = strengthFactor(strengthValue);
    if (isThumbnailRun(input, thumbnail) || a == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const int w = static_cast<int>(W), h = static_cast<int>(H);
    const float* in = input->data();
    float* out = output->data();
    Plane C = needImagePlane(*input);
    float* c = C.get();
    VL_Timer timer;
    timer.startTimer();
    forEachRow(H, [&](std::size_t y) {
        const std::size_t i0 = y * W * 4;
        std::memcpy(c + i0, in + i0, W * 4 * sizeof(float));
        for (std::size_t i = i0; i < i0 + W * 4; i += 4) c[i] = 1.0f;
    });
    Plane F = needImagePlane(*input);
    float* f = F.get();
    guided_filter_argb(c, f, W, H, 21.1968f * k, 0.0208f * k);
    // Soft mix; A is set here so the region search below starts from defined values.
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            out[i] = 0.0f;
            for (int ch = 1; ch < 4; ++ch) out[i + ch] = clamp01(f[i + ch] + 0.3f * (c[i + ch] - f[i + ch]));
        }
    });
    Plane S = needImagePlane(*input);
    float* s = S.get();
    VLFX_FastBlurARGBFFFF(s, f, w, h, 10);
    F.reset();
    smoothGroup(s, out, w, h, 2000, 2000, a * 0.001f);
    VLFX_FastBlurARGBFFFF(s, out, w, h, 10);
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            const float m = s[i];
            for (int ch = 1; ch < 4; ++ch) out[i + ch] = c[i + ch] + m * (out[i + ch] - c[i + ch]);
        }
    });
    timer.stopTimer();
    QV_LOG_DEBUG(" === SmoothArea: %.3f ms", timer.timeElapsedInMilliseconds());
}
