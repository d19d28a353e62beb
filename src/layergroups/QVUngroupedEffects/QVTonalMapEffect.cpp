/*
 * Rescales the two sliders from -100..100 to -1..1 and leaves all pixel work to one kernel call
 * over the whole image.
 */
#include "layergroups/QVUngroupedEffects/QVTonalMapEffect.h"

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVTonalMapEffect::defaultParameters() {
    return {QVParameter::parameterWithName("Highlights", -100, 100, 0, identifierForKey("Highlights")),
            QVParameter::parameterWithName("Shadows", -100, 100, 0, identifierForKey("Shadows"))};
}

void QVTonalMapEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor& pre) {
    const float hv = parameterValue("Highlights"), sv = parameterValue("Shadows");
    // The sign is reversed here but not for shadows: Highlights 50 gives -1.5 + 1 = -0.5, while
    // Shadows 50 gives 1.5 - 1 = 0.5. A slider at 0 passes exactly 0.
    const float h = hv != 0.0f ? -(hv + 100.0f) * 0.01f + 1.0f : 0.0f;
    const float s = sv != 0.0f ? (sv + 100.0f) * 0.01f - 1.0f : 0.0f;
    // processImage hands a separate copy of the input; the kernel leaves A to it.
    VLFX_TonalMap(input->data(), output->data(), static_cast<int>(input->imageWidth()),
                  static_cast<int>(input->imageHeight()), h, s, 0.0f, renderRatio(pre));
}
