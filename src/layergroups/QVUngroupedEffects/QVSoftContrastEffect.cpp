/*
 * Maps the slider to a signed amount and passes it with the render ratio to the smart-contrast
 * kernel, which writes the output itself.
 */
#include "layergroups/QVUngroupedEffects/QVSoftContrastEffect.h"

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVSoftContrastEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Smart"), -100, 100, 0, identifierForKey("SoftContrast"))};
}

// Linear from -1.4 to 1.4, with slider 50 giving 0.7. Zero is returned directly, so no rounding
// residue reaches the kernel.
float QVSoftContrastEffect::kernelAmount(float v) { return v != 0.0f ? (v + 100.0f) * 0.014f - 1.4f : 0.0f; }

void QVSoftContrastEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                   QVPreprocessor& pre) {
    VLFX_SmartContrast(input->data(), output->data(), static_cast<int>(input->imageWidth()),
                       static_cast<int>(input->imageHeight()), kernelAmount(parameterValue("SoftContrast")),
                       renderRatio(pre));
}
