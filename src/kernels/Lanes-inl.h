// The few rules every kernel written with Highway keeps so that each target it is compiled for
// (one per instruction set, the portable EMU128 included) gives the bytes of the one-value form:
//  - the build contracts no multiply-add (-ffp-contract=off), and no kernel calls MulAdd and the
//    like: a fused step rounds once where the one-value form rounds twice;
//  - no kernel calls Highway's Exp or Log: ours are polynomials of their own, ported op by op;
//  - std::max and std::min are MaxAsStd and MinAsStd below, never Max and Min, whose answer for a
//    NaN (and, on EMU128, whose way to get it) Highway leaves to the target;
//  - `a != b` of floats is Not(Eq(a, b)): Highway's Ne is false for a NaN on AVX2 and AVX3.
// Included once per target from a file that includes <hwy/foreach_target.h> (hence no plain
// include guard).

#if defined(QV_KERNELS_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QV_KERNELS_LANES_INL_H_
#undef QV_KERNELS_LANES_INL_H_
#else
#define QV_KERNELS_LANES_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
// One instruction: maxps(b, a) is b > a ? b : a, which is std::max(a, b) for every input, NaNs
// and signed zeros included (and minps likewise).
template <class V>
HWY_INLINE V MaxAsStd(V a, V b) { return hn::Max(b, a); }
template <class V>
HWY_INLINE V MinAsStd(V a, V b) { return hn::Min(b, a); }
#else
// std::max(a, b) is a < b ? b : a; std::min(a, b) is b < a ? b : a.
template <class V>
HWY_INLINE V MaxAsStd(V a, V b) { return hn::IfThenElse(hn::Lt(a, b), b, a); }
template <class V>
HWY_INLINE V MinAsStd(V a, V b) { return hn::IfThenElse(hn::Lt(b, a), b, a); }
#endif

// clamp01: v >= 0 ? (v <= 1 ? v : 1) : 0, NaN to 0.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V Clamp01(D d, V v) {
    const V one = hn::Set(d, 1.0f);
    return hn::IfThenElseZero(hn::Ge(v, hn::Zero(d)), hn::IfThenElse(hn::Le(v, one), v, one));
}

// float(k * double(x)) lane by lane.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ScaleInDouble(D d, V x, double k) {
#if HWY_TARGET == HWY_SCALAR
    const hn::Rebind<double, D> dd;
    return hn::DemoteTo(d, hn::Mul(hn::Set(dd, k), hn::PromoteTo(dd, x)));
#else
    const hn::Half<D> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    const auto kk = hn::Set(dd, k);
    return hn::Combine(d, hn::DemoteTo(dh, hn::Mul(kk, hn::PromoteTo(dd, hn::UpperHalf(dh, x)))),
                       hn::DemoteTo(dh, hn::Mul(kk, hn::PromoteTo(dd, hn::LowerHalf(dh, x)))));
#endif
}

// e^x as exponentialPolynomial (layergroups/QVColorGroupS/QVColorLanes.h) gives it, op by op: x limited to [-87, 88] (NaN to
// -87), x = n ln 2 + r with ln 2 in two parts, a polynomial for e^r, 2^n put into the exponent.
// n is x log2(e) rounded to the nearest, ties to even, as cvtps2dq rounds: adding 1.5 * 2^23 leaves
// it in the low bits of the sum (|n| <= 127), exactly, on every target and with no conversion.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ExpPoly(D d, V x) {
    const hn::RebindToSigned<D> di;
    x = MinAsStd(hn::Set(d, 88.0f), MaxAsStd(hn::Set(d, -87.0f), x));
    const V magic = hn::Set(d, 12582912.0f);
    const V shifted = hn::Add(hn::Mul(x, hn::Set(d, 1.44269504088896341f)), magic);
    const V nf = hn::Sub(shifted, magic);
    const auto n = hn::Sub(hn::BitCast(di, shifted), hn::BitCast(di, magic));
    V r = hn::Sub(x, hn::Mul(nf, hn::Set(d, 0.693359375f)));
    r = hn::Sub(r, hn::Mul(nf, hn::Set(d, -2.12194440e-4f)));
    V y = hn::Set(d, 1.9875691500e-4f);
    for (float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f})
        y = hn::Add(hn::Mul(y, r), hn::Set(d, c));
    y = hn::Add(hn::Add(hn::Mul(y, hn::Mul(r, r)), r), hn::Set(d, 1.0f));
    return hn::Mul(y, hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(n, hn::Set(di, 127)))));
}

