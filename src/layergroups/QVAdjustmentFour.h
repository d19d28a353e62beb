#pragma once
// Four-pixel forms of the adjustment effects' colour helpers (QVAdjustmentSupport.h) and of the
// exposure curve, lanes being pixels: the same operations in the same order lane by lane,
// branches as selections, so every lane comes out the bytes the one-pixel form gives (expFour
// alone does not match std::exp's bytes; see there). And the row loops that take four pixels at a
// time and a row's last ones one at a time.

#include <cstddef>
#include <vector>

#include <emmintrin.h>

#include "kernels/PixelMathEight.h"
#include "kernels/exposure.h"
#include "kernels/PixelMathFour.h"
#include "layergroups/QVAdjustmentSupport.h"

namespace qvlg {

using qv::kern::select4;

// one(in, out) for single pixels and fours(in, out, n) for n groups of four pixels side by side
// (which must give what one gives for each), over every row: a row's fours at once, so that a hot
// loop can live in a function of its own (see QV_FOUR_HOT), then its last pixels one at a time.
template <typename One, typename Fours>
void forEachRowOfFours(const QVImage& input, const QVImage& output, One&& one, Fours&& fours) {
    const std::size_t W = input.imageWidth();
    const float* src = input.data();
    float* dst = output.data();
    forEachRow(input.imageHeight(), [&](std::size_t y) {
        const std::size_t n = W / 4;
        fours(src + y * W * 4, dst + y * W * 4, n);
        for (std::size_t x = n * 4; x < W; ++x) one(src + (y * W + x) * 4, dst + (y * W + x) * 4);
    });
}

// forEachRowOfFours with four(in, out) taking one group of four pixels.
template <typename One, typename Four>
void forEachFour(const QVImage& input, const QVImage& output, One&& one, Four&& four) {
    forEachRowOfFours(input, output, one, [&](const float* s, float* d, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) four(s + k * 16, d + k * 16);
    });
}

// Loops over four pixels at a time get an AVX2 clone, picked at load time where the processor has
// it: the same operations on the same lanes (no fused multiply-add), so the same bytes, with
// three-operand instructions that spare the register copies.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_FOUR_HOT __attribute__((target_clones("avx2", "default")))
#else
#define QV_FOUR_HOT
#endif

struct HSLFour {
    __m128 h, s, l;
};

// rgbToHSL<float>. std::max(a, b) is b > a ? b : a, which _mm_max_ps(b, a) forms (signed zeros
// included); the same for min. Halving is exact, so l takes a product; s and h divide once each
// by the denominator or numerator their branch picks. Where max == min, h and s are 0.
inline HSLFour rgbToHSLFour(__m128 r, __m128 g, __m128 b) {
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 mx = _mm_max_ps(_mm_max_ps(b, g), r), mn = _mm_min_ps(_mm_min_ps(b, g), r);
    const __m128 sum = _mm_add_ps(mx, mn), d = _mm_sub_ps(mx, mn);
    const __m128 l = _mm_mul_ps(sum, _mm_set1_ps(0.5f));
    const __m128 chromatic = _mm_cmpneq_ps(mx, mn);
    const __m128 s = _mm_and_ps(chromatic, _mm_div_ps(d, select4(_mm_cmplt_ps(l, _mm_set1_ps(0.5f)), sum,
                                                                _mm_sub_ps(_mm_sub_ps(two, mx), mn))));
    const __m128 isR = _mm_cmpeq_ps(r, mx), isG = _mm_cmpeq_ps(g, mx);
    const __m128 q = _mm_div_ps(select4(isR, _mm_sub_ps(g, b), select4(isG, _mm_sub_ps(b, r), _mm_sub_ps(r, g))), d);
    const __m128 offset = select4(isR, _mm_and_ps(_mm_cmplt_ps(g, b), _mm_set1_ps(6.0f)), select4(isG, two, _mm_set1_ps(4.0f)));
    const __m128 h = _mm_and_ps(chromatic, _mm_div_ps(_mm_add_ps(q, offset), _mm_set1_ps(6.0f)));
    return {h, s, l};
}

// The q and p of hslToRGB<float> for saturation s (not 0) and lightness l.
inline void hslBoundsFour(__m128 s, __m128 l, __m128& p, __m128& q) {
    const __m128 one = _mm_set1_ps(1.0f);
    q = select4(_mm_cmplt_ps(l, _mm_set1_ps(0.5f)), _mm_mul_ps(l, _mm_add_ps(one, s)),
                _mm_sub_ps(_mm_add_ps(l, s), _mm_mul_ps(l, s)));
    p = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), l), q);
}

