#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/BlurEngine.h"
#include "kernels/VL_Timer.h"
#include "kernels/guided_filter.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionLanes.h"
#include "layergroups/QVLayerGroupsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVNewHDRCompressionEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Spectrum"), -100, 100, 0, identifierForKey("Compression"),
                                           true),
            QVParameter::parameterWithName(QVLocalizedString("Spot Lighting"), -100, 100, 0, identifierForKey("Radius"),
                                           true),
            QVParameter::parameterWithName(QVLocalizedString("Final Touches"), -100, 100, 0,
                                           identifierForKey("RadiusVariation"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

QVNewHDRCompressionEffect::Controls QVNewHDRCompressionEffect::controls(float c, float r, float v, std::uint64_t width,
                                                                        float ratio) {
    Controls k;
    k.a = 0.285f + (c / 100.0f) * (c < 0.0f ? 0.135f : 0.115f);
    k.s = 3.12f + (r / 100.0f) * (r < 0.0f ? -3.38f : -2.42f);
    k.N = 0.5f + (v / 100.0f) * 0.5f;
    const float w = static_cast<float>(width);
    k.R0 = k.s * w * ratio / 1024.0f * 2.0f * 0.09f * 128.0f;
    k.p = 1.0f - 0.65f * k.a;
    const float blur = ratio * (w * 100.0f) / 1024.0f;
    // A radius that is not a usable number (a broken crop) blurs nothing.
    k.maskRadius = blur >= 0.0f && blur < 1.0e9f ? static_cast<int>(blur) : 0;
    return k;
}

float QVNewHDRCompressionEffect::passRadius(const Controls& c, int pass) {
    return (static_cast<float>(pass) / 6.0f * (1.0f - c.N) + c.N) * c.R0;
}

void QVNewHDRCompressionEffect::rollOff(float rgb[3], float alpha, float mask) {
    float& R = rgb[0];
    float& G = rgb[1];
    float& B = rgb[2];
    const float V = std::max(R, std::max(G, B));
    const float C = V - std::min(R, std::min(G, B));
    float S = 0.0f, h = 0.0f;
    if (C > 0.0f) {
        S = C / V;
        if (V == R) {
            h = (G - B) / C;
            if (h < 0.0f) h += 6.0f;
        } else if (V == G) {
            h = (B - R) / C + 2.0f;
        } else {
            h = (R - G) / C + 4.0f;
        }
    }
    if (std::isfinite(V) && std::isfinite(S) && std::isfinite(h)) {
        const float v = (V - alpha) * mask + alpha;
        const float s = S + 0.36f * S * (v - 1.0f);
        if (s > 0.0f) {
            while (h >= 6.0f) h -= 6.0f;
            while (h < 0.0f) h += 6.0f;
            const int n = std::min(static_cast<int>(h), 5);
            const float f = h - static_cast<float>(n);
            const float P = (1.0f - s) * v;
            const float Q = (1.0f - s * f) * v;
            const float T = (1.0f - s * (1.0f - f)) * v;
            switch (n) {
                case 0: R = v, G = T, B = P; break;
                case 1: R = Q, G = v, B = P; break;
                case 2: R = P, G = v, B = T; break;
                case 3: R = P, G = Q, B = v; break;
                case 4: R = T, G = P, B = v; break;
                default: R = v, G = P, B = Q; break;
            }
        } else {
            R = G = B = v;
        }
    }
    R = compressChannel(R);
    G = compressChannel(G);
    B = compressChannel(B);
}

void QVNewHDRCompressionEffect::gainAndClipRow(const float* src, float* gainToMask, float* dst, std::size_t count) {
    qvlg::compression::gainAndClipRow(src, gainToMask, dst, count);
}

void QVNewHDRCompressionEffect::rollOffRow(const float* src, const float* mask, float* dst, std::size_t count) {
    qvlg::compression::rollOffRow(src, mask, dst, count);
}

namespace {

void passGainOne(const float* F, float* L, float* gain, std::size_t x, float exponentScale) {
    const float f = F[x];
    if (!(f > kMinNormal)) return;
    const float g = std::pow(f, exponentScale * (f - 1.0f));
    L[x] *= g;
    gain[x] *= g;
}

std::atomic<bool> eightLanePassGainsOnly{false};

}  // namespace

void QVNewHDRCompressionEffect::useEightLanePassGainsForTests(bool eightOnly) { eightLanePassGainsOnly = eightOnly; }

void QVNewHDRCompressionEffect::applyPassGains(const float* F, float* L, float* gain, std::size_t count,
                                               float exponentScale) {
    // The polynomial power in runs of vectors up to the row's last whole sixteen; eight that hold
    // a value beyond its range take powf one by one, and so does a row's last part under sixteen.
    std::size_t x = qvlg::passgains::polynomialRuns(F, L, gain, count, exponentScale, passGainOne,
                                                    eightLanePassGainsOnly.load(std::memory_order_relaxed));
    for (; x < count; ++x) passGainOne(F, L, gain, x, exponentScale);
}

namespace {

// The box engine's means of a plane of 0s and 1s are exact sums: across, the count of ones in a
// window times 1 / (2r + 1) in double, rounded to float; down, sums of those floats, every one a
// multiple of the ulp of the smallest, 1 / (2r + 1), and the sums below 2r + 2, so for windows up
// to 16383 wide they fit a double's 53 bits whatever their order. The bytes then depend on the
// window alone, not on where the engine's tiles restart their sums: rows and columns go whole,
// each to a task of its own, with no apron.
constexpr int kExactMaskRadius = 8191;
// Columns a task sums down at most; a picture gets about 32 such runs, at least 64 columns each.
constexpr std::size_t kMaskColumns = 256;

using qvlg::compression::columnStep;
using qvlg::compression::countsToMeans;

}  // namespace

namespace {

// The means across one row of a clip mask into out: the count of ones in a window is the
// difference of two running counts over the row with its edge pixels repeated r times at each
// end, as the engine pads it. counts holds width + 2r + 1 ints.
void clipMaskRowMeans(const float* m, float* out, std::size_t W, std::size_t R, int* counts) {
    const double invk = 1.0 / static_cast<double>(2 * R + 1);
    int* c = counts;
    const int first = m[0] != 0.0f ? 1 : 0, last = m[W - 1] != 0.0f ? 1 : 0;
    // The repeated edge pixels count in steps of one or none, no running sum needed.
    for (std::size_t j = 0; j <= R; ++j) c[j] = static_cast<int>(j) * first;
    for (std::size_t x = 0; x < W; ++x) c[R + x + 1] = c[R + x] + (m[x] != 0.0f ? 1 : 0);
    const int atEnd = c[R + W];
    for (std::size_t j = 1; j <= R; ++j) c[R + W + j] = atEnd + static_cast<int>(j) * last;
    countsToMeans(c + 2 * R + 1, c, out, W, invk);
}

// The means down the columns of the means across into dst: each run of columns keeps its sums
// from the first row to the last.
void clipMaskColumnMeans(const float* across, float* dst, int width, int height, int r) {
    const std::size_t W = static_cast<std::size_t>(width);
    const double invk = 1.0 / static_cast<double>(2 * static_cast<std::size_t>(r) + 1);
    const std::size_t columns = std::clamp<std::size_t>((W / 32 + 15) / 16 * 16, 64, kMaskColumns);
    const std::size_t runs = (W + columns - 1) / columns;
    const long long lastY = height - 1;
    qv::dispatch_apply(runs, [&](std::size_t k) {
        const std::size_t x0 = k * columns, n = std::min<std::size_t>(columns, W - x0);
        double acc[kMaskColumns];
        auto row = [&](long long y) { return across + static_cast<std::size_t>(std::clamp<long long>(y, 0, lastY)) * W + x0; };
        // The first window: the top row once for itself and once for each row above the picture
        // it stands for (a product as exact as the sum), then the rows below it.
        const float* top = row(0);
        for (std::size_t i = 0; i < n; ++i) acc[i] = static_cast<double>(r + 1) * static_cast<double>(top[i]);
        for (long long y = 1; y <= r; ++y) {
            const float* a = row(y);
            for (std::size_t i = 0; i < n; ++i) acc[i] += static_cast<double>(a[i]);
        }
        // A run's rows lie a whole row apart, where the processor's prefetch does not look: the
        // rows a few steps on are fetched while this one is summed.
        constexpr long long kAhead = 6;
        auto fetch = [&](const float* p) {
            for (std::size_t i = 0; i < n; i += 16) __builtin_prefetch(p + i, 0, 3);
        };
        for (long long y = 0; y <= lastY; ++y) {
            if (y + kAhead <= lastY) {
                fetch(row(y + kAhead + r + 1));
                fetch(row(y + kAhead - r));
                fetch(dst + static_cast<std::size_t>(y + kAhead) * W + x0);
            }
            columnStep(dst + static_cast<std::size_t>(y) * W + x0, acc, row(y + r + 1), row(y - r), n, invk);
        }
    });
}

}  // namespace

bool QVNewHDRCompressionEffect::clipMaskBoxMean(const float* mask, float* across, float* dst, int width, int height,
                                                int r) {
    if (r <= 0 || r > kExactMaskRadius || width <= 0 || height <= 0) return false;
    const std::size_t W = static_cast<std::size_t>(width), R = static_cast<std::size_t>(r);
    std::atomic<bool> failed{false};
    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        std::vector<int> counts;
        try {
            counts.resize(W + 2 * R + 1);
        } catch (const std::bad_alloc&) {
            failed = true;
            return;
        }
        for (std::size_t y = y0; y < y1; ++y) clipMaskRowMeans(mask + y * W, across + y * W, W, R, counts.data());
    }, 4);
    if (failed) return false;
    clipMaskColumnMeans(across, dst, width, height, r);
    return true;
}

