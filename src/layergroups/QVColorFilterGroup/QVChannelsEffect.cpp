#include "layergroups/QVColorFilterGroup/QVChannelsEffect.h"

#include <array>
#include <cmath>

#include "kernels/exposure.h"
#include "layergroups/QVAdjustmentSupport.h"

using namespace qvlg;

namespace {

struct Band {
    const char* name;
    const char* key;
    int r, g, b;
};
constexpr Band kBands[6] = {{"Red", "Red", 145, 20, 20},    {"Yellow", "Yellow", 152, 129, 26},
                            {"Green", "Green", 47, 145, 20}, {"Cyan", "Cyan", 18, 149, 135},
                            {"Blue", "Blue", 20, 47, 144},   {"Violet", "Violet", 70, 20, 144}};

}  // namespace

std::vector<QVParameter::Ref> QVChannelsEffect::defaultParameters() {
    std::vector<QVParameter::Ref> list = {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin)};
    for (int tab = 0; tab < 2; ++tab) {
        list.push_back(QVSepparatorParameter::parameterWithName(QVLocalizedString(tab ? "Luminance" : "Saturation"), true));
        for (const Band& band : kBands)
            list.push_back(QVParameter::parameterWithNameGradientColors(
                QVLocalizedString(band.name), -100, 100, 0,
                identifierForKey(std::string(tab ? "" : "s") + band.key),
                {rgb255(33, 33, 33), rgb255(band.r, band.g, band.b)}, true));
    }
    list.push_back(QVSepparatorParameter::parameterWithName("", false));
    list.push_back(QVGroupingParameter::parameterWithType(QVGroupingParameter::End));
    return list;
}

float QVChannelsEffect::bandFactor(float v, float K) {
    const float t = (v + 100.0f) * 0.005f;
    return t <= 0.5f ? 2.0f * t : 1.0f + K * (t - 0.5f);
}

void QVChannelsEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor&) {
    std::array<float, 7> L7{}, S7{};
    for (int i = 0; i < 6; ++i) {
        const std::string key = kBands[i].key;
        const float K = key == "Yellow" ? 1.4f : (key == "Blue" ? 4.0f : 2.0f);
        L7[i] = bandFactor(parameterValue(key), K);
        S7[i] = bandFactor(parameterValue("s" + key));
    }
    L7[6] = L7[0], S7[6] = S7[0];
    forEachPixel(*input, *output, [&](const float* s, float* d) {
        const float r = clamp01(s[1]), g = clamp01(s[2]), b = clamp01(s[3]);
        const HSLT<float> c = rgbToHSL(r, g, b);
        float R1 = r, G1 = g, B1 = b, Fs = 1.0f;
        if (std::isfinite(c.h) && std::isfinite(c.s) && std::isfinite(c.l)) {
            const double x = 6.0 * static_cast<double>(c.h);
            int i = static_cast<int>(x);
            i = i < 0 ? 0 : (i > 6 ? 6 : i);
            const float f = static_cast<float>(x - i);
            const int j = i < 6 ? i + 1 : 6;
            const float F = L7[i] + (L7[j] - L7[i]) * f;
            const float E = 1.0f + c.s * 0.2f * (F - 1.0f) * (1.0f - 2.0f * std::fabs(0.5f - c.l));
            const float Y = luma(r, g, b);
            const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b;
            const float Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
            const float Yp = apply_exposure(Y, E * E, E < 1.0f ? 0.8f : 1.0f, 0.5f);
            R1 = Yp + 1.402f * Cr, G1 = Yp - 0.34414f * Cb - 0.71414f * Cr, B1 = Yp + 1.772f * Cb;
            Fs = S7[i] + (S7[j] - S7[i]) * f;
        }
        const float Y2 = luma(R1, G1, B1);
        const float Cb2 = 0.565f * (B1 - Y2) * Fs, Cr2 = 0.713f * (R1 - Y2) * Fs;
        d[1] = clamp01(Y2 + 1.403f * Cr2);
        d[2] = clamp01(static_cast<float>(static_cast<double>(Y2 - 0.344f * Cb2) - 0.714 * static_cast<double>(Cr2)));
        d[3] = clamp01(Y2 + 1.77f * Cb2);
    });
}
