#pragma once
// The tone curve sixteen pixels a vector, for processors with 512-bit vectors: only QVCurveEffect
// enters it, and only where hasSixteenLanes() (kernels/qvsimd.h) says the processor has them.

#include <cstddef>

namespace qvlg::curvesixteen {

// The eight-lane form over m groups of sixteen pixels from src to dst, each lane with its
// operations: Tm the master curve's table, Tc each colour's, `last` their last entry's index.
void groups(const float* Tm, const float* const* Tc, float last, const float* src, float* dst, std::size_t m);

}  // namespace qvlg::curvesixteen
