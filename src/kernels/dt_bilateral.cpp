#include "kernels/dt_bilateral.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/PixelMath.h"

namespace {

bool usableSigma(float s) { return std::isfinite(s) && s > 0.0f; }

// clamp(round(q), lo, hi) + 1, decided in float so a huge or infinite quotient cannot overflow
// the conversion. q is never NaN here: callers check the sigmas first.
int32_t cellCount(float q, int32_t lo, int32_t hi) {
    float r = std::round(q);
    if (!(r > static_cast<float>(lo))) return lo + 1;
    if (r >= static_cast<float>(hi)) return hi + 1;
    return static_cast<int32_t>(r) + 1;
}

// Values only place a pixel on the value axis; anything outside 0..1, NaN included, is pulled
// onto the nearest end so it can never index outside the grid.
using qv::kern::clamp01;

struct GridPos {
    int32_t xi, yi, zi;
    float xf, yf, zf;
};

inline float clampCoord(float g, int32_t cells) {
    float hi = static_cast<float>(cells - 1);
    return g > 0.0f ? (g < hi ? g : hi) : 0.0f;
}

inline GridPos gridPos(const dt_bilateral_t* b, int32_t i, int32_t j, float v) {
    GridPos p;
    float gx = clampCoord(static_cast<float>(i) / b->sigma_s, b->size_x);
    float gy = clampCoord(static_cast<float>(j) / b->sigma_s, b->size_y);
    float gz = clampCoord(clamp01(v) / b->sigma_r, b->size_z);
    p.xi = std::min(static_cast<int32_t>(gx), b->size_x - 2);
    p.yi = std::min(static_cast<int32_t>(gy), b->size_y - 2);
    p.zi = std::min(static_cast<int32_t>(gz), b->size_z - 2);
    p.xf = gx - static_cast<float>(p.xi);
    p.yf = gy - static_cast<float>(p.yi);
    p.zf = gz - static_cast<float>(p.zi);
    return p;
}

inline float sliceValue(const dt_bilateral_t* b, const GridPos& p) {
    const std::size_t ox = 1;
    const std::size_t oy = static_cast<std::size_t>(b->size_x);
    const std::size_t oz = oy * static_cast<std::size_t>(b->size_y);
    const std::size_t base = static_cast<std::size_t>(p.xi) + oy * static_cast<std::size_t>(p.yi) +
                             oz * static_cast<std::size_t>(p.zi);
    const float* g = b->buf;
    float g0 = 0.0f;
    for (int c = 0; c < 2; ++c) {
        float wz = c ? p.zf : 1.0f - p.zf;
        for (int bb = 0; bb < 2; ++bb) {
            float wy = bb ? p.yf : 1.0f - p.yf;
            for (int a = 0; a < 2; ++a) {
                float wx = a ? p.xf : 1.0f - p.xf;
                g0 += g[base + a * ox + bb * oy + c * oz] * wx * wy * wz;
            }
        }
    }
    return g0;
}

void sliceRows(const dt_bilateral_t* b, const float* in, float* out, float detail, bool toOutput) {
    const float norm = -detail * b->sigma_r * 0.04f;
    const std::size_t w = static_cast<std::size_t>(b->width);
    qv::parallel_rows(static_cast<std::size_t>(b->height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t j = y0; j < y1; ++j) {
            const float* src = in + j * w;
            float* dst = out + j * w;
            for (std::size_t i = 0; i < w; ++i) {
                float v = clamp01(src[i]);
                GridPos p = gridPos(b, static_cast<int32_t>(i), static_cast<int32_t>(j), v);
                float g = sliceValue(b, p);
                float base = toOutput ? dst[i] : v;
                float r = base + norm * g;
                dst[i] = r > 0.0f ? r : 0.0f;
            }
        }
    });
}

// Five-tap (1, 4, 6, 4, 1) / 16 smoothing of one line with zero outside it.
inline float smooth5(const float* l, int32_t k, int32_t n) {
    auto at = [&](int32_t i) { return (i >= 0 && i < n) ? l[i] : 0.0f; };
    return 0.375f * at(k) + 0.25f * (at(k - 1) + at(k + 1)) + 0.0625f * (at(k - 2) + at(k + 2));
}

}  // namespace

