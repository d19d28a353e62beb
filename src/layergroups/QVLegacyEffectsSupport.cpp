#include "layergroups/QVLegacyEffectsSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kernels/GrayFilterRowStages.h"
#include "kernels/PixelMathEight.h"
#include "kernels/PixelMathFour.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "kernels/split_image_to_details.h"

using namespace qvlg;

namespace qvlegacy {

ScratchImage::ScratchImage(QVPreprocessor& pre, const QVImage& like) : pre_(pre) {
    auto sameSize = [&like](const QVImage::Ref& image) {
        return image && image->imageWidth() == like.imageWidth() && image->imageHeight() == like.imageHeight();
    };
    if (sameSize(pre.image())) {
        image_ = pre.makeDummyImage();
        if (sameSize(image_) && image_->data()) {
            data_ = image_->data();
            return;
        }
        if (image_) pre.freeDummyImage(image_);
        image_.reset();
    }
    plane_ = needImagePlane(like);
    data_ = plane_.get();
}

ScratchImage::~ScratchImage() {
    if (image_) pre_.freeDummyImage(image_);
}

float* fastGaussianBlurPlanar(float* plane, float* spare, int w, int h, int radius) {
    const int box = static_cast<int>(static_cast<float>(radius) * 0.39f);
    if (w <= 0 || h <= 0 || box < 0) return plane;
    VLFX_FastBlurColumnPlanarF(spare, plane, w, h, box, 0, w);
    VLFX_FastBlurColumnPlanarF(plane, spare, w, h, box, 0, w);
    VLFX_FastBlurColumnPlanarF(spare, plane, w, h, box, 0, w);
    return spare;
}

namespace {

#ifdef QV_EIGHT_LANES
QV_AVX2 inline __m256 scaledEight(float c, __m256 x) { return _mm256_mul_ps(_mm256_set1_ps(c), x); }
QV_AVX2 inline __m256 workingEight(bool invert, __m256 x) {
    return invert ? _mm256_sub_ps(_mm256_set1_ps(1.0f), x) : x;
}

// adaptiveLift's luma of `count` pixels (a multiple of eight) eight at a time where the processor
// has eight lanes: the operations of its four-pixel form lane by lane.
QV_AVX2 void lumaEights(const float* src, float* L, std::size_t count, float o, bool invert) {
    const __m256 off = _mm256_set1_ps(o);
    for (std::size_t k = 0; k < count; k += 8, src += 32) {
        __m256 a, r, g, b;
        qv::kern::loadPixelsEight(src, a, r, g, b);
        _mm256_storeu_ps(L + k, qv::kern::lumaEight(_mm256_sub_ps(workingEight(invert, r), off),
                                                    _mm256_sub_ps(workingEight(invert, g), off),
                                                    _mm256_sub_ps(workingEight(invert, b), off)));
    }
}

// adaptiveLift's lift of `count` pixels (a multiple of eight) eight at a time where the processor
// has eight lanes: the operations of its four-pixel form lane by lane; the A of dst is kept.
// `filtered` holds the pixels' filtered luma where their luma drives the lift, else 0, and
// `gains` their powf gain there (anything elsewhere).
QV_AVX2 void liftEights(const float* src, float* dst, const float* filtered, const float* gains, std::size_t count,
                        float o, bool invert, LiftGain gainKind) {
    const __m256 one = _mm256_set1_ps(1.0f), off = _mm256_set1_ps(o), tiny = _mm256_set1_ps(kMinNormal);
    for (std::size_t k = 0; k < count; k += 8, src += 32, dst += 32) {
        __m256 sA, r, g, b;
        qv::kern::loadPixelsEight(src, sA, r, g, b);
        r = _mm256_sub_ps(workingEight(invert, r), off), g = _mm256_sub_ps(workingEight(invert, g), off),
        b = _mm256_sub_ps(workingEight(invert, b), off);
        const __m256 f = _mm256_loadu_ps(filtered + k);
        const __m256 use = qv::kern::gt8(f, tiny);
        if (_mm256_movemask_ps(use) != 0) {
            const __m256 m = _mm256_loadu_ps(gains + k);
            __m256 r2, g2, b2;
            if (invert) {
                const __m256 Y = _mm256_add_ps(_mm256_add_ps(scaledEight(0.299f, r), scaledEight(0.587f, g)), scaledEight(0.114f, b));
                const __m256 Cb = _mm256_add_ps(_mm256_sub_ps(scaledEight(-0.1687f, r), scaledEight(0.3313f, g)), scaledEight(0.5f, b));
                const __m256 Cr = _mm256_sub_ps(_mm256_sub_ps(scaledEight(0.5f, r), scaledEight(0.4187f, g)), scaledEight(0.0813f, b));
                const __m256 Ym = _mm256_mul_ps(Y, m);
                r2 = _mm256_add_ps(Ym, scaledEight(1.402f, Cr));
                g2 = _mm256_sub_ps(_mm256_sub_ps(Ym, scaledEight(0.34414f, Cb)), scaledEight(0.71414f, Cr));
                b2 = _mm256_add_ps(Ym, scaledEight(1.772f, Cb));
            } else {
                const __m256 k = gainKind == LiftGain::Plain ? m : _mm256_add_ps(m, _mm256_mul_ps(f, _mm256_sub_ps(one, m)));
                r2 = _mm256_mul_ps(r, k), g2 = _mm256_mul_ps(g, k), b2 = _mm256_mul_ps(b, k);
            }
            r = qv::kern::select8(use, r2, r), g = qv::kern::select8(use, g2, g), b = qv::kern::select8(use, b2, b);
        }
        __m256 dA = sA, x1, x2, x3;
        if (dst != src) qv::kern::loadPixelsEight(dst, dA, x1, x2, x3);
        qv::kern::storePixelsEight(dst, dA, workingEight(invert, qv::kern::clamp01Eight(_mm256_add_ps(r, off))),
                                   workingEight(invert, qv::kern::clamp01Eight(_mm256_add_ps(g, off))),
                                   workingEight(invert, qv::kern::clamp01Eight(_mm256_add_ps(b, off))));
    }
}
#endif

}  // namespace

void adaptiveLift(const float* src, float* dst, std::uint64_t W, std::uint64_t H, float d, float ratio,
                  LiftGain gainKind, bool shift) {
    const float eps = (1.0f + 1.5f * std::fabs(d)) * 0.04f;
    const float p = 1.0f - 0.65f * std::fabs(d);
    const bool invert = d < 0.0f;
    const std::size_t n = static_cast<std::size_t>(W * H);
    auto working = [invert](float x) { return invert ? 1.0f - x : x; };

    // The shift: the most negative finite working value (an infinite one would turn every pixel into
    // NaN). Each row's, then the least of the rows': a minimum is the same value however the rows
    // are split.
    float o = 0.0f;
    if (shift && n != 0) {
        std::vector<float> rowLeast(static_cast<std::size_t>(H), 0.0f);
        forEachRow(H, [&](std::size_t y) {
            float least = 0.0f;
            for (std::size_t i = y * W; i < (y + 1) * W; ++i)
                for (int c = 1; c < 4; ++c) {
                    const float x = working(src[i * 4 + c]);
                    if (x < least && std::isfinite(x)) least = x;
                }
            rowLeast[y] = least;
        });
        for (const float least : rowLeast) o = least < o ? least : o;
    }

    if (n == 0) return;
    // The luma of row y into `out`, eight or four pixels at a time with the operations of one,
    // lane by lane.
    const auto lumaRow = [&](std::size_t y, float* out) {
        const float* s = src + y * W * 4;
        std::size_t x = 0;
#ifdef QV_EIGHT_LANES
        if (qv::kern::hasEightLanes()) {
            x = W & ~std::uint64_t{7};
            lumaEights(s, out, x, o, invert);
        }
#endif
        const __m128 one = _mm_set1_ps(1.0f), off = _mm_set1_ps(o);
        const auto work = [&](__m128 v) { return _mm_sub_ps(invert ? _mm_sub_ps(one, v) : v, off); };
        for (; x + 4 <= W; x += 4) {
            __m128 a, r, g, b;
            qv::kern::loadPixelsFour(s + x * 4, a, r, g, b);
            _mm_storeu_ps(out + x, qv::kern::lumaFour(work(r), work(g), work(b)));
        }
        for (; x < W; ++x) out[x] = luma(working(s[x * 4 + 1]) - o, working(s[x * 4 + 2]) - o, working(s[x * 4 + 3]) - o);
    };
    // The filtered luma of each pixel where its luma drives the lift, else 0, parked for the lift
    // (the filter makes the lumas it reads itself, a few rows ahead of its means).
    Plane L = needPlane(n);
    // `f` is the filtered luma of the pixel where its luma is above kMinNormal, else 0 (see below),
    // and `m` the pixel's gain where f is above kMinNormal (gainOf).
    const float q = 1.0f - p;
    const auto gainOf = [q](float f) { return f > kMinNormal ? std::pow(f, q * (f - 1.0f)) : 0.0f; };
    const auto liftOne = [&](std::size_t i, float f, float m) {
        const float* s = src + i * 4;
        float r = working(s[1]) - o, g = working(s[2]) - o, b = working(s[3]) - o;
        if (f > kMinNormal) {
            if (invert) {
                // Only the brightness changes (JFIF YCbCr).
                const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
                const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b;
                const float Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
                const float Ym = Y * m;
                r = Ym + 1.402f * Cr;
                g = Ym - 0.34414f * Cb - 0.71414f * Cr;
                b = Ym + 1.772f * Cb;
            } else {
                const float k = gainKind == LiftGain::Plain ? m : m + f * (1.0f - m);
                r *= k, g *= k, b *= k;
            }
        }
        // A gain that overflowed clamps like any other result (NaN to 0).
        float* t = dst + i * 4;
        t[1] = working(clamp01(r + o));
        t[2] = working(clamp01(g + o));
        t[3] = working(clamp01(b + o));
    };
    // Four pixels at a time, lanes are pixels: the operations of liftOne in the same order, its
    // branches as selections; the A of dst is kept.
    const auto liftFour = [&](std::size_t i, const float* filtered, const float* gains) {
        using namespace qv::kern;
        const __m128 one = _mm_set1_ps(1.0f), off = _mm_set1_ps(o);
        const auto mul = [](float c, __m128 x) { return _mm_mul_ps(_mm_set1_ps(c), x); };
        const auto work = [&](__m128 x) { return invert ? _mm_sub_ps(one, x) : x; };
        __m128 sA, r, g, b;
        loadPixelsFour(src + i * 4, sA, r, g, b);
        r = _mm_sub_ps(work(r), off), g = _mm_sub_ps(work(g), off), b = _mm_sub_ps(work(b), off);
        const __m128 f = _mm_loadu_ps(filtered), tiny = _mm_set1_ps(kMinNormal);
        const __m128 use = _mm_cmpgt_ps(f, tiny);
        const int lanes = _mm_movemask_ps(use);
        if (lanes != 0) {
            const __m128 m = _mm_loadu_ps(gains);
            __m128 r2, g2, b2;
            if (invert) {
                const __m128 Y = _mm_add_ps(_mm_add_ps(mul(0.299f, r), mul(0.587f, g)), mul(0.114f, b));
                const __m128 Cb = _mm_add_ps(_mm_sub_ps(mul(-0.1687f, r), mul(0.3313f, g)), mul(0.5f, b));
                const __m128 Cr = _mm_sub_ps(_mm_sub_ps(mul(0.5f, r), mul(0.4187f, g)), mul(0.0813f, b));
                const __m128 Ym = _mm_mul_ps(Y, m);
                r2 = _mm_add_ps(Ym, mul(1.402f, Cr));
                g2 = _mm_sub_ps(_mm_sub_ps(Ym, mul(0.34414f, Cb)), mul(0.71414f, Cr));
                b2 = _mm_add_ps(Ym, mul(1.772f, Cb));
            } else {
                const __m128 k = gainKind == LiftGain::Plain ? m : _mm_add_ps(m, _mm_mul_ps(f, _mm_sub_ps(one, m)));
                r2 = _mm_mul_ps(r, k), g2 = _mm_mul_ps(g, k), b2 = _mm_mul_ps(b, k);
            }
            r = select4(use, r2, r), g = select4(use, g2, g), b = select4(use, b2, b);
        }
        float* t = dst + i * 4;
        __m128 dA, x1, x2, x3;
        loadPixelsFour(t, dA, x1, x2, x3);
        storePixelsFour(t, dA, work(clamp01Four(_mm_add_ps(r, off))), work(clamp01Four(_mm_add_ps(g, off))),
                        work(clamp01Four(_mm_add_ps(b, off))));
    };
    // The gains and the lift of `count` pixels from pixel i: the gains first, a run of powf calls
    // with no vectors held across them, then the lift as wide as the processor goes.
    constexpr std::size_t kGainRun = 256;
    const auto liftRun = [&](std::size_t i, std::size_t count) {
        alignas(32) float gains[kGainRun];
        const float* f = L.get() + i;
        for (std::size_t k = 0; k < count; ++k) gains[k] = gainOf(f[k]);
        std::size_t k = 0;
#ifdef QV_EIGHT_LANES
        if (qv::kern::hasEightLanes()) {
            k = count & ~std::size_t{7};
            liftEights(src + i * 4, dst + i * 4, f, gains, k, o, invert, gainKind);
        }
#endif
        for (; k + 4 <= count; k += 4) liftFour(i + k, f + k, gains + k);
        for (; k < count; ++k) liftOne(i + k, f[k], gains[k]);
    };
    // The filter hands out a piece with the lumas it was made from: the piece parks in L the
    // filtered luma where the luma drives the lift and 0 elsewhere (0 drives nothing), and the
    // lift of a run of rows then runs as soon as the filter has handed out all of them
    // (RowRunStages), its powf taken up by the workers the filter leaves idle. Rows go to the
    // lift eight at a time (RowRunStages says why). The lumas are made in runs of rows as the
    // filter's steps reach them, so their work fills the workers those steps leave idle instead
    // of a pass of its own before the filter.
    constexpr std::size_t kLiftRows = 8;
    const auto liftRows = [&](std::size_t y0, std::size_t y1) {
        // Row by row: each row's end goes four pixels and then one at a time, as a row alone would.
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = 0; x < W; x += kGainRun) liftRun(y * W + x, std::min<std::size_t>(kGainRun, W - x));
    };
    qv::kern::RowRunStages<decltype(liftRows)> lifts(W, H, kLiftRows, liftRows);
    const bool ran = guided_filter_gray_made_runs(
        W, H, ratio * (static_cast<float>(W) * 23.04f) / 1024.0f, eps, 0,
        [&](std::size_t y0, std::size_t y1, const std::function<float*(std::size_t)>& row) {
            qv::parallel_rows(y1 - y0, [&](std::size_t a, std::size_t b) {
                for (std::size_t i = a; i < b; ++i) lumaRow(y0 + i, row(y0 + i));
            }, 4);
        },
        [&](std::size_t y, std::size_t x, std::size_t count, const float* lumas, const float* f) {
            float* l = L.get() + y * W + x;
            const __m128 tiny = _mm_set1_ps(kMinNormal);
            std::size_t k = 0;
            for (; k + 4 <= count; k += 4)
                _mm_storeu_ps(l + k, _mm_and_ps(_mm_cmpgt_ps(_mm_loadu_ps(lumas + k), tiny), _mm_loadu_ps(f + k)));
            for (; k < count; ++k) l[k] = lumas[k] > kMinNormal ? f[k] : 0.0f;
            lifts.parked(y, count);
        });
    lifts.wait();
    // Runs of rows the filter handed out whole before it could not go on are lifted; the others keep
    // what they hold.
    if (!ran) throw std::bad_alloc();
}

