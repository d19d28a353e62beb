#include "layergroups/QVDepthGroup/QVDepthEffect.h"

#include "kernels/VL_Effects.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVGlowGroup/QVHalo.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVDepthEffect::defaultParameters() {
    std::vector<QVColor> colorize;
    for (const char* hex : {"#161616", "#161616", "#221e21", "#2a2a2a", "#598257", "#81bf1f", "#41648d", "#271edb", "#be2aa7", "#ff0000"})
        colorize.push_back(hexColor(hex, 0.7f));
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Amount1"), true),
            QVParameter::parameterWithName(QVLocalizedString("Smoothness"), -100, 100, 0, identifierForKey("Smooth1"), true),
            QVParameter::parameterWithName(QVLocalizedString("Brightness"), -100, 100, 0, identifierForKey("Threshold1"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithNameGradientColors(QVLocalizedString("Smart Colorize"), -100, 100, 0,
                                                         identifierForKey("Saturation1"), colorize, true),
            QVParameter::parameterWithNameGradientColors(QVLocalizedString("Warmth"), -100, 100, 0,
                                                         identifierForKey("GlowWarmth1"),
                                                         {hexColor("#23b9f7", 0.75f), hexColor("#fd2c03", 0.75f)}, true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

void QVDepthEffect::glowOverlayPixels(const float* src, float* dst, float* out, std::uint32_t width, std::uint32_t height,
                                      std::int32_t radius, float amount, float gain, float warmth, float saturation) {
    const std::size_t W = width, n = W * height;
    float f[3];
    warmthFactors(warmth, f);
    const float gainVector[4] = {gain, f[0] * gain, f[1] * gain, f[2] * gain};
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    Plane S = needPlane(n * 4);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    VLFX_FastBlurARGBFFFF(dst, src, w, h, radius);
    VLFX_FastBlurARGBFFFF(S.get(), dst, w, h, radius);
    VLFX_FastBlurARGBFFFF(dst, S.get(), w, h, radius);
    const __m128 A = _mm_set1_ps(amount), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), half = _mm_set1_ps(0.5f);
    // Four pixels at a time, lane by lane the operations of the lone pixels.
    auto four = [&](std::size_t i) {
        __m128 s[4], b[4], g[3];
        qv::kern::loadPixelsFour(src + i * 4, s[0], s[1], s[2], s[3]);
        qv::kern::loadPixelsFour(dst + i * 4, b[0], b[1], b[2], b[3]);
        haloColorFour(b[1], b[2], b[3], saturation, ones, g);
        __m128 o[4];
        o[0] = _mm_add_ps(s[0], _mm_mul_ps(A, _mm_sub_ps(one, s[0])));
        for (int c = 1; c < 4; ++c) {
            const __m128 gc = qv::kern::clamp01Four(_mm_mul_ps(g[c - 1], _mm_set1_ps(gainVector[c])));
            const __m128 dark = _mm_mul_ps(_mm_mul_ps(two, gc), s[c]);
            const __m128 light = _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(two, _mm_sub_ps(one, gc)), _mm_sub_ps(one, s[c])));
            const __m128 blend = qv::kern::select4(_mm_cmplt_ps(gc, half), dark, light);
            o[c] = _mm_add_ps(s[c], _mm_mul_ps(A, _mm_sub_ps(blend, s[c])));
        }
        qv::kern::storePixelsFour(out + i * 4, o[0], o[1], o[2], o[3]);
    };
    auto lone = [&](std::size_t i) {
        const float* s = src + i * 4;
        float* o = out + i * 4;
        float g[3];
        haloColor(dst + i * 4, saturation, ones, g);
        o[0] = s[0] + amount * (1.0f - s[0]);
        for (int c = 1; c < 4; ++c) {
            const float gc = clamp01(g[c - 1] * gainVector[c]);
            const float blend = gc < 0.5f ? 2.0f * gc * s[c] : 1.0f - 2.0f * (1.0f - gc) * (1.0f - s[c]);
            o[c] = s[c] + amount * (blend - s[c]);
        }
    };
    qv::kern::forRowsOfFours(w, h, four, lone);
}

void QVDepthEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                            QVPreprocessor& pre) {
    auto unit = [this](const char* key) { return (parameterValue(key) + 100.0f) * 0.005f; };
    const float amount = parameterValue("Amount1") * 0.01f;
    const float ts = unit("Smooth1"), tk = unit("Threshold1"), tc = unit("Saturation1");
    const float smooth = ts <= 0.5f ? 1.8f * ts + 0.1f : 2.0f * (ts - 0.5f) + 1.0f;
    const float gain = tk <= 0.5f ? 0.79999995f * tk + 0.6f : 2.0f * (tk - 0.5f) + 1.0f;
    const float saturation = tc <= 0.5f ? 0.8f * tc : 3.2f * (tc - 0.5f) + 0.4f;
    const float warmth = (parameterValue("GlowWarmth1") + 100.0f) * 0.01f - 1.0f;
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    Plane O = needImagePlane(*input);
    glowOverlayPixels(input->data(), O.get(), output->data(), static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                      haloRadius(W, smooth, pre), amount, gain, warmth, saturation);
}
