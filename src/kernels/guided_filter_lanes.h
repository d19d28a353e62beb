#pragma once
// The fast guided filter's row steps written once for every vector width (guided_filter_lanes.cpp):
// Highway compiles them once per instruction set and the processor's best is picked at run time.
// Each gives, lane by lane, the operations of its one-value form below, so every target gives its
// bytes.

#include <cstddef>

namespace guided_filter_lanes {

// One reduced row of A and one of B enlarged along x: ea[x] = (1 - wx[x]) * a[x0[x]] + wx[x] *
// a[x1[x]], and eb likewise from b, for x < count, where x0 and x1 never decrease along the row
// and x0[x] <= x1[x] < reducedWidth. The reduced values of a vector of pixels are
// loaded together and picked lane by lane where they lie within the row's `reducedWidth` values.
void enlargeRows(const float* a, const float* b, const int* x0, const int* x1, const float* wx, float* ea, float* eb,
                 std::size_t count, int reducedWidth);
void enlargeRowsPlain(const float* a, const float* b, const int* x0, const int* x1, const float* wx, float* ea,
                      float* eb, std::size_t count);

// out[x] = (vy a0[x] + wy a1[x]) in[x] + (vy b0[x] + wy b1[x]) for x < n, whole aligned vectors
// written straight to memory, past the cache (for a plane written once and not read again soon).
// flushStreams() orders those stores before the caller's later ones.
void blendRowStreamed(const float* a0, const float* a1, const float* b0, const float* b1, const float* in, float* out,
                      float vy, float wy, std::size_t n);
void flushStreams();

// out[i] = A[i] * I[i] + B[i] for i < n.
void multiplyAdd(float* out, const float* A, const float* B, const float* I, std::size_t n);

// The coefficients a and b of n values from the box means M of I and MII of I * I: v = MII - M M
// (the local variance, used as it comes), a = v / (v + e), b = M - a M.
void coefficients(float* ra, float* rb, const float* M, const float* MII, std::size_t n, float e);
inline void coefficientsPlain(float* ra, float* rb, const float* M, const float* MII, std::size_t n, float e) {
    for (std::size_t i = 0; i < n; ++i) {
        const float m = M[i];
        const float v = MII[i] - m * m;
        const float av = v / (v + e);
        ra[i] = av;
        rb[i] = m - av * m;
    }
}

// count ARGB pixels out of three floats a pixel of coefficients A and B: R, G and B are A * I + B
// (multiply, then add), A is I's.
void applyRgb(float* out, const float* A, const float* B, const float* I, std::size_t count);

}  // namespace guided_filter_lanes
