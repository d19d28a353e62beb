#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVToolGraduatedNaturalDensityEffect.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/exposure.h"
#include "layergroups/QVAdjustmentEight.h"

using namespace qvlg;

namespace {

#ifdef QV_EIGHT_LANES
// A row's first m groups of eight pixels under one factor, lane by lane the bytes of the four-
// pixel form: each colour through the curve's inverse V at that factor, then the curve's last
// step `outputs`. A chunk of groups first reads V for every colour, then the results: the reads
// of either table then do not wait on each other.
QV_AVX2 void exposeRowEights(const float* V, const float* outputs, float factor, const float* src, float* dst,
                             std::size_t m) {
    const __m256 scale = _mm256_set1_ps(0.9f), offset = _mm256_set1_ps(0.5f);
    const __m256 f = _mm256_set1_ps(factor);
    constexpr std::size_t kChunk = 16;
    __m256 alpha[kChunk];
    __m256i at[kChunk][3];
    for (std::size_t k0 = 0; k0 < m; k0 += kChunk) {
        const std::size_t k1 = std::min(m, k0 + kChunk);
        for (std::size_t k = k0; k < k1; ++k) {
            __m256 ch[4];
            qv::kern::loadPixelsEight(src + k * 32, ch[0], ch[1], ch[2], ch[3]);
            alpha[k - k0] = ch[0];
            for (int c = 0; c < 3; ++c) {
                const __m256i t = exposureInputIndexEight(ch[c + 1], scale, offset, CExposure::N);
                at[k - k0][c] = exposureOutputIndexEight(V, t, f, CExposure::N);
            }
        }
        for (std::size_t k = k0; k < k1; ++k)
            qv::kern::storePixelsEight(dst + k * 32, alpha[k - k0], _mm256_i32gather_ps(outputs, at[k - k0][0], 4),
                                       _mm256_i32gather_ps(outputs, at[k - k0][1], 4),
                                       _mm256_i32gather_ps(outputs, at[k - k0][2], 4));
    }
}

// A row's first m groups of eight pixels under the top or bottom factor alone, each colour read
// from that factor's table of exposures at its table index, as the four-pixel form reads them.
QV_AVX2 void tableRowEights(const float* table, const float* src, float* dst, std::size_t m) {
    const __m256 scale = _mm256_set1_ps(0.9f), offset = _mm256_set1_ps(0.5f);
    for (std::size_t k = 0; k < m; ++k) {
        __m256 ch[4];
        qv::kern::loadPixelsEight(src + k * 32, ch[0], ch[1], ch[2], ch[3]);
        for (int c = 1; c < 4; ++c)
            ch[c] = _mm256_i32gather_ps(table, exposureInputIndexEight(ch[c], scale, offset, CExposure::N), 4);
        qv::kern::storePixelsEight(dst + k * 32, ch[0], ch[1], ch[2], ch[3]);
    }
}

// The weights and factors of a row across the ramp, eight pixels at a time, lane by lane the
// bytes of the four-pixel form (blendFunction's branches as blends), then each colour's exposure.
struct RampRow {
    const float* along;  // each column's share of the position
    float across, oH, s, b, fT, fB;
    const float* V;
    const float* outputs;
};

QV_AVX2 void rampRowEights(const RampRow& row, const float* src, float* dst, std::size_t m) {
    const __m256 scale = _mm256_set1_ps(0.9f), offset = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 oHalf = _mm256_set1_ps(row.oH * 0.5f), height = _mm256_set1_ps(row.oH), across = _mm256_set1_ps(row.across);
    const __m256 lineS = _mm256_set1_ps(row.s), width = _mm256_set1_ps(row.b);
    const __m256 lower = _mm256_set1_ps(row.s - row.b / 2.0f), upper = _mm256_set1_ps(row.s + row.b / 2.0f);
    const __m256 fTop = _mm256_set1_ps(row.fT), fBottom = _mm256_set1_ps(row.fB);
    const bool step = row.b < 0.00001f;
    for (std::size_t k = 0; k < m; ++k) {
        const __m256 p = _mm256_div_ps(_mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(row.along + k * 8), across), oHalf), height);
        __m256 w;
        if (step) {
            w = _mm256_and_ps(lt8(p, lineS), one);
        } else {
            const __m256 ramp = clamp01Eight(_mm256_add_ps(_mm256_div_ps(_mm256_sub_ps(lineS, p), width), offset));
            w = blend8(lt8(p, lower), one, blend8(gt8(p, upper), _mm256_setzero_ps(), ramp));
        }
        const __m256 ef = _mm256_add_ps(_mm256_mul_ps(w, fTop), _mm256_mul_ps(_mm256_sub_ps(one, w), fBottom));
        __m256 ch[4];
        qv::kern::loadPixelsEight(src + k * 32, ch[0], ch[1], ch[2], ch[3]);
        for (int c = 1; c < 4; ++c) ch[c] = applyExposureEightFrom(row.V, row.outputs, CExposure::N, ch[c], ef, scale, offset);
        qv::kern::storePixelsEight(dst + k * 32, ch[0], ch[1], ch[2], ch[3]);
    }
}
#endif

}  // namespace

