#pragma once
// Helpers shared by the classic tone-mapping operators: the colour conversions of libpfs run in
// parallel, frame channel access that reports a malformed frame instead of dereferencing it, and
// deterministic image-wide reductions (per-row partial results combined in row order, so the
// outcome does not depend on how rows were split over threads).

#include <cmath>
#include <cstddef>
#include <vector>

#include <pfs/pfs.h>

#include "foundation/Parallel.h"

namespace tmo_detail {

// The frame's X, Y, Z channels; false (logged, with `who`) when the frame is null, empty or
// lacks one of them.
bool frameChannels(pfs::Frame* frame, pfs::Channel*& X, pfs::Channel*& Y, pfs::Channel*& Z, const char* who);

// libpfs's linear RGB (Rec. 709) <-> XYZ conversion, the same matrices, run over rows in
// parallel. Input and output planes may be the same memory.
void rgbToXyz(const float* r, const float* g, const float* b, float* x, float* y, float* z, std::size_t n);
void xyzToRgb(const float* x, const float* y, const float* z, float* r, float* g, float* b, std::size_t n);

// Sum over rows of rowValue(y) in double precision, evaluated in parallel and added in row order.
template <typename RowFn>
double sumRows(std::size_t rows, RowFn&& rowValue) {
    std::vector<double> partial(rows, 0.0);
    qv::parallel_rows(rows, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) partial[y] = rowValue(y);
    }, 4);
    double s = 0.0;
    for (double v : partial) s += v;
    return s;
}

// The contiguous storage behind a libpfs array (channels and Array2DImpl), or nullptr for other
// implementations, which are then read element by element.
inline float* rawData(pfs::Array2D* a) {
    if (auto* c = dynamic_cast<pfs::Channel*>(a)) return c->getRawData();
    if (auto* i = dynamic_cast<pfs::Array2DImpl*>(a)) return i->getRawData();
    return nullptr;
}

// Smallest and largest of n floats (NaN values are skipped); false when there is none.
bool minMax(const float* data, std::size_t n, float& lo, float& hi);

// Runs body(i) for every index i of [0, n) split into row-sized stripes of `width`.
template <typename Body>
void forEachPixel(std::size_t width, std::size_t height, Body&& body) {
    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * width; i < y1 * width; ++i) body(i);
    }, 4);
}

// sRGB transfer curve of the display-referred operators.
inline float srgbEncode(float v) {
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

}  // namespace tmo_detail
