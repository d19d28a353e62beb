// The gray fast guided filter's enlargement along x sixteen pixels a vector. This file is built for
// processors with 512-bit vectors throughout and is entered only where the processor has them
// (hasSixteenLanes() in kernels/qvsimd.h); it holds nothing else, so no code built here stands in
// for code of other files.
#include "kernels/gray_enlarge_sixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

std::size_t gray_enlarge_sixteen::enlargeRows(const float* a, const float* b, const int* x0, const int* x1,
                                              const float* wx, float* ea, float* eb, std::size_t count,
                                              int reducedWidth) {
    const __m512 one = _mm512_set1_ps(1.0f);
    std::size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        // Sixteen pixels a quarter of a reduced pixel apart reach five or six reduced values; the
        // picks stay within the sixteen loaded from the first, which must lie inside the row.
        const int first = x0[x];
        if (first + 16 > reducedWidth || x1[x + 15] - first >= 16) break;
        const __m512i base = _mm512_set1_epi32(first);
        const __m512i i0 = _mm512_sub_epi32(_mm512_loadu_si512(x0 + x), base);
        const __m512i i1 = _mm512_sub_epi32(_mm512_loadu_si512(x1 + x), base);
        const __m512 w = _mm512_loadu_ps(wx + x), v = _mm512_sub_ps(one, w);
        const __m512 A = _mm512_loadu_ps(a + first), B = _mm512_loadu_ps(b + first);
        _mm512_storeu_ps(ea + x, _mm512_add_ps(_mm512_mul_ps(v, _mm512_permutexvar_ps(i0, A)),
                                               _mm512_mul_ps(w, _mm512_permutexvar_ps(i1, A))));
        _mm512_storeu_ps(eb + x, _mm512_add_ps(_mm512_mul_ps(v, _mm512_permutexvar_ps(i0, B)),
                                               _mm512_mul_ps(w, _mm512_permutexvar_ps(i1, B))));
    }
    return x;
}

#else

std::size_t gray_enlarge_sixteen::enlargeRows(const float*, const float*, const int*, const int*, const float*, float*,
                                              float*, std::size_t, int) {
    return 0;
}

#endif
