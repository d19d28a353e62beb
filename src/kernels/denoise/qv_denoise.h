#pragma once
// Block-matching DCT denoiser: entry points of the fine and coarse denoise effects.
//
// Each call takes the OpenCL path when can_use_GPU() allows it (decided once per process),
// else the CPU port; both compute the same steps with the same constants. dst must be a
// buffer of its own: src and guide are read tile by tile, margins included, while dst is
// written.

#include <cstdint>

extern "C" {

// Matches on the luma of guide, filters R, G and B of src (ARGBFFFF) into R, G and B of dst,
// each clamped to 0..1; A of dst is not written. The CPU path first sets A of every src
// pixel to 1 (A is the per-pixel factor of the threshold).
void qv_denoise(float* src, const float* guide, float* dst, int width, int height, float strength);

// Matches and filters the luma of src; dst gets the filtered luma with src's chroma
// (unclamped). A of dst is not written.
void qv_denoise_luma(const float* src, float* dst, int width, int height, float strength);

// PlanarF: matches on guide, filters src into dst (unclamped).
void qv_denoise_gray(const float* src, const float* guide, float* dst, int width, int height,
                     float strength);

// Work-estimate hook of the effects: adds nothing to the counter.
void qv_denoiseCalcProgress(int width, int height, float strength, int64_t* counter);

// The CPU port, called by the entry points when the OpenCL path is not used.
void denoise_cpu(float* src, const float* guide, float* dst, int width, int height, float strength);
void denoise_luma_cpu(const float* src, float* dst, int width, int height, float strength);
void denoise_gray_cpu(const float* src, const float* guide, float* dst, int width, int height,
                      float strength);

}  // extern "C"
