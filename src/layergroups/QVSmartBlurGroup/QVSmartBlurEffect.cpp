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
    const float* in = input->data();
    float* out = output->data();
    // The filter treats every channel on its own, so A never reaches R, G or B: the colour
    // filters straight from the input into the output, which then holds the filtered colour
    // until the mix puts A back. Only an output sharing the input's pixels needs a work plane.
    Plane F;
    float* f = out;
    if (in == out) {
        F = needImagePlane(*input);
        f = F.get();
    }
    const float* from = in;
    if (medium != 0.0f) {
        guided_filter_argb(from, f, W, H, 1.02f * width / 1024.0f, filterEps(medium));
        from = f;
    }
    if (large != 0.0f) {
        guided_filter_argb(from, f, W, H, 2.456f * width / 1024.0f, filterEps(large));
        from = f;
    }
    if (from == in) copyPixels(in, f, pixelCount(*input));
    forEachPixel(*input, *output, [&](const float* s, float* d) {
        const float* g = f + (s - in);
        d[0] = s[0];
        for (int c = 1; c < 4; ++c) d[c] = s[c] + o * (g[c] - s[c]);
    });
}
