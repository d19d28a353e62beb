#pragma once
// Matrix forms of the orthonormal DCT-II on 8 and 16 points (direction 1 forward, -1
// inverse). The denoiser uses its own fast transform of the same definition.

void DCT1D(const float* src, float* dst, int direction);
void DCT2D8x8(float* block, int direction);
void DCT1D16(const float* src, float* dst, int direction);
void DCT2D16x16(float* block, int direction);
