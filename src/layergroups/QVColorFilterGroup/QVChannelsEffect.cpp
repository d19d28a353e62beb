#include "layergroups/QVColorFilterGroup/QVChannelsEffect.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kernels/exposure.h"
#include "layergroups/QVColorFilterGroup/QVChannelsSixteen.h"
#include "layergroups/QVAdjustmentEight.h"

using namespace qvlg;

namespace {

struct Band {
    const char* name;
    const char* key;
    int r, g, b;
};
constexpr Band kBands[6] = {{"Red", "Red", 145, 20, 20},    {"Yellow", "Yellow", 152, 129, 26},
                            {"Green", "Green", 47, 145, 20}, {"Cyan", "Cyan", 18, 149, 135},
                            {"Blue", "Blue", 20, 47, 144},   {"Violet", "Violet", 70, 20, 144}};

// The bands' factors and steps to the next band (one row to a lane's gather) and the exposure
// curve's inverse with the curve's last step at scale 0.8 (entries 0 .. N - 1) and at scale 1
// (N .. 2N - 1).
struct ChannelsTables {
    alignas(16) float bands[7][4];
    const float* V;
    const float* outputs;
};

const float* channelsOutputs() {
    static const std::vector<float> both = [] {
        const CExposure& curve = exposureCurveDarkness();
        const ExposureOutputs darker(curve, 0.8f, 0.5f, false), lighter(curve, 1.0f, 0.5f, false);
        std::vector<float> v(darker.data(), darker.data() + CExposure::N);
        v.insert(v.end(), lighter.data(), lighter.data() + CExposure::N);
        return v;
    }();
    return both.data();
}

// CExposure::apply lane by lane at the scale each lane's factor picks (0.8 below one, else 1), its last step
// read from the two tables of channelsOutputs().
inline __m128 exposeLumaFour(const ChannelsTables& tables, __m128 Y, __m128 E) {
    const __m128 below = _mm_cmplt_ps(E, _mm_set1_ps(1.0f)), half = _mm_set1_ps(0.5f), full = _mm_set1_ps(65535.0f);
    const __m128 scale = select4(below, _mm_set1_ps(0.8f), _mm_set1_ps(1.0f));
    alignas(16) int t[4], j[4];
    tableIndexFour(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(Y, half), scale), half), full), CExposure::N, t);
    const __m128 u = _mm_mul_ps(_mm_mul_ps(E, E), gatherFour(tables.V, t));
    __m128i at = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(u, full), _mm_setzero_ps()),
                                             _mm_set1_ps(static_cast<float>(CExposure::N - 1))));
    at = _mm_add_epi32(at, _mm_andnot_si128(_mm_castps_si128(below), _mm_set1_epi32(CExposure::N)));
    _mm_store_si128(reinterpret_cast<__m128i*>(j), at);
    return gatherFour(tables.outputs, j);
}

