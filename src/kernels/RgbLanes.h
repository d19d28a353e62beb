#pragma once
// Four ARGB pixels side by side (sixteen floats) for loops over the coefficients of filters that
// work on R, G and B alone (three floats a pixel) and apply them to ARGB pixels (four).
//
// Loops using these get a clone for AVX-512 (one register), AVX2 (two) and plain x86-64 where
// the build is g++'s. The operations are the one-pixel forms' lane by lane in the same order
// (the build contracts no multiply-add), so every clone gives the same bytes.

#include <cstddef>

#include "kernels/PowLanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_WIDE_HOT __attribute__((target_clones("arch=x86-64-v4", "avx2", "default"), optimize("O3")))
#else
#define QV_WIDE_HOT
#endif

namespace qv::kern {

using Sixteen = FloatLanes16;
using SixteenBits = IntLanes16;
typedef float SixteenUnaligned __attribute__((vector_size(64), aligned(4), may_alias));

[[gnu::always_inline]] inline Sixteen loadSixteen(const float* p) { return *reinterpret_cast<const SixteenUnaligned*>(p); }
[[gnu::always_inline]] inline void storeSixteen(float* p, Sixteen v) { *reinterpret_cast<SixteenUnaligned*>(p) = v; }
[[gnu::always_inline]] inline Sixteen sixteenOf(float v) { return Sixteen{v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v}; }

// The three-float values of four pixels (from p, which must hold sixteen floats to read) spread
// over their ARGB lanes 1 to 3; lane 0 of each pixel holds a copy of its R.
[[gnu::always_inline]] inline Sixteen spreadRgbOfFour(const float* p) {
    const Sixteen v = loadSixteen(p);
    return __builtin_shufflevector(v, v, 0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11);
}

// Lane 0 of each pixel from `a`, lanes 1 to 3 from `rgb`.
[[gnu::always_inline]] inline Sixteen withAlphaOf(Sixteen a, Sixteen rgb) {
    return __builtin_shufflevector(rgb, a, 16, 1, 2, 3, 20, 5, 6, 7, 24, 9, 10, 11, 28, 13, 14, 15);
}

// Four pixels whose three-float coefficients can be read sixteen floats at a time from the first
// of `count` pixels' coefficients: those before the last two.
inline std::size_t rgbPixelsWholeFours(std::size_t count) { return count >= 6 ? (count - 2) / 4 * 4 : 0; }

// A * I + B (float multiply, then add) in lanes 1 to 3 of four ARGB pixels at I, from their
// three-float coefficients A and B; lane 0 is I's.
[[gnu::always_inline]] inline Sixteen appliedRgbOfFour(const float* A, const float* B, const float* I) {
    const Sixteen in = loadSixteen(I);
    return withAlphaOf(in, spreadRgbOfFour(A) * in + spreadRgbOfFour(B));
}

}  // namespace qv::kern

#pragma GCC diagnostic pop
