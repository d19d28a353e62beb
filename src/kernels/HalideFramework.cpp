/*
 * Runs a box mean, a grey conversion, a gradient magnitude and a bilinear resize over float images
 * on the CPU. For the grey and gradient kernels a caller describes its memory in a buffer_t, wraps
 * that in a HalideArgument and passes it to realizeIntoBuffer, which checks the shapes before it
 * touches a pixel. The box mean and the resize take plain pointers and sizes instead. Pixel memory
 * stays the caller's throughout, and the kernels written out here split their rows among threads,
 * each output row depending on the source alone.
 */
#include "kernels/HalideFramework.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/BlurEngine.h"
#include "kernels/Scharr.h"

int HalidePrecompileFunctions() { return 0; }

void HalideBufferMake3D_Interleaved(buffer_t* record, void* pixels, HalideType type, int width,
                                    int height, int channels) {
    // A null record is ignored. Otherwise the reset clears fields left from earlier use, so the
    // unused fourth dimension and the min offsets are 0.
    if (!record) return;
    *record = buffer_t{};
    record->host = static_cast<uint8_t*>(pixels);
    record->extent[0] = width;
    record->extent[1] = height;
    record->extent[2] = channels;
    // Strides count elements, not bytes: 100 pixels of 4 channels give 4, 400 and 1, so channel c
    // of (x, y) lies at 4x + 400y + c.
    record->stride[0] = channels;
    record->stride[1] = width * channels;
    record->stride[2] = 1;
    record->elem_size = type.bits / 8;
}

void HalideBufferMake2D_Planar(buffer_t* record, void* pixels, HalideType type, int width,
                               int height) {
    // extent[2] stays 0 after the reset, which is how isPlane tells a plane from an interleaved
    // image.
    if (!record) return;
    *record = buffer_t{};
    record->host = static_cast<uint8_t*>(pixels);
    record->extent[0] = width;
    record->extent[1] = height;
    record->stride[0] = 1;
    record->stride[1] = width;
    record->elem_size = type.bits / 8;
}

// Only the pointer is kept, so the record must outlive the argument. A null buffer leaves
// isBuffer() false, and the argument then reads as the int 0.
HalideArgument HalideArgument::bufferArgument(buffer_t* buffer, HalideType type,
                                              const std::string& name) {
    HalideArgument a;
    a.buffer_ = buffer;
    a.type_ = type;
    a.name_ = name;
    return a;
}

HalideArgument HalideArgument::intArgument(int value, const std::string& name) {
    HalideArgument a;
    a.value_ = value;
    a.name_ = name;
    return a;
}

void HalideFastBlurPlanarF::processPixelsSrc(const float* src, float* dst, int64_t width,
                                             int64_t height, int radius) {
    // boxMean takes int sizes, so the 64-bit ones are range-checked before they are narrowed.
    // Nothing is returned: a failure shows only in the log.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX || radius < 0) {
        QV_LOG_ERROR("HalideFastBlurPlanarF: bad arguments");
        return;
    }
    if (!qv::kern::boxMean(dst, src, static_cast<int>(width), static_cast<int>(height), 1, radius))
        QV_LOG_ERROR("HalideFastBlurPlanarF: out of memory");
}

namespace {

bool isFloatBuffer(const buffer_t* b) { return b && b->host && b->elem_size == 4; }

// Requires packed rows, which lets the kernels address a pixel as y * width + x without reading
// the strides again.
bool isPlane(const buffer_t* b) {
    return isFloatBuffer(b) && b->extent[0] > 0 && b->extent[1] > 0 && b->stride[0] == 1 &&
           b->stride[1] == b->extent[0] && b->extent[2] == 0;
}

}  // namespace

int HalideARGBtoGrayF::realizeIntoBuffer(const HalideArgument& output,
                                         const std::vector<HalideArgument>& inputs) {
    if (inputs.size() != 1 || !inputs[0].isBuffer() || !output.isBuffer()) return -1;
    const buffer_t* in = inputs[0].buffer();
    const buffer_t* out = output.buffer();
    if (!isPlane(out) || !isFloatBuffer(in) || in->extent[2] != 4 || in->stride[0] != 4 ||
        in->stride[2] != 1 || in->extent[0] != out->extent[0] || in->extent[1] != out->extent[1])
        return -1;
    const int w = out->extent[0], h = out->extent[1];
    const float* src = reinterpret_cast<const float*>(in->host);
    float* dst = reinterpret_cast<float*>(out->host);
    // The input's row stride is taken from the record, in floats, so its rows may be wider than
    // the picture; the output's rows must be packed.
    const std::size_t inRow = static_cast<std::size_t>(in->stride[1]);
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float* s = src + y * inRow;
            float* d = dst + y * static_cast<std::size_t>(w);
            // Alpha at offset 0 is skipped. The weights add up to 1, so grey keeps its level; R 1,
            // G 0.5, B 0 gives 0.299 + 0.2935 = 0.5925.
            for (int x = 0; x < w; ++x)
                d[x] = 0.299f * s[4 * x + 1] + 0.587f * s[4 * x + 2] + 0.114f * s[4 * x + 3];
        }
    }, 16);
    return 0;
}

