#pragma once
// The per-pixel steps of the tone group's Shadows, Whites & Blacks and Contrast
// (QVNewHDRCompressionShadowsEffect, QVBlackWhiteClippingEffect, QVContrastEffect) on rows of
// ARGB pixels.

#include <cstddef>
#include <cstdint>

namespace qvlg {

// Shadows' neighbourhood brightness, the mean of R, G and B, and its dark-region mask,
// clamp01(1 - 4 (R + G + B) / 3), of n pixels, in the widest vectors the processor has.
void shadowsGrayMaskRow(const float* argb, float* gray, float* mask, std::size_t n);

// The one-pixel form, whose bytes every lane of shadowsGrayMaskRow gives on every processor (a
// not-number made from two stays a not-number, whichever of them the sum passes on).
void shadowsGrayMaskPixel(const float* s, float* gray, float* mask);

// Shadows' lift of n pixels: R, G and B through CExposure::apply(x, 1 + b (1 - gray), 0.8, 0.5)
// over the inverse curve V and the curve's ExposureOutputs T at that scale and offset (`entries`
// each), A the mask, in the widest vectors the processor has. dst may not be src.
void shadowsLiftRow(const float* V, const float* T, int entries, const float* src, float* dst, const float* gray,
                    const float* mask, std::size_t n, float b);

// Shadows' blend of n pixels: each colour of the lifted e sharpened against its filter
// (Q = A e + B, the coefficients three a pixel, R, G, B), clamped to [0, 1] and laid over the
// source by e's A (the mask); A is 1. dst may be src. In the widest vectors the processor has.
void shadowsBlendRow(const float* src, float* dst, const float* e, const float* A, const float* B, std::size_t n);

// The one-pixel form, whose bytes every lane of shadowsBlendRow gives on every processor.
void shadowsBlendPixel(const float* s, float* o, const float* e, const float* A, const float* B);

// The histogram bin of the luma of each of n pixels, luma times 256 truncated, NaN and negatives
// in bin 0, 255 and up (infinity included) in bin 255, in the widest vectors the processor has.
void lumaBinRow(const float* argb, std::int32_t* bins, std::size_t n);

// The one-pixel form, the bin every lane of lumaBinRow gives on every processor.
std::int32_t lumaBinPixel(const float* s);

// Contrast k of n pixels: R, G and B spread about 0.5 by k, every channel A included clamped
// to [0, 1] (NaN to 0). dst may be src. In the widest vectors the processor has.
void contrastRow(float k, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of contrastRow gives on every processor.
void contrastPixel(float k, const float* s, float* d);

}  // namespace qvlg
