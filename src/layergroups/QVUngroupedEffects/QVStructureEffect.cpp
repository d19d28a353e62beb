/*
 * Splits the picture into a smooth base, made by a guided filter, and the detail left over, then
 * recombines them with the detail scaled. The output buffer first holds the base and is then
 * overwritten with the result, so the source copy must live until the end.
 */
#include "layergroups/QVUngroupedEffects/QVStructureEffect.h"

#include <algorithm>
#include <cmath>

#include "kernels/guided_filter.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVStructureEffect::defaultParameters() {
    auto slider = [this](const char* name, const char* key, float def) {
        return QVParameter::parameterWithName(QVLocalizedString(name), 0, 100, def, identifierForKey(key));
    };
    return {QVSepparatorParameter::parameterWithName(QVLocalizedString("Structure"), false),
            slider("Amount", "LStructureAmountGlobal", 50), slider("Size", "LStructureR", 50),
            slider("Protection", "LStructureHP", 0)};
}

float QVStructureEffect::detailFactor(float amount) {
    const float A = amount / 100.0f;
    // The slope triples past the middle: 50 gives 1, which keeps the detail as it is, 75 gives 2.5
    // and 100 gives 4.
    return A <= 0.5f ? 2.0f * A : (A - 0.5f) * 2.0f * 3.0f + 1.0f;
}

float QVStructureEffect::radiusFactor(float size) {
    const float x = size * 0.01f;
    // Runs from 0.2 through 2 at the middle to 4.
    return x <= 0.5f ? 3.6f * x + 0.2f : 4.0f * (x - 0.5f) + 2.0f;
}

float QVStructureEffect::structure(float b, float d, float a, float p) {
    const float q = (0.299999952f * p + 1.0f) * std::sqrt(std::max(b, 0.0f));
    // With p = 0 this is b + d * a. Protection moves the gain towards q, which is small in dark
    // areas: b = 0.25, d = 0.1, a = 2 and p = 1 give q = 0.65, a gain of 1.35 and 0.385 instead of
    // 0.45.
    return clamp01(b + d * a + p * (d * ((1.0f - a) * q + a) - d * a));
}

void QVStructureEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                QVPreprocessor& pre) {
    const float a = detailFactor(parameterValue("LStructureAmountGlobal"));
    const float r = radiusFactor(parameterValue("LStructureR"));
    const float p = parameterValue("LStructureHP") / 100.0f;
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const float* in = input->data();
    float* out = output->data();
    Plane C = needImagePlane(*input);
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4)
            C[i] = 0.0f, C[i + 1] = in[i + 1], C[i + 2] = in[i + 2], C[i + 3] = in[i + 3];
    });
    // The radius follows the picture's width: r = 2, a render ratio of 1 and W = 2260 give 46.08,
    // and half the width gives half of that.
    guided_filter_argb(C.get(), out, W, H,
                       r * 2.0f * 0.09f * 128.0f * renderRatio(pre) * static_cast<float>(W) / 2260.0f, 0.04f);
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4)
            for (int c = 1; c < 4; ++c) out[i + c] = structure(out[i + c], C[i + c] - out[i + c], a, p);
    });
}