dt_bilateral_t* dt_bilateral_init(int32_t width, int32_t height, float sigma_s, float sigma_r) {
    if (width < 1 || height < 1 || !usableSigma(sigma_s) || !usableSigma(sigma_r)) {
        QV_LOG_ERROR("dt_bilateral_init: unusable arguments %d x %d, sigma_s %g, sigma_r %g", width,
                     height, static_cast<double>(sigma_s), static_cast<double>(sigma_r));
        return nullptr;
    }
    auto* b = static_cast<dt_bilateral_t*>(std::calloc(1, sizeof(dt_bilateral_t)));
    if (!b) return nullptr;
    b->size_x = cellCount(static_cast<float>(width) / sigma_s, 4, 900);
    b->size_y = cellCount(static_cast<float>(height) / sigma_s, 4, 900);
    b->size_z = cellCount(1.0f / sigma_r, 4, 50);
    b->width = width;
    b->height = height;
    b->sigma_s = std::max(static_cast<float>(height) / static_cast<float>(b->size_y - 1),
                          static_cast<float>(width) / static_cast<float>(b->size_x - 1));
    b->sigma_r = 1.0f / static_cast<float>(b->size_z - 1);
    std::size_t cells = static_cast<std::size_t>(b->size_x) * static_cast<std::size_t>(b->size_y) *
                        static_cast<std::size_t>(b->size_z);
    std::size_t bytes = (cells * sizeof(float) + 15) & ~static_cast<std::size_t>(15);
    void* mem = nullptr;
    if (posix_memalign(&mem, 16, bytes) != 0 || !mem) {
        QV_LOG_ERROR("dt_bilateral_init: cannot allocate %zu bytes", bytes);
        std::free(b);
        return nullptr;
    }
    std::memset(mem, 0, bytes);
    b->buf = static_cast<float*>(mem);
    return b;
}

void dt_bilateral_splat(dt_bilateral_t* b, const float* in) {
    if (!b || !in) return;
    const float w = 100.0f / (b->sigma_s * b->sigma_s);
    const std::size_t oy = static_cast<std::size_t>(b->size_x);
    const std::size_t oz = oy * static_cast<std::size_t>(b->size_y);
    float* g = b->buf;
    // One writer: the grid cells of neighbouring pixels overlap, and a fixed order of the sums
    // keeps the result the same from run to run.
    for (int32_t j = 0; j < b->height; ++j) {
        const float* row = in + static_cast<std::size_t>(j) * static_cast<std::size_t>(b->width);
        for (int32_t i = 0; i < b->width; ++i) {
            GridPos p = gridPos(b, i, j, row[i]);
            std::size_t base = static_cast<std::size_t>(p.xi) + oy * static_cast<std::size_t>(p.yi) +
                               oz * static_cast<std::size_t>(p.zi);
            for (int c = 0; c < 2; ++c) {
                float wz = c ? p.zf : 1.0f - p.zf;
                for (int bb = 0; bb < 2; ++bb) {
                    float wy = bb ? p.yf : 1.0f - p.yf;
                    for (int a = 0; a < 2; ++a) {
                        float wx = a ? p.xf : 1.0f - p.xf;
                        g[base + a + bb * oy + c * oz] += w * wx * wy * wz;
                    }
                }
            }
        }
    }
}