std::vector<QVParameter::Ref> QVToolGraduatedNaturalDensityEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("Quandrel"), "quandrel_icon", true),
            QVParameter::parameterWithName(QVLocalizedString("Top"), -100, 100, 0, identifierForKey("Upper"), true),
            QVParameter::parameterWithName(QVLocalizedString("Bottom"), -100, 100, 0, identifierForKey("Lower"), true),
            QVParameter::parameterWithName(QVLocalizedString("Blend"), 0, 100, 33, identifierForKey("Blend"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("Orientation"), "orientation_icon", true),
            QVParameter::parameterWithName(QVLocalizedString("Shift"), 0, 100, 50, identifierForKey("Shift"), true),
            QVParameter::parameterWithName(QVLocalizedString("Rotation"), -90, 90, 0, identifierForKey("Rotation"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

namespace {
float theta(float v) { return (v + 90.0f) * 0.017453292f + (-1.5707964f); }
}  // namespace

double QVToolGraduatedNaturalDensityEffect::rotation() const { return theta(parameterValue("Rotation")); }
double QVToolGraduatedNaturalDensityEffect::shift() const { return parameterValue("Shift") * 0.01f; }
double QVToolGraduatedNaturalDensityEffect::blend() const { return parameterValue("Blend") * 0.01f; }

float QVToolGraduatedNaturalDensityEffect::exposureFactor(float v) {
    const float t = (v + 100.0f) * 0.005f;
    return t <= 0.5f ? 0.24000001f * t + 0.88f : 0.3599999f * (t - 0.5f) + 1.0f;
}

float QVToolGraduatedNaturalDensityEffect::blendFunction(float p, float s, float b) {
    if (b < 0.00001f) return p < s ? 1.0f : 0.0f;
    if (p < s - b / 2.0f) return 1.0f;
    if (p > s + b / 2.0f) return 0.0f;
    return clamp01((s - p) / b + 0.5f);
}

void QVToolGraduatedNaturalDensityEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                                  const QVImage::Ref&, QVPreprocessor& pre) {
    const float fT = exposureFactor(parameterValue("Upper")), fB = exposureFactor(parameterValue("Lower"));
    const float b = parameterValue("Blend") * 0.01f, sh = parameterValue("Shift") * 0.01f;
    const float th = theta(parameterValue("Rotation"));
    const float sn = std::sin(th), cs = std::cos(th);
    const float s = 0.5f - (0.5f - sh) * cs;
    const qv::Rect crop = pre.cropRect();
    const qv::Size original = pre.originalSize();
    const std::size_t W = input->imageWidth(), H = input->imageHeight();
    const float oW = static_cast<float>(original.width), oH = static_cast<float>(original.height);
    const float top = static_cast<float>(original.height - crop.y - crop.height);
    const float* in = input->data();
    float* out = output->data();
    // Each column's share of the position across the line; each row adds its own.
    std::vector<float> along(W);
    for (std::size_t x = 0; x < W; ++x) {
        const float X = static_cast<float>(static_cast<double>(static_cast<float>(x) / static_cast<float>(W) *
                                                               static_cast<float>(crop.width)) + crop.x);
        along[x] = (X - oW * 0.5f) * sn;
    }
    // A pixel's value reaches the exposure curve only as a table index, so under one factor the
    // exposure is a table over that index, one for the top factor and one for the bottom.
    const CExposure& curve = exposureCurveDarkness();
    const float* C = curve.curve().data();
    const float* V = curve.inverse().data();
    static const ExposureOutputs clampedOutputs(exposureCurveDarkness(), 0.9f, 0.5f, true);
    const __m128 full = _mm_set1_ps(65535.0f), scale = _mm_set1_ps(0.9f), offset = _mm_set1_ps(0.5f);
    auto indexFour = [&](__m128 v, int* t) {
        tableIndexFour(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(v, offset), scale), offset), full), CExposure::N, t);
    };
    // blendFunction lane by lane.
    const __m128 lineS = _mm_set1_ps(s), width = _mm_set1_ps(b), one = _mm_set1_ps(1.0f);
    const __m128 lower = _mm_set1_ps(s - b / 2.0f), upper = _mm_set1_ps(s + b / 2.0f);
    auto blendFour = [&](__m128 p) {
        if (b < 0.00001f) return _mm_and_ps(_mm_cmplt_ps(p, lineS), one);
        const __m128 ramp = qv::kern::clamp01Four(_mm_add_ps(_mm_div_ps(_mm_sub_ps(lineS, p), width), offset));
        return select4(_mm_cmplt_ps(p, lower), one, select4(_mm_cmpgt_ps(p, upper), _mm_setzero_ps(), ramp));
    };
    auto across = [&](std::size_t y) {
        const float Y = static_cast<float>(static_cast<double>(static_cast<float>(y) / static_cast<float>(H) *
                                                               static_cast<float>(crop.height)) + top);
        return cs * (Y - oH * 0.5f);
    };
    auto factor = [&](float w) { return w * fT + (1.0f - w) * fB; };
    // The position runs monotonically along a row and the blend never rises with it: equal
    // weights at both ends hold for the whole row. Such a row under the top or the bottom factor
    // alone (0 or 1 here; -1 for a row across the ramp) reads its exposures from that factor's table.
    auto uniformFactor = [&](std::size_t y) {
        if (!W) return -1;
        const float a = across(y);
        const float wFirst = blendFunction((along[0] + a + oH * 0.5f) / oH, s, b);
        if (blendFunction((along[W - 1] + a + oH * 0.5f) / oH, s, b) != wFirst) return -1;
        const float e = factor(wFirst);
        return e == fT ? 0 : (e == fB ? 1 : -1);
    };
    // A table costs as much as a small region's whole pass, and a region inside the ramp needs
    // neither: each is built only when a row takes it, its entries shared out among the workers.
    bool needed[2] = {false, false};
    for (std::size_t y = 0; y < H && !(needed[0] && needed[1]); ++y)
        if (const int t = uniformFactor(y); t >= 0) needed[t] = true;
    std::vector<float> tables[2];
    for (int k = 0; k < 2; ++k) {
        if (!needed[k]) continue;
        const float e = k == 0 ? fT : fB;
        tables[k].resize(CExposure::N);
        float* table = tables[k].data();
        qv::parallel_rows(CExposure::N, [&](std::size_t t0, std::size_t t1) {
            for (std::size_t t = t0; t < t1; ++t)
                table[t] = clamp01((C[CExposure::tableIndex(e * V[t] * 65535.0f)] - 0.5f) / 0.9f + 0.5f);
        }, 4096);
    }
    forEachRow(H, [&](std::size_t y) {
        const float acrossRow = across(y);
        auto position = [&](std::size_t x) { return (along[x] + acrossRow + oH * 0.5f) / oH; };
        const float* src = in + y * W * 4;
        float* dst = out + y * W * 4;
        std::size_t x = 0;
        const int uniform = uniformFactor(y);
#ifdef QV_EIGHT_LANES
        const bool eightLanes = qv::kern::hasEightLanes();
#endif
        if (uniform >= 0) {
            const float* table = tables[uniform].data();
#ifdef QV_EIGHT_LANES
            if (eightLanes) {
                tableRowEights(table, src, dst, W / 8);
                x = W / 8 * 8;
            }
#endif
            for (; x + 4 <= W; x += 4) {
                __m128 a, r, g, bl;
                qv::kern::loadPixelsFour(src + x * 4, a, r, g, bl);
                alignas(16) int ti[4];
                indexFour(r, ti), r = gatherFour(table, ti);
                indexFour(g, ti), g = gatherFour(table, ti);
                indexFour(bl, ti), bl = gatherFour(table, ti);
                qv::kern::storePixelsFour(dst + x * 4, a, r, g, bl);
            }
        } else if (W && blendFunction(position(0), s, b) == blendFunction(position(W - 1), s, b)) {
            // A row across the ramp whose ends weigh alike (a level line's rows) is under one
            // factor throughout.
            const float rowFactor = factor(blendFunction(position(0), s, b));
            const __m128 ef = _mm_set1_ps(rowFactor);
#ifdef QV_EIGHT_LANES
            if (eightLanes) {
                exposeRowEights(V, clampedOutputs.data(), rowFactor, src, dst, W / 8);
                x = W / 8 * 8;
            }
#endif
            for (; x + 4 <= W; x += 4) {
                __m128 ch[4];
                qv::kern::loadPixelsFour(src + x * 4, ch[0], ch[1], ch[2], ch[3]);
                for (int c = 1; c < 4; ++c) ch[c] = applyExposureFourFrom(V, clampedOutputs.data(), CExposure::N, ch[c], ef, scale, offset);
                qv::kern::storePixelsFour(dst + x * 4, ch[0], ch[1], ch[2], ch[3]);
            }
        } else {
            const __m128 oHalf = _mm_set1_ps(oH * 0.5f), height = _mm_set1_ps(oH), acrossFour = _mm_set1_ps(acrossRow);
            const __m128 fTop = _mm_set1_ps(fT), fBottom = _mm_set1_ps(fB);
#ifdef QV_EIGHT_LANES
            if (eightLanes) {
                rampRowEights(RampRow{along.data(), acrossRow, oH, s, b, fT, fB, V, clampedOutputs.data()}, src, dst, W / 8);
                x = W / 8 * 8;
            }
#endif
            for (; x + 4 <= W; x += 4) {
                const __m128 p = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(&along[x]), acrossFour), oHalf), height);
                const __m128 w = blendFour(p);
                const __m128 ef = _mm_add_ps(_mm_mul_ps(w, fTop), _mm_mul_ps(_mm_sub_ps(one, w), fBottom));
                __m128 ch[4];
                qv::kern::loadPixelsFour(src + x * 4, ch[0], ch[1], ch[2], ch[3]);
                for (int c = 1; c < 4; ++c) ch[c] = applyExposureFourFrom(V, clampedOutputs.data(), CExposure::N, ch[c], ef, scale, offset);
                qv::kern::storePixelsFour(dst + x * 4, ch[0], ch[1], ch[2], ch[3]);
            }
        }
        for (; x < W; ++x) {
            const float ex = factor(blendFunction(position(x), s, b));
            for (int c = 1; c < 4; ++c) dst[x * 4 + c] = clamp01(apply_exposure(src[x * 4 + c], ex, 0.9f, 0.5f));
        }
    });
}
