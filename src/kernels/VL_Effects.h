#pragma once
// Core pixel kernels: plain functions over caller-owned float buffers.
//
// Pixel formats: ARGBFFFF is interleaved float A, R, G, B (16 bytes a pixel, rows packed);
// PlanarF is one float a pixel, rows packed. Luminance is 0.299 R + 0.587 G + 0.114 B unless a
// kernel says otherwise. Argument order (destination or source first) differs per kernel and is
// part of its interface. Kernels return nothing, keep no state between calls, may run on several
// threads at once, and give the same bytes whatever the number of worker threads.

#include <cstddef>
#include <cstdint>
#include <functional>

// ---------------------------------------------------------------------------------------------
// Blurs. Edges repeat the nearest pixel.

// Gaussian blur: kernel of 2*ceil(radius)+1 taps (3 when ceil(radius) < 1), weights
// exp(-(d / radius * e)^2) normalised. A radius of 0 (or NaN) copies the source.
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

// ---------------------------------------------------------------------------------------------
// Local contrast (built on the guided filters). None of these writes the destination's alpha.

// Per-pixel progress report (a step count), like on_progress_step.
typedef void (*VLFX_ProgressFunc)(int64_t steps);

// R, G, B scaled to (v - min) / (max - min) with min <= 0 and max >= 1 the extremes of all R, G,
// B values; the range used is returned through outMin / outMax. dst may equal src.
void VLFX_NormalizePixels(const float* src, float* dst, int width, int height, float* outMin,
                          float* outMax);
// R, G, B become v * (max - min) + min. dst may equal src.
void VLFX_DenormalizePixels(const float* src, float* dst, int width, int height, float min,
                            float max);
void VLFX_SmartContrast(const float* src, float* dst, int width, int height, float amount,
                        float radiusScale);
// dst may equal src. False when its work planes cannot be had (dst then holds nothing of the
// result, or some rows of it part made).
bool VLFX_TonalMap(const float* src, float* dst, int width, int height, float highlights,
                   float shadows, float strength, float radiusScale);
void VLFX_ClarityARGBFFFF(float* dst, const float* src, int width, int height, float amount,
                          float size);
// dst is a PlanarF mask; progress may be null.
void VLFX_DetailsMaskARGBFFFF(const float* src, float* dst, int width, int height,
                              VLFX_ProgressFunc progress, float size);

// ---------------------------------------------------------------------------------------------
// Black and white clipping, gamma.

// dst may equal src.
void VLFX_BlackWhiteClipping(float* dst, const float* src, int width, int height, float blacks,
                             float whites, float averageLuminance);
// dst may equal src.
void VLFX_Gamma(float* dst, const float* src, int width, int height, float gamma);

// ---------------------------------------------------------------------------------------------
// Edges and gradients. Source and destination are distinct.

void VLFX_MakeEdgesMaskARGBFFFF(const float* src, float* dst, size_t width, size_t height,
                                float amount);
// The same mask as a plane: dst (width x height floats) gets the value VLFX_MakeEdgesMaskARGBFFFF
// puts in R, G and B. `work`, when not null, is 4 x width x height floats of scratch (distinct from
// src and dst) used instead of a fresh buffer; its contents are lost.
void VLFX_MakeEdgesMaskARGBtoF(const float* src, float* dst, size_t width, size_t height,
                               float amount, float* work);
void VLFX_MakeEdgesMaskPlanarF(const float* src, float* dst, size_t width, size_t height,
                               float amount);
// VLFX_MakeEdgesMaskPlanarF handing each row of the mask to `row` (its index and its width
// values) instead of storing a plane; rows come once each, in no set order, from several threads
// at once. False (handing out nothing) when the arguments are unusable or memory is short.
bool VLFX_MakeEdgesMaskRowsPlanarF(const float* src, size_t width, size_t height, float amount,
                                   const std::function<void(size_t y, const float* mask)>& row);
// The same, blurring `plane` in place instead of into a plane of its own: its values are lost.
bool VLFX_MakeEdgesMaskRowsInPlaceF(float* plane, size_t width, size_t height, float amount,
                                    const std::function<void(size_t y, const float* mask)>& row);
void VLFX_EdgesARGBFFFF(float* dst, const float* src, int width, int height);
// Grey plane of src and its gradient magnitude (Scharr, samples `radius` apart) into dst.
void VLFX_GradientMapARGBtoF(const float* src, float* dst, unsigned width, unsigned height,
                             int radius);
void VLFX_GradientAGGxGyFromARGBF(const float* src, float* dst, int width, int height,
                                  float offset1, float offset2, float offset3);
void VLFX_AverageGradientAGGxGy(const float* src, float* dst, int width, int height, float radius);
void VLFX_FocusMask(float* dst, const float* src, int width, int height, float unused,
                    float threshold, float strength);
void VLFX_Binarization(float* dst, const float* src, int width, int height, bool invert,
                       float threshold);
void rgbaToGrayscale(float* dst, const float* src, size_t width, size_t height);

// ---------------------------------------------------------------------------------------------
// Geometry: linear gradient of an 8-bit plane, vignette.

// Screens a linear ramp over an 8-bit plane (src may equal dst). A length of 0 gives a hard edge.
void generateGradient(const unsigned char* src, unsigned char* dst, int width, int height,
                      double positionX, double positionY, double length, double angle,
                      double strength);
void VLFX_VignetteF(float* dst, const float* src, int width, int height, float amount, float size,
                    float roundness, float feather);

// ---------------------------------------------------------------------------------------------
// Shadows, highlights, sharpening, detail enhancement.

void VLFX_LightenShadowsF(float* dst, const float* src, int width, int height, float amount,
                          float radiusScale);
// guide may be null.
void VLFX_DarkenHighlightsF(float* dst, const float* src, const float* guide, int width, int height,
                            float amount, float radiusScale);
void VLFX_UnsharpMaskF(float* dst, const float* src, int width, int height, int size, float amount);
void VLFX_UnsharpMaskF_2(float* dst, const float* src, int width, int height, int size,
                         float amount);

// The four detail levels of the detail enhancement, owned by the caller and kept between calls
// (several contexts may be used at once). Levels are freed with the context.
struct VLFX_DetailEnhancementContext {
    VLFX_DetailEnhancementContext() = default;
    VLFX_DetailEnhancementContext(const VLFX_DetailEnhancementContext&) = delete;
    VLFX_DetailEnhancementContext& operator=(const VLFX_DetailEnhancementContext&) = delete;
    ~VLFX_DetailEnhancementContext();
    void clear();

    int width = 0;
    int height = 0;
    float* levels[4] = {nullptr, nullptr, nullptr, nullptr};
};

// With rebuild false the levels of the context are reused; when the context holds none for this
// size they are made as with rebuild true.
void VLFX_DetailEnhancement(float* dst, const float* src, int width, int height, bool rebuild,
                            float fineGain, float fineThreshold, float fineAttenuation,
                            float middleGain, float middleThreshold, float middleAttenuation,
                            float coarseGain, float coarseThreshold, float coarseAttenuation,
                            float spatialSigma, float rangeSigma,
                            VLFX_DetailEnhancementContext* context);
