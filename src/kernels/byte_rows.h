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

// out[i] = min(n[i] / d, 255) for sums 0 <= n[i] < 2^31 whose quotient by d the double
// `inverse` = 1 / d guesses to within one: the guess is put right by comparing q * d with n,
// products that are exact in double.
QV_HOT inline void divideBytes(unsigned char* __restrict out, const std::int32_t* __restrict n, std::size_t count,
                               double d, double inverse, std::int32_t saturated) {
    for (std::size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(n[i]);
        std::int32_t q = static_cast<std::int32_t>(v * inverse);
        q -= static_cast<double>(q) * d > v;
        q += (static_cast<double>(q) + 1.0) * d <= v;
        q = n[i] >= saturated ? 255 : q;
        out[i] = static_cast<unsigned char>(q < 0 ? 0 : (q > 255 ? 255 : q));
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
