#include "layergroups/QVSmartBlurGroup/QVSmartBlurEffect.h"

#include "kernels/guided_filter.h"
#include "layergroups/QVAdjustmentSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVSmartBlurEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Medium"), true),
            QVParameter::parameterWithName(QVLocalizedString("Smooth"), 0, 100, 0, identifierForKey("Large"), true),
            QVParameter::parameterWithName(QVLocalizedString("Opacity"), 0, 100, 70, identifierForKey("Amount"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

std::int64_t QVSmartBlurEffect::estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) {
    return image ? static_cast<std::int64_t>(image->imageWidth() * image->imageHeight()) : 0;
}

float QVSmartBlurEffect::filterEps(float v) { return v != 0.0f ? (0.0199f * v + 0.01f) * 0.04f : 0.0f; }

float QVSmartBlurEffect::mixFactor(float p) {
    const float t = p / 100.0f;
    return t <= 0.5f ? 1.4f * t : 0.7f + 0.6f * (t - 0.5f);
}

void QVSmartBlurEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                                QVPreprocessor& pre) {
    const float medium = parameterValue("Medium"), large = parameterValue("Large");
    const float o = mixFactor(parameterValue("Amount"));
    if (isThumbnailRun(input, thumbnail) || o == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const float width = renderRatio(pre) * static_cast<float>(W);
    Plane F = needImagePlane(*input);
    forEachPixel(*input, *input, [&, base = input->data()](const float* s, float*) {
        float* f = F.get() + (s - base);
        f[0] = 1.0f, f[1] = s[1], f[2] = s[2], f[3] = s[3];
    });
    if (medium != 0.0f) guided_filter_argb(F.get(), F.get(), W, H, 1.02f * width / 1024.0f, filterEps(medium));
    if (large != 0.0f) guided_filter_argb(F.get(), F.get(), W, H, 2.456f * width / 1024.0f, filterEps(large));
    forEachPixel(*input, *output, [&, base = input->data()](const float* s, float* d) {
        const float* f = F.get() + (s - base);
        for (int c = 1; c < 4; ++c) d[c] = s[c] + o * (f[c] - s[c]);
    });
}
