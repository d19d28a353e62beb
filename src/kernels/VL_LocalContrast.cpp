// Smart contrast, tonal map, clarity and the details mask, built on the guided filters.

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/Log.h"
#include "kernels/GrayFilterRowStages.h"
#include "kernels/PixelMath.h"
#include "kernels/TonalMapLanes.h"
#include "kernels/VL_Effects.h"
#include "kernels/guided_filter.h"
#include "kernels/work_plane.h"

using namespace qv::kern;

namespace {

bool sizeOk(const void* a, const void* b, int width, int height) {
    return a && b && width > 0 && height > 0;
}

// The guided filters read whole pixels with aligned vector loads: their inputs live in
// 16-byte-aligned buffers.
struct AlignedFloats {
    explicit AlignedFloats(std::size_t n)
        : p(static_cast<float*>(std::aligned_alloc(16, ((n * sizeof(float) + 15) / 16) * 16 + 16))) {}
    ~AlignedFloats() { std::free(p); }
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;
    float* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    float* p;
};

// The ARGB source of a fast guided filter: used in place when aligned, else copied.
const float* alignedSource(const float* src, std::size_t floats, std::unique_ptr<AlignedFloats>& holder) {
    if (reinterpret_cast<std::uintptr_t>(src) % 16 == 0) return src;
    holder = std::make_unique<AlignedFloats>(floats);
    if (!*holder) return nullptr;
    std::memcpy(holder->get(), src, floats * sizeof(float));
    return holder->get();
}

}  // namespace

namespace {

// The range VLFX_NormalizePixels maps onto 0..1: the extremes of all R, G, B values (per row,
// combined in row order), widened to include 0 and 1.
void pixelRange(const float* src, int width, int height, float& outMin, float& outMax) {
    std::vector<float> lo(height, FLT_MAX), hi(height, -FLT_MAX);
    forRows(height, [&](int y) {
        float mn = FLT_MAX, mx = -FLT_MAX;
        const float* p = src + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x)
            for (int c = 1; c < 4; ++c) {
                const float v = p[x * 4 + c];
                if (v < mn) mn = v;
                if (v > mx) mx = v;
            }
        lo[y] = mn;
        hi[y] = mx;
    }, 16);
    float mn = FLT_MAX, mx = -FLT_MAX;
    for (int y = 0; y < height; ++y) {
        if (lo[y] < mn) mn = lo[y];
        if (hi[y] > mx) mx = hi[y];
    }
    if (mn > 0.0f) mn = 0.0f;
    if (mx < 1.0f) mx = 1.0f;
    outMin = mn;
    outMax = mx;
}

}  // namespace

void VLFX_NormalizePixels(const float* src, float* dst, int width, int height, float* outMin,
                          float* outMax) {
    if (!sizeOk(src, dst, width, height)) return;
    float mn = 0.0f, mx = 1.0f;
    pixelRange(src, width, height, mn, mx);
    const float range = mx - mn;
    forRows(height, [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x)
            for (int c = 1; c < 4; ++c) dst[row + x * 4 + c] = (src[row + x * 4 + c] - mn) / range;
    }, 16);
    if (outMin) *outMin = mn;
    if (outMax) *outMax = mx;
}

void VLFX_DenormalizePixels(const float* src, float* dst, int width, int height, float min,
                            float max) {
    if (!sizeOk(src, dst, width, height)) return;
    const float range = max - min;
    forRows(height, [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x)
            for (int c = 1; c < 4; ++c) dst[row + x * 4 + c] = src[row + x * 4 + c] * range + min;
    }, 16);
}