void dt_bilateral_blur(dt_bilateral_t* b) {
    if (!b) return;
    const int32_t cx = b->size_x, cy = b->size_y, cz = b->size_z;
    const std::size_t slice = static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy);
    float* g = b->buf;

    // Along x, one task per value slice.
    qv::dispatch_apply(static_cast<std::size_t>(cz), [&](std::size_t z) {
        std::vector<float> line(static_cast<std::size_t>(cx));
        for (int32_t y = 0; y < cy; ++y) {
            float* l = g + z * slice + static_cast<std::size_t>(y) * static_cast<std::size_t>(cx);
            std::copy(l, l + cx, line.begin());
            for (int32_t k = 0; k < cx; ++k) l[k] = smooth5(line.data(), k, cx);
        }
    });

    // Along y, one task per value slice, whole rows at a time.
    qv::dispatch_apply(static_cast<std::size_t>(cz), [&](std::size_t z) {
        float* s = g + z * slice;
        std::vector<float> copy(s, s + slice);
        auto row = [&](int32_t y) -> const float* {
            return copy.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cx);
        };
        for (int32_t y = 0; y < cy; ++y) {
            float* o = s + static_cast<std::size_t>(y) * static_cast<std::size_t>(cx);
            const float* c0 = row(y);
            const float* m1 = y >= 1 ? row(y - 1) : nullptr;
            const float* p1 = y + 1 < cy ? row(y + 1) : nullptr;
            const float* m2 = y >= 2 ? row(y - 2) : nullptr;
            const float* p2 = y + 2 < cy ? row(y + 2) : nullptr;
            for (int32_t x = 0; x < cx; ++x) {
                float a1 = (m1 ? m1[x] : 0.0f) + (p1 ? p1[x] : 0.0f);
                float a2 = (m2 ? m2[x] : 0.0f) + (p2 ? p2[x] : 0.0f);
                o[x] = 0.375f * c0[x] + 0.25f * a1 + 0.0625f * a2;
            }
        }
    });

    // Derivative along the value axis, one task per x.
    qv::dispatch_apply(static_cast<std::size_t>(cx), [&](std::size_t x) {
        std::vector<float> line(static_cast<std::size_t>(cz));
        for (int32_t y = 0; y < cy; ++y) {
            float* base = g + x + static_cast<std::size_t>(y) * static_cast<std::size_t>(cx);
            for (int32_t k = 0; k < cz; ++k) line[k] = base[k * slice];
            auto at = [&](int32_t i) { return (i >= 0 && i < cz) ? line[i] : 0.0f; };
            for (int32_t k = 0; k < cz; ++k)
                base[k * slice] = 0.25f * (at(k + 1) - at(k - 1)) + 0.125f * (at(k + 2) - at(k - 2));
        }
    });
}

void dt_bilateral_slice(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    if (!b || !in || !out) return;
    sliceRows(b, in, out, detail, false);
}

void dt_bilateral_slice_to_output(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    if (!b || !in || !out) return;
    sliceRows(b, in, out, detail, true);
}

void dt_bilateral_free(dt_bilateral_t* b) {
    if (!b) return;
    std::free(b->buf);
    std::free(b);
}

void dt_bilateral_gray(const float* src, float* dst, int32_t width, int32_t height, float sigma_s,
                       float sigma_r) {
    if (!src || !dst || width < 1 || height < 1) return;
    dt_bilateral_t* b = dt_bilateral_init(width, height, sigma_s, sigma_r);
    if (!b) {
        if (dst != src)
            std::memcpy(dst, src,
                        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(float));
        return;
    }
    dt_bilateral_splat(b, src);
    dt_bilateral_blur(b);
    dt_bilateral_slice(b, src, dst, -1.0f);
    dt_bilateral_free(b);
}

uint64_t dt_bilateral_memory_use(int32_t width, int32_t height, float sigma_s, float sigma_r) {
    if (!usableSigma(sigma_s) || !usableSigma(sigma_r)) return 0;
    uint64_t x = static_cast<uint64_t>(cellCount(static_cast<float>(width) / sigma_s, 4, 900));
    uint64_t y = static_cast<uint64_t>(cellCount(static_cast<float>(height) / sigma_s, 4, 900));
    uint64_t z = static_cast<uint64_t>(cellCount(100.0f / sigma_r, 4, 50));
    return x * y * z * sizeof(float);
}

uint64_t dt_bilateral_singlebuffer_size(int32_t width, int32_t height, float sigma_s, float sigma_r) {
    return dt_bilateral_memory_use(width, height, sigma_s, sigma_r);
}

void VL_MultiplyVectorF(float* buffer, std::size_t count, float factor) {
    if (!buffer) return;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        buffer[i] *= factor;
        buffer[i + 1] *= factor;
        buffer[i + 2] *= factor;
        buffer[i + 3] *= factor;
    }
    for (; i < count; ++i) buffer[i] *= factor;
}

void filter_histogram(int32_t* histogram, int32_t count, float fraction) {
    if (!histogram || count <= 0) return;
    // A window of no bins has no median, so the window reaches at least one bin each side.
    float p = fraction * static_cast<float>(count);
    int32_t r = 1;
    if (p >= static_cast<float>(count))
        r = count;
    else if (p > 1.0f)
        r = static_cast<int32_t>(std::ceil(p));
    std::vector<int32_t> copy(histogram, histogram + count);
    std::vector<int32_t> window;
    window.reserve(static_cast<std::size_t>(2 * r));
    for (int32_t i = 0; i < count; ++i) {
        int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(i) - r);
        int64_t hi = std::min<int64_t>(static_cast<int64_t>(i) + r, count);
        window.assign(copy.begin() + lo, copy.begin() + hi);
        std::sort(window.begin(), window.end());
        histogram[i] = window[window.size() / 2];
    }
}
