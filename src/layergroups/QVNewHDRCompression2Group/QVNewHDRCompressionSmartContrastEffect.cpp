/*
 * Converts the slider to a signed amount, copies the picture into a work plane and runs the
 * smart-contrast kernel from that plane into the output; an amount of 0 copies the input instead.
 */
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompressionSmartContrastEffect.h"

#include "kernels/VL_Effects.h"
#include "layergroups/QVLayerGroupsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVNewHDRCompressionSmartContrastEffect::defaultParameters() {
    return {
        QVParameter::parameterWithName(QVLocalizedString("HDR Look"), -100, 100, 0, identifierForKey("Smart"), true),
        QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

float QVNewHDRCompressionSmartContrastEffect::kernelAmount(float v) {
    // A slider at 50 gives 150 * 0.014 - 1.4 = 0.7, returned as -0.7. The test for 0 keeps any
    // rounding residue out of the neutral position, so process can compare with 0 exactly; the -0
    // it returns still equals 0.
    const float c = v != 0.0f ? (v + 100.0f) * 0.014f - 1.4f : 0.0f;
    return -c;
}

void QVNewHDRCompressionSmartContrastEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                                     const QVImage::Ref&, QVPreprocessor& pre) {
    const float amount = kernelAmount(parameterValue("Smart"));
    if (amount == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    Plane X = needImagePlane(*input);
    const float* in = input->data();
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            // The kernel gets A = 0 in every pixel, whatever A the input holds.
            X[i] = 0.0f;
            X[i + 1] = in[i + 1], X[i + 2] = in[i + 2], X[i + 3] = in[i + 3];
        }
    });
    // The kernel leaves the destination's A alone; processImage gives it the input's.
    VLFX_SmartContrast(X.get(), output->data(), static_cast<int>(W), static_cast<int>(H), amount, renderRatio(pre));
}
