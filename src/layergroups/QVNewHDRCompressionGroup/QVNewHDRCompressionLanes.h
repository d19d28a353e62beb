#pragma once
// The row steps of QVNewHDRCompressionEffect in the widest vectors the processor has: the pass
// gains through the polynomial power (and their one-value form), the luma, the gain and clip mask,
// the roll-off, and the clip mask's exact box means.

#include <cstddef>

namespace qvlg::passgains {

// powf of pixel x where the polynomials do not serve.
using One = void (*)(const float* F, float* L, float* gain, std::size_t x, float exponentScale);

// The gains of the row's pixels up to its last whole sixteen; returns where they stop. Every eight
// pixels from the row's start are decided on by themselves, whatever the vector width: eight that
// hold a value beyond the polynomials' range (an infinite luma, a gain near overflow) take one()
// pixel by pixel, and a pixel that drives no gain is multiplied by exactly 1. With eightLanes set,
// AVX2's eight lanes take them even where the processor has wider vectors (for tests: the bytes
// are the same).
std::size_t polynomialRuns(const float* F, float* L, float* gain, std::size_t count, float exponentScale, One one,
                           bool eightLanes = false);

// The one-value form of polynomialRuns, whose bytes every target gives.
std::size_t polynomialRunsPlain(const float* F, float* L, float* gain, std::size_t count, float exponentScale, One one);

}  // namespace qvlg::passgains

namespace qvlg::compression {

// luma of each of the n ARGB pixels of src into L.
void lumaRow(const float* src, float* L, std::size_t n);

// QVNewHDRCompressionEffect::gainAndClipRow's pixels, each with the one-pixel form's operations.
void gainAndClipRow(const float* src, float* gainToMask, float* dst, std::size_t n);

// QVNewHDRCompressionEffect::rollOff of each pixel with its mask value, A unchanged; dst may be src.
void rollOffRow(const float* src, const float* mask, float* dst, std::size_t n);

// The clip mask's exact box means (QVNewHDRCompressionEffect::clipMaskBoxMean). Across a row:
// out[i] = the float of (hi[i] - lo[i]) / (2r + 1), invk being 1 / (2r + 1).
void countsToMeans(const int* hi, const int* lo, float* out, std::size_t n, double invk);
inline void countsToMeansPlain(const int* hi, const int* lo, float* out, std::size_t n, double invk) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(hi[i] - lo[i]) * invk);
}

// Down the columns, one row: out = the float of the running sums acc times invk, then the sums
// move on by a row, adding `add` and taking off `sub`. out is none of the others.
void columnStep(float* out, double* acc, const float* add, const float* sub, std::size_t n, double invk);
inline void columnStepPlain(float* out, double* acc, const float* add, const float* sub, std::size_t n, double invk) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(acc[i] * invk);
        acc[i] += static_cast<double>(add[i]) - static_cast<double>(sub[i]);
    }
}

}  // namespace qvlg::compression
