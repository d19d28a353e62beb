#pragma once
// Whites and blacks sixteen pixels a vector, for processors with 512-bit vectors: only
// VLFX_BlackWhiteClipping enters it, and only where hasSixteenLanes() (kernels/qvsimd.h) says the
// processor has them.

#include <cstddef>

namespace qv::kern::clipping {

// What a call settles before the pixels: the saturation mix k, the whites curve G, qW, rW and the
// blacks curve M, qB, rB, and the exponents of Y, 1 - Y, Y1 and 1 - Y1, each with its whole value
// from 1 to 16 (else 0) where it is one.
struct CurveSettings {
    float k, G, qW, rW, M, qB, rB;
    float exponent[4];
    int whole[4];
};

// The leading pixels of a row's `count` from pixel index `first` on, sixteen at a time, each with
// the operations of the four-pixel form lane by lane; returns how many it did (a multiple of
// sixteen).
std::size_t sixteens(const CurveSettings& curves, const float* src, float* dst, std::size_t first, std::size_t count);

}  // namespace qv::kern::clipping
