/*
 * Builds a summed-area table in double and reads rectangle means from it with at most four
 * lookups. The build makes running sums along the rows, then adds them down the columns; the
 * second pass needs the first one complete. Queries must be given the width, height and stride the
 * table was built with.
 */
#include "kernels/integral_image.h"

#include <algorithm>

#include "foundation/Parallel.h"

void integral_image(const float* src, double* dst, std::size_t width, std::size_t height,
                    int stride) {
    if (width == 0 || height == 0 || stride <= 0) return;
    const std::size_t s = static_cast<std::size_t>(stride);
    // Row running sums, then column running sums: every element is the sum of the same terms in
    // the same order whatever the thread count.
    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            double acc = 0.0;
            const std::size_t row = y * width;
            for (std::size_t x = 0; x < width; ++x) {
                acc += static_cast<double>(src[(row + x) * s]);
                dst[(row + x) * s] = acc;
            }
        }
    }, 16);
    // Each task owns up to 256 columns and goes down them in row order, since a row adds the
    // finished row above. A width of 600 gives 3 blocks, the last being columns 512..599.
    constexpr std::size_t kBlock = 256;
    qv::dispatch_apply((width + kBlock - 1) / kBlock, [&](std::size_t blk) {
        const std::size_t x0 = blk * kBlock, x1 = std::min(width, x0 + kBlock);
        for (std::size_t y = 1; y < height; ++y) {
            double* cur = dst + y * width * s;
            const double* prev = cur - width * s;
            for (std::size_t x = x0; x < x1; ++x) cur[x * s] += prev[x * s];
        }
    });
}

double integral_image_get_area(const double* integral, std::size_t width, std::size_t height,
                               int stride, int x0, int y0, int x1, int y1) {
    if (!integral || width == 0 || height == 0) return 0.0;
    const long long W = static_cast<long long>(width), H = static_cast<long long>(height);
    long long X1 = std::min<long long>(x1, W - 1), Y1 = std::min<long long>(y1, H - 1);
    if (X1 < 0 || Y1 < 0) return 0.0;
    // A start beyond the end would read outside the image; it counts as an empty rectangle.
    long long X0 = std::min<long long>(x0, X1 + 1), Y0 = std::min<long long>(y0, Y1 + 1);
    const long long s = stride;
    auto I = [&](long long x, long long y) { return integral[(y * W + x) * s]; };
    const long long n = (X1 - X0 + 1) * (Y1 - Y0 + 1);
    if (n == 0) return I(X1, Y1);
    double sum = I(X1, Y1);
    long long count;
    // A start before the image counts from 0, so only pixels inside are averaged: radius 2 around
    // (0, 0) in a large image divides by 3 * 3 = 9.
    if (X0 <= 0 && Y0 <= 0) {
        count = (X1 + 1) * (Y1 + 1);
    } else if (X0 <= 0) {
        sum -= I(X1, Y0 - 1);
        count = (X1 + 1) * (Y1 - Y0 + 1);
    } else if (Y0 <= 0) {
        sum -= I(X0 - 1, Y1);
        count = (X1 - X0 + 1) * (Y1 + 1);
    } else {
        // The upper left part is subtracted twice and so added back. For 2..4 by 1..3 this is
        // I(4,3) - I(1,3) - I(4,0) + I(1,0), over 9 pixels.
        sum = sum - I(X0 - 1, Y1) - I(X1, Y0 - 1) + I(X0 - 1, Y0 - 1);
        count = n;
    }
    return sum / static_cast<double>(count);
}

double integral_image_get_area_with_radius(const double* integral, std::size_t width,
                                           std::size_t height, int stride, int x, int y,
                                           int radius) {
    return integral_image_get_area(integral, width, height, stride, x - radius, y - radius,
                                   x + radius, y + radius);
}
