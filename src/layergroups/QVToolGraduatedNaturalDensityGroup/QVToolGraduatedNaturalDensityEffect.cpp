#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVToolGraduatedNaturalDensityEffect.h"

#include <cmath>

#include "kernels/exposure.h"
#include "layergroups/QVAdjustmentSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVToolGraduatedNaturalDensityEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("Quandrel"), "quandrel_icon", true),
            QVParameter::parameterWithName(QVLocalizedString("Top"), -100, 100, 0, identifierForKey("Upper"), true),
            QVParameter::parameterWithName(QVLocalizedString("Bottom"), -100, 100, 0, identifierForKey("Lower"), true),
            QVParameter::parameterWithName(QVLocalizedString("Blend"), 0, 100, 33, identifierForKey("Blend"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("Orientation"), "orientation_icon", true),
            QVParameter::parameterWithName(QVLocalizedString("Shift"), 0, 100, 50, identifierForKey("Shift"), true),
            QVParameter::parameterWithName(QVLocalizedString("Rotation"), -90, 90, 0, identifierForKey("Rotation"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

namespace {
float theta(float v) { return (v + 90.0f) * 0.017453292f + (-1.5707964f); }
}  // namespace

double QVToolGraduatedNaturalDensityEffect::rotation() const { return theta(parameterValue("Rotation")); }
double QVToolGraduatedNaturalDensityEffect::shift() const { return parameterValue("Shift") * 0.01f; }
double QVToolGraduatedNaturalDensityEffect::blend() const { return parameterValue("Blend") * 0.01f; }

float QVToolGraduatedNaturalDensityEffect::exposureFactor(float v) {
    const float t = (v + 100.0f) * 0.005f;
    return t <= 0.5f ? 0.24000001f * t + 0.88f : 0.3599999f * (t - 0.5f) + 1.0f;
}

float QVToolGraduatedNaturalDensityEffect::blendFunction(float p, float s, float b) {
    if (b < 0.00001f) return p < s ? 1.0f : 0.0f;
    if (p < s - b / 2.0f) return 1.0f;
    if (p > s + b / 2.0f) return 0.0f;
    return clamp01((s - p) / b + 0.5f);
}

void QVToolGraduatedNaturalDensityEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                                  const QVImage::Ref&, QVPreprocessor& pre) {
    const float fT = exposureFactor(parameterValue("Upper")), fB = exposureFactor(parameterValue("Lower"));
    const float b = parameterValue("Blend") * 0.01f, sh = parameterValue("Shift") * 0.01f;
    const float th = theta(parameterValue("Rotation"));
    const float sn = std::sin(th), cs = std::cos(th);
    const float s = 0.5f - (0.5f - sh) * cs;
    const qv::Rect crop = pre.cropRect();
    const qv::Size original = pre.originalSize();
    const std::size_t W = input->imageWidth(), H = input->imageHeight();
    const float oW = static_cast<float>(original.width), oH = static_cast<float>(original.height);
    const float top = static_cast<float>(original.height - crop.y - crop.height);
    const float* in = input->data();
    float* out = output->data();
    forEachRow(H, [&](std::size_t y) {
        const float Y = static_cast<float>(static_cast<double>(static_cast<float>(y) / static_cast<float>(H) *
                                                               static_cast<float>(crop.height)) + top);
        for (std::size_t x = 0; x < W; ++x) {
            const float X = static_cast<float>(static_cast<double>(static_cast<float>(x) / static_cast<float>(W) *
                                                                   static_cast<float>(crop.width)) + crop.x);
            const float p = ((X - oW * 0.5f) * sn + cs * (Y - oH * 0.5f) + oH * 0.5f) / oH;
            const float w = blendFunction(p, s, b);
            const float e = w * fT + (1.0f - w) * fB;
            const float* src = in + (y * W + x) * 4;
            float* dst = out + (y * W + x) * 4;
            for (int c = 1; c < 4; ++c) dst[c] = clamp01(apply_exposure(src[c], e, 0.9f, 0.5f));
        }
    });
}
