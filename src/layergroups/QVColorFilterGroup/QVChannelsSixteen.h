#pragma once
// The channels' mix sixteen pixels a vector, for processors with 512-bit vectors: only
// QVChannelsEffect enters it, and only where hasSixteenLanes() (kernels/qvsimd.h) says the
// processor has them.

#include <cstddef>

namespace qvlg::channelssixteen {

// The eight-lane form over m groups of sixteen pixels from src to dst, each lane with its
// operations: `bands` the seven bands' factors and steps (L, dL, S, dS), V the exposure curve's
// inverse and `outputs` its last step at scale 0.8 then at scale 1, each of n entries.
void groups(const float* src, float* dst, std::size_t m, const float (*bands)[4], const float* V, const float* outputs,
            int n);

}  // namespace qvlg::channelssixteen
