#pragma once
// Small pieces the tone and denoise effects share: scratch planes, row loops over an image, the
// render scale of a pass, luma and NaN-safe clamps.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "effects/QVPreprocessor.h"
#include "foundation/Parallel.h"
#include "image/QVImage.h"
#include "kernels/work_plane.h"
#include "kernels/PixelMath.h"

namespace qvlg {

using Plane = qv::kern::WorkPlane;

// A plane of `floats` uninitialised floats. Running out of memory throws std::bad_alloc, which
// QVEffect::processImage turns into a failed call that leaves the output untouched.
inline Plane needPlane(std::size_t floats) {
    Plane p = qv::kern::allocWorkPlane(floats);
    if (!p) throw std::bad_alloc();
    return p;
}

inline std::size_t pixelCount(const QVImage& image) {
    return static_cast<std::size_t>(image.imageWidth()) * static_cast<std::size_t>(image.imageHeight());
}

// An ARGBFFFF scratch buffer of the image's size.
inline Plane needImagePlane(const QVImage& image) { return needPlane(pixelCount(image) * 4); }

// body(y) for every row of an image of `height` rows, spread over the workers.
template <typename Body>
void forEachRow(std::uint64_t height, Body&& body) {
    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) body(y);
    }, 4);
}

// Copies all four channels of src into dst when they are different buffers.
inline void copyPixels(const float* src, float* dst, std::size_t pixels) {
    if (src == dst) return;
    std::memcpy(dst, src, pixels * 4 * sizeof(float));
}
inline void copyPixels(const QVImage& src, const QVImage& dst) { copyPixels(src.data(), dst.data(), pixelCount(src)); }

// The render scale of a pass as the effects use it: computed in double, used as a float.
inline float renderRatio(const QVPreprocessor& pre) { return static_cast<float>(pre.cropRatio()); }

inline float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// Limits to [0, 1]; NaN gives 0 and +inf 1, so a broken value never survives a clamp.
using qv::kern::clamp01;

// The smallest positive normal float, below which a filtered luma does not drive a gain.
inline constexpr float kMinNormal = 1.17549435e-38f;

// Whether the call is the thumbnail twin's own run (its input passed again as the thumbnail).
inline bool isThumbnailRun(const QVImage::Ref& input, const QVImage::Ref& thumbnail) {
    return thumbnail && (thumbnail == input || thumbnail->data() == input->data());
}

}  // namespace qvlg
