#include "kernels/tone_powers.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/PixelMath.h"
#include "kernels/PowLanes.h"
#include "kernels/byte_rows.h"

// The exponents' lambdas are inlined, so no vector crosses a call (the ABI note GCC makes about
// their vector results is moot).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qv::kern {

namespace {

// Sixteen values at a time as two independent eights; the last run is padded with ones. The
// exponent is formed by `exponent` on lanes and on single values alike, with the same operations.
template <class Exponent>
QV_LANES_INLINE void powers(const float* base, std::size_t count, float* out, const Exponent& exponent) {
    constexpr int N = 2;
    constexpr std::size_t kLanes = sizeof(FloatLanes) / sizeof(float), kRun = kLanes * N;
    for (std::size_t i = 0; i < count; i += kRun) {
        const std::size_t m = count - i < kRun ? count - i : kRun;
        float x[kRun];
        for (std::size_t j = 0; j < kRun; ++j) x[j] = j < m ? base[i + j] : 1.0f;
        FloatLanes b[N], z[N], g[N];
        std::memcpy(b, x, sizeof b);
        logPositiveLanes<N>(b, z);
        for (int k = 0; k < N; ++k) z[k] = exponent(b[k]) * z[k];
        expLanes<N>(z, g);
        float r[kRun];
        std::int32_t slow[kRun];
        for (int k = 0; k < N; ++k) {
            // Bases at or below kTiny, and NaN, have no power; lanes beyond the polynomial's
            // range (a NaN product included) take powf.
            const IntLanes has = b[k] > kTiny;
            const IntLanes inRange = (z[k] >= -80.0f) & (z[k] <= 80.0f) & (b[k] < 3.0e38f);
            g[k] = QV_SELECT_LANES(has & inRange, g[k], FloatLanes{});
            const IntLanes s = has & ~inRange;
            std::memcpy(slow + k * kLanes, &s, sizeof s);
        }
        std::memcpy(r, g, sizeof r);
        for (std::size_t j = 0; j < m; ++j) out[i + j] = slow[j] ? std::pow(x[j], exponent(x[j])) : r[j];
    }
}

}  // namespace

QV_HOT void tonalLiftPowers(const float* base, std::size_t count, float e, float* out) {
    const float a = 1.0f - e;
    powers(base, count, out, [&](auto b) __attribute__((always_inline)) { return a * b + e - 1.0f; });
}

QV_HOT void gainPowers(const float* base, std::size_t count, float s, float* out) {
    powers(base, count, out, [&](auto f) __attribute__((always_inline)) { return s * (f - 1.0f); });
}

}  // namespace qv::kern
