/*
 * Tints the picture with two colours along a ramp. process turns the sliders into two filter
 * colours, two darkening strengths and the shape of the ramp, then has an 8-bit mask the size of
 * the uncropped original filled with it. Each output pixel finds its place in that mask, mixes
 * colour and darkening by the value there, and sends R, G and B one by one through blendChannel.
 * process reads the sliders by the keys set in defaultParameters, so the two must agree.
 */
#include "layergroups/QVBiColorGroup/QVBiColorEffect.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVBiColorEffect::defaultParameters() {
    auto device = [](int r, int g, int b) { return QVColor{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; };
    // These stops go only to the hue sliders; the filter's own colours come from filterColor, so
    // changing them does not alter the result.
    const std::vector<QVColor> hues = {device(31, 31, 31),   device(58, 58, 58),  device(70, 56, 100),
                                       device(40, 112, 145), device(11, 137, 69), device(189, 46, 46)};
    auto slider = [this](std::string name, const char* key, float lo, float hi, float def) {
        return QVParameter::parameterWithName(std::move(name), lo, hi, def, identifierForKey(key));
    };
    auto hue = [&](const char* key, float def) {
        return QVParameter::parameterWithNameGradientColors(QVLocalizedString("Hue"), 0, 360, def,
                                                            identifierForKey(key), hues);
    };
    return {QVSepparatorParameter::parameterWithName("First Color", false),
            hue("color1hue", 0),
            slider(QVLocalizedString("Saturation"), "color1sat", 0, 100, 100),
            slider(QVLocalizedString("Intensity"), "color1val", 0, 100, 100),
            QVSepparatorParameter::parameterWithName("Second Color", false),
            hue("color2hue", 60),
            slider(QVLocalizedString("Saturation"), "color2sat", 0, 100, 100),
            slider(QVLocalizedString("Intensity"), "color2val", 0, 100, 100),
            QVSepparatorParameter::parameterWithName("", false),
            slider("Blend", "blend", 0, 100, 50),
            slider("offset", "offset", 0, 100, 50),
            slider("Angle", "angle", -100, 100, 0),
            slider("Opacity", "opacity", 0, 100, 0)};
}

// Each channel is a clamped tent over the hue circle. For yellow, h = 1/6 makes 6h = 1 and gives
// (1, 1, 0); s = 0.5 then lifts blue to 0.5, and s = 0 gives white for every hue.
void QVBiColorEffect::filterColor(float h, float s, float rgb[3]) {
    const float pure[3] = {std::clamp(std::fabs(6.0f * h - 3.0f) - 1.0f, 0.0f, 1.0f),
                           std::clamp(2.0f - std::fabs(6.0f * h - 2.0f), 0.0f, 1.0f),
                           std::clamp(2.0f - std::fabs(6.0f * h - 4.0f), 0.0f, 1.0f)};
    for (int c = 0; c < 3; ++c) rgb[c] = (pure[c] - 1.0f) * s + 1.0f;
}

float QVBiColorEffect::blendChannel(float value, float C, float k, float op) {
    // A negative channel has no real power of 2.4: it counts as 0.
    const float g = std::pow(std::max(value, 0.0f), 2.4f);
    // C = 0.5 leaves g as it is, C = 0 squares it and C = 1 gives 2g - g * g. An unsaturated
    // filter is white (C = 1), so it still brightens: 0.5 becomes about 0.64 at k = 0 and op = 1.
    const float S = 2.0f * g * C + (1.0f - 2.0f * C) * g * g;
    // Moves S towards its cube as k goes from 0 to 1. With C = 0.5, k = 1 and op = 1, a value of
    // 0.5 comes out as 0.125.
    const float U = S + (S * S * S - S) * k;
    const float V = g + (U - g) * op;
    return std::pow(std::max(V, 0.0f), 0.41666666f);
}

void QVBiColorEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                              QVPreprocessor& pre) {
    float c1[3], c2[3];
    filterColor(parameterValue("color1hue") / 360.0f, parameterValue("color1sat") / 100.0f, c1);
    filterColor(parameterValue("color2hue") / 360.0f, parameterValue("color2sat") / 100.0f, c2);
    // Full intensity means no darkening: 100 gives 0, and 0 gives 1.
    const float k1 = 1.0f - parameterValue("color1val") / 100.0f, k2 = 1.0f - parameterValue("color2val") / 100.0f;
    // Keeps the ramp width within 0.1 to 0.8, so it never reaches zero; the default of 50 gives
    // 0.45.
    const float w = parameterValue("blend") / 100.0f * 0.7f + 0.1f;
    const float o = parameterValue("offset") / 100.0f;
    const float angle = static_cast<float>(parameterValue("angle") / 100.0 * M_PI);
    const float op = parameterValue("opacity") / 100.0f;

    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    // NaN, infinite, negative and huge values become 0 before the cast, which could not represent
    // them all. A zero crop origin is valid, so only the sizes are tested below.
    auto whole = [](double v) { return std::isfinite(v) && v > 0 && v < 1e9 ? static_cast<std::int64_t>(v) : 0; };
    const qv::Size original = pre.originalSize();
    const qv::Rect crop = pre.cropRect();
    std::int64_t W0 = whole(original.width), H0 = whole(original.height);
    std::int64_t cx = whole(crop.x), cy = whole(crop.y), cw = whole(crop.width), ch = whole(crop.height);
    // Without a usable geometry the pass shows the whole original at its own size.
    if (W0 <= 0 || H0 <= 0 || cw <= 0 || ch <= 0) {
        W0 = cw = static_cast<std::int64_t>(W), H0 = ch = static_cast<std::int64_t>(H), cx = cy = 0;
    }
    // The ramp covers the whole original, so the filter stays on the picture under any crop or zoom.
    std::vector<unsigned char> mask(static_cast<std::size_t>(W0 * H0), 0);
    generateGradient(mask.data(), mask.data(), static_cast<int>(W0), static_cast<int>(H0), o, o, w, angle, 1.0);

    const float* in = input->data();
    float* out = output->data();
    const std::int64_t w64 = static_cast<std::int64_t>(W), h64 = static_cast<std::int64_t>(H);
    forEachRow(H, [&](std::size_t y) {
        // The crop's y counts up from the bottom while mask rows count down from the top. With H0
        // = 1000, cy = 100, ch = 500 and 250 output rows, the last row reads mask row 899 and the
        // first reads 899 - 498 = 401. The clamp keeps a crop that reaches past the original
        // inside the mask.
        const std::int64_t my =
            std::clamp<std::int64_t>(H0 - 1 - cy - ((h64 - 1 - static_cast<std::int64_t>(y)) * ch / h64), 0, H0 - 1);
        for (std::int64_t x = 0; x < w64; ++x) {
            const std::int64_t mx = std::clamp<std::int64_t>(cw * x / w64 + cx, 0, W0 - 1);
            const float t = mask[static_cast<std::size_t>(my * W0 + mx)] / 255.0f;
            // Darkening follows the same ramp as the colour: strengths of 0 and 0.5 give 0.25
            // halfway.
            const float k = k1 + (k2 - k1) * t;
            const std::size_t i = (y * W + static_cast<std::size_t>(x)) * 4;
            for (int c = 0; c < 3; ++c)
                out[i + 1 + c] = blendChannel(in[i + 1 + c], c1[c] + (c2[c] - c1[c]) * t, k, op);
        }
    });
}
