#pragma once
// Vibrance sixteen pixels a vector, for processors with 512-bit vectors: only QVVibranceEffectS
// enters it, and only where hasSixteenLanes() (kernels/qvsimd.h) says the processor has them.

#include <cstddef>

namespace qvlg::vibrancesixteen {

// The eight-lane form over m groups of sixteen pixels from src to dst, each lane with its
// operations, at vibrance a.
void groups(float a, const float* src, float* dst, std::size_t m);

}  // namespace qvlg::vibrancesixteen