void exposeRGB(const float* in, float* out, std::uint64_t W, std::uint64_t H, float f) {
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4)
            for (int c = 1; c < 4; ++c) out[i + c] = apply_exposure(in[i + c], f, 0.9f, 0.5f);
    });
}

namespace {
constexpr double kE = 2.718281828459045;
float bell(float scale, float product) { return clamp01(scale * std::exp(-product * product)); }
}  // namespace

float shadowsBell(float b) { return bell(2.5f, static_cast<float>(b * kE)); }
float midtonesBell(float b) { return bell(2.0f, static_cast<float>((b - 0.5) * kE * 1.25)); }
float highlightsBell(float b) { return bell(2.0f, static_cast<float>((b - 1.0) * kE)); }

float zoneWeight(const ZoneValues& z, float b) {
    return std::max(z.shadows * shadowsBell(b),
                    std::max(z.highlights * highlightsBell(b), z.midtones * midtonesBell(b)));
}

float microSoftness(float v) {
    const float x = v * 0.01f;
    return x <= 0.5f ? 0.1f * x + 0.05f : 1.8f * (x - 0.5f) + 0.1f;
}

float microStrength(float v) {
    const float x = v * 0.01f;
    return x <= 0.5f ? 3.8f * x + 0.1f : 2.0f * (x - 0.5f) + 2.0f;
}