void VLFX_SmartContrast(const float* src, float* dst, int width, int height, float amount,
                        float radiusScale) {
    if (!sizeOk(src, dst, width, height)) return;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // Uninitialised work planes (every value is written before it is read): zero-filling them cost
    // more than the filter itself on large pictures.
    qv::kern::WorkPlane L = qv::kern::allocWorkPlane(n), B = qv::kern::allocWorkPlane(n);
    if (!L || !B) {
        QV_LOG_ERROR("VLFX_SmartContrast: out of memory");
        return;
    }
    float mn = 0.0f, mx = 1.0f;
    pixelRange(src, width, height, mn, mx);
    const float range = mx - mn;
    const bool invert = amount < 0.0f;
    // The normalised (and maybe inverted) pixel, worked out again wherever it is needed instead of
    // being stored: the same operations give the same values.
    auto normalised = [&](std::size_t i, float* p) {
        const float* s = src + i * 4;
        for (int c = 1; c < 4; ++c) {
            p[c] = (s[c] - mn) / range;
            if (invert) p[c] = 1.0f - p[c];
        }
    };
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            float p[4];
            normalised(i, p);
            L[i] = lumaARGB(p);
        }
    });
    const float radius = static_cast<float>(width) * 23.04f * radiusScale / 1024.0f;
    guided_filter_gray(L.get(), B.get(), width, height, radius, 0.4f);
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            float p[4];
            normalised(i, p);
            float* d = dst + i * 4;
            const bool use = L[i] > kTiny && B[i] > kTiny;
            const float k = use ? B[i] / L[i] : 0.0f;
            for (int c = 1; c < 4; ++c) {
                const float v = p[c];
                float o = use ? v + (overlayBlend(v, v * k) - v) * amount : v;
                // A value that is not finite (an overflowing ratio) keeps its input.
                if (!std::isfinite(o)) o = v;
                d[c] = invert ? 1.0f - o : o;
            }
            // Only the luminance changes: the colour ratios stay those of the input.
            float in[3];
            for (int c = 0; c < 3; ++c) in[c] = invert ? 1.0f - p[c + 1] : p[c + 1];
            const float Yd = luma(d[1], d[2], d[3]);
            const float Yi = luma(in[0], in[1], in[2]);
            const float r = (std::max(Yd, 0.0f) + 0.0001f) / (std::max(Yi, 0.0f) + 0.0001f);
            // Back to the picture's range, as VLFX_DenormalizePixels does.
            for (int c = 0; c < 3; ++c) d[c + 1] = in[c] * r * range + mn;
        }
    });
}

namespace {
// Rows a task of the tonal map's stages.
constexpr std::size_t kStageRows = 4;
}  // namespace

bool VLFX_TonalMap(const float* src, float* dst, int width, int height, float highlights,
                   float shadows, float strength, float radiusScale) {
    if (!sizeOk(src, dst, width, height)) return src && dst;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    const float h = highlights < 0.0f ? highlights * 2.0f : highlights;
    const float s = shadows;
    const float S = 1.5f * strength;
    const float k1 = S * h + 1.0f, k2 = S * s + 1.0f;
    const float radius = static_cast<float>(width) * 23.04f * radiusScale / 1024.0f;
    // The last stage restores the saturation of the source: read again from the source when dst
    // is apart from it, kept in Sat when dst is the source.
    const auto at = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const bool apart = at(dst + n * 4) <= at(src) || at(src + n * 4) <= at(dst);
    // P holds the luma that guides each stage; the first stage's pieces overwrite it with the
    // luma of their result, which guides the second.
    qv::kern::WorkPlane P = qv::kern::allocWorkPlane(n), Sat;
    if (!apart) Sat = qv::kern::allocWorkPlane(n);
    if (!P || (!apart && !Sat)) {
        QV_LOG_ERROR("VLFX_TonalMap: out of memory");
        return false;
    }
    const auto rowOf = [&](std::size_t y) { return y * static_cast<std::size_t>(width); };
    forRows(height, [&](int y) {
        const std::size_t i = rowOf(static_cast<std::size_t>(y));
        tonalGuideRow(src + i * 4, P.get() + i, static_cast<std::size_t>(width));
    });
    // Stage 1: highlights on the inverted image; stage 2: shadows, then the source's saturation.
    const float e1 = 1.0f - 0.65f * h, e2 = 1.0f - 0.65f * s;
    // The filter hands out a piece once it has read P there for the last time, so the piece may
    // overwrite it: it parks the filtered luma there, and each stage of a run of rows then runs as
    // soon as the filter has handed out the whole run (grayFilterThenRowRunStages). Most rows are
    // whole only near the filter's end, so their stages run as a burst of tasks: four rows a task
    // spend less of that burst handing rows out than a task a row.
    const auto park = [&](std::size_t y, std::size_t x, std::size_t count, const float* f) {
        std::memcpy(P.get() + y * static_cast<std::size_t>(width) + x, f, count * sizeof(float));
    };
    const auto W = static_cast<std::uint64_t>(width), H = static_cast<std::uint64_t>(height);
    bool ran = grayFilterThenRowRunStages(P.get(), W, H, radius, k1 * 0.04f, kStageRows, park,
                                          [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const std::size_t i = rowOf(y);
            tonalFirstStageRow(src + i * 4, dst + i * 4, P.get() + i, Sat ? Sat.get() + i : nullptr,
                               static_cast<std::size_t>(width), e1);
        }
    });
    ran = ran && grayFilterThenRowRunStages(P.get(), W, H, radius, k2 * 0.04f, kStageRows, park,
                                              [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const std::size_t i = rowOf(y);
            tonalLastStageRow(src + i * 4, dst + i * 4, P.get() + i, Sat ? Sat.get() + i : nullptr,
                              static_cast<std::size_t>(width), e2);
        }
    });
    if (!ran) QV_LOG_ERROR("VLFX_TonalMap: out of memory");
    return ran;
}

