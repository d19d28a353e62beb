#pragma once
// Colour contrast sixteen pixels a vector, for processors with 512-bit vectors: only
// QVColorContrastEffect enters it, and only where hasSixteenLanes() (kernels/qvsimd.h) says the
// processor has them.

#include <cstddef>

namespace qvlg::colorcontrastsixteen {

// The eight-lane form over m groups of sixteen pixels from src to dst, each lane with its
// operations: contrast k, e the weights' scale.
void groups(float k, double e, const float* src, float* dst, std::size_t m);

}  // namespace qvlg::colorcontrastsixteen
