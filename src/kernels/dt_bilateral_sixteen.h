#pragma once
// The bilateral grid's read-back sixteen pixels a vector, for processors with 512-bit vectors.
// Internal to the kernels: dt_bilateral.cpp enters it only where hasSixteenLanes()
// (kernels/qvsimd.h) says the processor has them.

#include <cstddef>
#include <cstdint>

namespace dt_bilateral_sixteen {

// One pixel row's read-back as dt_bilateral.cpp's sliceRow forms it, lane by lane: the grid rows
// from rowBase (one row on is oy cells, one value slice on is oz), the row's y weights and the
// pixels' x cells and fractions. Returns how many leading pixels it did (a multiple of sixteen).
struct SliceRow {
    const float* rowBase;
    const int32_t* xCell;
    const float* xFrac;
    const float* src;
    float* dst;
    std::size_t count, oy, oz;
    int32_t sizeZ;
    float sigmaR, wy0, wy1, norm;
    bool toOutput;
};

std::size_t slice(const SliceRow& r);

}  // namespace dt_bilateral_sixteen
