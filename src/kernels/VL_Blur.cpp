// The blur family of the kernel module.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/BlurEngine.h"
#include "kernels/HalideFramework.h"
#include "kernels/VL_Effects.h"

namespace {

// Splits the copy into chunks of 65536 floats that run in parallel; the last may be shorter, so
// 100000 floats make two chunks, the second ending at n. Equal pointers return early, as there is
// nothing to move.
void copyFloats(float* dst, const float* src, std::size_t n) {
    if (dst == src || n == 0) return;
    const std::size_t chunk = 1 << 16;
    qv::dispatch_apply((n + chunk - 1) / chunk, [&](std::size_t i) {
        const std::size_t b = i * chunk, e = std::min(n, b + chunk);
        std::memcpy(dst + b, src + b, (e - b) * sizeof(float));
    });
}

// Half of the Gaussian kernel (centre first), normalised over the full 2D kernel. The 2D weight
// exp(-((dx^2 + dy^2) / radius^2) * e^2) is the product of two 1D weights, so the blur runs as
// two 1D passes with the same kernel.
std::vector<float> gaussianHalfKernel(float radius, int& c) {
    constexpr double e = 2.718281828459045;
    // The half width is the radius rounded up, at least 1: a radius of 2.5 gives c = 3 and seven
    // taps.
    c = static_cast<int>(std::ceil(radius));
    if (c < 1) c = 1;
    const int n = 2 * c + 1;
    // Cell centres sit at i + 0.5, so the distance from the middle comes out whole: with c = 3, m
    // is 3.5 and i = 3 gives 0.
    const double m = n * 0.5;
    std::vector<double> w(n);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double d = std::fabs(i + 0.5 - m);
        const float t = static_cast<float>((d / radius) * e);
        // t is squared, so the sign of the radius drops out. For a radius of 2, one cell from the
        // centre t is about 1.359 and the weight about 0.158.
        w[i] = std::exp(-static_cast<double>(t) * t);
        sum += w[i];
    }
    std::vector<float> half(c + 1);
    // Dividing by the sum over all 2c + 1 cells, not over this half, makes half[0] plus twice the
    // other entries equal 1 up to rounding, so flat areas keep their level.
    for (int j = 0; j <= c; ++j) half[j] = static_cast<float>(w[c + j] / sum);
    return half;
}

void gaussian(const char* name, float* dst, const float* src, int width, int height, int channels,
              float radius) {
    if (width <= 0 || height <= 0) return;
    // The cast comes first so that the product is formed in size_t and cannot overflow int.
    const std::size_t n = static_cast<std::size_t>(width) * height * channels;
    // A radius of 0 would put 0/0 at the centre cell and fill the image with NaN; a radius
    // beyond any image would only exhaust memory. (A negative radius gives the 3-tap kernel of
    // its magnitude, as it always has.)
    if (radius == 0.0f || std::isnan(radius)) {
        copyFloats(dst, src, n);
        return;
    }
    // This must come before the kernel is built: it also catches infinities, and the conversion of
    // the rounded-up radius to int would be undefined for values out of its range.
    if (std::fabs(radius) > 1.0e6f) {
        QV_LOG_ERROR("%s: radius %g too large", name, radius);
        copyFloats(dst, src, n);
        return;
    }
    int c = 0;
    const std::vector<float> half = gaussianHalfKernel(radius, c);
    if (!qv::kern::separableSymmetric(dst, src, width, height, channels, half.data(), c)) {
        QV_LOG_ERROR("%s: out of memory", name);
        copyFloats(dst, src, n);
    }
}

// Unlike gaussian, a rejected radius leaves dst as it was instead of copying src into it. x0 and
// x1 go on to boxMean as the range of columns.
void boxOrLog(const char* name, float* dst, const float* src, int width, int height, int channels,
              int radius, int x0, int x1) {
    if (width <= 0 || height <= 0) return;
    if (radius < 0) {
        QV_LOG_ERROR("%s: negative radius %d", name, radius);
        return;
    }
    if (!qv::kern::boxMean(dst, src, width, height, channels, radius, x0, x1))
        QV_LOG_ERROR("%s: out of memory", name);
}

}  // namespace

void VLFX_GaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, float radius) {
    gaussian("VLFX_GaussianBlurARGBFFFF", dst, src, width, height, 4, radius);
}

void VLFX_GaussianBlurF(float* dst, const float* src, int width, int height, float radius) {
    gaussian("VLFX_GaussianBlurF", dst, src, width, height, 1, radius);
}

// The whole width is one pass over column blocks; stripes and the single pass give the same
// result, so the stripe split of older builds is only a scheduling choice here.
void VLFX_FastBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius) {
    boxOrLog("VLFX_FastBlurARGBFFFF", dst, src, width, height, 4, radius, 0, width);
}

void VLFX_FastBlurColumnARGBFFFF(float* dst, const float* src, int width, int height, int radius,
                                 int firstColumn, int endColumn) {
    boxOrLog("VLFX_FastBlurColumnARGBFFFF", dst, src, width, height, 4, radius, firstColumn,
             endColumn);
}

void VLFX_FastBlurPlanarF(float* dst, const float* src, int width, int height, int radius) {
    if (!(width > 0 && height > 0 && radius >= 0)) {
        QV_LOG_ERROR("VLFX_FastBlurPlanarF: check failed: width > 0 && height > 0 && radius >= 0");
        return;
    }
    // The switch-over point grows with the shorter side: for 101 x 201 it is 99 x 0.35 + 1 =
    // 35.65, so a radius of 35 takes boxMean and 36 the Halide form.
    const float t = static_cast<float>(std::min(width - 1, height - 1) - 1) * 0.35f + 1.0f;
    if (static_cast<float>(radius) >= t) {
        // This call takes the source before the destination, the reverse of the functions here.
        HalideFastBlurPlanarF::processPixelsSrc(src, dst, width, height, radius);
        return;
    }
    boxOrLog("VLFX_FastBlurPlanarF", dst, src, width, height, 1, radius, 0, width);
}

