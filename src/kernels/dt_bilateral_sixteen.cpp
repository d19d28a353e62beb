// The bilateral grid's read-back sixteen pixels a vector and its splat into columns of value
// cells. This file is built for processors with 512-bit vectors throughout and is entered only
// where the processor has them (hasSixteenLanes() in kernels/qvsimd.h); it holds nothing else, so
// no code built here stands in for code of other files.
#include "kernels/dt_bilateral_sixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include <array>

#include "kernels/ClampSixteen512.h"
#include "kernels/qvsimd.h"

namespace {

// Value slices apart, at most, of sixteen pixels whose corners are picked from the cells of
// each slice rather than gathered one by one.
constexpr int32_t kFewSlices = 3;

// How far ahead, in cells, the grid and the source rows are asked for.
constexpr std::size_t kPrefetchCells = 64;
inline void prefetchAhead(const float* cells) { ::prefetchAhead(cells, kPrefetchCells); }

// The value cell and the fraction within it of pixels already clamped to 0..1, as placesFour makes
// them.
inline void valueCell(__m512 v, __m512 sigma, __m512 zHi, __m512i zMax, __m512i& zi, __m512& zf) {
    __m512 gz = _mm512_div_ps(v, sigma);
    gz = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(gz, _mm512_setzero_ps(), _CMP_GT_OQ),
                             _mm512_mask_mov_ps(zHi, _mm512_cmp_ps_mask(gz, zHi, _CMP_LT_OQ), gz));
    zi = _mm512_min_epi32(_mm512_cvttps_epi32(gz), zMax);
    zf = _mm512_sub_ps(gz, _mm512_cvtepi32_ps(zi));
}

// A corner's term of the read-back, ((c wx) wy) wz.
inline __m512 term(__m512 c, __m512 a, __m512 b, __m512 d) {
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(c, a), b), d);
}

}  // namespace

