// Details' luma and gains written once for every vector width: Highway compiles this file once per
// instruction set and each row picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVDetailsGroup/QVDetailsLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "kernels/qvsimd.h"
#include "layergroups/QVDetailsGroup/QVDetailsLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// luma() lane by lane; the pixels short of a vector one at a time.
void DetailsLumaRow(const float* argb, float* out, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    const V wR = hn::Set(d, 0.299f), wG = hn::Set(d, 0.587f), wB = hn::Set(d, 0.114f);
    std::size_t x = 0;
    for (; x + N <= n; x += N) {
        // The pixels come from memory: the line a kilobyte on is asked for ahead.
        prefetchAhead(argb + 4 * x, 256);
        V a, r, g, b;
        qv::kern::HWY_NAMESPACE::LoadPixels(d, argb + 4 * x, a, r, g, b);
        hn::StoreU(hn::Add(hn::Add(hn::Mul(wR, r), hn::Mul(wG, g)), hn::Mul(wB, b)), d, out + x);
    }
    for (; x < n; ++x) out[x] = 0.299f * argb[4 * x + 1] + 0.587f * argb[4 * x + 2] + 0.114f * argb[4 * x + 3];
}

// detailsGain lane by lane, its branches as selections; the pixels short of a vector take the
// one-pixel form.
void DetailsRow(const float* P0, const float* P1, const float* P2, const float* P3, const float* mask, const float* src,
                float* dst, std::size_t n, const float* Fo, const float* Fs, const float* Fh) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    const V half = hn::Set(d, 0.5f), three = hn::Set(d, 3.0f), small = hn::Set(d, 0.001f), zero = hn::Zero(d);
    V fo[3], fs[3], fd[3];
    for (int z = 0; z < 3; ++z) fo[z] = hn::Set(d, Fo[z]), fs[z] = hn::Set(d, Fs[z]), fd[z] = hn::Set(d, Fh[z] - Fs[z]);
    // v < 0 ? small : v + small (NaN stays NaN).
    auto offset = [&](V v) { return hn::IfThenElse(hn::Lt(v, zero), small, hn::Add(v, small)); };
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        // The levels' and pixels' rows come from planes in memory: their next cells are asked for ahead.
        for (const float* level : {P0, P1, P2}) prefetchAhead(level + i, 64);
        for (std::size_t k = 0; k < 4 * N; k += 16) prefetchAhead(src + i * 4 + k, 256);
        const V p0 = hn::LoadU(d, P0 + i), p1 = hn::LoadU(d, P1 + i), p2 = hn::LoadU(d, P2 + i), p3 = hn::LoadU(d, P3 + i);
        const V u = qv::kern::HWY_NAMESPACE::Clamp01(d, hn::Add(hn::Mul(hn::Sub(p3, half), three), half));
        V w[3];
        for (int z = 0; z < 3; ++z) w[z] = hn::Mul(fo[z], hn::Add(fs[z], hn::Mul(fd[z], u)));
        V L = hn::Add(hn::Mul(w[1], hn::Sub(p1, p2)), hn::Mul(w[0], hn::Sub(p0, p1)));
        L = hn::Add(hn::Add(L, hn::Mul(w[2], hn::Sub(p2, p3))), p3);
        const V Lp = hn::Add(hn::Mul(hn::Sub(L, p0), hn::LoadU(d, mask + i)), p0);
        const V gain = hn::Div(offset(Lp), offset(p0));
        V a, r, g, b;
        qv::kern::HWY_NAMESPACE::LoadPixels(d, src + 4 * i, a, r, g, b);
        if (src != dst) {
            V r0, g0, b0;
            qv::kern::HWY_NAMESPACE::LoadPixels(d, dst + 4 * i, a, r0, g0, b0);
        }
        qv::kern::HWY_NAMESPACE::StorePixels(d, a, hn::Mul(r, gain), hn::Mul(g, gain), hn::Mul(b, gain), dst + 4 * i);
    }
    for (; i < n; ++i) {
        const float gain = detailsGain(P0[i], P1[i], P2[i], P3[i], mask[i], Fo, Fs, Fh);
        for (int c = 1; c < 4; ++c) dst[i * 4 + c] = src[i * 4 + c] * gain;
    }
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "kernels/PixelMath.h"

namespace qvlg {

HWY_EXPORT(DetailsLumaRow);
HWY_EXPORT(DetailsRow);

void detailsLumaRow(const float* argb, float* out, std::size_t n) { HWY_DYNAMIC_DISPATCH(DetailsLumaRow)(argb, out, n); }

void detailsRow(const float* P0, const float* P1, const float* P2, const float* P3, const float* mask, const float* src,
                float* dst, std::size_t n, const float Fo[3], const float Fs[3], const float Fh[3]) {
    HWY_DYNAMIC_DISPATCH(DetailsRow)(P0, P1, P2, P3, mask, src, dst, n, Fo, Fs, Fh);
}

float detailsGain(float P0, float P1, float P2, float P3, float mask, const float Fo[3], const float Fs[3],
                  const float Fh[3]) {
    const float u = qv::kern::clamp01((P3 - 0.5f) * 3.0f + 0.5f);
    float w[3];
    for (int z = 0; z < 3; ++z) w[z] = Fo[z] * (Fs[z] + (Fh[z] - Fs[z]) * u);
    const float L = w[1] * (P1 - P2) + w[0] * (P0 - P1) + w[2] * (P2 - P3) + P3;
    const float Lp = (L - P0) * mask + P0;
    return (Lp < 0.0f ? 0.001f : Lp + 0.001f) / (P0 < 0.0f ? 0.001f : P0 + 0.001f);
}

}  // namespace qvlg
#endif
