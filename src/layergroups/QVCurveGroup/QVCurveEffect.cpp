#include "layergroups/QVCurveGroup/QVCurveEffect.h"

#include <algorithm>
#include <cmath>

#include "layergroups/QVAdjustmentEight.h"
#include "layergroups/QVCurveGroup/QVCurveSixteen.h"

using namespace qvlg;

namespace {
constexpr std::int64_t kTableSteps = 65535;

struct CurveLanes {
    const float* Tm;     // the master curve
    const float* Tc[3];  // each colour's curve
    float m;             // the last entry's index
};

// n groups of four pixels, lanes being pixels, in the one-pixel form's operations. A chunk of
// groups first reads every value's master curve, then the colours' curves: the reads of either
// table then do not wait on each other, and more of them are in flight at once.
QV_FOUR_HOT void curveFours(const CurveLanes& lanes, const float* src, float* dst, std::size_t n) {
    using namespace qv::kern;
    constexpr std::size_t kChunk = 32;
    alignas(16) float master[kChunk][3][4], excess[kChunk][3][4], alpha[kChunk][4];
    const __m128 one1 = _mm_set1_ps(1.0f), M = _mm_set1_ps(lanes.m), sign = _mm_set1_ps(-0.0f);
    for (std::size_t k0 = 0; k0 < n; k0 += kChunk) {
        const std::size_t k1 = std::min(n, k0 + kChunk);
        for (std::size_t k = k0; k < k1; ++k) {
            __m128 ch[4];
            loadPixelsFour(src + k * 16, ch[0], ch[1], ch[2], ch[3]);
            const __m128 cA = clamp01Four(ch[0]);
            _mm_store_ps(alpha[k - k0], _mm_add_ps(cA, _mm_sub_ps(ch[0], cA)));
            for (int c = 0; c < 3; ++c) {
                const __m128 v = clamp01Four(ch[c + 1]);
                _mm_store_ps(excess[k - k0][c], _mm_sub_ps(ch[c + 1], v));
                // A clamped value is 0 .. 1 or -0: truncation is floor once -0 keeps its sign.
                const __m128 sm = _mm_mul_ps(v, M);
                const __m128i i = _mm_cvttps_epi32(sm);
                const __m128 frac = _mm_sub_ps(sm, _mm_or_ps(_mm_cvtepi32_ps(i), _mm_and_ps(sm, sign)));
                alignas(16) int at[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
                __m128 lo, hi;
                gatherPairsFour(lanes.Tm, at, lo, hi);
                _mm_store_ps(master[k - k0][c],
                             clamp01Four(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(one1, frac), lo), _mm_mul_ps(frac, hi))));
            }
        }
        for (std::size_t k = k0; k < k1; ++k) {
            __m128 ch[4];
            ch[0] = _mm_load_ps(alpha[k - k0]);
            for (int c = 0; c < 3; ++c) {
                const __m128 sm2 = _mm_mul_ps(_mm_load_ps(master[k - k0][c]), M);
                const __m128i j = _mm_cvttps_epi32(sm2);
                const __m128 f = _mm_sub_ps(sm2, _mm_cvtepi32_ps(j));
                alignas(16) int at[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
                __m128 lo, hi;
                gatherPairsFour(lanes.Tc[c], at, lo, hi);
                ch[c + 1] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(one1, f), lo), _mm_mul_ps(f, hi)),
                                       _mm_load_ps(excess[k - k0][c]));
            }
            storePixelsFour(dst + k * 16, ch[0], ch[1], ch[2], ch[3]);
        }
    }
}

