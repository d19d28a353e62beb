#include "kernels/smooth_groups.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/guided_filter.h"
#include "kernels/progressBar.h"

namespace {

// Grows regions from seeds in raster order with two frontier lists. `joins(a, b)` decides
// whether neighbour b joins the region of pixel a; only pixels with label 0 are looked at.
// Labels start at firstLabel; sizes[label - firstLabel] is each region's pixel count.
template <typename Joins>
void label(std::vector<int>& labels, int width, int height, int firstLabel, std::vector<int>& sizes,
           Joins&& joins, bool reportProgress) {
    std::vector<std::size_t> current, next;
    const std::size_t w = static_cast<std::size_t>(width);
    int nextLabel = firstLabel;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t seed = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            if (labels[seed] != 0) continue;
            const int id = nextLabel++;
            labels[seed] = id;
            int count = 1;
            current.assign(1, seed);
            while (!current.empty()) {
                next.clear();
                for (std::size_t p : current) {
                    const int px = static_cast<int>(p % w), py = static_cast<int>(p / w);
                    for (int dy = -1; dy <= 1; ++dy) {
                        const int ny = py + dy;
                        if (ny < 0 || ny >= height) continue;
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = px + dx;
                            if ((dx == 0 && dy == 0) || nx < 0 || nx >= width) continue;
                            const std::size_t n = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
                            if (labels[n] != 0 || !joins(p, n)) continue;
                            labels[n] = id;
                            ++count;
                            next.push_back(n);
                        }
                    }
                }
                current.swap(next);
            }
            sizes.push_back(count);
        }
        if (reportProgress) on_progress_step(width / 2);
    }
}

inline int grayLevel(const float* px) {
    const float v = (px[1] + px[2] + px[3]) / 3.0f * 255.0f;
    if (!(v > 0.0f)) return 0;  // NaN counts as black
    if (v >= 255.0f) return 255;
    return static_cast<int>(v);
}

}  // namespace

void smoothGroup(const float* src, float* dst, int width, int height, int minArea, int maxPatch, float threshold) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width), n = w * static_cast<std::size_t>(height);
    std::vector<float> luma;
    std::vector<int> labels;
    std::vector<int> sizes;
    try {
        luma.resize(n);
        labels.assign(n, 0);
    } catch (const std::bad_alloc&) {
        QV_LOG_ERROR("smoothGroup: cannot allocate planes for %d x %d", width, height);
        return;
    }
    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i)
            luma[i] = 0.299f * src[4 * i + 1] + 0.587f * src[4 * i + 2] + 0.114f * src[4 * i + 3];
    }, 1);

    const float t2 = threshold * threshold;
    label(labels, width, height, 1, sizes, [&](std::size_t a, std::size_t b) {
        const float d = luma[a] - luma[b];
        return d * d <= t2;
    }, true);

    // Pixels of large regions become 1, the rest 0 and are grouped again.
    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) {
            const std::size_t k = static_cast<std::size_t>(labels[i] - 1);
            labels[i] = (k < sizes.size() && sizes[k] >= minArea) ? 1 : 0;
        }
    }, 1);
    std::vector<int> patches;
    label(labels, width, height, 2, patches, [](std::size_t, std::size_t) { return true; }, false);

    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) {
            bool flat = labels[i] == 1;
            if (!flat) {
                const std::size_t k = static_cast<std::size_t>(labels[i] - 2);
                flat = k < patches.size() && patches[k] <= maxPatch;
            }
            dst[4 * i] = flat ? 1.0f : 0.0f;
        }
    }, 1);
}

int validatePixelsARGBFFFF(const float* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return 1;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(pixels[4 * i + 1]) || std::isnan(pixels[4 * i + 2]) || std::isnan(pixels[4 * i + 3]))
            return 0;
    return 1;
}

void CreateXmatrix(double X[256][2]) {
    for (int i = 0; i < 256; ++i) {
        X[i][0] = 1.0;
        X[i][1] = static_cast<double>(i);
    }
}

void TransposeMatrix(const double X[256][2], double Xt[2][256]) {
    for (int i = 0; i < 256; ++i) {
        Xt[0][i] = X[i][0];
        Xt[1][i] = X[i][1];
    }
}