void VLFX_ClarityARGBFFFF(float* dst, const float* src, int width, int height, float amount,
                          float size) {
    if (!sizeOk(src, dst, width, height)) return;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // A destination apart from the source holds the filtered picture until the last pass, its A
    // kept aside meanwhile; the A of the filtered picture holds the detail layer.
    const bool dstIsFree = (dst + n * 4 <= src || src + n * 4 <= dst) &&
                           reinterpret_cast<std::uintptr_t>(dst) % 16 == 0;
    std::unique_ptr<AlignedFloats> own;
    WorkPlane keptAlpha;
    float* B = dst;
    if (dstIsFree) {
        keptAlpha = allocWorkPlane(n);
    } else {
        own = std::make_unique<AlignedFloats>(n * 4);
        B = own->get();
    }
    WorkPlane M = allocWorkPlane(n);
    std::unique_ptr<AlignedFloats> srcCopy;
    const float* in = alignedSource(src, n * 4, srcCopy);
    if (!B || !M || !in || (dstIsFree && !keptAlpha)) {
        QV_LOG_ERROR("VLFX_ClarityARGBFFFF: out of memory");
        return;
    }
    if (dstIsFree)
        forRows(height, [&](int y) {
            for (std::size_t i = static_cast<std::size_t>(y) * width; i < static_cast<std::size_t>(y + 1) * width; ++i)
                keptAlpha[i] = dst[i * 4];
        });
    // The scale is a float ratio: whole kilopixels would drop the radius to 0 below 1024 pixels.
    const float scale = static_cast<float>(width) / 1024.0f;
    guided_filter_argb_fast(in, B, width, height, 50.0f * size * scale, 0.12f);
    constexpr float kLow = 60.0f / 255.0f, kHigh = 195.0f / 255.0f;
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            float d = 0.5f + lumaARGB(src + i * 4) - lumaARGB(B + i * 4);
            float m;
            if (d < 0.0f) {
                d = 0.0f;
                m = 0.0f;
            } else if (d > 1.0f) {
                d = 1.0f;
                m = 0.0f;
            } else {
                m = (d >= kLow && d <= kHigh) ? 1.0f : 0.0f;
            }
            B[i * 4] = d;
            M[i] = m;
        }
    });
    guided_filter_gray_fast(M.get(), M.get(), width, height,
                            static_cast<float>(static_cast<int>(20.0f * size * scale)), 0.12f);
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            const float k = clamp01(M[i] * amount);
            const float d = B[i * 4];
            const float* s = src + i * 4;
            float* o = dst + i * 4;
            for (int c = 1; c < 4; ++c) {
                const float v = s[c];
                const float ov = clamp01(overlayBlend(v, d));
                o[c] = v + (ov - v) * k;
            }
            if (dstIsFree) o[0] = keptAlpha[i];
        }
    });
}

void VLFX_DetailsMaskARGBFFFF(const float* src, float* dst, int width, int height,
                              VLFX_ProgressFunc progress, float size) {
    if (!sizeOk(src, dst, width, height)) return;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    const int D = std::max(0, static_cast<int>(5.0f * size));
    AlignedFloats B(n * 4);
    std::unique_ptr<AlignedFloats> srcCopy;
    const float* in = alignedSource(src, n * 4, srcCopy);
    if (!B || !in) {
        QV_LOG_ERROR("VLFX_DetailsMaskARGBFFFF: out of memory");
        return;
    }
    guided_filter_argb_fast(in, B.get(), width, height, 3.9f * size, 1.0f);
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            const float* a = src + i * 4;
            const float* b = B.get() + i * 4;
            const float m = std::max({std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2]), std::fabs(a[3] - b[3])});
            dst[i] = clamp01(m * 0.2f * 30.0f);
        }
        if (progress) progress(width / 4);
    });
    std::vector<float> T(n);
    forRows(height, [&](int y) {
        const float* row = dst + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            float m = 0.0f;
            for (int xx = std::max(0, x - D); xx <= std::min(width - 1, x + D); ++xx) m = std::max(m, row[xx]);
            T[static_cast<std::size_t>(y) * width + x] = m;
        }
        if (progress) progress(width / 2);
    });
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            float m = 0.0f;
            for (int yy = std::max(0, y - D); yy <= std::min(height - 1, y + D); ++yy)
                m = std::max(m, T[static_cast<std::size_t>(yy) * width + x]);
            dst[static_cast<std::size_t>(y) * width + x] = clamp01((m - 0.5f) * 2.0f + 0.5f);
        }
        if (progress) progress(width / 4);
    });
    VLFX_FastBlurPlanarF(dst, dst, width, height, std::max(0, static_cast<int>(10.0f * size)));
}
