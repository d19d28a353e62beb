#pragma once
// Four-pixel forms of the adjustment effects' colour helpers (QVAdjustmentSupport.h) and of the
// exposure curve, lanes being pixels: the same operations in the same order lane by lane,
// branches as selections, so every lane comes out the bytes the one-pixel form gives (expFour
// alone does not match std::exp's bytes; see there).

#include <cstddef>
#include <vector>

#include <emmintrin.h>

#include "kernels/PixelMathEight.h"
#include "kernels/exposure.h"
#include "kernels/PixelMathFour.h"
#include "layergroups/QVAdjustmentSupport.h"

namespace qvlg {

using qv::kern::select4;

// Loops over four pixels at a time get an AVX2 clone, picked at load time where the processor has
// it: the same operations on the same lanes (no fused multiply-add), so the same bytes, with
// three-operand instructions that spare the register copies.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_FOUR_HOT __attribute__((target_clones("avx2", "default")))
#else
#define QV_FOUR_HOT
#endif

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
