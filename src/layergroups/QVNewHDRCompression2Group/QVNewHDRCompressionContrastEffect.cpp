/*
 * Scales the distance of R, G and B from 0.5 by a factor taken from the slider, with a plain copy
 * when that factor is 1.
 */
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompressionContrastEffect.h"

#include "layergroups/QVLayerGroupsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVNewHDRCompressionContrastEffect::defaultParameters() {
    return {
        QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
        QVParameter::parameterWithName(QVLocalizedString("Contrast"), -100, 100, 0, identifierForKey("Contrast"), true),
        QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

float QVNewHDRCompressionContrastEffect::contrastFactor(float value) {
    // u runs from 0 to 1, and the two straight parts meet at u = 0.5 with factor 1. A slider at 50
    // gives u = 0.75 and 1.25; -50 gives u = 0.25 and 0.8875.
    const float u = (value + 100.0f) * 0.005f;
    return u <= 0.5f ? u * 0.45f + 0.775f : (u - 0.5f) + 1.0f;
}

void QVNewHDRCompressionContrastEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                                const QVImage::Ref&, QVPreprocessor&) {
    const float k = contrastFactor(parameterValue("Contrast"));
    if (k == 1.0f) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth();
    const float* in = input->data();
    float* out = output->data();
    forEachRow(input->imageHeight(), [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            // With k = 1.5, 0.8 becomes 0.3 * 1.5 + 0.5 = 0.95, while 0.9 would reach 1.1 and is
            // clamped.
            for (int c = 1; c < 4; ++c) out[i + c] = clamp01((in[i + c] - 0.5f) * k + 0.5f);
            out[i] = 0.0f;
        }
    });
}
