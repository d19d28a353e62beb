/*
 * Blends the current picture with an earlier snapshot, pixel by pixel. The snapshot's luma sets
 * three overlapping zone weights, each zone's slider says how much of the current picture it
 * keeps, and the weighted average is the result. An optional gradient map of the current picture
 * then pulls edges back to the snapshot. At neutral sliders, or with no snapshot or blend image of
 * matching size, the input is copied.
 */
#include "layergroups/QVNewHDRCompressionGroup/QVHMSFilterEffect.h"

#include <cmath>

#include "foundation/Log.h"
#include "kernels/VL_Effects.h"
#include "layergroups/QVLayerGroupsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVHMSFilterEffect::defaultParameters() {
    // The defaults are the neutral setting that passesInputThrough looks for. The key strings must
    // match those read there and in process, letter for letter.
    return {QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Highlights"), 0, 100, 100,
                                                        identifierForKey("Higlights"), true, true),
            QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Midtones"), 0, 100, 100,
                                                        identifierForKey("Midtones"), true, true),
            QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Shadows"), 0, 100, 100,
                                                        identifierForKey("Shadows"), true, true),
            QVParameter::parameterWithNameOnlyForExport(QVLocalizedString("Details"), 0, 100, 0,
                                                        identifierForKey("Details"), true, true)};
}

// Three bell curves centred on luma 0, 0.5 and 1, the middle one half as wide. Luma 0.5 gives
// about 0.16, 1 and 0.16; the sum is not 1, so process divides by it.
void QVHMSFilterEffect::zoneWeights(float Y, float* wS, float* wM, float* wH) {
    constexpr double e = 2.718281828459045;
    const float s = static_cast<float>(Y * e);
    const float m = static_cast<float>(2.0 * (Y - 0.5) * e);
    const float h = static_cast<float>((Y - 1.0) * e);
    *wS = clamp01(std::exp(-(s * s)));
    *wM = clamp01(std::exp(-(m * m)));
    *wH = clamp01(std::exp(-(h * h)));
}

bool QVHMSFilterEffect::passesInputThrough(const QVImage::Ref&, const QVImage::Ref&) const {
    // With every zone at 1 each blend yields the current value, and with details at 0 nothing is
    // pulled back, so the filter would change nothing but clamp.
    return parameterValue("Higlights") / 100.0f == 1.0f && parameterValue("Midtones") / 100.0f == 1.0f &&
           parameterValue("Shadows") / 100.0f == 1.0f && parameterValue("Details") / 100.0f == 0.0f;
}

void QVHMSFilterEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                                QVPreprocessor& pre) {
    const float h = parameterValue("Higlights") / 100.0f;
    const float m = parameterValue("Midtones") / 100.0f;
    const float s = parameterValue("Shadows") / 100.0f;
    const float d = parameterValue("Details") / 100.0f;
    if (passesInputThrough(input, thumbnail)) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    QVImage::Ref snapshot = pre.cachedImageForKey(QVDenoisedColorPixelsKey, false);
    if (!snapshot) snapshot = pre.blendImage();
    // Without a picture of this size to blend with there is nothing to filter against.
    if (!snapshot || !snapshot->data() || snapshot->imageWidth() != W || snapshot->imageHeight() != H) {
        QV_LOG_WARNING("QVHMSFilterEffect: no snapshot or blend image of the input's size; input passed through");
        copyPixels(*input, *output);
        return;
    }
    const float* D = snapshot->data();
    const float* O = input->data();
    float* out = output->data();
    Plane G;
    if (d > 0.0f) {
        // One float per pixel, made only when details are on. Otherwise g is null, and the test of
        // d in the pixel loop keeps it from being read.
        G = needPlane(pixelCount(*input));
        VLFX_GradientMapARGBtoF(O, G.get(), static_cast<unsigned>(W), static_cast<unsigned>(H), 7);
    }
    const float* g = G.get();
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t p = y * W; p < (y + 1) * W; ++p) {
            const float* dp = D + p * 4;
            const float* op = O + p * 4;
            float wS, wM, wH;
            zoneWeights(luma(dp[1], dp[2], dp[3]), &wS, &wM, &wH);
            // With d = 0.5 a gradient of 0.05 gives 0.75; at full details anything above about
            // 0.033 takes the snapshot completely.
            const float l = d != 0.0f ? clamp01(30.0f * d * g[p]) : 0.0f;
            float* q = out + p * 4;
            // A snapshot luma far outside 0..1 has no zone at all: keep the current picture there
            // instead of dividing by zero.
            const float total = wH + wM + wS;
            for (int c = 1; c < 4; ++c) {
                const float dv = dp[c], ov = op[c];
                // At snapshot luma 0.5 with only midtones at 0, the snapshot's share is 1 / 1.32,
                // so dv = 0.4 and ov = 0.5 give about 0.424.
                const float v = total > 0.0f ? (wH * (dv + h * (ov - dv)) + wM * (dv + m * (ov - dv)) +
                                                wS * (dv + s * (ov - dv))) / total
                                             : ov;
                q[c] = clamp01(v + l * (dv - v));
            }
        }
    });
}
