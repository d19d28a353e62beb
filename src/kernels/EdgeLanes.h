#pragma once
// The edge mask's two row steps (VL_Edges.cpp) written once for every vector width
// (EdgeLanes.cpp): the Scharr magnitude inside a row, and the exposure curve's step limited to
// [0, 1]. Their one-value forms are scharrAt (Scharr.h) and CExposure::apply with clamp01.

#include <cstddef>

class CExposure;

namespace qv::kern {

// out[x] = clamp01(sqrt(gx^2 + gy^2) * 10) of the Scharr responses (d = 1, factor f) at x = 1 ..
// w - 2 of a row, rt, rc and rb being the rows above it, itself and below it (w >= 2; out[0] and
// out[w - 1] are left alone).
void scharrMagnitudeInside(const float* rt, const float* rc, const float* rb, std::size_t w, float f, float* out);

// row[x] = clamp01(curve.apply(row[x], factor, scale, offset)) for the n values of row.
void exposureClampedRow(const CExposure& curve, float* row, std::size_t n, float factor, float scale, float offset);

}  // namespace qv::kern