// The A, R, G and B of Lanes(d) ARGB pixels from p, one channel to a vector, and back.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void LoadPixels(D d, const float* p, V& a, V& r, V& g, V& b) {
#if HWY_TARGET == HWY_AVX3
    // Raw: Highway 1.0.3 has no permute across two vectors, and its LoadInterleaved4 takes sixteen
    // shuffles where these take eight.
    const __m512 v0 = _mm512_loadu_ps(p), v1 = _mm512_loadu_ps(p + 16);
    const __m512 v2 = _mm512_loadu_ps(p + 32), v3 = _mm512_loadu_ps(p + 48);
    // Lanes 0-7 one channel of eight pixels, lanes 8-15 the next channel of the same pixels.
    const __m512i ar = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const __m512i gb = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    const __m512 u0 = _mm512_permutex2var_ps(v0, ar, v1), u1 = _mm512_permutex2var_ps(v0, gb, v1);
    const __m512 u2 = _mm512_permutex2var_ps(v2, ar, v3), u3 = _mm512_permutex2var_ps(v2, gb, v3);
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i hi = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    a = V{_mm512_permutex2var_ps(u0, lo, u2)}, r = V{_mm512_permutex2var_ps(u0, hi, u2)};
    g = V{_mm512_permutex2var_ps(u1, lo, u3)}, b = V{_mm512_permutex2var_ps(u1, hi, u3)};
#else
    hn::LoadInterleaved4(d, p, a, r, g, b);
#endif
}

template <class D, class V = hn::Vec<D>>
HWY_INLINE void StorePixels(D d, V a, V r, V g, V b, float* p) {
#if HWY_TARGET == HWY_AVX3
    // Raw, as in LoadPixels. A and R, then G and B, of pixels 0-7 and of pixels 8-15.
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i hi = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m512 u0 = _mm512_permutex2var_ps(a.raw, lo, r.raw), u2 = _mm512_permutex2var_ps(a.raw, hi, r.raw);
    const __m512 u1 = _mm512_permutex2var_ps(g.raw, lo, b.raw), u3 = _mm512_permutex2var_ps(g.raw, hi, b.raw);
    // Pixel k of the eight: its A and R from lanes k and 8 + k of one, G and B of the other.
    const __m512i first = _mm512_setr_epi32(0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
    const __m512i second = _mm512_setr_epi32(4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31);
    _mm512_storeu_ps(p, _mm512_permutex2var_ps(u0, first, u1));
    _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(u0, second, u1));
    _mm512_storeu_ps(p + 32, _mm512_permutex2var_ps(u2, first, u3));
    _mm512_storeu_ps(p + 48, _mm512_permutex2var_ps(u2, second, u3));
#else
    hn::StoreInterleaved4(a, r, g, b, d, p);
#endif
}

// body(d, a, r, g, b) over the n ARGB pixels of src, written to dst (which may be src: each
// vector is read before it is written). The last pixels short of a vector go through the same
// body in a padded copy, so every pixel takes the same operations.
template <class D, class Body>
HWY_INLINE void ForEachPixelVector(D d, const float* src, float* dst, std::size_t n, Body&& body) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    HWY_ALIGN float pad[4 * HWY_MAX_BYTES / sizeof(float)];
    // One call of body in the loop, so that it is inlined: the tail runs as one more vector.
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t count = std::min(N, n - i);
        const float* s = src + 4 * i;
        float* o = dst + 4 * i;
        if (count < N) {
            std::memset(pad, 0, sizeof(pad));
            std::memcpy(pad, s, count * 4 * sizeof(float));
            s = o = pad;
        }
        V a, r, g, b;
        LoadPixels(d, s, a, r, g, b);
        body(a, r, g, b);
        StorePixels(d, a, r, g, b, o);
        if (count < N) std::memcpy(dst + 4 * i, pad, count * 4 * sizeof(float));
    }
}

