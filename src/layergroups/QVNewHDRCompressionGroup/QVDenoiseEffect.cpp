/*
 * Removes luminance noise with two effects that share a slider curve, an opaque working copy and a
 * fade for reduced previews. Both smooth that copy with a guided filter first. The fine one hands
 * copy and smoothed picture to the denoise kernel, while the coarse one blurs the smoothed picture
 * further, denoises only the difference from it and adds the base back. Each ends by fading
 * towards its copy, which therefore has to stay unchanged until then.
 */
#include "layergroups/QVNewHDRCompressionGroup/QVDenoiseEffect.h"

#include <cmath>

#include "foundation/Log.h"
#include "kernels/VL_Effects.h"
#include "kernels/VL_Timer.h"
#include "kernels/denoise/qv_denoise.h"
#include "kernels/guided_filter.h"
#include "layergroups/QVLayerGroupsSupport.h"

using namespace qvlg;

float QVDenoiseZoomFade(std::uint64_t width, double cropWidth) {
    // Written as a negated comparison so that a NaN width is caught too.
    if (!(cropWidth > 0.0) || !std::isfinite(cropWidth)) return 0.0f;
    // The render scale in percent: 1000 pixels of a crop 4000 wide give 25, and the fade is then
    // 0.75^1.2, about 0.71.
    const float s = static_cast<float>(static_cast<double>(100.0f * static_cast<float>(width)) / cropWidth);
    // Also keeps the base of the power below from going negative when the render is larger than
    // the crop. The fade drops from about 0.06 at 90 to 0 just above it.
    if (s > 90.0f) return 0.0f;
    return std::pow(1.0f - s / 100.0f, 1.2f);
}

namespace {

// The curve holds back the low end: 25 gives 0.125 and 100 gives 1. An exact 0 at rest is what
// passesInputThrough tests for.
float sliderAmount(float v) { return v == 0.0f ? 0.0f : std::pow(v / 100.0f, 1.5f); }

// A copy of the input's pixels with A = 1.
Plane opaqueCopy(const QVImage& input) {
    Plane copy = needImagePlane(input);
    const std::size_t W = input.imageWidth();
    const float* in = input.data();
    float* c = copy.get();
    forEachRow(input.imageHeight(), [&](std::size_t y) {
        const std::size_t i0 = y * W * 4;
        std::memcpy(c + i0, in + i0, W * 4 * sizeof(float));
        for (std::size_t i = i0; i < i0 + W * 4; i += 4) c[i] = 1.0f;
    });
    return copy;
}

// out = out + f * (reference - out) for R, G and B.
void fadeTowards(float* out, const float* reference, std::uint64_t W, std::uint64_t H, float f) {
    // With f = 0 the denoised picture stands and the pass over it is saved; f = 1 would give the
    // reference back. A is left alone in either case.
    if (f == 0.0f) return;
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4)
            for (int c = 1; c < 4; ++c) out[i + c] = out[i + c] + f * (reference[i + c] - out[i + c]);
    });
}

}  // namespace

// ---- Fine --------------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVDenoiseEffect::defaultParameters() {
    return {QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Fine"), 0, 100, 0, identifierForKey("Amount"),
                                                        true, true)};
}

float QVDenoiseEffect::amount() const { return sliderAmount(parameterValue("Amount")); }

std::int64_t QVDenoiseEffect::estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) {
    if (!image) return 0;
    // The pixel count is the starting value; qv_denoiseCalcProgress then receives it by address,
    // with the same amount that process will use.
    std::int64_t work = static_cast<std::int64_t>(pixelCount(*image));
    qv_denoiseCalcProgress(static_cast<int>(image->imageWidth()), static_cast<int>(image->imageHeight()), amount(),
                           &work);
    return work;
}

bool QVDenoiseEffect::passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const {
    return isThumbnailRun(input, thumbnail) || amount() == 0.0f;
}

void QVDenoiseEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                              QVPreprocessor& pre) {
    const float strength = amount();
    // Asking the same question as the caller-facing test keeps the two answers from drifting
    // apart.
    if (passesInputThrough(input, thumbnail)) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    // Serves as the kernel's input and later as the undenoised picture to fade towards.
    Plane B = opaqueCopy(*input);
    VL_Timer timer;
    timer.startTimer();
    Plane P = needImagePlane(*input);
    guided_filter_argb(B.get(), P.get(), W, H, 10.0f, 0.14f);
    qv_denoise(B.get(), P.get(), output->data(), static_cast<int>(W), static_cast<int>(H), strength);
    // The smoothed plane has no further use, so its memory goes back before the fade.
    P.reset();
    fadeTowards(output->data(), B.get(), W, H, QVDenoiseZoomFade(W, pre.cropRect().width));
    timer.stopTimer();
    QV_LOG_DEBUG("Denoise Fine  : %.3f ms", timer.timeElapsedInMilliseconds());
}

// ---- Coarse ------------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVDenoiseCoarseEffect::defaultParameters() {
    return {QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Coarse"), 0, 100, 0,
                                                        identifierForKey("Amount"), true, true)};
}

float QVDenoiseCoarseEffect::amount() const { return sliderAmount(parameterValue("Amount")); }

std::int64_t QVDenoiseCoarseEffect::estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) {
    if (!image) return 0;
    std::int64_t work = static_cast<std::int64_t>(pixelCount(*image));
    qv_denoiseCalcProgress(static_cast<int>(image->imageWidth()), static_cast<int>(image->imageHeight()), amount(),
                           &work);
    return work;
}

void QVDenoiseCoarseEffect::copyExtraInto(QVEffect& copy) const {
    // The flag is no parameter, so it has to be carried over by hand. The cast is unchecked: copy
    // must be a QVDenoiseCoarseEffect.
    static_cast<QVDenoiseCoarseEffect&>(copy).separatorHidden_ = separatorHidden_;
}

bool QVDenoiseCoarseEffect::passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const {
    return isThumbnailRun(input, thumbnail) || amount() == 0.0f;
}

void QVDenoiseCoarseEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                    const QVImage::Ref& thumbnail, QVPreprocessor& pre) {
    const float strength = amount();
    if (passesInputThrough(input, thumbnail)) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const int w = static_cast<int>(W), h = static_cast<int>(H);
    Plane C = opaqueCopy(*input);
    VL_Timer timer;
    timer.startTimer();
    Plane G = needImagePlane(*input), T = needImagePlane(*input);
    guided_filter_argb(C.get(), G.get(), W, H, 10.0f, 0.14f);
    // Each round blurs G into T and back, so after four blurs the base lies in G and T is free to
    // take the detail layer.
    for (int k = 0; k < 2; ++k) {
        VLFX_FastBlurARGBFFFF(T.get(), G.get(), w, h, 1);
        VLFX_FastBlurARGBFFFF(G.get(), T.get(), w, h, 1);
    }
    // Detail layer around 0.5.
    const float* c = C.get();
    const float* g = G.get();
    float* t = T.get();
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            t[i] = 1.0f;
            // A copy value of 0.7 over a base of 0.6 is stored as 0.6. Differences beyond 0.5
            // either way are cut off by the clamp.
            for (int k = 1; k < 4; ++k) t[i + k] = clamp01(c[i + k] - g[i + k] + 0.5f);
        }
    });
    float* out = output->data();
    // The output first holds the denoised detail layer, and the loop below turns it into the
    // picture in place.
    qv_denoise_luma(t, out, w, h, strength);
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            out[i] = 1.0f;
            // Undoes the 0.5 offset and adds the same base that was subtracted: detail 0.55 over a
            // base of 0.6 gives 0.65. G must not change between the two loops.
            for (int k = 1; k < 4; ++k) out[i + k] = clamp01(out[i + k] - 0.5f + g[i + k]);
        }
    });
    fadeTowards(out, c, W, H, QVDenoiseZoomFade(W, pre.cropRect().width));
    timer.stopTimer();
    QV_LOG_DEBUG("Denoise Coarse: %.3f ms", timer.timeElapsedInMilliseconds());
}
