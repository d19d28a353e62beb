#include "kernels/BlurEngine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/Parallel.h"

namespace qv::kern {
namespace {

template <typename T>
std::unique_ptr<T[]> tryAlloc(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// Sum over i in [lo, hi] of v(clamp(i, 0, last)), counting the repeated edge samples instead
// of walking them, so a radius far beyond the image costs no more than the image itself.
template <typename Acc, typename Get>
Acc clampedWindowSum(long long lo, long long hi, long long last, Get v) {
    if (last == 0) return static_cast<Acc>(hi - lo + 1) * v(0);
    Acc s = 0;
    const long long left = std::max<long long>(0, std::min<long long>(hi, 0) - lo + 1);
    if (left > 0) s += static_cast<Acc>(left) * v(0);
    const long long b = std::max<long long>(lo, 1), e = std::min<long long>(hi, last - 1);
    for (long long i = b; i <= e; ++i) s += v(i);
    const long long right = std::max<long long>(0, hi - std::max<long long>(lo, last) + 1);
    if (right > 0) s += static_cast<Acc>(right) * v(last);
    return s;
}

// Horizontal window means of G rows at once (G independent running sums per channel keep the
// pipeline busy; the arithmetic of every row is the same as when it is done alone).
template <int C, int G>
void boxRowsH(float* const* out, const float* const* in, int width, int r, int x0, int x1,
              double invk) {
    const long long last = width - 1;
    double s[G][C];
    for (int g = 0; g < G; ++g)
        for (int c = 0; c < C; ++c)
            s[g][c] = clampedWindowSum<double>(x0 - r, x0 + r, last, [&](long long i) {
                return static_cast<double>(in[g][i * C + c]);
            });
    for (int x = x0; x < x1; ++x) {
        const long long enter = std::min<long long>(x + r + 1, last);
        const long long leave = std::max<long long>(x - r, 0);
        const std::size_t o = static_cast<std::size_t>(x - x0) * C;
        for (int g = 0; g < G; ++g)
            for (int c = 0; c < C; ++c) {
                out[g][o + c] = static_cast<float>(s[g][c] * invk);
                s[g][c] += static_cast<double>(in[g][enter * C + c]) -
                           static_cast<double>(in[g][leave * C + c]);
            }
    }
}

constexpr int kVBlock = 256;  // floats per column block of the vertical passes

// One step of the vertical running sums over a full block.
inline void vStepFull(float* __restrict out, double* __restrict acc, const float* __restrict add,
                      const float* __restrict sub, double invk) {
    for (int i = 0; i < kVBlock; ++i) out[i] = static_cast<float>(acc[i] * invk);
    for (int i = 0; i < kVBlock; ++i)
        acc[i] += static_cast<double>(add[i]) - static_cast<double>(sub[i]);
}

inline void vStepPart(float* __restrict out, double* __restrict acc, const float* __restrict add,
                      const float* __restrict sub, double invk, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(acc[i] * invk);
    for (int i = 0; i < n; ++i)
        acc[i] += static_cast<double>(add[i]) - static_cast<double>(sub[i]);
}

}  // namespace

bool boxMean(float* dst, const float* src, int width, int height, int channels, int radius,
             int x0, int x1) {
    if (width <= 0 || height <= 0 || radius < 0 || (channels != 1 && channels != 4)) return false;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width);
    if (x0 >= x1) return true;
    const int C = channels;
    const std::size_t stride = static_cast<std::size_t>(width) * C;
    const std::size_t rowLen = static_cast<std::size_t>(x1 - x0) * C;
    if (radius == 0) {
        if (dst != src)
            parallel_rows(height, [&](std::size_t b, std::size_t e) {
                for (std::size_t y = b; y < e; ++y)
                    std::memcpy(dst + y * stride + x0 * C, src + y * stride + x0 * C,
                                rowLen * sizeof(float));
            }, 64);
        return true;
    }
    auto tmp = tryAlloc<float>(rowLen * height);
    if (!tmp) return false;
    const long long k = 2LL * radius + 1;
    const double invk = 1.0 / static_cast<double>(k);
    float* t = tmp.get();

    // Horizontal means of every row into the work plane.
    parallel_rows(height, [&](std::size_t b, std::size_t e) {
        std::size_t y = b;
        if (C == 1) {
            for (; y + 4 <= e; y += 4) {
                const float* in[4];
                float* out[4];
                for (int g = 0; g < 4; ++g) {
                    in[g] = src + (y + g) * stride;
                    out[g] = t + (y + g) * rowLen;
                }
                boxRowsH<1, 4>(out, in, width, radius, x0, x1, invk);
            }
            for (; y < e; ++y) {
                const float* in[1] = {src + y * stride};
                float* out[1] = {t + y * rowLen};
                boxRowsH<1, 1>(out, in, width, radius, x0, x1, invk);
            }
        } else {
            for (; y < e; ++y) {
                const float* in[1] = {src + y * stride};
                float* out[1] = {t + y * rowLen};
                boxRowsH<4, 1>(out, in, width, radius, x0, x1, invk);
            }
        }
    }, 16);