#ifdef QV_EIGHT_LANES
// table[i] into lo and table[i + 1] into hi for eight lanes: four pairs to a gather of 64-bit
// words. A gather's pairs land, after the shuffle, in lanes 0 1 4 5 and 2 3 6 7, so the first
// takes the pairs of lanes 0 1 4 5 and the second those of 2 3 6 7.
QV_AVX2 inline void gatherPairsEight(const float* table, __m256i i, __m256& lo, __m256& hi) {
    const __m256i order = _mm256_permutevar8x32_epi32(i, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const auto* words = reinterpret_cast<const long long*>(table);
    const __m256 p0 = _mm256_castsi256_ps(_mm256_i32gather_epi64(words, _mm256_castsi256_si128(order), 4));
    const __m256 p1 = _mm256_castsi256_ps(_mm256_i32gather_epi64(words, _mm256_extracti128_si256(order, 1), 4));
    lo = _mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
    hi = _mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
}

// curveFours on eight lanes, for m groups of eight pixels.
QV_AVX2 void curveEights(const CurveLanes& lanes, const float* src, float* dst, std::size_t m) {
    using namespace qv::kern;
    constexpr std::size_t kChunk = 16;
    __m256 master[kChunk][3], excess[kChunk][3], alpha[kChunk];
    const __m256 one1 = _mm256_set1_ps(1.0f), M = _mm256_set1_ps(lanes.m), sign = _mm256_set1_ps(-0.0f);
    for (std::size_t k0 = 0; k0 < m; k0 += kChunk) {
        const std::size_t k1 = std::min(m, k0 + kChunk);
        for (std::size_t k = k0; k < k1; ++k) {
            __m256 ch[4];
            loadPixelsEight(src + k * 32, ch[0], ch[1], ch[2], ch[3]);
            const __m256 cA = clamp01Eight(ch[0]);
            alpha[k - k0] = _mm256_add_ps(cA, _mm256_sub_ps(ch[0], cA));
            for (int c = 0; c < 3; ++c) {
                const __m256 v = clamp01Eight(ch[c + 1]);
                excess[k - k0][c] = _mm256_sub_ps(ch[c + 1], v);
                const __m256 sm = _mm256_mul_ps(v, M);
                const __m256i i = _mm256_cvttps_epi32(sm);
                const __m256 frac = _mm256_sub_ps(sm, _mm256_or_ps(_mm256_cvtepi32_ps(i), _mm256_and_ps(sm, sign)));
                __m256 lo, hi;
                gatherPairsEight(lanes.Tm, i, lo, hi);
                master[k - k0][c] =
                    clamp01Eight(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one1, frac), lo), _mm256_mul_ps(frac, hi)));
            }
        }
        for (std::size_t k = k0; k < k1; ++k) {
            __m256 ch[3];
            for (int c = 0; c < 3; ++c) {
                const __m256 sm2 = _mm256_mul_ps(master[k - k0][c], M);
                const __m256i j = _mm256_cvttps_epi32(sm2);
                const __m256 f = _mm256_sub_ps(sm2, _mm256_cvtepi32_ps(j));
                __m256 lo, hi;
                gatherPairsEight(lanes.Tc[c], j, lo, hi);
                ch[c] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one1, f), lo), _mm256_mul_ps(f, hi)),
                                      excess[k - k0][c]);
            }
            storePixelsEight(dst + k * 32, alpha[k - k0], ch[0], ch[1], ch[2]);
        }
    }
}
#endif
}  // namespace

std::vector<QVParameter::Ref> QVCurveEffect::defaultParameters() {
    QVToneCurve::registerArchiveClasses();
    QVValueList curves;
    for (std::size_t i = 0; i < curveIdentifiers().size(); ++i) curves.push_back(qv::ArchiveValue::object(QVToneCurve::identity()));
    return {QVCustomCellParameter::parameterWithCellClass("QVToneCurveCell", curves)};
}

const std::vector<std::string>& QVCurveEffect::curveIdentifiers() {
    static const std::vector<std::string> ids = {"rgb", "r", "g", "b"};
    return ids;
}

std::int64_t QVCurveEffect::curveIndexForIdentifier(const std::string& identifier) {
    const auto& ids = curveIdentifiers();
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == identifier) return static_cast<std::int64_t>(i);
    return -1;
}

