#pragma once
// Whites and blacks (VLFX_BlackWhiteClipping) on rows of ARGB pixels: the settings a call fixes
// before its pixels, the row form in the widest vectors the processor has, and the one-pixel form
// whose bytes the row form gives in every lane on every processor.

#include <cstddef>

namespace qv::kern::clipping {

// The saturation mix k, the whites curve G, qW, rW, the blacks curve M, qB, rB, and the exponents
// of Y, 1 - Y, Y1 and 1 - Y1, each with its whole value from 1 to 16 (else 0) where it is one: a
// whole exponent is multiplied out in double and rounded once, the others go through the
// polynomial logarithm and exponential of kernels/PowPlain.h.
struct CurveSettings {
    float k, G, qW, rW, M, qB, rB;
    float exponent[4];
    int whole[4];
};

// The settings of blacks and whites in -1 .. 1 over a picture whose average luminance is given.
CurveSettings curveSettings(float blacks, float whites, float averageLuminance);

// The n pixels of src into dst (which may be src). A passes through.
void clippingRow(const CurveSettings& curves, const float* src, float* dst, std::size_t n);

// One pixel from s to d.
void clippingPixel(const CurveSettings& curves, const float* s, float* d);

}  // namespace qv::kern::clipping
