#include "layergroups/QVToneGroup/QVToneEffects.h"

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "kernels/PixelMathEight.h"
#include "kernels/PixelMathFour.h"
#include "kernels/FastGaussianPairRows.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "layergroups/QVAdjustmentEight.h"
#include "layergroups/QVLayerGroupsSupport.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

// ---- Smart Tone --------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVDynBrightnessEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Smart Tone"), -100, 100, 0,
                                           identifierForKey("DynBrightness"), true)};
}

void QVDynBrightnessEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                    QVPreprocessor& pre) {
    const float v = parameterValue("DynBrightness");
    const float c = v != 0.0f ? (v + 100.0f) * 0.01f - 1.0f : 0.0f;
    qvlegacy::adaptiveLift(input->data(), output->data(), input->imageWidth(), input->imageHeight(), c,
                           renderRatio(pre), qvlegacy::LiftGain::Plain, /*shift*/ false);
}

// ---- Highlights and midtones -------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVNewHDRCompressionHSEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithName(QVLocalizedString("Highlights"), -100, 100, 0, identifierForKey("Highlights"),
                                           true),
            QVParameter::parameterWithName(QVLocalizedString("Midtones"), -100, 100, 0, identifierForKey("Midtones"),
                                           true)};
}

void QVNewHDRCompressionHSEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                          QVPreprocessor& pre) {
    const float h = -1.5f * parameterValue("Highlights") / 100.0f;
    const float m = parameterValue("Midtones") / 100.0f;
    if (h == 0.0f && m == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    // The kernel leaves A alone: in place it stays, otherwise processImage copies it afterwards.
    // Without its work planes it makes nothing (or only its first stage): a failure, not a result.
    if (!VLFX_TonalMap(input->data(), output->data(), static_cast<int>(input->imageWidth()),
                       static_cast<int>(input->imageHeight()), h, m, 1.0f - m, renderRatio(pre)))
        throw std::bad_alloc();
}

// ---- Shadows -----------------------------------------------------------------------------------------

namespace {
// Rows after which the blurred rows fail, for tests; -1: never.
std::atomic<long long> shadowsBlurFailsAfter{-1};
}  // namespace

void QVNewHDRCompressionShadowsEffect::failBlurAfterRowsForTests(long long rows) { shadowsBlurFailsAfter = rows; }

std::vector<QVParameter::Ref> QVNewHDRCompressionShadowsEffect::defaultParameters() {
    return {QVParameter::parameterWithNameForLayers("Shadows", -100, 100, 0, identifierForKey("Shadows"), false, false,
                                                    true, {{0, 0.0f}})};
}

namespace {

// The darkness curve's table as the Shadows lift reads it: every entry already through the last
// operations of CExposure::apply at scale 0.8 and offset 0.5, (C - 0.5) / 0.8 + 0.5, once for
// the table instead of once a value.
const float* shadowsLiftTable() {
    static const qvlg::ExposureOutputs table(exposureCurveDarkness(), 0.8f, 0.5f, false);
    return table.data();
}

// CExposure::apply(value, factor, 0.8, 0.5) of four values, lane by lane the bytes it gives.
inline __m128 shadowsLiftFour(const float* V, const float* T, __m128 value, __m128 factor) {
    const __m128 off = _mm_set1_ps(0.5f), n = _mm_set1_ps(65535.0f);
    alignas(16) int t[4], j[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), CExposure::tableIndexFour(_mm_mul_ps(
                                                       _mm_add_ps(_mm_mul_ps(_mm_sub_ps(value, off), _mm_set1_ps(0.8f)), off), n)));
    const __m128 v = _mm_setr_ps(V[t[0]], V[t[1]], V[t[2]], V[t[3]]);
    _mm_store_si128(reinterpret_cast<__m128i*>(j), CExposure::tableIndexFour(_mm_mul_ps(_mm_mul_ps(factor, v), n)));
    return _mm_setr_ps(T[j[0]], T[j[1]], T[j[2]], T[j[3]]);
}

// One pixel of the blend, lanes A, R, G, B, with the filter's coefficients of R, G and B in lanes 1
// to 3 of a and b: each colour lane takes the operations of the one-value form; lane 0 (whatever
// the coefficients' lane 0 holds) gives way to an A of 1.
inline void shadowsBlendPixel(const float* s, float* o, const float* e, __m128 a, __m128 b) {
    const __m128 E = _mm_loadu_ps(e), S = _mm_loadu_ps(s);
    const __m128 Q = _mm_add_ps(_mm_mul_ps(a, E), b);
    const __m128 m = _mm_shuffle_ps(E, E, 0);
    const __m128 d = qv::kern::clamp01Four(_mm_add_ps(Q, _mm_mul_ps(_mm_set1_ps(5.2f), _mm_sub_ps(E, Q))));
    const __m128 v = _mm_add_ps(S, _mm_mul_ps(m, _mm_sub_ps(d, S)));
    const __m128 keepRGB = _mm_castsi128_ps(_mm_set_epi32(-1, -1, -1, 0));
    _mm_storeu_ps(o, _mm_or_ps(_mm_and_ps(keepRGB, v), _mm_set_ps(0.0f, 0.0f, 0.0f, 1.0f)));
}

#ifdef QV_EIGHT_LANES
// shadowsLiftFour on eight values, its two table reads gathered.
QV_AVX2 inline __m256 shadowsLiftEight(const float* V, const float* T, __m256 value, __m256 factor) {
    return qvlg::applyExposureEightFrom(V, T, CExposure::N, value, factor, _mm256_set1_ps(0.8f), _mm256_set1_ps(0.5f));
}

// The lift's pixels eight at a time, lane by lane its four-pixel operations; returns how many
// of the `count` it made (a multiple of eight).
QV_AVX2 std::size_t shadowsLiftRowEight(const float* V, const float* T, const float* s, float* row, const float* g,
                                        const float* m, std::size_t count, float amount) {
    const __m256 one = _mm256_set1_ps(1.0f), b = _mm256_set1_ps(amount);
    std::size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256 pa, pr, pg, pb;
        qv::kern::loadPixelsEight(s + x * 4, pa, pr, pg, pb);
        const __m256 k = _mm256_add_ps(one, _mm256_mul_ps(b, _mm256_sub_ps(one, _mm256_loadu_ps(g + x))));
        qv::kern::storePixelsEight(row + x * 4, _mm256_loadu_ps(m + x), shadowsLiftEight(V, T, pr, k),
                                   shadowsLiftEight(V, T, pg, k), shadowsLiftEight(V, T, pb, k));
    }
    return x;
}

