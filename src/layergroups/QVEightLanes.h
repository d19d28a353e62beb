#pragma once
// Eight floats side by side for the layer groups' pixel loops (eight pixels' values of one channel,
// or two ARGB pixels as they lie in memory).

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qvlg {

// Eight pixels' values side by side (lanes are pixels): one AVX register in the AVX2 clones of
// QV_FOUR_HOT loops, two SSE registers in the others. Operations are the one-pixel forms' lane by
// lane, in the same order (the build contracts no multiply-add), so every lane keeps their bytes.
// The helpers are always inlined, so no such vector crosses a call (the ABI note GCC makes about
// it is moot).
typedef float Eight __attribute__((vector_size(32)));
typedef int EightBits __attribute__((vector_size(32)));
typedef float EightUnaligned __attribute__((vector_size(32), aligned(4), may_alias));

[[gnu::always_inline]] inline Eight eightOf(float v) { return Eight{v, v, v, v, v, v, v, v}; }

[[gnu::always_inline]] inline Eight selectEight(EightBits mask, Eight yes, Eight no) {
    return (Eight)((mask & (EightBits)yes) | (~mask & (EightBits)no));
}

// clamp01: v >= 0 ? (v <= 1 ? v : 1) : 0, NaN to 0.
[[gnu::always_inline]] inline Eight clamp01Lanes(Eight v) {
    return (Eight)((v >= eightOf(0.0f)) & (EightBits)selectEight(v <= eightOf(1.0f), v, eightOf(1.0f)));
}

[[gnu::always_inline]] inline Eight loadEight(const float* p) { return *reinterpret_cast<const EightUnaligned*>(p); }
[[gnu::always_inline]] inline void storeEight(float* p, Eight v) { *reinterpret_cast<EightUnaligned*>(p) = v; }

// A, the first of every pixel's four floats, picked out of two ARGB pixels.
inline constexpr EightBits kAlphaOfTwoPixels = {-1, 0, 0, 0, -1, 0, 0, 0};

}  // namespace qvlg

#pragma GCC diagnostic pop
