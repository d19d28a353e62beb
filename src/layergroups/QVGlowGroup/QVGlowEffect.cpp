#include "layergroups/QVGlowGroup/QVGlowEffect.h"

#include "kernels/VL_Effects.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVGlowGroup/QVHalo.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVGlowEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Amount"), true),
            QVParameter::parameterWithName(QVLocalizedString("Smoothness"), -100, 100, 0, identifierForKey("Smooth"), true),
            QVParameter::parameterWithName(QVLocalizedString("Brightness"), -100, 100, 0, identifierForKey("Threshold"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithNameGradientColors(QVLocalizedString("Warmth"), -100, 100, 0,
                                                         identifierForKey("GlowWarmth"),
                                                         {hexColor("#2d23f7", 0.65f), hexColor("#fd9003", 0.65f)}, true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

void QVGlowEffect::glowScreenPixels(const float* src, float* dst, float* out, std::uint32_t width, std::uint32_t height,
                                    std::int32_t radius, float amount, float threshold, float warmth) {
    const std::size_t W = width, n = W * height;
    Plane S = needPlane(n * 4);
    const float limit = 3.0f * threshold;
    forEachRow(height, [&](std::size_t y) {
        for (std::size_t i = y * W; i < (y + 1) * W; ++i) {
            const float* s = src + i * 4;
            float* d = S.get() + i * 4;
            const bool bright = s[1] + s[2] + s[3] > limit;
            d[0] = 0.0f;
            d[1] = bright ? s[1] : 0.0f, d[2] = bright ? s[2] : 0.0f, d[3] = bright ? s[3] : 0.0f;
        }
    });
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    VLFX_FastBlurARGBFFFF(dst, S.get(), w, h, radius);
    VLFX_FastBlurARGBFFFF(S.get(), dst, w, h, radius);
    VLFX_FastBlurARGBFFFF(dst, S.get(), w, h, radius);
    float f[3];
    warmthFactors(warmth, f);
    const __m128 A = _mm_set1_ps(amount), one = _mm_set1_ps(1.0f);
    // Four pixels at a time, lane by lane the operations of the lone pixels.
    auto four = [&](std::size_t i) {
        __m128 s[4], b[4], g[3];
        qv::kern::loadPixelsFour(src + i * 4, s[0], s[1], s[2], s[3]);
        qv::kern::loadPixelsFour(dst + i * 4, b[0], b[1], b[2], b[3]);
        haloColorFour(b[1], b[2], b[3], 0.0f, f, g);
        __m128 o[4];
        o[0] = _mm_add_ps(s[0], _mm_mul_ps(A, _mm_sub_ps(one, s[0])));
        for (int c = 1; c < 4; ++c) {
            const __m128 m = _mm_sub_ps(one, _mm_mul_ps(_mm_sub_ps(one, g[c - 1]), _mm_sub_ps(one, s[c])));
            o[c] = _mm_add_ps(s[c], _mm_mul_ps(A, _mm_sub_ps(m, s[c])));
        }
        qv::kern::storePixelsFour(out + i * 4, o[0], o[1], o[2], o[3]);
    };
    auto lone = [&](std::size_t i) {
        const float* s = src + i * 4;
        float* o = out + i * 4;
        float g[3];
        haloColor(dst + i * 4, 0.0f, f, g);
        o[0] = s[0] + amount * (1.0f - s[0]);
        for (int c = 1; c < 4; ++c) {
            const float m = 1.0f - (1.0f - g[c - 1]) * (1.0f - s[c]);
            o[c] = s[c] + amount * (m - s[c]);
        }
    };
    qv::kern::forRowsOfFours(w, h, four, lone);
}

void QVGlowEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                           QVPreprocessor& pre) {
    const float amount = parameterValue("Amount") * 0.01f;
    const float ts = (parameterValue("Smooth") + 100.0f) * 0.005f;
    const float smooth = ts <= 0.5f ? 2.0f * ts + 2.0f : 2.0f * (ts - 0.5f) + 3.0f;
    const float threshold = 1.0f - (parameterValue("Threshold") + 100.0f) * 0.005f;
    const float warmth = (parameterValue("GlowWarmth") + 100.0f) * 0.01f - 1.0f;
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    // Built apart from the output, which may be the input.
    Plane O = needImagePlane(*input);
    glowScreenPixels(input->data(), O.get(), output->data(), static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                     haloRadius(W, smooth, pre), amount, threshold, warmth);
}
