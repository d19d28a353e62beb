#pragma once
// The gray fast guided filter's enlargement along x sixteen pixels a vector, for processors with
// 512-bit vectors. Internal to the kernels: guided_filter.cpp enters it only where
// hasSixteenLanes() (kernels/qvsimd.h) says the processor has them.

#include <cstddef>

namespace gray_enlarge_sixteen {

// One reduced row of A and one of B enlarged along x: ea[x] = (1 - wx[x]) * a[x0[x]] + wx[x] *
// a[x1[x]], and eb likewise from b, the operations of guided_filter.cpp's plain loop lane by lane.
// The reduced values of sixteen pixels are loaded together from a + x0[x] and picked lane by lane,
// as long as they lie within the row's `reducedWidth` values. Returns how many leading pixels it
// did (a multiple of sixteen).
std::size_t enlargeRows(const float* a, const float* b, const int* x0, const int* x1, const float* wx, float* ea,
                        float* eb, std::size_t count, int reducedWidth);

}  // namespace gray_enlarge_sixteen