// n groups of four pixels. Clamped channels always give a finite HSL, so the four take the
// one-pixel form's main path.
QV_FOUR_HOT void channelsFours(const float* src, float* dst, std::size_t n, const ChannelsTables& tables) {
    for (std::size_t k = 0; k < n; ++k) {
        const float* s = src + k * 16;
        float* d = dst + k * 16;
            using namespace qv::kern;
            __m128 a, r, g, b;
            loadPixelsFour(s, a, r, g, b);
            r = clamp01Four(r), g = clamp01Four(g), b = clamp01Four(b);
            const HSLFour c = rgbToHSLFour(r, g, b);
            // The band position in double, as the one-pixel form takes it: 6h is exact there.
            const __m128d six = _mm_set1_pd(6.0);
            const __m128d xLo = _mm_mul_pd(six, _mm_cvtps_pd(c.h)), xHi = _mm_mul_pd(six, _mm_cvtps_pd(_mm_movehl_ps(c.h, c.h)));
            const __m128i iLo = _mm_cvttpd_epi32(xLo), iHi = _mm_cvttpd_epi32(xHi);
            const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(xLo, _mm_cvtepi32_pd(iLo))),
                                           _mm_cvtpd_ps(_mm_sub_pd(xHi, _mm_cvtepi32_pd(iHi))));
            alignas(16) int idx[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(idx), _mm_unpacklo_epi64(iLo, iHi));
            auto band = [&](int l) { return _mm_load_ps(tables.bands[std::clamp(idx[l], 0, 6)]); };
            __m128 L = band(0), dL = band(1), S = band(2), dS = band(3);
            _MM_TRANSPOSE4_PS(L, dL, S, dS);
            const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
            const __m128 F = _mm_add_ps(L, _mm_mul_ps(dL, f));
            const __m128 away = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(half, c.l));
            const __m128 E = _mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(c.s, _mm_set1_ps(0.2f)), _mm_sub_ps(F, one)),
                                                        _mm_sub_ps(one, _mm_mul_ps(_mm_set1_ps(2.0f), away))));
            const __m128 Y = lumaFour(r, g, b);
            const __m128 Cb = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(-0.1687f), r), _mm_mul_ps(_mm_set1_ps(0.3313f), g)),
                                         _mm_mul_ps(half, b));
            const __m128 Cr = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(half, r), _mm_mul_ps(_mm_set1_ps(0.4187f), g)),
                                         _mm_mul_ps(_mm_set1_ps(0.0813f), b));
            const __m128 Yp = exposeLumaFour(tables, Y, E);
            const __m128 R1 = _mm_add_ps(Yp, _mm_mul_ps(_mm_set1_ps(1.402f), Cr));
            const __m128 G1 = _mm_sub_ps(_mm_sub_ps(Yp, _mm_mul_ps(_mm_set1_ps(0.34414f), Cb)), _mm_mul_ps(_mm_set1_ps(0.71414f), Cr));
            const __m128 B1 = _mm_add_ps(Yp, _mm_mul_ps(_mm_set1_ps(1.772f), Cb));
            const __m128 Fs = _mm_add_ps(S, _mm_mul_ps(dS, f));
            const __m128 Y2 = lumaFour(R1, G1, B1);
            const __m128 Cb2 = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.565f), _mm_sub_ps(B1, Y2)), Fs);
            const __m128 Cr2 = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.713f), _mm_sub_ps(R1, Y2)), Fs);
            storePixelsFour(d, a, clamp01Four(_mm_add_ps(Y2, _mm_mul_ps(_mm_set1_ps(1.403f), Cr2))),
                            clamp01Four(subtractScaledInDouble(_mm_sub_ps(Y2, _mm_mul_ps(_mm_set1_ps(0.344f), Cb2)), 0.714, Cr2)),
                            clamp01Four(_mm_add_ps(Y2, _mm_mul_ps(_mm_set1_ps(1.77f), Cb2))));
    }
}

