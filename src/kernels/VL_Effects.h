#pragma once
// Core pixel kernels: plain functions over caller-owned float buffers.
//
// Pixel formats: ARGBFFFF is interleaved float A, R, G, B (16 bytes a pixel, rows packed);
// PlanarF is one float a pixel, rows packed. Luminance is 0.299 R + 0.587 G + 0.114 B unless a
// kernel says otherwise. Argument order (destination or source first) differs per kernel and is
// part of its interface. Kernels return nothing, keep no state between calls, may run on several
// threads at once, and give the same bytes whatever the number of worker threads.

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Blurs. Edges repeat the nearest pixel.

// Gaussian blur: kernel of 2*ceil(radius)+1 taps (3 when ceil(radius) < 1), weights
// exp(-(d / radius * e)^2) normalised. A radius that is not positive copies the source.
// The ARGBFFFF form blurs alpha too. Both accept dst == src.
void VLFX_GaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, float radius);
void VLFX_GaussianBlurF(float* dst, const float* src, int width, int height, float radius);

// Running-sum box blur: mean of the (2r+1)-square, divisor always (2r+1)^2, radius 0 copies.
// Accept dst == src. The column forms write only the columns [firstColumn, endColumn).
void VLFX_FastBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius);
void VLFX_FastBlurColumnARGBFFFF(float* dst, const float* src, int width, int height, int radius,
                                 int firstColumn, int endColumn);
void VLFX_FastBlurPlanarF(float* dst, const float* src, int width, int height, int radius);
void VLFX_FastBlurColumnPlanarF(float* dst, const float* src, int width, int height, int radius,
                                int firstColumn, int endColumn);

// Three box blurs of radius int(radius * 0.39f): an approximate Gaussian.
void VLFX_FastGaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius);
void VLFX_FastGaussianBlurPlanarF(float* dst, const float* src, int width, int height, int radius);

// Box blur through 8-bit samples: R, G, B quantised to 256 levels, a k x k box (k made odd),
// alpha set to 1.
void VLFX_BoxBlur_ARGBFFFF(float* dst, const float* src, int width, int height,
                           unsigned kernelSize);

// Separable box blur of one byte channel addressed by strides (bytes); the output is the window
// sum divided by (2*horizontalRadius+1)*(2*verticalRadius+1) with truncation. `work` (width
// ints, as older callers pass it) is not needed and may be null. dst may equal src.
void fast_blur(const unsigned char* src, unsigned char* dst, int width, int height,
               int srcRowStride, int dstRowStride, int srcPixelStride, int dstPixelStride,
               int verticalRadius, int horizontalRadius, int* work);
// fast_blur of bytes 1, 2, 3 (R, G, B) of every four-byte A, R, G, B pixel; alpha of dst is
// not written.
void fast_blur_argb(const unsigned char* src, unsigned char* dst, int width, int height,
                    int srcRowStride, int dstRowStride, int verticalRadius, int horizontalRadius);
