#include "layergroups/QVLegacyEffectsSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kernels/GrayFilterRowStages.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "kernels/split_image_to_details.h"
#include "layergroups/QVLiftLanes.h"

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
    // The luma of row y into `out`.
    const auto lumaRow = [&](std::size_t y, float* out) { liftLumaRow(src + y * W * 4, out, W, o, invert); };
    // The filtered luma of each pixel where its luma drives the lift, else 0, parked for the lift
    // (the filter makes the lumas it reads itself, a few rows ahead of its means).
    Plane L = needPlane(n);
    // `f` is the filtered luma of the pixel where its luma is above kMinNormal, else 0 (see below),
    // and `m` the pixel's gain where f is above kMinNormal (gainOf).
    const float q = 1.0f - p;
    const auto gainOf = [q](float f) { return f > kMinNormal ? std::pow(f, q * (f - 1.0f)) : 0.0f; };
    // The gains and the lift of `count` pixels from pixel i: the gains first, a run of powf calls
    // with no vectors held across them, then the lift as wide as the processor goes.
    constexpr std::size_t kGainRun = 256;
    const auto liftRun = [&](std::size_t i, std::size_t count) {
        alignas(32) float gains[kGainRun];
        const float* f = L.get() + i;
        for (std::size_t k = 0; k < count; ++k) gains[k] = gainOf(f[k]);
        liftRow(src + i * 4, dst + i * 4, f, gains, count, o, invert, gainKind == LiftGain::TowardsFilter);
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
        // Row by row: each row's end goes through a padded vector, as a row alone would.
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
            liftDriveRow(lumas, f, L.get() + y * W + x, count);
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