// Takes boxMean at every radius, with no switch to the Halide form as the whole-plane blur has.
void VLFX_FastBlurColumnPlanarF(float* dst, const float* src, int width, int height, int radius,
                                int firstColumn, int endColumn) {
    boxOrLog("VLFX_FastBlurColumnPlanarF", dst, src, width, height, 1, radius, firstColumn,
             endColumn);
}

void VLFX_FastGaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius) {
    // Three box passes in a row approximate a Gaussian. The box radius is cut towards zero: 10
    // gives 3, and 1 or 2 give 0. Only the first pass reads src; the other two work in place on
    // dst, so their order matters.
    const int r = static_cast<int>(static_cast<float>(radius) * 0.39f);
    VLFX_FastBlurARGBFFFF(dst, src, width, height, r);
    VLFX_FastBlurARGBFFFF(dst, dst, width, height, r);
    VLFX_FastBlurARGBFFFF(dst, dst, width, height, r);
}

void VLFX_FastGaussianBlurPlanarF(float* dst, const float* src, int width, int height, int radius) {
    const int r = static_cast<int>(static_cast<float>(radius) * 0.39f);
    // A negative box radius returns without a log line. Inputs of -1 and -2 are cut to 0 and still
    // run.
    if (width <= 0 || height <= 0 || r < 0) return;
    boxOrLog("VLFX_FastGaussianBlurPlanarF", dst, src, width, height, 1, r, 0, width);
    boxOrLog("VLFX_FastGaussianBlurPlanarF", dst, dst, width, height, 1, r, 0, width);
    boxOrLog("VLFX_FastGaussianBlurPlanarF", dst, dst, width, height, 1, r, 0, width);
}

void VLFX_BoxBlur_ARGBFFFF(float* dst, const float* src, int width, int height,
                           unsigned kernelSize) {
    if (width <= 0 || height <= 0) return;
    unsigned k = kernelSize;
    // An even size goes up to the next odd one so that the window has a centre: 4 becomes 5, with
    // radius 2 and kk = 25, and 0 becomes 1, with radius 0.
    if (k % 2 == 0) k += 1;
    // Window sums stay within 64 bits for any real image.
    const long long radius = std::min<long long>((static_cast<long long>(k) - 1) / 2, 1LL << 26);
    // At the radius cap kk is about 1.8e16, and 255 times that about 4.6e18, still below the
    // signed 64-bit limit of about 9.2e18.
    const long long kk = (2 * radius + 1) * (2 * radius + 1);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[pixels * 4]);
    if (!bytes) {
        QV_LOG_ERROR("VLFX_BoxBlur_ARGBFFFF error %li", -1L);
        return;
    }
    unsigned char* b = bytes.get();
    // All of src is turned into bytes before dst is first written, so dst may be src. The result
    // has at most 256 levels per channel.
    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * width * 4; i < y1 * width * 4; ++i) {
            const float v = src[i];
            const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN becomes 0
            b[i] = static_cast<unsigned char>(std::lrintf(c * 255.0f));
        }
    }, 32);
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * 4;
    // Channel 0 is left out because the final loop sets A to 1 whatever the source held.
    for (int ch = 1; ch < 4; ++ch)
        if (!qv::kern::byteBoxFilter(b + ch, b + ch, width, height, stride, stride, 4, 4,
                                     static_cast<int>(radius), static_cast<int>(radius), kk / 2,
                                     kk))
            QV_LOG_ERROR("VLFX_BoxBlur_ARGBFFFF error %li", -1L);
    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t p = y0 * width; p < y1 * width; ++p) {
            dst[p * 4] = 1.0f;
            for (int ch = 1; ch < 4; ++ch) dst[p * 4 + ch] = b[p * 4 + ch] / 255.0f;
        }
    }, 32);
}

void fast_blur(const unsigned char* src, unsigned char* dst, int width, int height,
               int srcRowStride, int dstRowStride, int srcPixelStride, int dstPixelStride,
               int verticalRadius, int horizontalRadius, int* work) {
    (void)work;
    if (width <= 0 || height <= 0) return;
    if (verticalRadius < 0 || horizontalRadius < 0) {
        QV_LOG_ERROR("fast_blur: negative radius");
        return;
    }
    // Window sums stay within 64 bits for any real image.
    verticalRadius = std::min(verticalRadius, 1 << 26);
    horizontalRadius = std::min(horizontalRadius, 1 << 26);
    // The divisor is the window's area, worked out in 64 bits: radii of 2 and 1 give 5 x 3 = 15.
    const long long div = (2LL * horizontalRadius + 1) * (2LL * verticalRadius + 1);
    if (!qv::kern::byteBoxFilter(src, dst, width, height, srcRowStride, dstRowStride,
                                 srcPixelStride, dstPixelStride, verticalRadius, horizontalRadius,
                                 0, div))
        QV_LOG_ERROR("fast_blur: out of memory");
}

// Filters R, G and B as three separate interleaved planes, offset by one to three bytes. Byte 0 of
// each pixel is not filtered or copied, so a caller with a separate dst must fill it.
void fast_blur_argb(const unsigned char* src, unsigned char* dst, int width, int height,
                    int srcRowStride, int dstRowStride, int verticalRadius, int horizontalRadius) {
    for (int ch = 1; ch < 4; ++ch)
        fast_blur(src + ch, dst + ch, width, height, srcRowStride, dstRowStride, 4, 4,
                  verticalRadius, horizontalRadius, nullptr);
}