// Pixels p and p + 1's three coefficients (p at least 1) in lanes 1 to 3 of each half, from the
// float before them.
QV_AVX2 inline __m256 shadowsCoefficientsEight(const float* C, std::size_t p) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(C + p * 3 - 1)), _mm_loadu_ps(C + p * 3 + 2), 1);
}

// The blend of two pixels at a time from pixel `from` (at least 1) on, each 128-bit half taking
// shadowsBlendPixel's operations; returns the pixel it stopped at (count, or fewer than two before).
QV_AVX2 std::size_t shadowsBlendEight(const float* s, float* o, const float* e, const float* A, const float* B,
                                      std::size_t from, std::size_t count) {
    const __m256 sharpen = _mm256_set1_ps(5.2f);
    const __m256 alphaOne = _mm256_set_ps(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    const __m256 keepRGB = _mm256_castsi256_ps(_mm256_set_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    std::size_t p = from;
    for (; p + 2 <= count; p += 2) {
        const std::size_t i = p * 4;
        const __m256 E = _mm256_loadu_ps(e + i), S = _mm256_loadu_ps(s + i);
        const __m256 Q = _mm256_add_ps(_mm256_mul_ps(shadowsCoefficientsEight(A, p), E), shadowsCoefficientsEight(B, p));
        const __m256 m = _mm256_shuffle_ps(E, E, 0);
        const __m256 d = qv::kern::clamp01Eight(_mm256_add_ps(Q, _mm256_mul_ps(sharpen, _mm256_sub_ps(E, Q))));
        const __m256 v = _mm256_add_ps(S, _mm256_mul_ps(m, _mm256_sub_ps(d, S)));
        _mm256_storeu_ps(o + i, _mm256_or_ps(_mm256_and_ps(keepRGB, v), alphaOne));
    }
    return p;
}
#endif

}  // namespace

void QVNewHDRCompressionShadowsEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                               const QVImage::Ref&, QVPreprocessor& pre) {
    const float b = 0.2f * parameterValue("Shadows") / 100.0f;
    if (b == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const int w = static_cast<int>(W), h = static_cast<int>(H);
    const float ratio = renderRatio(pre);
    const float tf = 10.0f * ratio * static_cast<float>(W) / 2260.0f;
    const int t = tf >= 0.0f && tf < 1.0e9f ? static_cast<int>(tf) : 0;
    const float* in = input->data();
    float* out = output->data();

    // The neighbourhood's brightness and the dark-region mask, both blurred, made a run of rows at
    // a time as the guided filter asks for the lifted rows; four pixels at a time with the
    // operations of one. The brightness is the mean of R, G and B blurred as one plane: the blur
    // is linear, so that is the mean of the blurred channels up to float rounding (the sums run
    // in another order), for a quarter of the blur and no whole blurred picture.
    qv::kern::FastGaussianPairRows blurred(w, h, t, [&](std::size_t y, float* gray, float* mask) {
        const float* row = in + y * W * 4;
        std::size_t x = 0;
        for (; x + 4 <= W; x += 4) {
            __m128 a, r, g, b;
            qv::kern::loadPixelsFour(row + x * 4, a, r, g, b);
            const __m128 sum = _mm_add_ps(_mm_add_ps(r, g), b);
            _mm_storeu_ps(gray + x, _mm_div_ps(sum, _mm_set1_ps(3.0f)));
            const __m128 dark = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(4.0f), sum), _mm_set1_ps(3.0f));
            _mm_storeu_ps(mask + x, qv::kern::clamp01Four(_mm_sub_ps(_mm_set1_ps(1.0f), dark)));
        }
        for (; x < W; ++x) {
            const float* s = row + x * 4;
            gray[x] = (s[1] + s[2] + s[3]) / 3.0f;
            mask[x] = clamp01(1.0f - 4.0f * (s[1] + s[2] + s[3]) / 3.0f);
        }
    });
    // The blur's rings are taken before anything is written, so a shortage leaves the output as it was.
    if (!blurred.ready()) throw std::bad_alloc();
    // The exposure lift, stronger where the neighbourhood is dark, made as the blurred rows come.
    // The filter leaves A alone (the result's A is 1), so A carries the mask to the blend.
    const CExposure& curve = exposureCurveDarkness();
    const float* const V = curve.inverse().data();
    const float* const T = shadowsLiftTable();