QVToneCurve::Ref QVCurveEffect::curveWithIdentifier(const std::string& identifier) const {
    const std::int64_t index = curveIndexForIdentifier(identifier);
    const auto& params = parameters();
    auto cell = params.empty() ? nullptr : std::dynamic_pointer_cast<QVCustomCellParameter>(params.front());
    if (index >= 0 && cell) {
        const QVValueList values = cell->values();
        if (static_cast<std::size_t>(index) < values.size())
            if (auto c = std::dynamic_pointer_cast<QVToneCurve>(values[static_cast<std::size_t>(index)].objectValue())) return c;
    }
    return QVToneCurve::identity();
}

QVToneCurveTable::Ref QVCurveEffect::curveTableWithIdentifier(const std::string& identifier) {
    const QVToneCurve::Ref curve = curveWithIdentifier(identifier);
    {
        std::lock_guard lock(cacheMutex_);
        Cached& slot = cache_[identifier];
        if (slot.table && slot.curve && slot.curve->isEqual(*curve)) return slot.table;
        // Channels with one curve (most often the untouched ones) share its table: it is made
        // once, and the pixel loop's lookups keep fewer tables in the cache.
        for (const auto& [id, other] : cache_)
            if (&other != &slot && other.table && other.curve && other.curve->isEqual(*curve)) {
                slot.curve = curve->copy();
                slot.table = other.table;
                return slot.table;
            }
    }
    // Made outside the lock: its entries are shared out among the workers, and a thread waiting
    // on them may take up other work meanwhile, which must not find the lock held. Two threads
    // that make the same table at once make the same bytes.
    QVToneCurveTable::Ref table = curve->tableWithNumberOfElements(kTableSteps);
    std::lock_guard lock(cacheMutex_);
    Cached& slot = cache_[identifier];
    slot.curve = curve->copy();
    slot.table = table;
    return table;
}

void QVCurveEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                            QVPreprocessor&) {
    const QVToneCurveTable::Ref tables[4] = {curveTableWithIdentifier("rgb"), curveTableWithIdentifier("r"),
                                             curveTableWithIdentifier("g"), curveTableWithIdentifier("b")};
    for (const auto& t : tables)
        if (!t || !t->elements()) {
            copyPixels(*input, *output);
            return;
        }
    const float m = static_cast<float>(tables[0]->numElements() - 1);
    const float* Tm = tables[0]->elements();
    auto one = [&](const float* s, float* d) {
        const float cA = clamp01(s[0]), eA = s[0] - cA;
        float out[3];
        for (int c = 0; c < 3; ++c) {
            const float v = clamp01(s[c + 1]), e = s[c + 1] - v;
            float sm = v * m;
            const float im = std::floor(sm);
            const std::size_t i = static_cast<std::size_t>(im);
            const float master = clamp01((1.0f - (sm - im)) * Tm[i] + (sm - im) * Tm[i + 1]);
            const float* T = tables[c + 1]->elements();
            sm = master * m;
            const std::size_t j = static_cast<std::size_t>(sm);
            const float f = sm - static_cast<float>(j);
            out[c] = (1.0f - f) * T[j] + f * T[j + 1] + e;
        }
        d[0] = cA + eA;
        d[1] = out[0], d[2] = out[1], d[3] = out[2];
    };
    const CurveLanes lanes{Tm, {tables[1]->elements(), tables[2]->elements(), tables[3]->elements()}, m};
    forEachRowOfSixteens(
        *input, *output, one, [&](const float* s, float* d, std::size_t n) { curveFours(lanes, s, d, n); },
        [&](const float* s, float* d, std::size_t m) {
#ifdef QV_EIGHT_LANES
            curveEights(lanes, s, d, m);
#endif
        },
        [&](const float* s, float* d, std::size_t m) { curvesixteen::groups(lanes.Tm, lanes.Tc, lanes.m, s, d, m); });
}
