#pragma once
// Pyramid patch colour denoiser: every 17 x 17 patch of a plane is compared with the patch at the
// same relative position in box-reduced copies of the plane, and the closest coarser patch (or
// the pixel's own) is pasted, weighted by similarity and a Gaussian window, into an accumulator
// whose weighted average is the result.

#include <cstdint>

// Image handles count their references with one class-level lock (the planes are shared between
// parallel tasks).
#include "kernels/loki_class_lock.h"

#include <loki/SmallObj.h>
#include <loki/SmartPtr.h>

struct image_t {
    int width = 0;
    int height = 0;
    float* data = nullptr;  // width * height floats, rows packed; owned

    image_t(int w, int h);
    ~image_t();
    image_t(const image_t&) = delete;
    image_t& operator=(const image_t&) = delete;

    float at(int x, int y) const { return data[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }

    // Box reduction: every source pixel adds to destination (x * nw / width, y * nh / height).
    // Destination pixels that receive no source pixel (when enlarging) are 0.
    Loki::SmartPtr<image_t, Loki::RefCountedMTAdj<qv::LokiClassLock>::RefCountedMT> downsample(int nw,
                                                                                                      int nh) const;
    // Bilinear sample at u, v in 0..1 (pixel centres at (i + 0.5) / size); extrapolates linearly
    // at the borders. A plane one pixel wide or high repeats that pixel across.
    float getSampleBilinear(float u, float v) const;

    // similarity[i]: weight of a patch whose mean squared difference is i / 65534; 65536 entries,
    // built once per process (thread-safe).
    static const float* similarity;
    static void init_similarity();
};

typedef Loki::SmartPtr<image_t, Loki::RefCountedMTAdj<qv::LokiClassLock>::RefCountedMT> image_ptr;

// The 17 x 17 spatial window of the paste (a Gaussian of about 2.97 pixels), built once.
void preProcess();
extern const float* weightWindow;  // 17 * 17, row (dy + 8) then column (dx + 8)

// Filters the image in place. scale: pyramid step in percent (75 gives levels of 0.75, 0.56...);
// h: a coarser patch replaces the pixel's own when its mean squared difference is at most h^2;
// progressWeight: each row reports width / progressWeight steps to on_progress_step.
void processImage(image_ptr image, float scale, float h, float progressWeight);

// Colour-noise reduction: luma kept, chroma reduced to `ratio` of the size, filtered, optionally
// smoothed by the guided filter (smooth > 0) and enlarged again. src, dst: ARGBFFFF; guide and the
// three unnamed floats are not read; alpha of dst is not written.
void fpbd_denoise_color_only(const float* src, const float* guide, float* dst, int width, int height, float scale,
                             float smooth, float, float, float, float amount, float ratio);
// R, G and B filtered at full size.
void fpbd_denoise(const float* src, const float* guide, float* dst, int width, int height, float scale, float,
                  float amount);
// One PlanarF plane; smooth is only printed.
void fpbd_denoise_gray(const float* src, const float* guide, float* dst, int width, int height, float scale,
                       float smooth, float amount);
