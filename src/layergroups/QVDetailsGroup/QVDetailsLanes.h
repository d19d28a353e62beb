#pragma once
// The per-pixel steps of Details (QVDetailsEffect) on rows: the luma the detail levels start from,
// and the gain each pixel takes from its four levels and the edge mask.

#include <cstddef>

namespace qvlg {

// The luma of the n ARGB pixels of argb into out, in the widest vectors the processor has.
void detailsLumaRow(const float* argb, float* out, std::size_t n);

// The gains of n pixels from their four levels P0..P3 (luma first, then ever smoother) and edge
// mask, applied to R, G and B of src into dst (which may be src; A left as dst holds it), in the
// widest vectors the processor has. Fo, Fs and Fh are four times the overall, shadow and
// highlight settings of each detail size.
void detailsRow(const float* P0, const float* P1, const float* P2, const float* P3, const float* mask, const float* src,
                float* dst, std::size_t n, const float Fo[3], const float Fs[3], const float Fh[3]);

// The one-pixel form of detailsRow's gain, whose bytes every lane gives on every processor.
float detailsGain(float P0, float P1, float P2, float P3, float mask, const float Fo[3], const float Fs[3],
                  const float Fh[3]);

}  // namespace qvlg
