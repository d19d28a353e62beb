#pragma once
// The bilateral grid's read-back and splat, written once for every vector width
// (dt_bilateral_lanes.cpp): Highway compiles them once per instruction set and the processor's
// best is picked at run time. Internal to the kernels: dt_bilateral.cpp drives them.

#include <cstddef>
#include <cstdint>

namespace dt_bilateral_lanes {

// One pixel row's read-back as dt_bilateral.cpp's plain sliceRow forms it, lane by lane: the grid
// rows from rowBase (one row on is oy cells, one value slice on is oz), the row's y weights and the
// pixels' x cells and fractions. dst may be src.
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

void slice(const SliceRow& r);

// One pixel row's terms added into the grid at rowBase (its low cell row) and/or the next cell row
// (`low`, `high`): each cell gets its terms one after another in the order of the pixels, each term
// formed as w * wx * wy * wz.
struct SplatCells {
    const float* src;
    const int32_t* xCell;
    const float* xFrac;
    std::size_t count, oy, oz;
    float sigmaR, w, wy0, wy1;
    int32_t sizeZ;
    float* rowBase;
    bool low, high;
};

void splatCells(const SplatCells& r);

// Value cells held a column of sixteen per grid cell along x: cell x's value z at columns[16 x + z].
constexpr std::size_t kColumn = 16;

// One pixel row's terms added into the columns of its low grid row and/or the next (`low`,
// `high`; null for a row this call leaves alone), each cell's terms one after another in the order
// of the pixels, with splatCells' products, so every cell gets the sum splatCells makes of it.
// Each pixel adds zero to the value cells it does not reach, which leaves them as they are. For
// grids of at most sixteen value cells; each row's columns hold one column more than the grid has
// along x.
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

}  // namespace dt_bilateral_lanes
