#pragma once
// x^y of eight lanes at a time as exp(y ln x) with polynomial logarithm and exponential, for loops
// that call powf on every pixel. Not the bytes powf gives: within a few float steps of it where
// the caller keeps to the ranges below (the tests state the bound), at a fraction of the cost.
//
// Written with the compiler's vector types, so that a caller compiled for AVX2 takes eight lanes
// per instruction and plain x86-64 two halves of four, each lane with the same operations in the
// same order: every build gives the same bytes.

#include <cstdint>

namespace qv::kern {

using FloatLanes = float __attribute__((vector_size(32)));
using IntLanes = std::int32_t __attribute__((vector_size(32)));

#define QV_LANES_INLINE inline __attribute__((always_inline))

// Lanes of `yes` where mask is set (all ones), else of `no`. (A macro: a function passing these
// by value would change the calling convention between the AVX2 and the plain build.)
#define QV_SELECT_LANES(mask, yes, no) \
    ((qv::kern::FloatLanes)(((mask) & (qv::kern::IntLanes)(yes)) | (~(mask) & (qv::kern::IntLanes)(no))))

template <class V>
struct LaneInts;
template <>
struct LaneInts<FloatLanes> {
    using type = IntLanes;
};

// QV_SELECT_LANES of lanes V (a macro for the same reason).
#define QV_SELECT_LANES_OF(V, mask, yes, no)                     \
    ((V)(((mask) & (typename qv::kern::LaneInts<V>::type)(yes)) | \
         (~(mask) & (typename qv::kern::LaneInts<V>::type)(no))))

// Natural logarithm of positive, normal, finite lanes (others give meaningless values): x = m 2^e
// with m in [sqrt(1/2), sqrt(2)), ln x = e ln 2 + ln m, ln 2 split in two so that e ln 2 keeps
// its precision, and ln(1) is exactly 0. N vectors at once, step by step: each step of the
// polynomial waits on the one before, so one vector alone leaves the arithmetic units idle.
template <int N, class V>
QV_LANES_INLINE void logPositiveLanes(const V* x, V* out) {
    using I = typename LaneInts<V>::type;
    const V one = V{} + 1.0f;
    V e[N], m[N], z[N], y[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        const I bits = (I)x[k];
        e[k] = __builtin_convertvector((bits >> 23) - 126, V);
        // The mantissa in [0.5, 1).
        m[k] = (V)((bits & 0x007fffff) | 0x3f000000);
        const I low = m[k] < 0.707106781186547524f;
        e[k] = e[k] - (V)(low & (I)one);
        m[k] = (m[k] + (V)(low & (I)m[k])) - one;
        z[k] = m[k] * m[k];
        y[k] = V{} + 7.0376836292e-2f;
    }
    static constexpr float kPoly[] = {-1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f,
                                      -1.6668057665e-1f, 2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};
#pragma GCC unroll 8
    for (float c : kPoly)
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) y[k] = y[k] * m[k] + c;
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        y[k] = (y[k] * m[k]) * z[k];
        y[k] = y[k] + e[k] * -2.12194440e-4f;
        y[k] = y[k] - z[k] * 0.5f;
        out[k] = (m[k] + y[k]) + e[k] * 0.693359375f;
    }
}

// e^x of lanes: 2^n e^r with n the nearest whole number to x / ln 2 and r the rest, ln 2 again
// split in two; e^0 is exactly 1. Lanes outside [-80, 80], NaN included, are taken as 0 (their
// result means nothing).
template <int N, class V>
QV_LANES_INLINE void expLanes(const V* in, V* out) {
    using I = typename LaneInts<V>::type;
    const V one = V{} + 1.0f;
    V x[N], n[N], z[N], y[N];
    I whole[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        x[k] = QV_SELECT_LANES_OF(V, (in[k] >= -80.0f) & (in[k] <= 80.0f), in[k], V{});
        n[k] = x[k] * 1.44269504088896341f + 0.5f;
        const V t = __builtin_convertvector(__builtin_convertvector(n[k], I), V);
        n[k] = t - (V)((t > n[k]) & (I)one);  // floor
        whole[k] = __builtin_convertvector(n[k], I);
        x[k] = x[k] - n[k] * 0.693359375f;
        x[k] = x[k] - n[k] * -2.12194440e-4f;
        z[k] = x[k] * x[k];
        y[k] = V{} + 1.9875691500e-4f;
    }
    static constexpr float kPoly[] = {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f,
                                      5.0000001201e-1f};
#pragma GCC unroll 8
    for (float c : kPoly)
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) y[k] = y[k] * x[k] + c;
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) out[k] = ((y[k] * z[k] + x[k]) + one) * (V)((whole[k] + 127) << 23);
}

}  // namespace qv::kern