double MultiplyMatrixes(const double Xt[2][256], const double X[256][2], int row, int column) {
    double s = 0.0;
    for (int k = 0; k < 256; ++k) s += Xt[row][k] * X[k][column];
    return s;
}

double MultiplyMatrixAndVector(const double Xt[2][256], const double* values, int row) {
    double s = 0.0;
    for (int k = 0; k < 256; ++k) s += Xt[row][k] * values[k];
    return s;
}

void CumulativeHistogram(const PGMdata& image, double* histogram) {
    for (int i = 0; i < 256; ++i) histogram[i] = 0.0;
    const std::size_t n = static_cast<std::size_t>(image.width > 0 ? image.width : 0) *
                          static_cast<std::size_t>(image.height > 0 ? image.height : 0);
    if (n == 0 || !image.data) return;
    const double step = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        int level = image.data[i];
        level = level < 0 ? 0 : (level > 255 ? 255 : level);
        histogram[level] += step;
    }
    for (int i = 1; i < 256; ++i) histogram[i] += histogram[i - 1];
}

void LinearLeastSquares(const double* values, double* intercept, double* slope) {
    double X[256][2], Xt[2][256];
    CreateXmatrix(X);
    TransposeMatrix(X, Xt);
    const double n = MultiplyMatrixes(Xt, X, 0, 0);
    const double sumI = MultiplyMatrixes(Xt, X, 0, 1);
    const double sumII = MultiplyMatrixes(Xt, X, 1, 1);
    const double sumY = MultiplyMatrixAndVector(Xt, values, 0);
    const double sumIY = MultiplyMatrixAndVector(Xt, values, 1);
    const double b = (n * sumIY - sumI * sumY) / (n * sumII - sumI * sumI);
    *slope = b;
    *intercept = (sumY - b * sumI) / n;
}

double HistogramPredicted(double intercept, double slope, double x) { return intercept + slope * x; }

double RootMeanSquare(const double* values, double intercept, double slope) {
    double s = 0.0;
    for (int i = 0; i < 256; ++i) {
        const double d = values[i] - HistogramPredicted(intercept, slope, i);
        s += d * d;
    }
    return std::sqrt(s / 256.0);
}

float _estimate_image_contrast_argb(const float* image, int width, int height) {
    if (!image || width <= 0 || height <= 0) return 0.0f;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<int> gray;
    try {
        gray.resize(n);
    } catch (const std::bad_alloc&) {
        QV_LOG_ERROR("_estimate_image_contrast_argb: cannot allocate %zu levels", n);
        return 0.0f;
    }
    for (std::size_t i = 0; i < n; ++i) gray[i] = grayLevel(image + 4 * i);
    PGMdata pgm{width, height, gray.data()};
    double histogram[256];
    CumulativeHistogram(pgm, histogram);
    double intercept = 0.0, slope = 0.0;
    LinearLeastSquares(histogram, &intercept, &slope);
    const double rms = RootMeanSquare(histogram, intercept, slope);
    if (rms <= 0.01)
        std::printf("\n==> contrast is OK (rms=%f)\n\n", 1000.0 * rms);
    else
        std::printf("\n==> contrast is BAD (rms=%f)\n\n", 1000.0 * rms);
    return static_cast<float>(rms);
}

float estimate_image_contrast_argb(const float* src, int width, int height) {
    if (!src || width <= 0 || height <= 0) return 0.0f;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    void* mem = nullptr;
    if (posix_memalign(&mem, 16, n * sizeof(float)) != 0) {
        QV_LOG_ERROR("estimate_image_contrast_argb: cannot allocate %d x %d", width, height);
        return 0.0f;
    }
    float* d = static_cast<float*>(mem);
    guided_filter_argb(src, d, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                       static_cast<float>(width / 50), 0.1f);
    for (std::size_t i = 0; i < n; i += 4)
        for (int c = 1; c < 4; ++c) d[i + c] = src[i + c] - d[i + c] + 0.5f;
    const float rms = _estimate_image_contrast_argb(d, width, height);
    std::free(d);
    return rms;
}