#ifdef QV_EIGHT_LANES
    const bool eightLanes = qv::kern::hasEightLanes();
#endif
    std::atomic<bool> blurFailed{false};
    auto lift = [&](std::size_t y0, std::size_t y1, const std::function<float*(std::size_t)>& rowOf) {
        const long long failAfter = shadowsBlurFailsAfter.load();
        if (static_cast<int>(y0) != blurred.made() || (failAfter >= 0 && static_cast<long long>(y1) > failAfter))
            blurFailed = true;
        const bool ok = !blurFailed && blurred.rowsTo(static_cast<int>(y1), [&](int y, int x0, std::size_t count,
                                                                                  const float* g, const float* m) {
            const float* s = in + (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x0)) * 4;
            float* row = rowOf(static_cast<std::size_t>(y)) + static_cast<std::size_t>(x0) * 4;
            // Eight pixels at a time where the processor has eight lanes, then four, a colour a
            // vector, A replaced by the mask; the pixels left over one at a time, lanes A, R, G, B.
            std::size_t x = 0;
#ifdef QV_EIGHT_LANES
            if (eightLanes) x = shadowsLiftRowEight(V, T, s, row, g, m, count, b);
#endif
            const __m128 one = _mm_set1_ps(1.0f), amount = _mm_set1_ps(b);
            for (; x + 4 <= count; x += 4) {
                __m128 pa, pr, pg, pb;
                qv::kern::loadPixelsFour(s + x * 4, pa, pr, pg, pb);
                const __m128 k = _mm_add_ps(one, _mm_mul_ps(amount, _mm_sub_ps(one, _mm_loadu_ps(g + x))));
                qv::kern::storePixelsFour(row + x * 4, _mm_loadu_ps(m + x), shadowsLiftFour(V, T, pr, k),
                                          shadowsLiftFour(V, T, pg, k), shadowsLiftFour(V, T, pb, k));
            }
            for (; x < count; ++x) {
                const float k = 1.0f + b * (1.0f - g[x]);
                const __m128 lifted = curve.applyFour(_mm_loadu_ps(s + x * 4), _mm_set1_ps(k), 0.8f, 0.5f);
                _mm_storeu_ps(row + x * 4, _mm_move_ss(lifted, _mm_set_ss(m[x])));
            }
        });
        if (!ok) blurFailed = true;
        // The rings go back once the last row is made: a small picture has all its rows made before
        // the filter takes its other planes, which may then be these.
        if (y1 == H) blurred.release();
    };
    // The lifted picture is sharpened against its guided filter (formed here from the filter's
    // coefficients) and blended in by the mask as the filter hands out its pieces; the input's rows
    // are read for the last time when they are lifted and at their pieces, so the output may be
    // the input. The filter works on R, G and B only: its A would carry the mask, which the
    // blend takes unfiltered, and the result's A is 1. A pixel at a time (two where the
    // processor has eight lanes), lanes A, R, G, B.
    const bool ran = guided_filter_rgb_made_runs(
        W, H, ratio * 46.08f * static_cast<float>(W) / 2260.0f, 0.04f, 0, lift,
        [&](std::size_t y, std::size_t x, std::size_t count, const float* e, const float* A, const float* B) {
            // Once a run of rows could not be made, the filter goes on over rows never written:
            // the output keeps what it holds from there on, and the failure is reported below.
            if (blurFailed.load(std::memory_order_relaxed) || count == 0) return;
            const std::size_t first = (y * W + x) * 4;
            const float* s = in + first;
            float* o = out + first;
            // The coefficients come three floats a pixel (R, G, B): from the second pixel on, the
            // float before a pixel's three puts them in lanes 1 to 3.
            shadowsBlendPixel(s, o, e, _mm_set_ps(A[2], A[1], A[0], 0.0f), _mm_set_ps(B[2], B[1], B[0], 0.0f));
            std::size_t p = 1;
#ifdef QV_EIGHT_LANES
            if (eightLanes) p = shadowsBlendEight(s, o, e, A, B, p, count);
#endif
            for (; p < count; ++p)
                shadowsBlendPixel(s + p * 4, o + p * 4, e + p * 4, _mm_loadu_ps(A + p * 3 - 1), _mm_loadu_ps(B + p * 3 - 1));
        });
    if (!ran || blurFailed) throw std::bad_alloc();
}

