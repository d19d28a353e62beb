#pragma once
// The pass gains of QVNewHDRCompressionEffect::applyPassGains over runs of vectors of either width
// (eight lanes, or sixteen in the file built for 512-bit vectors).

#include <cstddef>
#include <limits>

#include <emmintrin.h>

#include "kernels/PowLanes.h"

namespace qvlg::passgains {

// powf of pixel x where the polynomials do not serve.
using One = void (*)(const float* F, float* L, float* gain, std::size_t x, float exponentScale);

// Whether every lane of an eight-lane comparison is set, from the sign bits of its two halves at
// once rather than lane by lane through memory.
inline __attribute__((always_inline)) bool allEightSet(const char* mask) {
    __m128 low, high;
    __builtin_memcpy(&low, mask, sizeof low);
    __builtin_memcpy(&high, mask + sizeof low, sizeof high);
    return _mm_movemask_ps(_mm_and_ps(low, high)) == 0xF;
}

// Runs of N vectors V of the pass gains from x while a whole run fits; returns where they stop.
// Every eight lanes are decided on by themselves, whatever the width, so runs of any length and
// either width give the same bytes: eight that hold a value beyond the polynomials' range (an
// infinite luma, a gain near overflow) take one() pixel by pixel, and a lane that drives no gain
// is multiplied by exactly 1.
template <int N, class V>
QV_LANES_INLINE std::size_t runs(const float* F, float* L, float* gain, std::size_t x, std::size_t count,
                                 float exponentScale, One one) {
    using I = typename qv::kern::LaneInts<V>::type;
    constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
    const V unit = V{} + 1.0f;
    for (; x + kLanes * N <= count; x += kLanes * N) {
        V f[N], z[N], g[N];
        for (int k = 0; k < N; ++k) __builtin_memcpy(&f[k], F + x + kLanes * k, sizeof(V));
        qv::kern::logPositiveLanes<N>(f, z);
        for (int k = 0; k < N; ++k) z[k] = (exponentScale * (f[k] - 1.0f)) * z[k];
        qv::kern::expLanes<N>(z, g);
        for (int k = 0; k < N; ++k) {
            const I drives = f[k] > std::numeric_limits<float>::min();
            // An infinite luma gives an infinite or NaN exponent, outside the range too.
            const I usable = ~drives | ((z[k] >= -80.0f) & (z[k] <= 80.0f));
            const V gk = QV_SELECT_LANES_OF(V, drives, g[k], unit);
            for (std::size_t e = 0; e < kLanes / 8; ++e) {
                const std::size_t at = x + kLanes * k + 8 * e;
                if (!allEightSet(reinterpret_cast<const char*>(&usable) + 32 * e)) {
                    for (std::size_t j = at; j < at + 8; ++j) one(F, L, gain, j, exponentScale);
                    continue;
                }
                qv::kern::FloatLanes ge, v;
                __builtin_memcpy(&ge, reinterpret_cast<const char*>(&gk) + 32 * e, sizeof ge);
                __builtin_memcpy(&v, L + at, sizeof v);
                v = v * ge;
                __builtin_memcpy(L + at, &v, sizeof v);
                __builtin_memcpy(&v, gain + at, sizeof v);
                v = v * ge;
                __builtin_memcpy(gain + at, &v, sizeof v);
            }
        }
    }
    return x;
}

// Runs of 128 and then of 16 pixels, sixteen lanes a vector; only where the processor has 512-bit
// vectors (built for them throughout). Returns where they stop.
std::size_t sixteens(const float* F, float* L, float* gain, std::size_t count, float exponentScale, One one);

}  // namespace qvlg::passgains
