#pragma once
// The vignette's darkening sixteen pixels a vector, for processors with 512-bit vectors: only
// QVVignetteEffect enters it, and only where hasSixteenLanes() (kernels/qvsimd.h) says the
// processor has them.

#include <cstddef>
#include <cstdint>

namespace qvlg::vignettesixteen {

// The eight-lane darkening over m groups of sixteen pixels from src to dst, each lane with its
// operations: V the darkness curve's inverse, `outputs` its last step at scale 0.9, `atOne` its
// results at factor one (for groups wholly inside the shape, whose mask bytes are 0), each of n
// entries; absA the amount. A keeps what dst holds.
void darken(const float* V, const float* outputs, const float* atOne, const std::uint8_t* mask, float absA,
            const float* src, float* dst, std::size_t m, int n);

}  // namespace qvlg::vignettesixteen
