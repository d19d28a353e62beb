#include "kernels/guided_filter.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/HalideFramework.h"
#include "kernels/VL_Effects.h"

namespace {

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using Plane = std::unique_ptr<float[], FreeDeleter>;

Plane allocPlane(std::size_t floats) {
    void* p = nullptr;
    std::size_t bytes = (floats * sizeof(float) + 15) & ~static_cast<std::size_t>(15);
    if (bytes == 0) bytes = 16;
    if (posix_memalign(&p, 16, bytes) != 0) return Plane();
    return Plane(static_cast<float*>(p));
}

// The radius as the integer the filter works with: truncated, never negative, and small enough
// for the box means' window arithmetic.
int integerRadius(float radius) {
    if (!(radius > 0.0f)) return 0;
    if (radius >= static_cast<float>(1 << 30)) return 1 << 30;
    return static_cast<int>(radius);
}

// Sizes the filters can address as 32-bit ints; false (logged) otherwise.
bool usableSize(const char* who, const void* src, const void* dst, uint64_t width, uint64_t height,
                int channels) {
    if (!src || !dst || width == 0 || height == 0) return false;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (width > kMax || height > kMax || width * height > kMax / static_cast<uint64_t>(channels)) {
        QV_LOG_ERROR("%s: image of %llu x %llu is too large", who, static_cast<unsigned long long>(width),
                     static_cast<unsigned long long>(height));
        return false;
    }
    return true;
}

template <int C>
void boxMean(float* dst, const float* src, int w, int h, int r) {
    if constexpr (C == 1)
        VLFX_FastBlurPlanarF(dst, src, w, h, r);
    else
        VLFX_FastBlurARGBFFFF(dst, src, w, h, r);
}

// Element-wise steps run as 16 row stripes, the last taking the remainder.
template <typename F>
void stripes16(int h, F&& f) {
    const int step = h / 16;
    qv::dispatch_apply(16, [&](std::size_t k) {
        const int y0 = static_cast<int>(k) * step;
        const int y1 = k == 15 ? h : (static_cast<int>(k) + 1) * step;
        if (y0 < y1) f(y0, y1);
    });
}

// Steps 2 to 7 of the filter on image I: leaves box(a) in p2 and box(b) in p3.
template <int C>
void coefficients(const float* I, int w, int h, int r, float e, float* p1, float* p2, float* p3) {
    const std::size_t row = static_cast<std::size_t>(w) * C;
    boxMean<C>(p1, I, w, h, r);  // mean I
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * row; i < y1 * row; ++i) p2[i] = I[i] * I[i];
    });
    boxMean<C>(p3, p2, w, h, r);  // mean I*I
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * row; i < y1 * row; ++i) {
            const float m = p1[i];
            const float v = p3[i] - m * m;  // local variance, used as it comes
            const float a = v / (v + e);
            p3[i] = a;
            p1[i] = m - a * m;
        }
    });
    boxMean<C>(p2, p3, w, h, r);  // A
    boxMean<C>(p3, p1, w, h, r);  // B
}

template <int C>
void applyCoefficients(const float* A, const float* B, const float* I, float* dst, int w, int h) {
    const std::size_t row = static_cast<std::size_t>(w) * C;
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * row; i < y1 * row; ++i) dst[i] = A[i] * I[i] + B[i];
    });
}

template <int C>
void exactFilter(const char* who, const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                 float eps) {
    if (!usableSize(who, src, dst, width, height, C)) return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::size_t n = static_cast<std::size_t>(width * height) * C;
    Plane p1 = allocPlane(n), p2 = allocPlane(n), p3 = allocPlane(n);
    if (!p1 || !p2 || !p3) {
        QV_LOG_ERROR("%s: cannot allocate work planes for %d x %d", who, w, h);
        return;
    }
    coefficients<C>(src, w, h, integerRadius(radius), eps * eps, p1.get(), p2.get(), p3.get());
    applyCoefficients<C>(p2.get(), p3.get(), src, dst, w, h);
}