    // Vertical means, one column block per task; each block walks all rows from the top, so
    // the sums do not depend on how blocks are spread over threads.
    const std::size_t blocks = (rowLen + kVBlock - 1) / kVBlock;
    const long long last = height - 1;
    dispatch_apply(blocks, [&](std::size_t blk) {
        const std::size_t b0 = blk * kVBlock;
        const int n = static_cast<int>(std::min<std::size_t>(kVBlock, rowLen - b0));
        alignas(64) double acc[kVBlock];
        for (int i = 0; i < n; ++i)
            acc[i] = clampedWindowSum<double>(-radius, radius, last, [&](long long yy) {
                return static_cast<double>(t[yy * rowLen + b0 + i]);
            });
        float* outBase = dst + x0 * C + b0;
        for (long long y = 0; y <= last; ++y) {
            const float* add = t + std::min<long long>(y + radius + 1, last) * rowLen + b0;
            const float* sub = t + std::max<long long>(y - radius, 0) * rowLen + b0;
            float* out = outBase + y * stride;
            if (n == kVBlock)
                vStepFull(out, acc, add, sub, invk);
            else
                vStepPart(out, acc, add, sub, invk, n);
        }
    });
    return true;
}

namespace {

constexpr int kChunk = 16;  // floats per inner block of the convolution loops

// out[i] = w[0]*p[i + c*step] + sum_j w[j]*(p[i + (c-j)*step] + p[i + (c+j)*step]).
inline void convolveSpan(float* __restrict out, const float* __restrict p, std::size_t n,
                         const float* __restrict w, int c, std::size_t step) {
    std::size_t i = 0;
    const float* centre = p + c * step;
    for (; i + kChunk <= n; i += kChunk) {
        float acc[kChunk];
        for (int l = 0; l < kChunk; ++l) acc[l] = w[0] * centre[i + l];
        for (int j = 1; j <= c; ++j) {
            const float wj = w[j];
            const float* a = centre + i - j * step;
            const float* b = centre + i + j * step;
            for (int l = 0; l < kChunk; ++l) acc[l] += wj * (a[l] + b[l]);
        }
        for (int l = 0; l < kChunk; ++l) out[i + l] = acc[l];
    }
    for (; i < n; ++i) {
        float acc = w[0] * centre[i];
        for (int j = 1; j <= c; ++j) acc += w[j] * (centre[i - j * step] + centre[i + j * step]);
        out[i] = acc;
    }
}

// Same sum over rows given by pointers: rows[c] is the centre row.
inline void convolveRows(float* __restrict out, const float* const* rows, std::size_t n,
                         const float* __restrict w, int c) {
    std::size_t i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        float acc[kChunk];
        const float* ctr = rows[c] + i;
        for (int l = 0; l < kChunk; ++l) acc[l] = w[0] * ctr[l];
        for (int j = 1; j <= c; ++j) {
            const float wj = w[j];
            const float* a = rows[c - j] + i;
            const float* b = rows[c + j] + i;
            for (int l = 0; l < kChunk; ++l) acc[l] += wj * (a[l] + b[l]);
        }
        for (int l = 0; l < kChunk; ++l) out[i + l] = acc[l];
    }
    for (; i < n; ++i) {
        float acc = w[0] * rows[c][i];
        for (int j = 1; j <= c; ++j) acc += w[j] * (rows[c - j][i] + rows[c + j][i]);
        out[i] = acc;
    }
}

}  // namespace