#ifdef QV_EIGHT_LANES
// channelsFours on eight lanes, for m groups of eight pixels; each of the bands' columns is
// looked up within a register.
QV_AVX2 void channelsEights(const float* src, float* dst, std::size_t m, const ChannelsTables& tables) {
    using namespace qv::kern;
    const float* V = tables.V;
    // Each of the bands' columns in one register, a lane to a band, for lookups within registers.
    __m256 column[4];
    for (int c = 0; c < 4; ++c) {
        alignas(32) float lanes[8] = {};
        for (int i = 0; i < 7; ++i) lanes[i] = tables.bands[i][c];
        column[c] = _mm256_load_ps(lanes);
    }
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256d six = _mm256_set1_pd(6.0);
    // A chunk of groups first works out every pixel up to its luma's exposure read, then reads
    // them all and finishes the pixels: the reads then do not wait on the inverse curve's.
    constexpr std::size_t kChunk = 16;
    __m256 alpha[kChunk], cb[kChunk], cr[kChunk], fs[kChunk];
    __m256i at[kChunk];
    for (std::size_t k0 = 0; k0 < m; k0 += kChunk) {
        const std::size_t k1 = std::min(m, k0 + kChunk);
        for (std::size_t k = k0; k < k1; ++k) {
            __m256 a, r, g, b;
            loadPixelsEight(src + k * 32, a, r, g, b);
            r = clamp01Eight(r), g = clamp01Eight(g), b = clamp01Eight(b);
            const HSLEight c = rgbToHSLEight(r, g, b);
            const __m256d xLo = _mm256_mul_pd(six, _mm256_cvtps_pd(_mm256_castps256_ps128(c.h)));
            const __m256d xHi = _mm256_mul_pd(six, _mm256_cvtps_pd(_mm256_extractf128_ps(c.h, 1)));
            const __m128i iLo = _mm256_cvttpd_epi32(xLo), iHi = _mm256_cvttpd_epi32(xHi);
            const __m256 f = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(xHi, _mm256_cvtepi32_pd(iHi))),
                                             _mm256_cvtpd_ps(_mm256_sub_pd(xLo, _mm256_cvtepi32_pd(iLo))));
            const __m256i row =
                _mm256_min_epi32(_mm256_max_epi32(_mm256_set_m128i(iHi, iLo), _mm256_setzero_si256()), _mm256_set1_epi32(6));
            const __m256 L = _mm256_permutevar8x32_ps(column[0], row), dL = _mm256_permutevar8x32_ps(column[1], row);
            const __m256 S = _mm256_permutevar8x32_ps(column[2], row), dS = _mm256_permutevar8x32_ps(column[3], row);
            const __m256 F = _mm256_add_ps(L, _mm256_mul_ps(dL, f));
            const __m256 away = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(half, c.l));
            const __m256 E = _mm256_add_ps(
                one, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(c.s, _mm256_set1_ps(0.2f)), _mm256_sub_ps(F, one)),
                                   _mm256_sub_ps(one, _mm256_mul_ps(_mm256_set1_ps(2.0f), away))));
            const __m256 Y = lumaEight(r, g, b);
            cb[k - k0] = _mm256_add_ps(
                _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(-0.1687f), r), _mm256_mul_ps(_mm256_set1_ps(0.3313f), g)),
                _mm256_mul_ps(half, b));
            cr[k - k0] = _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(half, r), _mm256_mul_ps(_mm256_set1_ps(0.4187f), g)),
                                       _mm256_mul_ps(_mm256_set1_ps(0.0813f), b));
            const __m256 below = lt8(E, one);
            const __m256 scale = blend8(below, _mm256_set1_ps(0.8f), one), full = _mm256_set1_ps(65535.0f);
            const __m256i t = exposureInputIndexEight(Y, scale, half, CExposure::N);
            const __m256 u = _mm256_mul_ps(_mm256_mul_ps(E, E), _mm256_i32gather_ps(V, t, 4));
            at[k - k0] = _mm256_add_epi32(tableIndexEight(_mm256_mul_ps(u, full), CExposure::N),
                                          _mm256_andnot_si256(_mm256_castps_si256(below), _mm256_set1_epi32(CExposure::N)));
            fs[k - k0] = _mm256_add_ps(S, _mm256_mul_ps(dS, f));
            alpha[k - k0] = a;
        }
        for (std::size_t k = k0; k < k1; ++k) {
            const __m256 Yp = _mm256_i32gather_ps(tables.outputs, at[k - k0], 4);
            const __m256 Cb = cb[k - k0], Cr = cr[k - k0], Fs = fs[k - k0];
            const __m256 R1 = _mm256_add_ps(Yp, _mm256_mul_ps(_mm256_set1_ps(1.402f), Cr));
            const __m256 G1 = _mm256_sub_ps(_mm256_sub_ps(Yp, _mm256_mul_ps(_mm256_set1_ps(0.34414f), Cb)),
                                            _mm256_mul_ps(_mm256_set1_ps(0.71414f), Cr));
            const __m256 B1 = _mm256_add_ps(Yp, _mm256_mul_ps(_mm256_set1_ps(1.772f), Cb));
            const __m256 Y2 = lumaEight(R1, G1, B1);
            const __m256 Cb2 = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.565f), _mm256_sub_ps(B1, Y2)), Fs);
            const __m256 Cr2 = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.713f), _mm256_sub_ps(R1, Y2)), Fs);
            storePixelsEight(
                dst + k * 32, alpha[k - k0], clamp01Eight(_mm256_add_ps(Y2, _mm256_mul_ps(_mm256_set1_ps(1.403f), Cr2))),
                clamp01Eight(subtractScaledInDoubleEight(_mm256_sub_ps(Y2, _mm256_mul_ps(_mm256_set1_ps(0.344f), Cb2)), 0.714, Cr2)),
                clamp01Eight(_mm256_add_ps(Y2, _mm256_mul_ps(_mm256_set1_ps(1.77f), Cb2))));
        }
    }
}
#endif

}  // namespace