// ForEachPixelVector in two steps, for bodies whose table reads would otherwise wait on each
// other: first(k, a, r, g, b) for each vector k of a chunk of up to kChunk vectors (keeping by k
// what it needs), then second(k, a, r, g, b) for each, which sets the pixels written. The chunk's
// reads are all done before its first write, so dst may be src; a row's last pixels short of a
// vector go through a padded copy.
template <std::size_t kChunk, class D, class First, class Second>
HWY_INLINE void ForEachPixelVectorInTwoSteps(D d, const float* src, float* dst, std::size_t n, First&& first,
                                             Second&& second) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d), whole = n / N;
    for (std::size_t k0 = 0; k0 < whole; k0 += kChunk) {
        const std::size_t vectors = std::min(kChunk, whole - k0);
        for (std::size_t k = 0; k < vectors; ++k) {
            V a, r, g, b;
            LoadPixels(d, src + 4 * N * (k0 + k), a, r, g, b);
            first(k, a, r, g, b);
        }
        for (std::size_t k = 0; k < vectors; ++k) {
            V a, r, g, b;
            second(k, a, r, g, b);
            StorePixels(d, a, r, g, b, dst + 4 * N * (k0 + k));
        }
    }
    if (const std::size_t last = n - whole * N) {
        HWY_ALIGN float pad[4 * HWY_MAX_BYTES / sizeof(float)] = {};
        std::memcpy(pad, src + 4 * whole * N, last * 4 * sizeof(float));
        V a, r, g, b;
        LoadPixels(d, pad, a, r, g, b);
        first(std::size_t{0}, a, r, g, b);
        second(std::size_t{0}, a, r, g, b);
        StorePixels(d, a, r, g, b, pad);
        std::memcpy(dst + 4 * whole * N, pad, last * 4 * sizeof(float));
    }
}

// dst = mix(d, s, f) for R, G and B of the n ARGB pixels s of src, A kept from src, where f is a
// picture given by three floats a pixel of coefficients: f = A * I + B (multiply, then add) of the
// ARGB pixels I. A vector holds whole pixels, its coefficients read a vector wide and spread over
// their pixels' lanes, so it runs only while that read stays within the n pixels' coefficients;
// the last pixels go through the same operations in padded copies. Each vector is read before it
// is written, so dst may be src or I.
template <class D, class Mix>
HWY_INLINE void ForEachRgbCoefficientVector(D d, const float* src, const float* I, const float* A, const float* B,
                                            float* dst, std::size_t n, Mix&& mix) {
    using V = hn::Vec<D>;
    if constexpr (hn::MaxLanes(D()) < 4) {
        // One lane (the portable target of compilers whose EMU128 Highway rules out): a channel at
        // a time.
        for (std::size_t i = 0; i < n; ++i) {
            float o[4] = {src[4 * i]};
            for (std::size_t c = 1; c < 4; ++c) {
                const V f = hn::Add(hn::Mul(hn::Set(d, A[3 * i + c - 1]), hn::Set(d, I[4 * i + c])),
                                    hn::Set(d, B[3 * i + c - 1]));
                o[c] = hn::GetLane(mix(d, hn::Set(d, src[4 * i + c]), f));
            }
            std::memcpy(dst + 4 * i, o, sizeof o);
        }
    } else {
        constexpr std::size_t kMax = HWY_MAX_BYTES / sizeof(float);
        const hn::RebindToSigned<D> di;
        const std::size_t N = hn::Lanes(d), P = N / 4;
        // Lane 4k + c holds channel c of pixel k, whose R, G and B take coefficient 3k + c - 1 (A any).
        const auto lane = hn::Iota(di, 0), channel = hn::And(lane, hn::Set(di, 3)), pixel = hn::ShiftRight<2>(lane);
        const auto at = hn::IndicesFromVec(
            d, hn::Add(hn::Add(pixel, hn::Add(pixel, pixel)), hn::Sub(channel, hn::Min(channel, hn::Set(di, 1)))));
        const auto alpha = hn::RebindMask(d, hn::Eq(channel, hn::Zero(di)));
        const auto step = [&](const float* s, const float* in, const float* a, const float* b, float* o) {
            const V sv = hn::LoadU(d, s);
            const V f = hn::Add(hn::Mul(hn::TableLookupLanes(hn::LoadU(d, a), at), hn::LoadU(d, in)),
                                hn::TableLookupLanes(hn::LoadU(d, b), at));
            hn::StoreU(hn::IfThenElse(alpha, sv, mix(d, sv, f)), d, o);
        };
        std::size_t i = 0;
        for (; 3 * i + N <= 3 * n; i += P) step(src + 4 * i, I + 4 * i, A + 3 * i, B + 3 * i, dst + 4 * i);
        while (i < n) {
            const std::size_t k = std::min(P, n - i);
            HWY_ALIGN float s[kMax] = {}, in[kMax] = {}, a[kMax] = {}, b[kMax] = {}, o[kMax];
            std::memcpy(s, src + 4 * i, 4 * k * sizeof(float));
            std::memcpy(in, I + 4 * i, 4 * k * sizeof(float));
            std::memcpy(a, A + 3 * i, 3 * k * sizeof(float));
            std::memcpy(b, B + 3 * i, 3 * k * sizeof(float));
            step(s, in, a, b, o);
            std::memcpy(dst + 4 * i, o, 4 * k * sizeof(float));
            i += k;
        }
    }
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // QV_KERNELS_LANES_INL_H_
