#pragma once
// The rows of Details' gains sixteen pixels a vector, for processors with 512-bit vectors; only
// QVDetailsEffect::detailRow enters it, and only where hasSixteenLanes() (kernels/qvsimd.h) says
// the processor has them.

#include <cstddef>

namespace qvlg::detailsixteen {

// QVDetailsEffect::detailRow over the leading pixels of the row, sixteen at a time, with its
// operations lane by lane; returns how many it did (a multiple of sixteen).
std::size_t rows(const float* P0, const float* P1, const float* P2, const float* P3, const float* mask, const float* src,
                 float* dst, std::size_t n, const float Fo[3], const float Fs[3], const float Fh[3]);

}  // namespace qvlg::detailsixteen