int HalideGradientMap::realizeIntoBuffer(const HalideArgument& output,
                                         const std::vector<HalideArgument>& inputs) {
    if (inputs.empty() || !inputs[0].isBuffer() || !output.isBuffer()) return -1;
    int radius = 1;
    // The radius is optional: with no second argument, or a buffer in its place, it stays 1.
    if (inputs.size() > 1 && !inputs[1].isBuffer()) radius = inputs[1].intValue();
    if (radius < 1) radius = 1;
    const buffer_t* in = inputs[0].buffer();
    const buffer_t* out = output.buffer();
    if (!isPlane(in) || !isPlane(out) || in->extent[0] != out->extent[0] ||
        in->extent[1] != out->extent[1])
        return -1;
    const int w = out->extent[0], h = out->extent[1];
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const float* src = reinterpret_cast<const float*>(in->host);
    float* dst = reinterpret_cast<float*>(out->host);
    std::vector<float> copy;
    // Each result reads neighbouring pixels, including rows another thread may be writing, so
    // working in place needs an untouched copy of the source.
    if (in->host == out->host) {
        copy.assign(src, src + n);
        src = copy.data();
    }
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                float gx, gy;
                qv::kern::scharrAt(src, w, h, x, static_cast<int>(y), radius, 1.0f, gx, gy);
                // The magnitude is stored as it is, without a clamp to 1.
                dst[y * w + x] = std::sqrt(gx * gx + gy * gy);
            }
    }, 16);
    return 0;
}

void upsample_bilinear_gray_halide(const float* src, float* dst, int srcWidth, int srcHeight,
                                   int dstWidth, int dstHeight) {
    // With an unusable source, a valid destination is still filled with zeros, so the caller never
    // reads uninitialised values.
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || !src || !dst) {
        if (dstWidth > 0 && dstHeight > 0 && dst)
            std::fill(dst, dst + static_cast<std::size_t>(dstWidth) * dstHeight, 0.0f);
        return;
    }
    const std::size_t sw = static_cast<std::size_t>(srcWidth);
    const std::size_t tw = static_cast<std::size_t>(dstWidth);
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        if (src != dst) std::memcpy(dst, src, sw * srcHeight * sizeof(float));
        return;
    }
    // One destination pixel alone sits on the first source pixel.
    const float sx = dstWidth > 1 ? static_cast<float>(static_cast<double>(srcWidth - 1) /
                                                      static_cast<double>(dstWidth - 1))
                                  : 0.0f;
    const float sy = dstHeight > 1 ? static_cast<float>(static_cast<double>(srcHeight - 1) /
                                                       static_cast<double>(dstHeight - 1))
                                   : 0.0f;
    // Column positions are the same for every row, so they are worked out once and then only read
    // by the threads. Enlarging 3 columns to 5 gives a step of 0.5: x = 3 falls at 1.5, halfway
    // between columns 1 and 2.
    std::vector<int> x0s(tw), x1s(tw);
    std::vector<float> wxs(tw);
    for (int x = 0; x < dstWidth; ++x) {
        const float fx = static_cast<float>(x) * sx;
        // The product is never negative, so truncation rounds down; the limit keeps a float
        // rounding error from passing the last column.
        int x0 = std::min(static_cast<int>(fx), srcWidth - 1);
        x0s[x] = x0;
        wxs[x] = fx - static_cast<float>(x0);
        // At the last column the right neighbour is the column itself, which keeps the read inside
        // the row, also for a source one pixel wide.
        x1s[x] = x0 + 1 < srcWidth ? x0 + 1 : x0;
    }
    qv::parallel_rows(dstHeight, [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y) {
            const float fy = static_cast<float>(y) * sy;
            const int y0 = std::min(static_cast<int>(fy), srcHeight - 1);
            const float wy = fy - static_cast<float>(y0);
            const int y1 = y0 + 1 < srcHeight ? y0 + 1 : y0;
            const float* r0 = src + y0 * sw;
            const float* r1 = src + y1 * sw;
            float* out = dst + y * tw;
            for (std::size_t x = 0; x < tw; ++x) {
                const float wx = wxs[x];
                // The four weights add up to 1: wx = 0.5 and wy = 0.25 give 0.375 to each upper
                // sample and 0.125 to each lower one.
                out[x] = (1.0f - wx) * (1.0f - wy) * r0[x0s[x]] + wx * (1.0f - wy) * r0[x1s[x]] +
                         (1.0f - wx) * wy * r1[x0s[x]] + wx * wy * r1[x1s[x]];
            }
        }
    }, 8);
}
