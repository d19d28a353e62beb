// The vignette's darkening sixteen pixels a vector. This file is built for processors with 512-bit
// vectors throughout and is entered only where the processor has them (hasSixteenLanes() in
// kernels/qvsimd.h); it holds nothing else, so no code built here stands in for code of other
// files.
#include "layergroups/QVVignetteGroup/QVVignetteSixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "layergroups/QVAdjustmentSixteen.h"

void qvlg::vignettesixteen::darken(const float* V, const float* outputs, const float* atOne, const std::uint8_t* mask,
                                   float absA, const float* src, float* dst, std::size_t m, int n) {
    using namespace qv::kern;
    const __m512 scale = set16(0.9f), offset = set16(0.5f);
    const __m512 one = set16(1.0f), amount = set16(absA), bytes = set16(255.0f);
    const __m512i alphaAt = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60);
    // A chunk of groups first reads the inverse curve for every colour outside the shape, then
    // the curve's results, as the eight-lane form does.
    constexpr std::size_t kChunk = 8;
    __m512 alpha[kChunk], values[kChunk][3];
    __m512i at[kChunk][3];
    bool outside[kChunk];
    for (std::size_t k0 = 0; k0 < m; k0 += kChunk) {
        const std::size_t k1 = m - k0 < kChunk ? m : k0 + kChunk;
        for (std::size_t k = k0; k < k1; ++k) {
            __m512 a, ch[3];
            loadPixelsSixteen(src + k * 64, a, ch[0], ch[1], ch[2]);
            alpha[k - k0] = src != dst ? _mm512_i32gather_ps(alphaAt, dst + k * 64, 4) : a;
            const __m128i level = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + k * 16));
            outside[k - k0] = !_mm_testz_si128(level, level);
            if (!outside[k - k0]) {
                for (int c = 0; c < 3; ++c)
                    values[k - k0][c] = _mm512_i32gather_ps(exposureInputIndexSixteen(ch[c], scale, offset, n), atOne, 4);
            } else {
                const __m512 f = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(level)), bytes);
                const __m512 factor = _mm512_sub_ps(one, _mm512_mul_ps(amount, f));
                for (int c = 0; c < 3; ++c)
                    at[k - k0][c] = exposureOutputIndexSixteen(V, exposureInputIndexSixteen(ch[c], scale, offset, n), factor, n);
            }
        }
        for (std::size_t k = k0; k < k1; ++k) {
            if (outside[k - k0])
                for (int c = 0; c < 3; ++c) values[k - k0][c] = _mm512_i32gather_ps(at[k - k0][c], outputs, 4);
            storePixelsSixteen(dst + k * 64, alpha[k - k0], values[k - k0][0], values[k - k0][1], values[k - k0][2]);
        }
    }
}

#else

void qvlg::vignettesixteen::darken(const float*, const float*, const float*, const std::uint8_t*, float, const float*,
                                   float*, std::size_t, int) {}

#endif