std::vector<QVParameter::Ref> QVChannelsEffect::defaultParameters() {
    std::vector<QVParameter::Ref> list = {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin)};
    for (int tab = 0; tab < 2; ++tab) {
        list.push_back(QVSepparatorParameter::parameterWithName(QVLocalizedString(tab ? "Luminance" : "Saturation"), true));
        for (const Band& band : kBands)
            list.push_back(QVParameter::parameterWithNameGradientColors(
                QVLocalizedString(band.name), -100, 100, 0,
                identifierForKey(std::string(tab ? "" : "s") + band.key),
                {rgb255(33, 33, 33), rgb255(band.r, band.g, band.b)}, true));
    }
    list.push_back(QVSepparatorParameter::parameterWithName("", false));
    list.push_back(QVGroupingParameter::parameterWithType(QVGroupingParameter::End));
    return list;
}

float QVChannelsEffect::bandFactor(float v, float K) {
    const float t = (v + 100.0f) * 0.005f;
    return t <= 0.5f ? 2.0f * t : 1.0f + K * (t - 0.5f);
}

void QVChannelsEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor&) {
    std::array<float, 7> L7{}, S7{};
    for (int i = 0; i < 6; ++i) {
        const std::string key = kBands[i].key;
        const float K = key == "Yellow" ? 1.4f : (key == "Blue" ? 4.0f : 2.0f);
        L7[i] = bandFactor(parameterValue(key), K);
        S7[i] = bandFactor(parameterValue("s" + key));
    }
    L7[6] = L7[0], S7[6] = S7[0];
    auto one = [&](const float* s, float* d) {
        const float r = clamp01(s[1]), g = clamp01(s[2]), b = clamp01(s[3]);
        const HSLT<float> c = rgbToHSL(r, g, b);
        float R1 = r, G1 = g, B1 = b, Fs = 1.0f;
        if (std::isfinite(c.h) && std::isfinite(c.s) && std::isfinite(c.l)) {
            const double x = 6.0 * static_cast<double>(c.h);
            int i = static_cast<int>(x);
            i = i < 0 ? 0 : (i > 6 ? 6 : i);
            const float f = static_cast<float>(x - i);
            const int j = i < 6 ? i + 1 : 6;
            const float F = L7[i] + (L7[j] - L7[i]) * f;
            const float E = 1.0f + c.s * 0.2f * (F - 1.0f) * (1.0f - 2.0f * std::fabs(0.5f - c.l));
            const float Y = luma(r, g, b);
            const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b;
            const float Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
            const float Yp = apply_exposure(Y, E * E, E < 1.0f ? 0.8f : 1.0f, 0.5f);
            R1 = Yp + 1.402f * Cr, G1 = Yp - 0.34414f * Cb - 0.71414f * Cr, B1 = Yp + 1.772f * Cb;
            Fs = S7[i] + (S7[j] - S7[i]) * f;
        }
        const float Y2 = luma(R1, G1, B1);
        const float Cb2 = 0.565f * (B1 - Y2) * Fs, Cr2 = 0.713f * (R1 - Y2) * Fs;
        d[1] = clamp01(Y2 + 1.403f * Cr2);
        d[2] = clamp01(static_cast<float>(static_cast<double>(Y2 - 0.344f * Cb2) - 0.714 * static_cast<double>(Cr2)));
        d[3] = clamp01(Y2 + 1.77f * Cb2);
    };
    ChannelsTables tables;
    for (int i = 0; i < 7; ++i) {
        const int j = i < 6 ? i + 1 : 6;
        tables.bands[i][0] = L7[i], tables.bands[i][1] = L7[j] - L7[i];
        tables.bands[i][2] = S7[i], tables.bands[i][3] = S7[j] - S7[i];
    }
    tables.V = exposureCurveDarkness().inverse().data();
    tables.outputs = channelsOutputs();
    forEachRowOfSixteens(
        *input, *output, one, [&](const float* s, float* d, std::size_t n) { channelsFours(s, d, n, tables); },
        [&](const float* s, float* d, std::size_t m) {
#ifdef QV_EIGHT_LANES
            channelsEights(s, d, m, tables);
#endif
        },
        [&](const float* s, float* d, std::size_t m) {
            channelssixteen::groups(s, d, m, tables.bands, tables.V, tables.outputs, CExposure::N);
        });
}