// Plain block average onto the reduced grid; blocks are 4 or 5 pixels wide.
template <int C>
void downsample(const float* src, int w, int h, float* dst, int wd, int hd) {
    if (wd == w && hd == h) {
        std::memcpy(dst, src, static_cast<std::size_t>(w) * h * C * sizeof(float));
        return;
    }
    qv::dispatch_apply(static_cast<std::size_t>(hd), [&](std::size_t yy) {
        const int64_t y = static_cast<int64_t>(yy);
        const int64_t ya = y * h / hd, yb = (y + 1) * h / hd;
        float* out = dst + yy * static_cast<std::size_t>(wd) * C;
        for (int64_t x = 0; x < wd; ++x) {
            const int64_t xa = x * w / wd, xb = (x + 1) * w / wd;
            float sum[C] = {};
            float count = 0.0f;
            for (int64_t sy = ya; sy < yb; ++sy) {
                const float* s = src + (sy * w + xa) * C;
                for (int64_t sx = xa; sx < xb; ++sx, s += C) {
                    for (int c = 0; c < C; ++c) sum[c] += s[c];
                    count += 1.0f;
                }
            }
            for (int c = 0; c < C; ++c) out[x * C + c] = sum[c] / count;
        }
    });
}

template <int C>
void fastFilter(const char* who, const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                float eps) {
    if (!usableSize(who, src, dst, width, height, C)) return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int wd = w / 4, hd = h / 4;
    if (wd < 1 || hd < 1) {
        // No reduced image to work on: the exact filter gives the coefficients directly.
        exactFilter<C>(who, src, dst, width, height, radius, eps);
        return;
    }
    const int r = integerRadius(radius * 0.25f);
    const std::size_t nd = static_cast<std::size_t>(wd) * hd * C;
    const std::size_t n = static_cast<std::size_t>(w) * h * C;
    Plane red = allocPlane(nd), p1 = allocPlane(nd), p2 = allocPlane(nd), p3 = allocPlane(nd);
    if (!red || !p1 || !p2 || !p3) {
        QV_LOG_ERROR("%s: cannot allocate work planes for %d x %d", who, w, h);
        return;
    }
    downsample<C>(src, w, h, red.get(), wd, hd);
    coefficients<C>(red.get(), wd, hd, r, eps * eps, p1.get(), p2.get(), p3.get());
    red.reset();
    p1.reset();
    Plane A, B;
    if constexpr (C == 1) {
        A = allocPlane(n);
        B = allocPlane(n);
        if (A && B) {
            upsample_bilinear_gray_halide(p2.get(), A.get(), wd, hd, w, h);
            upsample_bilinear_gray_halide(p3.get(), B.get(), wd, hd, w, h);
        }
    } else {
        A = Plane(upsample_bilinear(p2.get(), wd, hd, w, h));
        B = Plane(upsample_bilinear(p3.get(), wd, hd, w, h));
    }
    if (!A || !B) {
        QV_LOG_ERROR("%s: cannot allocate the enlarged coefficients for %d x %d", who, w, h);
        return;
    }
    applyCoefficients<C>(A.get(), B.get(), src, dst, w, h);
}

}  // namespace

void guided_filter_gray(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    exactFilter<1>("guided_filter_gray", src, dst, width, height, radius, eps);
}

void guided_filter_argb(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    exactFilter<4>("guided_filter_argb", src, dst, width, height, radius, eps);
}

void guided_filter_gray_fast(const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                             float eps) {
    fastFilter<1>("guided_filter_gray_fast", src, dst, width, height, radius, eps);
}

void guided_filter_argb_fast(const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                             float eps) {
    fastFilter<4>("guided_filter_argb_fast", src, dst, width, height, radius, eps);
}

void _guided_filter_gray(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    exactFilter<1>("_guided_filter_gray", src, dst, width, height, radius, eps);
}

void _guided_filter_argb(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    exactFilter<4>("_guided_filter_argb", src, dst, width, height, radius, eps);
}

