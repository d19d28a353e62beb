#pragma once
// Row helpers of the byte box filters: column sums over whole rows and their exact quotients.
// Internal to the kernels.

#include <cstddef>
#include <cstdint>

// Hot loops get an AVX2 clone picked at load time where the processor has it. Both clones do
// the same IEEE operations element by element (no fused multiply-add), so results are the same
// bytes on every x86-64 machine.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_HOT __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define QV_HOT
#endif

namespace qv::kern {

// Column sums of the byte filter, whole rows at a time (exact integers, so the vector clones
// give the same sums).
template <typename T>
QV_HOT inline void addByteRow(T* __restrict col, const unsigned char* __restrict in, std::size_t n, T times) {
    if (times == 1)
        for (std::size_t x = 0; x < n; ++x) col[x] += static_cast<T>(in[x]);
    else
        for (std::size_t x = 0; x < n; ++x) col[x] += times * static_cast<T>(in[x]);
}

// out[i] = min(n[i] / d, 255), or 255 where n[i] >= saturated, for sums 0 <= n[i] < 2^31 and
// 255 d < 2^31. A float quotient, capped at 255, is within one of the true one (its relative error
// is a few parts in 10^7 and it never exceeds 255), and the remainder in exact integers puts it
// right, so eight lanes of floats and int32s give the integer division's bytes.
QV_HOT inline void divideBytes(unsigned char* __restrict out, const std::int32_t* __restrict n, std::size_t count,
                               std::int32_t d, std::int32_t saturated) {
    const float inverse = 1.0f / static_cast<float>(d);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t v = n[i];
        const float guess = static_cast<float>(v) * inverse;
        std::int32_t q = static_cast<std::int32_t>(guess < 255.0f ? guess : 255.0f);
        std::int32_t r = v - q * d;
        q -= r < 0;
        r += r < 0 ? d : 0;
        q += r >= d;
        q = v >= saturated ? 255 : q;
        out[i] = static_cast<unsigned char>(q > 255 ? 255 : q);
    }
}

// Unsigned sums may wrap modulo 2^T on the way and still come out right, as long as every true
// sum fits T.
template <typename T>
QV_HOT inline void slideByteRow(T* __restrict col, const unsigned char* __restrict add,
                                const unsigned char* __restrict sub, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) col[x] += static_cast<T>(add[x]) - static_cast<T>(sub[x]);
}

}  // namespace qv::kern
