#pragma once
// Box mean of a byte plane over the pixels whose whole window lies inside it: no edge rule, so a
// caller that only needs the inside of a plane pays for the inside alone.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qv::kern {

// out(x, y) = floor(sum of in over the (2r+1) x (2r+1) window whose top-left corner is in(x, y)
// / (2r+1)^2) for 0 <= x < outWidth, 0 <= y < outHeight: `in` holds (outWidth + 2r) x
// (outHeight + 2r) bytes, so out(x, y) sits over in(x + r, y + r). The same bytes as fast_blur
// gives wherever its window stays inside the plane. out must not overlap in. False when r is
// negative or memory is short.
bool byteBoxInterior(const unsigned char* in, std::ptrdiff_t inStride, unsigned char* out, std::ptrdiff_t outStride,
                     int outWidth, int outHeight, int r);

// Columns [begin[k], end[k]) of an output row (k = 0, 1; an empty range has end <= begin).
struct ByteRowSpans {
    int begin[2], end[2];
};

// byteBoxInterior that works out only the columns `spans[y]` names in output row y; the rest
// of the row is what fill(y, row) writes into it first (a caller that knows the means there,
// such as the flat parts of a shape, spares their sums). The named columns get the same bytes
// as byteBoxInterior gives them.
bool byteBoxInteriorSpans(const unsigned char* in, std::ptrdiff_t inStride, unsigned char* out, std::ptrdiff_t outStride,
                          int outWidth, int outHeight, int r, const ByteRowSpans* spans,
                          const std::function<void(std::size_t y, unsigned char* row)>& fill);

// sums[x] = the sum of col[x .. x + side) for x < n (n >= 1), from s = sums[0], each window's sum
// the one before it and its change, wrapping modulo 2^32; col holds n + side - 1 values. The
// filters above take their rows' sums from it; the vector form the processor runs, and the plain
// one whose values every vector form gives.
void byteWindowSums(std::uint32_t* sums, const std::uint32_t* col, std::size_t n, std::size_t side, std::uint32_t s);
void byteWindowSumsPlain(std::uint32_t* sums, const std::uint32_t* col, std::size_t n, std::size_t side,
                         std::uint32_t s);

}  // namespace qv::kern