// ---- Whites and blacks -------------------------------------------------------------------------------

namespace {
// The stored keys of the "Whites" and "Blacks" sliders (documents carry them as they are).
constexpr const char* kWhitesKey = "White";
constexpr const char* kBlacksKey = "Black";
}  // namespace

std::vector<QVParameter::Ref> QVBlackWhiteClippingEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithName(QVLocalizedString("Whites"), -100, 100, 0, identifierForKey(kWhitesKey), true),
            QVParameter::parameterWithName(QVLocalizedString("Blacks"), -100, 100, 0, identifierForKey(kBlacksKey), true)};
}

float QVBlackWhiteClippingEffect::clippingAmount(float value) {
    const float u = (value + 100.0f) * 0.005f;
    return u <= 0.5f ? u * 2.00002f - 1.0f : (u - 0.5f) * 1.99998f + 0.00001f;
}

float QVBlackWhiteClippingEffect::averageLuminocityFromImage(const QVImage::Ref& image) {
    if (!image || !image->data()) return 0.0f;
    const std::uint64_t W = image->imageWidth(), H = image->imageHeight();
    const float* px = image->data();
    std::array<std::uint64_t, 256> histogram{};
    std::mutex merge;
    qv::parallel_rows(static_cast<std::size_t>(H), [&](std::size_t y0, std::size_t y1) {
        // One count table per lane, so that neighbouring pixels of one bin do not wait on each
        // other's increments.
        std::array<std::array<std::uint64_t, 256>, 4> local{};
        std::size_t p = y0 * W;
        // Four pixels at a time: the same luma, and max(l, 0) then min(., 255) truncated gives the
        // bin the one-pixel form picks (max gives 0 for NaN).
        for (; p + 4 <= y1 * W; p += 4) {
            __m128 a, r, g, b;
            qv::kern::loadPixelsFour(px + p * 4, a, r, g, b);
            const __m128 l = _mm_mul_ps(qv::kern::lumaFour(r, g, b), _mm_set1_ps(256.0f));
            alignas(16) std::int32_t bins[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(bins),
                            _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(l, _mm_setzero_ps()), _mm_set1_ps(255.0f))));
            for (int k = 0; k < 4; ++k) ++local[k][static_cast<std::size_t>(bins[k])];
        }
        for (; p < y1 * W; ++p) {
            const float* s = px + p * 4;
            const float l = luma(s[1], s[2], s[3]) * 256.0f;
            // Only a value known to lie inside the table indexes it: NaN and negatives count in bin
            // 0, everything from 255 up (infinity included) in bin 255.
            const int bin = l > 0.0f ? (l < 255.0f ? static_cast<int>(l) : 255) : 0;
            ++local[0][static_cast<std::size_t>(bin)];
        }
        std::lock_guard lock(merge);
        for (const auto& lane : local)
            for (std::size_t i = 0; i < 256; ++i) histogram[i] += lane[i];
    }, 16);
    const std::uint64_t half = W * H / 2;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        sum += histogram[i];
        if (sum >= half) return static_cast<float>(i) / 256.0f;
    }
    return 0.0f;
}

void QVBlackWhiteClippingEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                         const QVImage::Ref& thumbnail, QVPreprocessor&) {
    const float whites = clippingAmount(parameterValue(kWhitesKey));
    const float blacks = clippingAmount(parameterValue(kBlacksKey));
    const float median = averageLuminocityFromImage(thumbnail ? thumbnail : input);
    // The kernel writes all four channels of every pixel (A from the input).
    VLFX_BlackWhiteClipping(output->data(), input->data(), static_cast<int>(input->imageWidth()),
                            static_cast<int>(input->imageHeight()), blacks, whites, median);
}

// ---- Contrast ----------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVContrastEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Contrast"), -100, 100, 0, identifierForKey("Contrast"),
                                           true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

float QVContrastEffect::contrastFactor(float value) {
    const float u = (value + 100.0f) * 0.005f;
    return u <= 0.5f ? u * 0.45f + 0.775f : (u - 0.5f) * 0.69f + 1.0f;
}

void QVContrastEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor&) {
    const float k = contrastFactor(parameterValue("Contrast"));
    const std::uint64_t W = input->imageWidth();
    const float* in = input->data();
    float* out = output->data();
    // A pixel at a time, lanes A, R, G, B: R, G and B spread about 0.5, A as it is, each lane
    // clamped as clamp01 does.
    const __m128 half = _mm_set1_ps(0.5f), K = _mm_set1_ps(k);
    forEachRow(input->imageHeight(), [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            const __m128 p = _mm_loadu_ps(in + i);
            const __m128 spread = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(p, half), K), half);
            _mm_storeu_ps(out + i, qv::kern::clamp01Four(_mm_move_ss(spread, p)));
        }
    });
}
