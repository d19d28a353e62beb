#pragma once
// The exposure curves' table (exposure.cpp) written once for every vector width
// (ExposureLanes.cpp): spline() at many inputs, whose bytes every width gives.

#include <cstddef>

struct CurvePoint;

namespace qv::kern {

// out[i] = std::clamp(spline(points, x[i]), 0, 1) for the n inputs x.
void splineClampedRow(const CurvePoint* points, const float* x, float* out, std::size_t n);

}  // namespace qv::kern
