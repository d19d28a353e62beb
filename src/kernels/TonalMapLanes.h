#pragma once
// The tonal map's per-pixel stages (VL_LocalContrast.cpp) on rows of ARGB pixels, written once for
// every vector width (TonalMapLanes.cpp), and their one-pixel forms, whose bytes every width gives.
// P is the plane of luma that guides each stage: the filtered luma of the pixel when a stage reads
// it. Sat, where there is one, keeps the source's saturation from the first stage for the last.

#include <cstddef>

namespace qv::kern {

// P[i] = the luma of the inverted source pixel i, for the n pixels of src.
void tonalGuideRow(const float* src, float* P, std::size_t n);
void tonalGuidePixel(const float* s, float* P);

// The first stage (highlights on the inverted picture, lift exponent e) of the n pixels of src
// into dst (which may be src), whose A stays as it was; P[i] becomes the luma of the result, and
// Sat[i] (when Sat is not null) the saturation of the source pixel.
void tonalFirstStageRow(const float* src, float* dst, float* P, float* Sat, std::size_t n, float e);
void tonalFirstStagePixel(const float* s, float* d, float* P, float* Sat, float e);

// The last stage (shadows, lift exponent e) on the n pixels of dst, then the source's saturation
// (Sat[i], or worked out from src when Sat is null: only where dst is apart from src) put back
// with the new hue and value.
void tonalLastStageRow(const float* src, float* dst, const float* P, const float* Sat, std::size_t n, float e);
void tonalLastStagePixel(const float* s, float* d, float P, const float* Sat, float e);

}  // namespace qv::kern