// hueToValue<float> at a hue x that every lane shares: its branch is taken once, here.
class HueToValueAt {
public:
    explicit HueToValueAt(float x) {
        if (x < 0) x += 1;
        if (x > 1) x -= 1;
        x_ = x;
        kind_ = x < 1.0f / 6.0f ? Rising : (x < 0.5f ? Top : (x < 2.0f / 3.0f ? Falling : Bottom));
    }
    __m128 operator()(__m128 p, __m128 q) const {
        switch (kind_) {
            case Rising: return _mm_add_ps(p, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(q, p), _mm_set1_ps(6.0f)), _mm_set1_ps(x_)));
            case Top: return q;
            case Falling:
                return _mm_add_ps(p, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(q, p), _mm_set1_ps(2.0f / 3.0f - x_)), _mm_set1_ps(6.0f)));
            default: return p;
        }
    }
#ifdef QV_EIGHT_LANES
    // The same on eight lanes.
    QV_AVX2 __m256 operator()(__m256 p, __m256 q) const {
        switch (kind_) {
            case Rising:
                return _mm256_add_ps(p, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(q, p), _mm256_set1_ps(6.0f)), _mm256_set1_ps(x_)));
            case Top: return q;
            case Falling:
                return _mm256_add_ps(
                    p, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(q, p), _mm256_set1_ps(2.0f / 3.0f - x_)), _mm256_set1_ps(6.0f)));
            default: return p;
        }
    }
#endif

    // Its form (0 rising, 1 top, 2 falling, 3 bottom) and hue, for forms of other widths built in
    // files of their own.
    int form() const { return kind_; }
    float hue() const { return x_; }

private:
    enum Kind { Rising, Top, Falling, Bottom };
    float x_;
    Kind kind_;
};

// float(double(a) - k * double(b)) lane by lane, k a double: the float-to-double steps some
// one-pixel forms take in the middle of a sum.
inline __m128 subtractScaledInDouble(__m128 a, double k, __m128 b) {
    const __m128d kk = _mm_set1_pd(k);
    const __m128d lo = _mm_sub_pd(_mm_cvtps_pd(a), _mm_mul_pd(kk, _mm_cvtps_pd(b)));
    const __m128d hi = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_mul_pd(kk, _mm_cvtps_pd(_mm_movehl_ps(b, b))));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// CExposure::tableIndex of x lane by lane, stored for the gathers: NaN and x <= 0 give 0, the
// top is n - 1.
inline void tableIndexFour(__m128 x, int n, int* out) {
    const __m128 c = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(static_cast<float>(n - 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(c));
}

// table[index[l]] for the four lanes.
inline __m128 gatherFour(const float* table, const int* index) {
    return _mm_setr_ps(table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
}

// table[index[l]] into lo and table[index[l] + 1] into hi for the four lanes, a pair to a load.
inline void gatherPairsFour(const float* table, const int* index, __m128& lo, __m128& hi) {
    auto at = [&](int l) { return reinterpret_cast<const __m64*>(table + index[l]); };
    const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), at(0)), at(1));
    const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), at(2)), at(3));
    lo = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    hi = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

// CExposure::apply's last step, (C[j] - offset) / scale + offset, for every entry j of a curve
// (limited to [0, 1] where `clamped`), by the same operations, so that a pixel loop reads it
// instead of dividing each value: the bytes apply() (and clamp01 after it) gives.
class ExposureOutputs {
public:
    ExposureOutputs(const CExposure& curve, float scale, float offset, bool clamped) : out_(curve.curve().size()) {
        const std::vector<float>& C = curve.curve();
        for (std::size_t j = 0; j < C.size(); ++j) {
            const float v = (C[j] - offset) / scale + offset;
            out_[j] = clamped ? clamp01(v) : v;
        }
    }
    const float* data() const { return out_.data(); }

private:
    std::vector<float> out_;
};

// e^x lane by lane, x limited to [-87, 88] (NaN to -87): x = n ln 2 + r with |r| <= ln 2 / 2 (ln 2
// in two parts, so r is nearly exact), a polynomial for e^r, then 2^n put into the exponent.
// Within about 2 ulp of the true value; not the bytes std::exp gives, so an effect that uses it
// takes it for its single pixels too.
inline __m128 expFour(__m128 x) {
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-87.0f)), _mm_set1_ps(88.0f));
    const __m128i n = _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)));
    const __m128 nf = _mm_cvtepi32_ps(n);
    __m128 r = _mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(0.693359375f)));
    r = _mm_sub_ps(r, _mm_mul_ps(nf, _mm_set1_ps(-2.12194440e-4f)));
    __m128 y = _mm_set1_ps(1.9875691500e-4f);
    y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(1.3981999507e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(8.3334519073e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(4.1665795894e-2f));
    y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(1.6666665459e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(5.0000001201e-1f));
    y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, _mm_mul_ps(r, r)), r), _mm_set1_ps(1.0f));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
    return _mm_mul_ps(y, scale);
}

}  // namespace qvlg
