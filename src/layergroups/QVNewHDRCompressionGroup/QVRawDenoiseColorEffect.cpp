/*
 * Reduces colour noise through fpbd_denoise_color_only, then mixes the unfiltered picture back in
 * along edges. process works on a copy of the input whose A is set to 1, takes the edge map from
 * that copy, denoises it into the output and blends the two by the map. The finished output, with
 * the input's A restored, goes into the pass's cached snapshot, so that step has to come last. A
 * thumbnail run, or both sliders at 0, copies the input straight through.
 */
#include "layergroups/QVNewHDRCompressionGroup/QVRawDenoiseColorEffect.h"

#include "foundation/Log.h"
#include "kernels/VL_Effects.h"
#include "kernels/VL_Timer.h"
#include "kernels/fdenoise_common.h"
#include "layergroups/QVLayerGroupsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVRawDenoiseColorEffect::defaultParameters() {
    return {QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Amount"), 0, 100, 0,
                                                        identifierForKey("AmountColor"), true, true),
            QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Smooth"), 0, 100, 0,
                                                        identifierForKey("Smooth"), true, true)};
}

float QVRawDenoiseColorEffect::amountColor() const {
    const float v = parameterValue("AmountColor");
    return v == 0.0f ? 0.0f : v / 100.0f;
}

// Smooth 50 gives 1.0 and 100 gives 2.0, twice the range of amountColor.
float QVRawDenoiseColorEffect::amountSmooth() const {
    const float v = parameterValue("Smooth");
    return v == 0.0f ? 0.0f : v * 0.02f;
}

std::int64_t QVRawDenoiseColorEffect::estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) {
    return image ? static_cast<std::int64_t>(pixelCount(*image)) : 0;
}

// Either slider alone above 0 is enough to make the pass run.
bool QVRawDenoiseColorEffect::passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const {
    return isThumbnailRun(input, thumbnail) || (amountColor() == 0.0f && amountSmooth() == 0.0f);
}

void QVRawDenoiseColorEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                      const QVImage::Ref& thumbnail, QVPreprocessor& pre) {
    const float c = amountColor(), sm = amountSmooth();
    // This return comes before the snapshot step, so a run that passes its input through writes
    // nothing under QVDenoisedColorPixelsKey.
    if (passesInputThrough(input, thumbnail)) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const float* in = input->data();
    Plane B = needImagePlane(*input);
    float* b = B.get();
    VL_Timer timer;
    timer.startTimer();
    forEachRow(H, [&](std::size_t y) {
        const std::size_t i0 = y * W * 4;
        std::memcpy(b + i0, in + i0, W * 4 * sizeof(float));
        for (std::size_t i = i0; i < i0 + W * 4; i += 4) b[i] = 1.0f;
    });
    Plane M = needPlane(pixelCount(*input));
    VLFX_GradientMapARGBtoF(b, M.get(), static_cast<unsigned>(W), static_cast<unsigned>(H), 8);
    float* out = output->data();
    fpbd_denoise_color_only(b, b, out, static_cast<int>(W), static_cast<int>(H), 0.75f, sm, 0.0f, 0.01f, 0.28f, c,
                            0.3f);
    // Edge protection: where the edge map reaches 1/30 the undenoised input returns in full.
    const float* m = M.get();
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t p = y * W; p < (y + 1) * W; ++p) {
            // k is the share of the denoised colour that stays: a map value of 0.01 gives 0.7, and
            // 0 gives 1.
            const float k = 1.0f - clamp01(30.0f * m[p]);
            float* d = out + p * 4;
            const float* s = b + p * 4;
            // A has to come from in, because b carries the constant 1 written above.
            d[0] = in[p * 4];
            for (int ch = 1; ch < 4; ++ch) d[ch] = s[ch] + k * (d[ch] - s[ch]);
        }
    });
    // m points into this plane, so it can be released only once the blend is done.
    M.reset();
    timer.stopTimer();
    QV_LOG_DEBUG("Denoise Color : %.3f ms", timer.timeElapsedInMilliseconds());
    B.reset();

    // The snapshot has the pass's size; an input of another size (never in the layer stack) leaves
    // no snapshot rather than writing past it.
    QVImage::Ref snapshot = pre.cachedImageForKey(QVDenoisedColorPixelsKey, true);
    if (snapshot && snapshot->data() && snapshot->imageWidth() == W && snapshot->imageHeight() == H)
        copyPixels(*output, *snapshot);
    else
        QV_LOG_WARNING("QVRawDenoiseColorEffect: no snapshot of %llux%llu pixels in this pass",
                       static_cast<unsigned long long>(W), static_cast<unsigned long long>(H));
}
