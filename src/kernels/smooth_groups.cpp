#include "kernels/smooth_groups.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/guided_filter.h"
#include "kernels/progressBar.h"
#include "kernels/work_plane.h"

namespace {

// Row bands of the region search: each band is labelled on its own, then neighbouring bands are
// joined along their border rows. A fixed count, so the split never depends on the workers (nor
// could the result: the regions are the connected components, however they are found).
constexpr std::size_t kBands = 64;

// Union-find over pixel indexes. The root of a set is always its smallest index (the larger root
// is linked below the smaller one), so parents only ever point backwards.
template <typename I>
I findRoot(I* parent, I x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

template <typename I>
void unite(I* parent, I a, I b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

// Connected regions of 8-neighbours among the pixels `inSet(i)` accepts (asked once per pixel,
// in any order), neighbours a and b joining when `joins(a, b)` (symmetric). Afterwards
// parent[i] is the smallest index of i's region, or `outside` for a pixel not in the set, and
// sizes[r] is the pixel count of the region r (other entries of sizes are 0).
template <typename I, typename InSet, typename Joins>
void regions(I* parent, I* sizes, std::size_t w, std::size_t h, I outside, InSet&& inSet, Joins&& joins,
             bool reportProgress) {
    const std::size_t bands = std::min(kBands, h);
    auto bandRows = [&](std::size_t b, std::size_t& y0, std::size_t& y1) {
        y0 = h * b / bands;
        y1 = h * (b + 1) / bands;
    };
    // Joins pixel i with the neighbours above it (rows y - 1, already labelled) and on its left.
    auto joinEarlier = [&](std::size_t x, std::size_t y, bool above) {
        const I i = static_cast<I>(y * w + x);
        auto tryJoin = [&](I j) {
            if (parent[j] != outside && joins(i, j)) unite(parent, i, j);
        };
        if (above) {
            const I up = static_cast<I>(i - w);
            if (x > 0) tryJoin(up - 1);
            tryJoin(up);
            if (x + 1 < w) tryJoin(up + 1);
        }
        if (x > 0) tryJoin(i - 1);
    };
    qv::dispatch_apply(bands, [&](std::size_t b) {
        std::size_t y0, y1;
        bandRows(b, y0, y1);
        for (std::size_t y = y0; y < y1; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = y * w + x;
                if (!inSet(i)) {
                    parent[i] = outside;
                    continue;
                }
                parent[i] = static_cast<I>(i);
                joinEarlier(x, y, y > y0);
            }
            if (reportProgress) on_progress_step(static_cast<std::int64_t>(w / 2));
        }
    });
    // The border rows, one after the other (the only writes that cross bands).
    for (std::size_t b = 1; b < bands; ++b) {
        std::size_t y0, y1;
        bandRows(b, y0, y1);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y0 * w + x;
            if (parent[i] == outside) continue;
            const I i0 = static_cast<I>(i), up = static_cast<I>(i - w);
            for (I j = x > 0 ? up - 1 : up; j <= up + (x + 1 < w ? 1 : 0); ++j)
                if (parent[j] != outside && joins(i0, j)) unite(parent, i0, j);
        }
    }
    // Every pixel straight onto its root. Parents point backwards and the walk only meets
    // ancestors, whether or not another band has already shortened them.
    auto at = [&](std::size_t i) { return std::atomic_ref<I>(parent[i]); };
    qv::dispatch_apply(bands, [&](std::size_t b) {
        std::size_t y0, y1;
        bandRows(b, y0, y1);
        for (std::size_t i = y0 * w; i < y1 * w; ++i) {
            I r = at(i).load(std::memory_order_relaxed);
            if (r == outside) continue;
            for (I up = at(r).load(std::memory_order_relaxed); up != r; up = at(r).load(std::memory_order_relaxed))
                r = up;
            at(i).store(r, std::memory_order_relaxed);
        }
    });
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) { std::fill(sizes + y0 * w, sizes + y1 * w, I{0}); }, 16);
    // Counted run by run: a row of one region adds to its root once.
    qv::dispatch_apply(bands, [&](std::size_t b) {
        std::size_t y0, y1;
        bandRows(b, y0, y1);
        I root = outside, run = 0;
        auto flush = [&] {
            if (run) std::atomic_ref<I>(sizes[root]).fetch_add(run, std::memory_order_relaxed);
        };
        for (std::size_t i = y0 * w; i < y1 * w; ++i) {
            const I r = parent[i];
            if (r == outside) continue;
            if (r == root) {
                ++run;
                continue;
            }
            flush();
            root = r;
            run = 1;
        }
        flush();
    });
}

// n values of I on the filters' work planes (large ones on huge pages, as first touching fresh
// memory page by page costs more than the search itself).
template <typename I>
qv::kern::WorkPlane workArray(std::size_t n) {
    static_assert(sizeof(I) % sizeof(float) == 0);
    return qv::kern::allocWorkPlane(n * (sizeof(I) / sizeof(float)));
}

template <typename I>
bool flatMask(const float* src, float* dst, std::size_t w, std::size_t h, int minArea, int maxPatch,
              float threshold) {
    const std::size_t n = w * h;
    qv::kern::WorkPlane parentPlane = workArray<I>(n), sizePlane = workArray<I>(n);
    if (!parentPlane || !sizePlane) return false;
    I* P = reinterpret_cast<I*>(parentPlane.get());
    // The sizes' plane first holds the luma (its bits), which only the first search reads.
    I* S = reinterpret_cast<I*>(sizePlane.get());
    auto Y = [S](I i) { return std::bit_cast<float>(static_cast<std::uint32_t>(S[i])); };
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i)
            S[i] = std::bit_cast<std::uint32_t>(0.299f * src[4 * i + 1] + 0.587f * src[4 * i + 2] +
                                                0.114f * src[4 * i + 3]);
    }, 1);

    constexpr I outside = std::numeric_limits<I>::max();
    const float t2 = threshold * threshold;
    regions(P, S, w, h, outside, [](std::size_t) { return true; }, [&](I a, I b) {
        const float d = Y(a) - Y(b);
        return d * d <= t2;
    }, true);

    // Pixels of large regions are flat; the others are grouped again into patches.
    const long long least = minArea, most = maxPatch;
    regions(P, S, w, h, outside, [&](std::size_t i) { return static_cast<long long>(S[P[i]]) < least; },
            [](I, I) { return true; }, false);

    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) {
            const bool flat = P[i] == outside || static_cast<long long>(S[P[i]]) <= most;
            dst[4 * i] = flat ? 1.0f : 0.0f;
        }
    }, 1);
    return true;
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
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // 32-bit indexes (one spare value marks pixels outside a search) while they reach.
    const bool done = w * h < std::numeric_limits<std::uint32_t>::max()
                          ? flatMask<std::uint32_t>(src, dst, w, h, minArea, maxPatch, threshold)
                          : flatMask<std::uint64_t>(src, dst, w, h, minArea, maxPatch, threshold);
    if (!done) QV_LOG_ERROR("smoothGroup: cannot allocate planes for %d x %d", width, height);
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