// The operations of sliceRow's four-lane loop on sixteen lanes (no fused multiply-add: the
// build keeps products and sums apart), each pixel's eight corners gathered by their offsets.
std::size_t dt_bilateral_sixteen::slice(const SliceRow& r) {
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512 zHi = _mm512_set1_ps(static_cast<float>(r.sizeZ - 1)), sigma = _mm512_set1_ps(r.sigmaR);
    const __m512i zMax = _mm512_set1_epi32(r.sizeZ - 2), oz = _mm512_set1_epi32(static_cast<int32_t>(r.oz));
    const __m512 WY0 = _mm512_set1_ps(r.wy0), WY1 = _mm512_set1_ps(r.wy1), NORM = _mm512_set1_ps(r.norm);
    const float* g0 = r.rowBase;
    const float* g1 = r.rowBase + r.oy;
    const float* g2 = r.rowBase + r.oz;
    const float* g3 = r.rowBase + r.oz + r.oy;
    std::size_t i = 0;
    for (; i + 16 <= r.count; i += 16) {
        // clamp01 (NaN to 0), then the value cell and fraction as placesFour makes them.
        prefetchAhead(r.src + i);
        const __m512 v = qv::kern::clamp01Sixteen512(_mm512_loadu_ps(r.src + i));
        __m512i zi;
        __m512 zf;
        valueCell(v, sigma, zHi, zMax, zi, zf);
        const __m512 xf = _mm512_loadu_ps(r.xFrac + i);
        const __m512 wx0 = _mm512_sub_ps(one, xf), wx1 = xf, wz0 = _mm512_sub_ps(one, zf), wz1 = zf;
        __m512 c0, c1, c2, c3, c4, c5, c6, c7;
        // Sixteen pixels over few cells along x and few value slices, as neighbouring pixels mostly
        // are, find their corners among the cells of each slice they reach, sixteen along x read
        // at once (no further than the row's end) and handed to the pixels of that slice.
        const int32_t xFirst = r.xCell[i], xSpan = r.xCell[i + 15] + 1 - xFirst;
        const int32_t zLow = _mm512_reduce_min_epi32(zi), zHigh = _mm512_reduce_max_epi32(zi);
        if (xSpan < 16 && zHigh - zLow <= kFewSlices) {
            const __m512i ix = _mm512_sub_epi32(_mm512_loadu_si512(r.xCell + i), _mm512_set1_epi32(xFirst));
            const __m512i ix1 = _mm512_add_epi32(ix, _mm512_set1_epi32(1));
            const __mmask16 inRow = static_cast<__mmask16>(
                r.oy - static_cast<std::size_t>(xFirst) >= 16 ? 0xffff : (1u << (r.oy - static_cast<std::size_t>(xFirst))) - 1);
            c0 = c1 = c2 = c3 = c4 = c5 = c6 = c7 = zero;
            const __m512i zi1 = _mm512_add_epi32(zi, _mm512_set1_epi32(1));
            for (int32_t z = zLow; z <= zHigh + 1; ++z) {
                const float* at = r.rowBase + static_cast<std::size_t>(xFirst) + static_cast<std::size_t>(z) * r.oz;
                const __m512 lower = _mm512_maskz_loadu_ps(inRow, at), upper = _mm512_maskz_loadu_ps(inRow, at + r.oy);
                // The cells of these slices some pixels on, which the next pixels mostly read.
                prefetchAhead(at);
                prefetchAhead(at + r.oy);
                const __mmask16 below = _mm512_cmpeq_epi32_mask(zi, _mm512_set1_epi32(z));
                const __mmask16 above = _mm512_cmpeq_epi32_mask(zi1, _mm512_set1_epi32(z));
                c0 = _mm512_mask_permutexvar_ps(c0, below, ix, lower);
                c1 = _mm512_mask_permutexvar_ps(c1, below, ix1, lower);
                c2 = _mm512_mask_permutexvar_ps(c2, below, ix, upper);
                c3 = _mm512_mask_permutexvar_ps(c3, below, ix1, upper);
                c4 = _mm512_mask_permutexvar_ps(c4, above, ix, lower);
                c5 = _mm512_mask_permutexvar_ps(c5, above, ix1, lower);
                c6 = _mm512_mask_permutexvar_ps(c6, above, ix, upper);
                c7 = _mm512_mask_permutexvar_ps(c7, above, ix1, upper);
            }
        } else {
            const __m512i at = _mm512_add_epi32(_mm512_loadu_si512(r.xCell + i), _mm512_mullo_epi32(zi, oz));
            // Each pixel's two neighbours along x at once, as one 64-bit load; the halves then
            // part into the left and right corners of the sixteen pixels.
            const __m256i atLo = _mm512_castsi512_si256(at), atHi = _mm512_extracti64x4_epi64(at, 1);
            const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
            const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
            auto corners = [&](const float* base, __m512& left, __m512& right) {
                const __m512 lo = _mm512_castpd_ps(_mm512_i32gather_pd(atLo, reinterpret_cast<const double*>(base), 4));
                const __m512 hi = _mm512_castpd_ps(_mm512_i32gather_pd(atHi, reinterpret_cast<const double*>(base), 4));
                left = _mm512_permutex2var_ps(lo, evens, hi);
                right = _mm512_permutex2var_ps(lo, odds, hi);
            };
            corners(g0, c0, c1);
            corners(g1, c2, c3);
            corners(g2, c4, c5);
            corners(g3, c6, c7);
        }
        __m512 s = zero;
        s = _mm512_add_ps(s, term(c0, wx0, WY0, wz0));
        s = _mm512_add_ps(s, term(c1, wx1, WY0, wz0));
        s = _mm512_add_ps(s, term(c2, wx0, WY1, wz0));
        s = _mm512_add_ps(s, term(c3, wx1, WY1, wz0));
        s = _mm512_add_ps(s, term(c4, wx0, WY0, wz1));
        s = _mm512_add_ps(s, term(c5, wx1, WY0, wz1));
        s = _mm512_add_ps(s, term(c6, wx0, WY1, wz1));
        s = _mm512_add_ps(s, term(c7, wx1, WY1, wz1));
        const __m512 base = r.toOutput ? _mm512_loadu_ps(r.dst + i) : v;
        const __m512 out = _mm512_add_ps(base, _mm512_mul_ps(NORM, s));
        _mm512_storeu_ps(r.dst + i, _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(out, zero, _CMP_GT_OQ), out));
    }
    return i;
}

