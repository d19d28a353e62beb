/*
 * Gives the picture a bleach-bypass look from its luminance. process takes the slider values
 * through settingsFor, copies the luma into a plane and lets applyLuminanceFilter rework that
 * plane in place. A second pass compares the filtered with the original luma to scale each pixel,
 * then applies brightnessCurve, saturation, overlay and contrast before mixing the result with the
 * input. The first pass must finish before any output is written, because both images may share
 * one buffer.
 */
#include "layergroups/QVBleachGroup/QVComplexBleachEffect.h"

#include <cmath>

#include "foundation/Log.h"
#include "kernels/local_laplacian.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVComplexBleachEffect::defaultParameters() {
    auto slider = [this](const char* name, const char* key, float lo, float def) {
        return QVParameter::parameterWithName(QVLocalizedString(name), lo, 100, def, identifierForKey(key));
    };
    return {slider("Brightness", "brightness", -100, 0), slider("Saturation", "saturation", -100, -50),
            slider("Contrast", "contrast", 0, 50), slider("Local Contrast", "localContrast", 0, 50),
            slider("Amount", "bleachOpacity", 0, 0)};
}

bool QVComplexBleachEffect::applyLuminanceFilter(float* plane, int width, int height) {
    // The descriptor borrows the caller's floats. Strides count elements, not bytes, so the next
    // row is width elements further on.
    buffer_t b;
    b.host = reinterpret_cast<uint8_t*>(plane);
    b.extent[0] = width, b.extent[1] = height, b.extent[2] = 1;
    b.stride[0] = 1, b.stride[1] = width, b.stride[2] = width * height;
    b.elem_size = 4;
    // Copies the descriptor only: both point at the same floats, so the result replaces the plane.
    buffer_t out = b;
    return local_laplacian(8, 0.142857149f, 0.9f, &b, &out) == 0;
}

// Keeps 0 and 1 fixed and bends what lies between: 0.5 becomes about 0.62 at br = 1 and 0.38 at br
// = -1. Zero needs its own case because the quotient would be 0 / 0.
float QVComplexBleachEffect::brightnessCurve(float x, float br) {
    if (br == 0.0f) return x;
    return static_cast<float>((1.0 - std::exp(-br * x)) / (1.0 - std::exp(-br)));
}

QVComplexBleachEffect::Settings QVComplexBleachEffect::settingsFor(float brightness, float saturation, float contrast,
                                                                   float localContrast, float amount) {
    Settings s{};
    s.brightness = static_cast<float>(brightness / 100.0 * 2.0);
    s.saturation = static_cast<float>(saturation / 100.0 + 1.0);
    // Boosts are five times weaker than cuts: slider 100 gives 1.2, while -100 gives 0.
    if (s.saturation > 1.0f) s.saturation = static_cast<float>((s.saturation - 1.0) / 5.0 + 1.0);
    s.contrast = contrast / 100.0f * 0.8f + 0.2f;
    s.localContrast = localContrast / 100.0f;
    // Above the middle the strength climbs three times as fast, without a jump at 0.5: slider 75
    // gives 1.25 and 100 gives 2.
    if (s.localContrast > 0.5f) s.localContrast = static_cast<float>((s.localContrast - 0.5) * 2.0) * 1.5f + 0.5f;
    s.amount = amount / 100.0f;
    return s;
}

void QVComplexBleachEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                    QVPreprocessor&) {
    const Settings s =
        settingsFor(parameterValue("brightness"), parameterValue("saturation"), parameterValue("contrast"),
                    parameterValue("localContrast"), parameterValue("bleachOpacity"));
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const float* in = input->data();
    float* out = output->data();
    Plane L = needPlane(pixelCount(*input));
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W; i < (y + 1) * W; ++i) L[i] = luma(in[i * 4 + 1], in[i * 4 + 2], in[i * 4 + 3]);
    });
    // A failed filter leaves the luminance as it was: no local contrast, the rest of the look stays.
    if (!applyLuminanceFilter(L.get(), static_cast<int>(W), static_cast<int>(H)))
        QV_LOG_ERROR("bleach bypass: the local contrast filter failed on %llu x %llu",
                     static_cast<unsigned long long>(W), static_cast<unsigned long long>(H));
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t p = y * W; p < (y + 1) * W; ++p) {
            const float* px = in + p * 4;
            const float Y = luma(px[1], px[2], px[3]);
            // The 0.01 on both sides avoids dividing by zero in black pixels and tames the ratio
            // in dark ones. Filtered 0.30 over original 0.19 gives 1.55, so a strength of 0.5
            // scales the pixel by 1.275.
            const float ratio =
                static_cast<float>((static_cast<double>(L[p]) + 0.01) / (static_cast<double>(Y) + 0.01));
            const float k = (ratio - 1.0f) * s.localContrast + 1.0f;
            float c[3];
            for (int i = 0; i < 3; ++i) c[i] = brightnessCurve(clamp01(px[i + 1] * k), s.brightness);
            const float Y2 = luma(c[0], c[1], c[2]);
            for (float& v : c) v = clamp01(Y2 + (v - Y2) * s.saturation);
            const float Y3 = luma(c[0], c[1], c[2]);
            // Fades from multiply to screen as luma goes from 0.45 to 0.55. The two formulas agree
            // at 0.5, so the change leaves no visible seam.
            const float m = std::min(std::max((Y3 - 0.45f) * 10.0f, 0.0f), 1.0f);
            float* o = out + p * 4;
            for (int i = 0; i < 3; ++i) {
                const float mult = 2.0f * c[i] * Y3, scr = 1.0f - (1.0f - c[i]) * 2.0f * (1.0f - Y3);
                const float c4 = mult + m * (scr - mult);
                const float c5 = clamp01(static_cast<float>(static_cast<double>(c4 * s.contrast) +
                                                            static_cast<double>(c[i] * (1.0f - s.contrast))));
                // Amount 0 returns the input value even outside [0, 1]; amount 1 gives the limited
                // result.
                o[i + 1] = px[i + 1] + s.amount * (c5 - px[i + 1]);
            }
        }
    });
}
