#pragma once
// The bilateral grid's read-back sixteen pixels a vector, and its splat into columns of sixteen
// value cells, for processors with 512-bit vectors.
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

// Value cells held a column of sixteen per grid cell along x: cell x's value z at columns[16 x + z].
constexpr std::size_t kColumn = 16;

// One pixel row's terms of dt_bilateral.cpp's splatRow added into the columns of its low grid row
// and/or the next (`low`, `high`; null for a row this call leaves alone), each cell's terms one
// after another in the order of the pixels, with splatRow's products, so every cell gets the sum
// splatRow makes of it. Each pixel adds zero to the value cells it does not reach, which leaves
// them as they are. For grids of at most sixteen value cells; each row's columns hold one column
// more than the grid has along x.
struct SplatRow {
    const float* src;
    const int32_t* xCell;
    const float* xFrac;
    std::size_t count;
    float sigmaR, w, wy0, wy1;
    int32_t sizeZ;
    float* low;
    float* high;
};

void splatColumns(const SplatRow& r);

// The columns of one grid row (`cells` of them) blurred along x as dt_bilateral.cpp's smoothLine
// blurs a line, into the grid: value cell z's line at row + z * sliceStride. The columns are left
// zero.
void columnsToGridRow(float* columns, std::size_t cells, int32_t sizeZ, float* row, std::size_t sliceStride);

}  // namespace dt_bilateral_sixteen