// The seven gains of the passes are the same for R, G and B, so the luma of the working image is
// the previous luma times the gain: the passes run on two planes (luma, accumulated gain) instead
// of a full copy of the picture, and the picture is multiplied once at the end. The input is read
// again only pixel by pixel, so input and output may be the same image.
void QVNewHDRCompressionEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                        QVPreprocessor& pre) {
    VL_Timer total;
    total.startTimer();
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const std::size_t n = pixelCount(*input);
    const float c = parameterValueOrDefault("Compression");
    const float r = parameterValueOrDefault("Radius");
    const float v = parameterValueOrDefault("RadiusVariation");
    const Controls k = controls(c, r, v, W, renderRatio(pre));
    const float exponentScale = 1.0f - k.p;

    Plane L = needPlane(n), gain = needPlane(n);
    const float* in = input->data();
    float* out = output->data();

    VL_Timer passes;
    passes.startTimer();
    auto lumaRows = [&](std::size_t y0, std::size_t y1) {
        qvlg::compression::lumaRow(in + y0 * W * 4, L.get() + y0 * W, (y1 - y0) * W);
    };
    // Each filtered row updates its row of L and of the gain as it comes, so the filtered luma
    // never needs a plane of its own. A row's gain starts at 1 just before its first pass uses
    // it, and once its last pass is done the row's gained picture goes to the output and the
    // clip mask (1 where the tone-mapped pixel stayed below the merge's A) into the gain's place:
    // no pass of its own over the planes for either. The filter reads only L, and the input's
    // row y only here, so input and output may still be the same image.
    // The filter reduces each row of L for the next pass as the row comes back, so L is not read
    // whole once more for every pass, nor for the first: L is made a run of rows at a time as
    // the filter reduces it.
    // The clip mask's first box mean, whose sums are exact (clipMaskBoxMean), takes each row's
    // means across as soon as the row's mask is made, into the row of L that no pass reads again.
    constexpr int kPasses = 7;
    const int box = static_cast<int>(static_cast<float>(k.maskRadius) * 0.39f);
    const bool exactFirst = box > 0 && box <= kExactMaskRadius;
    std::atomic<bool> noCounts{false};
    {
        GrayFastPasses filter(L.get(), W, H);
        filter.fill(lumaRows);
        for (int pass = 0; pass < kPasses; ++pass) {
            const bool ran = filter.pass(passRadius(k, pass), 0.1156f, pass == kPasses - 1, [&](std::size_t y, const float* F) {
                float* g = gain.get() + y * W;
                if (pass == 0) std::fill(g, g + W, 1.0f);
                applyPassGains(F, L.get() + y * W, g, W, exponentScale);
                if (pass < kPasses - 1) return;
                gainAndClipRow(in + y * W * 4, g, out + y * W * 4, W);
                if (!exactFirst) return;
                thread_local std::vector<int> counts;
                const std::size_t need = W + 2 * static_cast<std::size_t>(box) + 1;
                try {
                    if (counts.size() < need) counts.resize(need);
                } catch (const std::bad_alloc&) {
                    noCounts = true;
                    return;
                }
                clipMaskRowMeans(g, L.get() + y * W, W, static_cast<std::size_t>(box), counts.data());
            });
            if (!ran || noCounts) throw std::bad_alloc();
        }
    }
    passes.stopTimer();
    QV_LOG_DEBUG("tone_mapping: %.3f ms", passes.timeElapsedInMilliseconds());

    float* M = gain.get();
    // The three box blurs of VLFX_FastGaussianBlurPlanarF, each from one plane into the other: a
    // box blur in place over a wide window costs many times more than between two planes, and
    // gives the same values. The first blurs the mask itself, whose exact sums need no tiles of
    // the engine's: its means across are in L already, its means down go into the mask's place. A
    // blur that cannot get its work memory fails the effect rather than rolling off through a
    // mask never blurred.
    {
        const int w = static_cast<int>(W), h = static_cast<int>(H);
        float* spare = L.get();
        if (exactFirst) {
            clipMaskColumnMeans(spare, M, w, h, box);
            if (!qv::kern::boxMean(spare, M, w, h, 1, box) || !qv::kern::boxMean(M, spare, w, h, 1, box))
                throw std::bad_alloc();
        } else {
            if (!qv::kern::boxMean(spare, M, w, h, 1, box) || !qv::kern::boxMean(M, spare, w, h, 1, box) ||
                !qv::kern::boxMean(spare, M, w, h, 1, box))
                throw std::bad_alloc();
            M = spare;
        }
    }
    forEachRow(H, [&](std::size_t y) { rollOffRow(out + y * W * 4, M + y * W, out + y * W * 4, W); });
    total.stopTimer();
    QV_LOG_DEBUG("NewHDRCompression: %.3f ms", total.timeElapsedInMilliseconds());
}
