// Entry points of the block-matching denoiser: the OpenCL path when the process's gate
// allows it, else the CPU port.

#include "kernels/denoise/qv_denoise.h"

#include "kernels/denoise/qv_denoise_gcl.h"

extern "C" {

// The gate is asked on each call, and both branches get the same arguments. src is not const here
// because the CPU path overwrites its A values.
void qv_denoise(float* src, const float* guide, float* dst, int width, int height, float strength) {
    if (can_use_GPU())
        denoise_gcl(src, guide, dst, width, height, strength);
    else
        denoise_cpu(src, guide, dst, width, height, strength);
}

// There is no guide: matching and filtering both use the luma of src.
void qv_denoise_luma(const float* src, float* dst, int width, int height, float strength) {
    if (can_use_GPU())
        denoise_luma_gcl(src, dst, width, height, strength);
    else
        denoise_luma_cpu(src, dst, width, height, strength);
}

// Planes hold one float a pixel, unlike the four of the ARGB entries.
void qv_denoise_gray(const float* src, const float* guide, float* dst, int width, int height,
                     float strength) {
    if (can_use_GPU())
        denoise_gray_gcl(src, guide, dst, width, height, strength);
    else
        denoise_gray_cpu(src, guide, dst, width, height, strength);
}

// Leaves the counter untouched, so a caller's total stays as it was.
void qv_denoiseCalcProgress(int width, int height, float strength, int64_t* counter) {
    (void)width;
    (void)height;
    (void)strength;
    (void)counter;
}

}  // extern "C"
