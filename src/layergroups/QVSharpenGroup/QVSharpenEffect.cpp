/*
 * Sharpens luminance by adding back the damped difference between the picture and its blur,
 * weighted by an edge mask. process turns the slider values into factors through the static maps
 * and hands them to sharpen, which builds the mask, blurs into dst and then combines both with src
 * pixel by pixel. When Masking is the parameter being kept, the same run also fills a grey picture
 * of the mask, which becomes the alternate image.
 */
#include "layergroups/QVSharpenGroup/QVSharpenEffect.h"

#include <algorithm>
#include <cmath>

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVSharpenEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Amount")),
            QVParameter::parameterWithName(QVLocalizedString("Radius"), 0, 100, 50, identifierForKey("Radius")),
            QVParameter::parameterWithName(QVLocalizedString("Dehalo"), 0, 100, 50, identifierForKey("Dehalo")),
            QVParameter::parameterWithName(QVLocalizedString("Masking"), 0, 100, 35, identifierForKey("Masking"))};
}

// A null parameter or one other than Masking clears the flag and drops the image held so far.
void QVSharpenEffect::keepAlternateImageForParameter(const QVParameter* parameter) {
    const bool keep = parameter && parameter->identifier() == identifierForKey("Masking");
    keepAlternateImage_ = keep;
    if (!keep) setAlternateImage(nullptr);
}

float QVSharpenEffect::amount(float v) { return 0.16f * v; }

// Two straight lines that meet at 0.6 for slider 50, the upper one nine times steeper: 75 gives
// 1.05.
float QVSharpenEffect::radius(float v) {
    const float x = v * 0.01f;
    return x <= 0.5f ? 0.200000048f * x + 0.5f : 1.8f * (x - 0.5f) + 0.6f;
}

float QVSharpenEffect::dehalo(float v) {
    const float x = v * 0.01f;
    return x <= 0.5f ? 0.8f * x : 1.2f * (x - 0.5f) + 0.4f;
}

float QVSharpenEffect::masking(float v) {
    const float x = v * 0.01f;
    return x <= 0.5f ? 0.7f * x : 1.3f * (x - 0.5f) + 0.35f;
}

// Up to 1024 pixels wide the sigma is just scale * r; beyond that it grows with the width, so 4096
// gives four times as much.
float QVSharpenEffect::blurSigma(float scale, float r, std::uint64_t width) {
    const float w = static_cast<float>(width);
    return scale * r * w / std::min(w, 1024.0f);
}

// With both factors 0.4, D = 0.05 is first scaled by 0.68 to 0.034, then pulled towards q = 0 and
// ends at 0.0204. D = -0.05 stops at -0.034, as the logarithm needs a positive D.
float QVSharpenEffect::dampedDetail(float D, float haloLimit, float pull) {
    D *= 1.0f - clamp01(std::fabs(D * 16.0f) * haloLimit);
    if (D > 0.0f) {
        const float q = clamp01(std::log(D) / 10.0f);
        D += pull * (q - D);
    }
    return D;
}

void QVSharpenEffect::sharpen(const float* src, float* dst, std::uint64_t W, std::uint64_t H, float scale, float a,
                              float r, float haloLimit, float pull, float maskLevel, float* maskOut, float* work) {
    const float sigma = blurSigma(scale, r, W);
    const std::size_t n = static_cast<std::size_t>(W * H);
    Plane own;
    float* mask = work;
    if (!mask) {
        own = needPlane(n);
        mask = own.get();
    }
    // dst is free until the blur: the mask works in it.
    VLFX_MakeEdgesMaskARGBtoF(src, mask, W, H, maskLevel, dst);
    VLFX_GaussianBlurARGBFFFF(dst, src, static_cast<int>(W), static_cast<int>(H), sigma);
    if (maskOut)
        forEachRow(H, [&](std::size_t y) {
            for (std::size_t i = y * W; i < (y + 1) * W; ++i) {
                maskOut[i * 4] = 1.0f;
                maskOut[i * 4 + 1] = maskOut[i * 4 + 2] = maskOut[i * 4 + 3] = mask[i];
            }
        });
    // dst still holds the blurred picture here, so a pixel's blurred luma must be read before its
    // result overwrites it.
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            const float R = src[i + 1], G = src[i + 2], B = src[i + 3];
            const float Y = std::min(1.0f, luma(R, G, B));
            const float Yb = std::min(1.0f, luma(dst[i + 1], dst[i + 2], dst[i + 3]));
            const float D = dampedDetail(Y - Yb, haloLimit, pull);
            // The detail scales Y: with Y = 0.5, D = 0.0204 and a = 8, Yn is about 0.58.
            const float Yn = clamp01(Y * (D * a + 1.0f));
            const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B;
            const float Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
            const float m = mask[i / 4];
            dst[i + 1] = clamp01(R + (Yn + 1.402f * Cr - R) * m);
            dst[i + 2] = clamp01(G + (Yn - 0.34414f * Cb - 0.71414f * Cr - G) * m);
            dst[i + 3] = clamp01(B + (Yn + 1.772f * Cb - B) * m);
            dst[i] = 1.0f;
        }
    });
}

void QVSharpenEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                              QVPreprocessor& pre) {
    // processImage hands a separate input when the output is the input itself.
    const float h = dehalo(parameterValue("Dehalo"));
    // The copy only provides a buffer of the right size, since sharpen overwrites all four
    // channels with the mask.
    QVImage::Ref alternate;
    if (keepAlternateImage_) alternate = input->copy();
    const qvlegacy::ScratchImage maskPlane(pre, *input);
    // Dehalo serves as both halo limit and pull; at 0 dampedDetail returns D unchanged.
    sharpen(input->data(), output->data(), input->imageWidth(), input->imageHeight(), renderRatio(pre),
            amount(parameterValue("Amount")), radius(parameterValue("Radius")), h, h,
            1.0f - masking(parameterValue("Masking")), alternate ? alternate->data() : nullptr, maskPlane.get());
    if (alternate) setAlternateImage(alternate);
}
