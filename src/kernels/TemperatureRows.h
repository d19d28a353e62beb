#pragma once
// The colour temperature's per-pixel step (ColorTemperature.cpp) on rows of ARGB pixels, written
// once for every vector width (TemperatureRows.cpp), and the one-pixel form whose bytes every width
// gives.

#include <cstddef>

namespace qv::kern {

// R, G and B of the n pixels of src times their black-body gains, clamped to [0, 1] (NaN to 0),
// into dst (which may be src); A the source's when `keepAlpha`, else 1. In the widest vectors the
// processor has.
void temperatureRow(const float gains[3], bool keepAlpha, const float* src, float* dst, std::size_t n);

// The one-pixel form.
void temperaturePixel(const float gains[3], bool keepAlpha, const float* s, float* d);

}  // namespace qv::kern
