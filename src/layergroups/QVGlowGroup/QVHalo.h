#pragma once
// What the glow and image radiance effects share: the blur radius that follows the render scale,
// the warmth factors and the colour step that turns a blurred pixel into the halo's colour.

#include <cstdint>

#include "effects/QVPreprocessor.h"

namespace qvlg {

// Box-blur radius for a smoothness s on a pass `width` pixels wide: trunc(width x s x 9 x scale /
// 1024), scale = original width / crop width. 1 when that is not a usable positive number (a
// crop of zero width, for example).
std::int32_t haloRadius(std::uint64_t width, float smooth, const QVPreprocessor& pre);

// Factors for R, G, B of the halo: cooler (w < 0) dims red and green, warmer dims blue and half
// as much green.
void warmthFactors(float w, float f[3]);

// The halo's colour of a blurred pixel g (A, R, G, B): chroma scaled by c in JFIF YCbCr (grey for
// c = 0), then tinted.
void haloColor(const float* g, float c, const float warmth[3], float out[3]);

}  // namespace qvlg
