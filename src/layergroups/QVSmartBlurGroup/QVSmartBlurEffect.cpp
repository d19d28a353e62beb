#include "layergroups/QVSmartBlurGroup/QVSmartBlurEffect.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "kernels/PixelMathFour.h"
#include "kernels/guided_filter.h"
#include "layergroups/QVAdjustmentFour.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVEightLanes.h"

using namespace qvlg;

// Eight-float vectors stay inside the always-inlined helpers (see QVEightLanes.h).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Two passes over a picture whose work plane would pass this go in slabs of rows: the first
// pass's plane is then never held whole, and the pool keeps far less for the pass.
constexpr std::uint64_t kWholeBytes = std::uint64_t{128} << 20;
// Bands of the second pass, and of the first pass over each slab (rounded up to whole bands of
// the box means): about 200 MB of work blocks for a 24 MP picture at most.
constexpr std::size_t kSlabRows = 512, kFirstPassBandRows = 256;
std::size_t slabRowsForTests = 0;

// mixFiltered of the filtered values A * F + B (multiply, then add, as the guided filter forms
// them), each formed as it is mixed.
QV_FOUR_HOT void mixCoefficients(const float* src, const float* A, const float* B, const float* F, float* dst,
                                 std::size_t count, float opacity) {
    std::size_t i = 0;
    const Eight O = eightOf(opacity);
    for (; i + 8 <= count * 4; i += 8) {
        const Eight s = loadEight(src + i), f = loadEight(A + i) * loadEight(F + i) + loadEight(B + i);
        storeEight(dst + i, selectEight(kAlphaOfTwoPixels, s, s + O * (f - s)));
    }
    const __m128 o = _mm_set1_ps(opacity), keepA = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0));
    for (; i < count * 4; i += 4) {
        const __m128 s = _mm_loadu_ps(src + i);
        const __m128 f = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(A + i), _mm_loadu_ps(F + i)), _mm_loadu_ps(B + i));
        _mm_storeu_ps(dst + i, qv::kern::select4(keepA, s, _mm_add_ps(s, _mm_mul_ps(o, _mm_sub_ps(f, s)))));
    }
}

}  // namespace

void QVSmartBlurEffect::setSlabRowsForTests(std::size_t rows) { slabRowsForTests = rows; }

std::vector<QVParameter::Ref> QVSmartBlurEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Medium"), true),
            QVParameter::parameterWithName(QVLocalizedString("Smooth"), 0, 100, 0, identifierForKey("Large"), true),
            QVParameter::parameterWithName(QVLocalizedString("Opacity"), 0, 100, 70, identifierForKey("Amount"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

std::int64_t QVSmartBlurEffect::estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) {
    return image ? static_cast<std::int64_t>(image->imageWidth() * image->imageHeight()) : 0;
}

float QVSmartBlurEffect::filterEps(float v) { return v != 0.0f ? (0.0199f * v + 0.01f) * 0.04f : 0.0f; }

float QVSmartBlurEffect::mixFactor(float p) {
    const float t = p / 100.0f;
    return t <= 0.5f ? 1.4f * t : 0.7f + 0.6f * (t - 0.5f);
}

QV_FOUR_HOT void QVSmartBlurEffect::mixFiltered(const float* src, const float* filtered, float* dst,
                                                std::size_t count, float opacity) {
    // Two pixels' channels side by side, then a last pixel's; A's lanes are then taken back from
    // the source.
    std::size_t i = 0;
    const Eight O = eightOf(opacity);
    for (; i + 8 <= count * 4; i += 8) {
        const Eight s = loadEight(src + i), f = loadEight(filtered + i);
        storeEight(dst + i, selectEight(kAlphaOfTwoPixels, s, s + O * (f - s)));
    }
    const __m128 o = _mm_set1_ps(opacity), keepA = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0));
    for (; i < count * 4; i += 4) {
        const __m128 s = _mm_loadu_ps(src + i), f = _mm_loadu_ps(filtered + i);
        _mm_storeu_ps(dst + i, qv::kern::select4(keepA, s, _mm_add_ps(s, _mm_mul_ps(o, _mm_sub_ps(f, s)))));
    }
}

void QVSmartBlurEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                                QVPreprocessor& pre) {
    const float medium = parameterValue("Medium"), large = parameterValue("Large");
    const float o = mixFactor(parameterValue("Amount"));
    if (isThumbnailRun(input, thumbnail) || o == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const float width = renderRatio(pre) * static_cast<float>(W);
    const float* in = input->data();
    float* out = output->data();
    // The filter treats every channel on its own, so A never reaches R, G or B: the colour
    // filters straight from the input. The last pass is mixed over the picture as the filter
    // hands it out, once the filter is done with those pixels, so the output may be the input;
    // with two passes the first goes into a work plane.
    auto mix = [&](std::size_t y, std::size_t x, std::size_t count, const float* f) {
        const std::size_t first = (y * W + x) * 4;
        mixFiltered(in + first, f, out + first, count, o);
    };
    const float mediumRadius = 1.02f * width / 1024.0f, largeRadius = 2.456f * width / 1024.0f;
    bool ran = true;
    const std::size_t slabRows = slabRowsForTests   ? slabRowsForTests
                                 : W * H * 16 > kWholeBytes ? kSlabRows
                                                            : 0;
    if (medium != 0.0f && large != 0.0f && slabRows != 0) {
        // The second pass asks for the first pass's rows a slab at a time, in order. A filtered
        // row depends on the input rows within twice the filter's whole radius, so each slab is
        // filtered from the input rows that far beyond it (those at a cut edge come out wrong and
        // are dropped). Only the summation order of the running sums differs from filtering the
        // whole picture at once. The second pass hands out row y once its rows up to y + twice
        // its radius are made; a later slab starts below those and reads the input from twice
        // the first radius, no more than the second, above its first row: never a row already
        // mixed, so the output may be the input.
        const std::size_t reach = 2 * static_cast<std::size_t>(std::max(mediumRadius, 0.0f));
        const float eps1 = filterEps(medium);
        std::atomic<bool> failed{false};
        auto makeRows = [&](std::size_t y0, std::size_t y1, const std::function<float*(std::size_t)>& row) {
            const std::size_t from = y0 > reach ? y0 - reach : 0, to = std::min<std::size_t>(H, y1 + reach);
            const bool ok = guided_filter_argb_pieces(
                in + from * W * 4, W, to - from, mediumRadius, eps1, kFirstPassBandRows,
                [&](std::size_t y, std::size_t x, std::size_t count, const float* f) {
                    const std::size_t at = from + y;
                    if (at >= y0 && at < y1) std::memcpy(row(at) + x * 4, f, count * 4 * sizeof(float));
                });
            if (!ok) failed.store(true, std::memory_order_relaxed);
        };
        ran = guided_filter_argb_made_runs(
            W, H, largeRadius, filterEps(large), slabRows, makeRows,
            [&](std::size_t y, std::size_t x, std::size_t count, const float* F, const float* A, const float* B) {
                // A picture whose first pass failed is left as it is from there on.
                if (failed.load(std::memory_order_relaxed)) return;
                const std::size_t first = (y * W + x) * 4;
                mixCoefficients(in + first, A, B, F, out + first, count, o);
            }) &&
              !failed.load();
    } else if (medium != 0.0f && large != 0.0f) {
        Plane F = needImagePlane(*input);
        guided_filter_argb(in, F.get(), W, H, mediumRadius, filterEps(medium));
        ran = guided_filter_argb_pieces(F.get(), W, H, largeRadius, filterEps(large), mix);
    } else if (medium != 0.0f || large != 0.0f) {
        ran = medium != 0.0f ? guided_filter_argb_pieces(in, W, H, mediumRadius, filterEps(medium), mix)
                             : guided_filter_argb_pieces(in, W, H, largeRadius, filterEps(large), mix);
    } else {
        forEachRow(H, [&](std::size_t y) { mix(y, 0, W, in + y * W * 4); });
    }
    if (!ran) throw std::bad_alloc();
}
