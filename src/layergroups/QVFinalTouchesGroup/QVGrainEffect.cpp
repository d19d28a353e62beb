/*
 * Draws noise shaped by each pixel's luma, blurs it as one plane and mixes it into the picture's
 * luma. process turns the sliders into factors through the static helpers, then runs two
 * row-parallel passes with the blur between them. The first pass must fill the whole noise plane
 * before the blur reads neighbouring rows; the second goes back to the input for luma and chroma.
 */
#include "layergroups/QVFinalTouchesGroup/QVGrainEffect.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

namespace {
constexpr std::uint32_t kSeed = 123456;
// A preview of a huge original would otherwise draw without bound.
constexpr std::uint64_t kMaxSamples = 1u << 16;
}  // namespace

std::vector<QVParameter::Ref> QVGrainEffect::defaultParameters() {
    // The key strings are the ones process hands to parameterValue, so a key has to change in both
    // places.
    return {QVSepparatorParameter::parameterWithName(QVLocalizedString("Grain"), false),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Amount")),
            QVParameter::parameterWithName(QVLocalizedString("Size"), 0, 100, 50, identifierForKey("Size")),
            QVParameter::parameterWithName(QVLocalizedString("Contrast"), 0, 100, 50, identifierForKey("Constrast"))};
}

// Two straight pieces that meet at 0.25, the upper one steeper: 25 gives 0.125, 75 gives 1.375.
float QVGrainEffect::grainSize(float size) {
    const float s = size * 0.01f;
    return s <= 0.5f ? 0.5f * s : 4.5f * (s - 0.5f) + 0.25f;
}

float QVGrainEffect::grainContrast(float contrast) {
    const float k = contrast * 0.01f;
    return k <= 0.5f ? k + 0.5f : 3.0f * (k - 0.5f) + 1.0f;
}

// A 1024-pixel pass without a crop at size 50 gives 0.25 x 1 + 1 = 1.25. A zero crop or original
// width counts as scale 1.
float QVGrainEffect::blurRadius(float size, std::uint64_t W, double originalWidth, double cropWidth) {
    const double scale = cropWidth > 0 && originalWidth > 0 ? originalWidth / cropWidth : 1.0;
    return grainSize(size) * static_cast<float>(static_cast<double>(W) * scale / 1024.0) + 1.0f;
}

// A 4000 x 3000 crop processed at 1000 x 750 gives 4 x 4 = 16 samples; fractions round up.
std::uint64_t QVGrainEffect::samplesPerPixel(std::uint64_t W, std::uint64_t H, double cw, double ch) {
    const float product = static_cast<float>((ch / static_cast<double>(H)) * (cw / static_cast<double>(W)));
    const float n = std::ceil(product);
    // Written as a negated test so that a NaN also ends as 1.
    if (!(n >= 1.0f)) return 1;
    return n >= static_cast<float>(kMaxSamples) ? kMaxSamples : static_cast<std::uint64_t>(n);
}

// An overlay of the noise on the luma. The luma is divided by 1.15 first and multiplied back at
// the end, so u = 0.5 returns L unchanged for L in 0..1.
float QVGrainEffect::noiseValue(float L, float u, float ct) {
    const float g = clamp01((u - 0.5f) * ct + 0.5f);
    const float b = L * 0.86956525f;
    const float v = b < 0.5f ? 2.0f * b * g : 1.0f - 2.0f * (1.0f - b) * (1.0f - g);
    return clamp01(v * 1.15f);
}

void QVGrainEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                            QVPreprocessor& pre) {
    const float a = parameterValue("Amount") * 0.01f;
    const float ct = grainContrast(parameterValue("Constrast"));
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const qv::Rect crop = pre.cropRect();
    const std::uint64_t N = samplesPerPixel(W, H, crop.width > 0 ? crop.width : static_cast<double>(W),
                                            crop.height > 0 ? crop.height : static_cast<double>(H));
    const float rb = blurRadius(parameterValue("Size"), W, pre.originalSize().width, crop.width);
    const float* in = input->data();
    float* out = output->data();

    Plane noise = needPlane(pixelCount(*input)), blurred = needPlane(pixelCount(*input));
    forEachRow(H, [&](std::size_t y) {
        // Each row's sequence starts from the fixed seed and its row number only.
        std::mt19937 generator(kSeed + static_cast<std::uint32_t>(y));
        const float inverseN = 1.0f / static_cast<float>(N);
        for (std::size_t x = 0; x < W; ++x) {
            const float* s = in + (y * W + x) * 4;
            float sum = 0.0f;
            // The shift leaves 31 bits and the factor is 2^-31, so each sample lies in 0..1.
            // Averaging N of them pulls the noise towards 0.5, so a reduced picture gets weaker
            // grain.
            for (std::uint64_t k = 0; k < N; ++k) sum += static_cast<float>(generator() >> 1) * 4.656612873e-10f;
            noise[y * W + x] = noiseValue(luma(s[1], s[2], s[3]), sum * inverseN, ct);
        }
    });
    VLFX_GaussianBlurF(blurred.get(), noise.get(), static_cast<int>(W), static_cast<int>(H), rb);
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t p = y * W; p < (y + 1) * W; ++p) {
            const float R = in[p * 4 + 1], G = in[p * 4 + 2], B = in[p * 4 + 3];
            const float Y = luma(R, G, B);
            const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B, Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
            // Only luma moves towards the blurred noise; Cb and Cr stay the input's.
            const float Yn = Y + a * (blurred[p] - Y);
            float* d = out + p * 4;
            d[0] = 1.0f;
            d[1] = clamp01(Yn + 1.402f * Cr);
            d[2] = clamp01(Yn - 0.34414f * Cb - 0.71414f * Cr);
            d[3] = clamp01(Yn + 1.772f * Cb);
        }
    });
}