namespace {

// The columns of the current pixel's cell and of the next cell along x in one grid row, held in
// registers while pixels add into them.
struct ColumnPair {
    __m512 here, next;
    void load(const float* row, std::size_t cell) {
        here = _mm512_loadu_ps(row + cell * dt_bilateral_sixteen::kColumn);
        next = _mm512_loadu_ps(row + (cell + 1) * dt_bilateral_sixteen::kColumn);
    }
    void store(float* row, std::size_t cell) const {
        _mm512_storeu_ps(row + cell * dt_bilateral_sixteen::kColumn, here);
        _mm512_storeu_ps(row + (cell + 1) * dt_bilateral_sixteen::kColumn, next);
    }
    // On from `cell` to the next cell along x: the column left is written back, the next one is
    // already held and the one after it is read, never one just written.
    void step(float* row, std::size_t cell) {
        _mm512_storeu_ps(row + cell * dt_bilateral_sixteen::kColumn, here);
        here = next;
        next = _mm512_loadu_ps(row + (cell + 2) * dt_bilateral_sixteen::kColumn);
    }
    void add(__m512 terms, float left, float right) {
        here = _mm512_add_ps(here, _mm512_mul_ps(_mm512_set1_ps(left), terms));
        next = _mm512_add_ps(next, _mm512_mul_ps(_mm512_set1_ps(right), terms));
    }
};

// Sixteen pixels' places and products for the splat's pixel by pixel part.
struct SplatPlaces {
    alignas(64) int32_t z[16];
    alignas(64) float wz0[16], wz1[16], l0[16], l1[16], h0[16], h1[16];
};

template <bool low, bool high>
void splatColumnsOf(const dt_bilateral_sixteen::SplatRow& r) {
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512 zHi = _mm512_set1_ps(static_cast<float>(r.sizeZ - 1)), sigma = _mm512_set1_ps(r.sigmaR);
    const __m512i zMax = _mm512_set1_epi32(r.sizeZ - 2);
    const __m512 W = _mm512_set1_ps(r.w), WY0 = _mm512_set1_ps(r.wy0), WY1 = _mm512_set1_ps(r.wy1);
    // Held apart from r, which the columns' stores could otherwise be taken to change.
    float* const lowRow = r.low;
    float* const highRow = r.high;
    const int32_t* const xCell = r.xCell;
    const float* const src = r.src;
    const float* const xFrac = r.xFrac;
    const std::size_t count = r.count;
    // Each pixel's value cell and weights as placesFour forms them, and its products w * wx * wy,
    // each term then being that times wz, as splatRow forms it; sixteen pixels are made while the
    // sixteen before them are added, so their stores are done by the time they are read one by one.
    auto place = [&](std::size_t i, SplatPlaces& p) {
        const std::size_t n = count - i < 16 ? count - i : 16;
        const __mmask16 in = static_cast<__mmask16>(n == 16 ? 0xffffu : (1u << n) - 1u);
        prefetchAhead(src + i);
        __m512i zi;
        __m512 zf;
        valueCell(qv::kern::clamp01Sixteen512(_mm512_maskz_loadu_ps(in, src + i)), sigma, zHi, zMax, zi, zf);
        const __m512 xf = _mm512_maskz_loadu_ps(in, xFrac + i);
        const __m512 w0 = _mm512_mul_ps(W, _mm512_sub_ps(one, xf)), w1 = _mm512_mul_ps(W, xf);
        _mm512_store_si512(p.z, zi);
        _mm512_store_ps(p.wz0, _mm512_sub_ps(one, zf));
        _mm512_store_ps(p.wz1, zf);
        _mm512_store_ps(p.l0, _mm512_mul_ps(w0, WY0));
        _mm512_store_ps(p.l1, _mm512_mul_ps(w1, WY0));
        _mm512_store_ps(p.h0, _mm512_mul_ps(w0, WY1));
        _mm512_store_ps(p.h1, _mm512_mul_ps(w1, WY1));
    };
    SplatPlaces places[2];
    ColumnPair lo{zero, zero}, hi{zero, zero};
    std::size_t cur = static_cast<std::size_t>(xCell[0]);
    if constexpr (low) lo.load(lowRow, cur);
    if constexpr (high) hi.load(highRow, cur);
    place(0, places[0]);
    for (std::size_t i = 0, b = 0; i < count; i += 16, b ^= 1) {
        if (i + 16 < count) place(i + 16, places[b ^ 1]);
        const SplatPlaces& p = places[b];
        const std::size_t n = count - i < 16 ? count - i : 16;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t c = static_cast<std::size_t>(xCell[i + k]);
            const std::size_t d = c - cur;
            if (d > 1) {
                // A pixel more than a cell on (cells narrower than a pixel).
                if constexpr (low) lo.store(lowRow, cur), lo.load(lowRow, c);
                if constexpr (high) hi.store(highRow, cur), hi.load(highRow, c);
            } else if (d == 1) {
                // The cells are the same along a row whatever its values, so this branch follows
                // a pattern of the picture's width alone.
                if constexpr (low) lo.step(lowRow, cur);
                if constexpr (high) hi.step(highRow, cur);
            }
            cur = c;
            // wz0 at the pixel's value cell, wz1 at the next, zero elsewhere.
            const __mmask16 at = static_cast<__mmask16>(1u << p.z[k]);
            const __m512 terms = _mm512_mask_mov_ps(_mm512_maskz_mov_ps(at, _mm512_set1_ps(p.wz0[k])),
                                                    static_cast<__mmask16>(at << 1), _mm512_set1_ps(p.wz1[k]));
            if constexpr (low) lo.add(terms, p.l0[k], p.l1[k]);
            if constexpr (high) hi.add(terms, p.h0[k], p.h1[k]);
        }
    }
    if constexpr (low) lo.store(lowRow, cur);
    if constexpr (high) hi.store(highRow, cur);
}

}  // namespace

