/*
 * Runs QVSmoothAreaEffect's smoothing with the current values of this effect's own two sliders;
 * the work estimate is the picture's pixel count, or 0 without a picture.
 */
#include "layergroups/QVDeJPEGGroup/QVDeJPEGEffect.h"

#include "layergroups/QVLayerGroupsSupport.h"
#include "layergroups/QVNewHDRCompressionGroup/QVSmoothAreaEffect.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVDeJPEGEffect::defaultParameters() {
    // The slider shown as Area is kept under the key Amount, by which process() reads it; the two
    // must stay in step.
    return {QVParameter::parameterWithName(QVLocalizedString("Area"), 0, 100, 0, identifierForKey("Amount")),
            QVParameter::parameterWithName(QVLocalizedString("Strength"), 0, 100, 50, identifierForKey("Strength"))};
}

std::int64_t QVDeJPEGEffect::estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) {
    return image ? static_cast<std::int64_t>(pixelCount(*image)) : 0;
}

void QVDeJPEGEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                             QVPreprocessor& pre) {
    QVSmoothAreaEffect::smoothAreas(input, output, thumbnail, pre, parameterValue("Amount"),
                                    parameterValue("Strength"));
}