bool separableSymmetric(float* dst, const float* src, int width, int height, int channels,
                        const float* weights, int c) {
    if (width <= 0 || height <= 0 || channels <= 0 || c < 0) return false;
    const std::size_t C = static_cast<std::size_t>(channels);
    const std::size_t rowLen = static_cast<std::size_t>(width) * C;
    auto tmp = tryAlloc<float>(rowLen * height);
    if (!tmp) return false;
    float* t = tmp.get();
    std::atomic<bool> failed{false};

    // Horizontal pass through an edge-padded copy of each row.
    parallel_rows(height, [&](std::size_t b, std::size_t e) {
        std::vector<float> pad;
        try {
            pad.resize((static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(c)) * C);
        } catch (const std::bad_alloc&) {
            failed = true;
            return;
        }
        for (std::size_t y = b; y < e; ++y) {
            const float* in = src + y * rowLen;
            float* p = pad.data();
            for (int i = 0; i < c; ++i) std::memcpy(p + i * C, in, C * sizeof(float));
            std::memcpy(p + c * C, in, rowLen * sizeof(float));
            for (int i = 0; i < c; ++i)
                std::memcpy(p + (c + width + i) * C, in + (width - 1) * C, C * sizeof(float));
            convolveSpan(t + y * rowLen, p, rowLen, weights, c, C);
        }
    }, 8);
    if (failed) return false;

    // Vertical pass in tiles of column blocks by row bands, so the rows a tile needs stay in cache.
    constexpr std::size_t kBlock = 512, kBand = 64;
    const std::size_t blocks = (rowLen + kBlock - 1) / kBlock;
    const std::size_t bands = (static_cast<std::size_t>(height) + kBand - 1) / kBand;
    dispatch_apply(blocks * bands, [&](std::size_t tile) {
        const std::size_t blk = tile % blocks, band = tile / blocks;
        const std::size_t b0 = blk * kBlock;
        const std::size_t n = std::min(kBlock, rowLen - b0);
        const long long y0 = static_cast<long long>(band * kBand);
        const long long y1 = std::min<long long>(y0 + kBand, height);
        std::vector<const float*> rows(2 * static_cast<std::size_t>(c) + 1);
        for (long long y = y0; y < y1; ++y) {
            for (long long j = -c; j <= c; ++j)
                rows[j + c] = t + std::clamp<long long>(y + j, 0, height - 1) * rowLen + b0;
            convolveRows(dst + y * rowLen + b0, rows.data(), n, weights, c);
        }
    });
    return true;
}

namespace {

template <typename T>
bool byteBoxImpl(const unsigned char* src, unsigned char* dst, int width, int height,
                 std::ptrdiff_t srs, std::ptrdiff_t drs, int sps, int dps, int ry, int rx,
                 long long bias, long long divisor) {
    const std::size_t W = static_cast<std::size_t>(width);
    auto tmp = tryAlloc<T>(W * height);
    if (!tmp) return false;
    T* t = tmp.get();
    const long long lastX = width - 1, lastY = height - 1;
    parallel_rows(height, [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y) {
            const unsigned char* in = src + static_cast<std::ptrdiff_t>(y) * srs;
            auto v = [&](long long x) { return static_cast<T>(in[x * sps]); };
            T s = clampedWindowSum<T>(-rx, rx, lastX, v);
            T* out = t + y * W;
            for (long long x = 0; x <= lastX; ++x) {
                out[x] = s;
                s += v(std::min<long long>(x + rx + 1, lastX));
                s -= v(std::max<long long>(x - rx, 0));
            }
        }
    }, 16);
    const std::size_t blocks = (W + kVBlock - 1) / kVBlock;
    dispatch_apply(blocks, [&](std::size_t blk) {
        const std::size_t b0 = blk * kVBlock;
        const int n = static_cast<int>(std::min<std::size_t>(kVBlock, W - b0));
        long long acc[kVBlock];
        for (int i = 0; i < n; ++i)
            acc[i] = clampedWindowSum<long long>(-ry, ry, lastY, [&](long long yy) {
                return static_cast<long long>(t[yy * W + b0 + i]);
            });
        for (long long y = 0; y <= lastY; ++y) {
            const T* add = t + std::min<long long>(y + ry + 1, lastY) * W + b0;
            const T* sub = t + std::max<long long>(y - ry, 0) * W + b0;
            unsigned char* out = dst + y * drs + static_cast<std::ptrdiff_t>(b0) * dps;
            for (int i = 0; i < n; ++i) {
                long long q = (acc[i] + bias) / divisor;
                out[static_cast<std::ptrdiff_t>(i) * dps] =
                    static_cast<unsigned char>(std::clamp<long long>(q, 0, 255));
                acc[i] += static_cast<long long>(add[i]) - static_cast<long long>(sub[i]);
            }
        }
    });
    return true;
}

}  // namespace

bool byteBoxFilter(const unsigned char* src, unsigned char* dst, int width, int height,
                   std::ptrdiff_t srcRowStride, std::ptrdiff_t dstRowStride, int srcPixelStride,
                   int dstPixelStride, int ry, int rx, long long bias, long long divisor) {
    if (width <= 0 || height <= 0 || rx < 0 || ry < 0 || divisor <= 0) return false;
    if (255.0 * (2.0 * rx + 1.0) < 4.0e9)
        return byteBoxImpl<std::uint32_t>(src, dst, width, height, srcRowStride, dstRowStride,
                                          srcPixelStride, dstPixelStride, ry, rx, bias, divisor);
    return byteBoxImpl<long long>(src, dst, width, height, srcRowStride, dstRowStride,
                                  srcPixelStride, dstPixelStride, ry, rx, bias, divisor);
}

}  // namespace qv::kern