void guided_filter_gray_guided(const float* p, const float* I, float* q, uint64_t width, uint64_t height,
                               float radius, float eps) {
    if (!I || !usableSize("guided_filter_gray_guided", p, q, width, height, 1)) return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::size_t n = static_cast<std::size_t>(width * height);
    const int r = integerRadius(radius);
    const float e = eps * eps;
    Plane meanP = allocPlane(n), meanI = allocPlane(n), t = allocPlane(n), cov = allocPlane(n);
    if (!meanP || !meanI || !t || !cov) {
        QV_LOG_ERROR("guided_filter_gray_guided: cannot allocate work planes for %d x %d", w, h);
        return;
    }
    boxMean<1>(meanP.get(), p, w, h, r);
    boxMean<1>(meanI.get(), I, w, h, r);
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * static_cast<std::size_t>(w); i < y1 * static_cast<std::size_t>(w); ++i)
            t[i] = I[i] * p[i];
    });
    boxMean<1>(cov.get(), t.get(), w, h, r);  // mean I*p
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * static_cast<std::size_t>(w); i < y1 * static_cast<std::size_t>(w); ++i) {
            cov[i] = cov[i] - meanI[i] * meanP[i];
            t[i] = I[i] * I[i];
        }
    });
    Plane var = allocPlane(n);
    if (!var) {
        QV_LOG_ERROR("guided_filter_gray_guided: cannot allocate work planes for %d x %d", w, h);
        return;
    }
    boxMean<1>(var.get(), t.get(), w, h, r);  // mean I*I
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * static_cast<std::size_t>(w); i < y1 * static_cast<std::size_t>(w); ++i) {
            const float m = meanI[i];
            const float vI = var[i] - m * m;
            const float a = cov[i] / (vI + e);
            cov[i] = a;
            meanP[i] = meanP[i] - a * m;
        }
    });
    var.reset();
    boxMean<1>(t.get(), cov.get(), w, h, r);      // box(a)
    boxMean<1>(meanI.get(), meanP.get(), w, h, r);  // box(b)
    applyCoefficients<1>(t.get(), meanI.get(), I, q, w, h);
}

float* upsample_bilinear(const float* src, int width, int height, int widthDst, int heightDst) {
    if (!src || width <= 0 || height <= 0 || widthDst <= 0 || heightDst <= 0) return nullptr;
    if (!(width <= widthDst && height <= heightDst)) {
        QV_LOG_ERROR("upsample_bilinear: %d x %d does not fit in %d x %d", width, height, widthDst, heightDst);
        return nullptr;
    }
    const std::size_t tw = static_cast<std::size_t>(widthDst);
    Plane out = allocPlane(tw * static_cast<std::size_t>(heightDst) * 4);
    if (!out) return nullptr;
    float* dst = out.get();
    if (width == widthDst && height == heightDst) {
        std::memcpy(dst, src, tw * static_cast<std::size_t>(heightDst) * 4 * sizeof(float));
        return out.release();
    }
    // A single destination pixel sits on the first source pixel.
    const float sx = widthDst > 1 ? static_cast<float>(static_cast<double>(width - 1) / (widthDst - 1)) : 0.0f;
    const float sy = heightDst > 1 ? static_cast<float>(static_cast<double>(height - 1) / (heightDst - 1)) : 0.0f;
    const std::size_t sw = static_cast<std::size_t>(width);
    qv::dispatch_apply(static_cast<std::size_t>(heightDst), [&](std::size_t y) {
        const float fy = static_cast<float>(y) * sy;
        const int y0 = std::min(static_cast<int>(fy), height - 1);
        const float wy = fy - static_cast<float>(y0);
        const int y1 = y0 + 1 < height ? y0 + 1 : y0;
        const float* r0 = src + static_cast<std::size_t>(y0) * sw * 4;
        const float* r1 = src + static_cast<std::size_t>(y1) * sw * 4;
        float* o = dst + y * tw * 4;
        for (std::size_t x = 0; x < tw; ++x) {
            const float fx = static_cast<float>(x) * sx;
            const int x0 = std::min(static_cast<int>(fx), width - 1);
            const float wx = fx - static_cast<float>(x0);
            const int x1 = x0 + 1 < width ? x0 + 1 : x0;
            const float w00 = (1.0f - wx) * (1.0f - wy), w10 = wx * (1.0f - wy), w01 = (1.0f - wx) * wy,
                        w11 = wx * wy;
            for (int c = 0; c < 4; ++c)
                o[x * 4 + c] = w00 * r0[x0 * 4 + c] + w10 * r0[x1 * 4 + c] + w01 * r1[x0 * 4 + c] +
                               w11 * r1[x1 * 4 + c];
        }
    });
    return out.release();
}