void dt_bilateral_sixteen::splatColumns(const SplatRow& r) {
    if (r.count == 0) return;
    if (r.low && r.high)
        splatColumnsOf<true, true>(r);
    else if (r.low)
        splatColumnsOf<true, false>(r);
    else if (r.high)
        splatColumnsOf<false, true>(r);
}

namespace {

// One step of turning sixteen vectors about their diagonal: bit d of each lane swapped with bit d
// of its vector's index.
template <int d>
[[gnu::always_inline]] inline void swapBit(__m512 (&v)[16]) {
    alignas(64) static constexpr auto indexes = [] {
        std::array<std::array<int32_t, 16>, 2> at{};
        for (int k = 0; k < 16; ++k) {
            at[0][static_cast<std::size_t>(k)] = (k & d) ? 16 + k - d : k;
            at[1][static_cast<std::size_t>(k)] = (k & d) ? 16 + k : k + d;
        }
        return at;
    }();
    const __m512i lowAt = _mm512_load_si512(indexes[0].data()), highAt = _mm512_load_si512(indexes[1].data());
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
        if (!(i & d)) {
            const __m512 a = v[i], b = v[i + d];
            v[i] = _mm512_permutex2var_ps(a, lowAt, b);
            v[i + d] = _mm512_permutex2var_ps(a, highAt, b);
        }
}

// Sixteen vectors turned about their diagonal: lane k of vector i goes to lane i of vector k.
[[gnu::always_inline]] inline void transposeSixteen(__m512 (&v)[16]) {
    swapBit<8>(v);
    swapBit<4>(v);
    swapBit<2>(v);
    swapBit<1>(v);
}

}  // namespace

void dt_bilateral_sixteen::columnsToGridRow(float* columns, std::size_t cells, int32_t sizeZ, float* row,
                                            std::size_t sliceStride) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512 c375 = _mm512_set1_ps(0.375f), c25 = _mm512_set1_ps(0.25f), c0625 = _mm512_set1_ps(0.0625f);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(cells);
    // Each column read once, and cleared for the next row while it is at hand.
    auto at = [&](std::ptrdiff_t x) {
        if (x >= n) return zero;
        float* column = columns + static_cast<std::size_t>(x) * kColumn;
        const __m512 values = _mm512_loadu_ps(column);
        _mm512_storeu_ps(column, zero);
        return values;
    };
    // Each cell smoothed with its neighbours along x, zero outside the row, as smoothLine forms
    // it value by value; the five columns about the cell slide along the row.
    __m512 m2 = zero, m1 = zero, c0 = at(0), p1 = at(1);
    for (std::ptrdiff_t x0 = 0; x0 < n; x0 += 16) {
        const std::ptrdiff_t count = n - x0 < 16 ? n - x0 : 16;
        __m512 v[16];
#pragma GCC unroll 16
        for (std::ptrdiff_t j = 0; j < 16; ++j) {
            const __m512 p2 = at(x0 + j + 2);
            v[j] = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(c375, c0), _mm512_mul_ps(c25, _mm512_add_ps(m1, p1))),
                                 _mm512_mul_ps(c0625, _mm512_add_ps(m2, p2)));
            m2 = m1, m1 = c0, c0 = p1, p1 = p2;
        }
        transposeSixteen(v);
        float* at0 = row + static_cast<std::size_t>(x0);
        // The grid's lines are written a block of sixteen cells at a time, far apart: their next
        // cells are asked for ahead of the stores.
        for (int32_t z = 0; z < sizeZ; ++z) prefetchAhead(at0 + static_cast<std::size_t>(z) * sliceStride);
        if (count == 16) {
            for (int32_t z = 0; z < sizeZ; ++z) _mm512_storeu_ps(at0 + static_cast<std::size_t>(z) * sliceStride, v[z]);
        } else {
            const __mmask16 in = static_cast<__mmask16>((1u << count) - 1u);
            for (int32_t z = 0; z < sizeZ; ++z) _mm512_mask_storeu_ps(at0 + static_cast<std::size_t>(z) * sliceStride, in, v[z]);
        }
    }
}

#else

std::size_t dt_bilateral_sixteen::slice(const SliceRow&) { return 0; }
void dt_bilateral_sixteen::splatColumns(const SplatRow&) {}
void dt_bilateral_sixteen::columnsToGridRow(float*, std::size_t, int32_t, float*, std::size_t) {}

#endif
