#include "layergroups/QVSmartBlurGroup/QVSmartBlurEffect.h"

#include <new>

#include "kernels/guided_filter.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVMixLanes.h"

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

void QVSmartBlurEffect::mixFiltered(const float* src, const float* filtered, float* dst, std::size_t count,
                                    float opacity) {
    mixFilteredRow(src, filtered, dst, count, opacity);
}

void QVSmartBlurEffect::mixCoefficients(const float* src, const float* I, const float* A, const float* B, float* dst,
                                        std::size_t count, float opacity) {
    mixFilteredCoefficientsRow(src, I, A, B, dst, count, opacity);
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
    // filters straight from the input. The last pass is mixed over the picture as the filter
    // hands it out, once the filter is done with those pixels, so the output may be the input;
    // with two passes the first pass's rows are made as the second asks for them.
    // The filtered values are formed from the filter's coefficients as they are mixed.
    auto mix = [&](std::size_t y, std::size_t x, std::size_t count, const float* I, const float* A, const float* B) {
        const std::size_t first = (y * W + x) * 4;
        mixCoefficients(in + first, I, A, B, out + first, count, o);
    };
    const float mediumRadius = 1.02f * width / 1024.0f, largeRadius = 2.456f * width / 1024.0f;
    bool ran = true;
    if (medium != 0.0f && large != 0.0f) {
        // The first pass's rows are made as the second asks for them, never a whole picture.
        ran = guided_filter_rgb_twice_coefficient_pieces(in, W, H, mediumRadius, filterEps(medium), largeRadius,
                                                         filterEps(large), 0, mix);
    } else if (medium != 0.0f || large != 0.0f) {
        ran = medium != 0.0f ? guided_filter_rgb_coefficient_pieces(in, W, H, mediumRadius, filterEps(medium), 0, mix)
                             : guided_filter_rgb_coefficient_pieces(in, W, H, largeRadius, filterEps(large), 0, mix);
    } else {
        forEachRow(H, [&](std::size_t y) { mixFiltered(in + y * W * 4, in + y * W * 4, out + y * W * 4, W, o); });
    }
    if (!ran) throw std::bad_alloc();
}