namespace {
// The single-amount weight: every bell in single precision.
float singleAmountWeight(float amount, float b) {
    constexpr float e = 2.71828175f, e125 = 3.39785218f;
    const float ps = b * e, pm = (b - 0.5f) * e125, ph = (b - 1.0f) * e;
    const float s = clamp01(2.5f * std::exp(-ps * ps));
    const float m = clamp01(2.0f * std::exp(-pm * pm));
    const float h = clamp01(2.0f * std::exp(-ph * ph));
    return amount * std::max(s, std::max(m, h));
}
}  // namespace

void microContrast(const float* src, float* dst, std::uint64_t W, std::uint64_t H, float scale, float softness,
                   float strength, bool clampT, MicroWeight kind, const ZoneValues& zones, MicroPlanes* keep) {
    const std::size_t n = static_cast<std::size_t>(W * H);
    const float sigmaS[2] = {1.0f, softness * 100.0f * (1.0f / 1024.0f) * scale * static_cast<float>(W)};
    const float sigmaR[2] = {1.0f, strength * 0.03f};
    Plane levels[2];
    if (!split_color_image_to_gray_detail_planes(src, levels, sigmaS, sigmaR, 2, W, H, 0)) throw std::bad_alloc();
    Plane P0 = std::move(levels[0]), P1 = std::move(levels[1]);

    Plane T = needPlane(n);
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W; i < (y + 1) * W; ++i) {
            const float b = P1[i];
            const float w = kind == MicroWeight::Zones ? zoneWeight(zones, b) : singleAmountWeight(zones.midtones, b);
            const float t = contrastStep(P0[i], b, w);
            T[i] = clampT ? clamp01(t) : t;
        }
    });

    // Edge weight: central differences, a missing neighbour being the pixel itself.
    Plane E0 = needPlane(n), E = needPlane(n);
    forEachRow(H, [&](std::size_t y) {
        const std::size_t up = y > 0 ? y - 1 : y, down = y + 1 < H ? y + 1 : y;
        for (std::size_t x = 0; x < W; ++x) {
            const std::size_t left = x > 0 ? x - 1 : x, right = x + 1 < W ? x + 1 : x;
            const float gx = P0[y * W + right] - P0[y * W + left];
            const float gy = P0[up * W + x] - P0[down * W + x];
            E0[y * W + x] = clamp01(std::sqrt(gx * gx + gy * gy) * 16.0f * 0.8f);
        }
    });
    VLFX_GaussianBlurF(E.get(), E0.get(), static_cast<int>(W), static_cast<int>(H),
                       scale * (static_cast<float>(W) * 0.5f) / 1024.0f + 1.0f);

    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W; i < (y + 1) * W; ++i) {
            const float p0 = P0[i];
            const float l = clamp01(T[i] + (p0 - T[i]) * E[i]);
            const float g = (l + 0.001f) / (p0 < 0.0f ? 0.001f : p0 + 0.001f);
            const float* s = src + i * 4;
            float* d = dst + i * 4;
            d[0] = 1.0f;
            d[1] = s[1] * g;
            d[2] = s[2] * g;
            d[3] = s[3] * g;
        }
    });
    if (keep) {
        keep->luma = std::move(P0);
        keep->base = std::move(P1);
    }
}

CropSampler::CropSampler(const QVPreprocessor& pre, std::int64_t W, std::int64_t H, std::int64_t wm, std::int64_t hm)
    : W_(std::max<std::int64_t>(W, 1)), H_(std::max<std::int64_t>(H, 1)), wm_(wm), hm_(hm) {
    auto whole = [](double v) {
        return std::isfinite(v) && std::fabs(v) < 1e15 ? static_cast<std::int64_t>(v) : std::int64_t{0};
    };
    const qv::Rect r = pre.cropRect();
    const qv::Size o = pre.originalSize();
    x0_ = whole(r.x), y0_ = whole(r.y), cw_ = whole(r.width), ch_ = whole(r.height);
    ow_ = whole(o.width), oh_ = whole(o.height);
    // Without a usable geometry the pass shows the whole original at the pass's own size.
    if (ow_ <= 0 || oh_ <= 0 || cw_ <= 0 || ch_ <= 0) {
        x0_ = y0_ = 0;
        cw_ = ow_ = W_;
        ch_ = oh_ = H_;
    }
}

std::int64_t CropSampler::column(std::int64_t i) const {
    const std::int64_t c = ((i * cw_) / W_ + x0_) * wm_ / ow_;
    return std::clamp<std::int64_t>(c, 0, wm_ - 1);
}

std::vector<std::size_t> CropSampler::columns() const {
    std::vector<std::size_t> table(static_cast<std::size_t>(W_));
    for (std::int64_t i = 0; i < W_; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::size_t>(column(i));
    return table;
}

std::int64_t CropSampler::row(std::int64_t a) const {
    const std::int64_t r = hm_ - 1 - (((H_ - 1 - a) * ch_) / H_ + y0_) * hm_ / oh_;
    return std::clamp<std::int64_t>(r, 0, hm_ - 1);
}

}  // namespace qvlegacy
