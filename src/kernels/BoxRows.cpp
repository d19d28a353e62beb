// The horizontal pass of the box means written once for every vector width: Highway compiles this
// file once per instruction set and boxRowMeans picks the processor's best at run time. The sums
// run in four doubles, the lanes of one vector where a target holds four and of two or four
// vectors where it holds fewer, so every target takes the same operations in the same order.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/BoxRows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/BoxRows.h"

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D4 = hn::CappedTag<double, 4>;
using DF = hn::Rebind<float, D4>;
using V = hn::Vec<D4>;
constexpr std::size_t kN = hn::MaxLanes(D4());
constexpr std::size_t kParts = 4 / kN;
static_assert(kN * kParts == 4, "four doubles fill whole vectors");

// Four doubles.
struct Quad {
    V v[kParts];
};

HWY_INLINE Quad Broadcast4(double s) {
    Quad q;
    for (std::size_t j = 0; j < kParts; ++j) q.v[j] = hn::Set(D4(), s);
    return q;
}

HWY_INLINE Quad Add4(const Quad& a, const Quad& b) {
    Quad q;
    for (std::size_t j = 0; j < kParts; ++j) q.v[j] = hn::Add(a.v[j], b.v[j]);
    return q;
}

HWY_INLINE Quad Sub4(const Quad& a, const Quad& b) {
    Quad q;
    for (std::size_t j = 0; j < kParts; ++j) q.v[j] = hn::Sub(a.v[j], b.v[j]);
    return q;
}

HWY_INLINE Quad Mul4(const Quad& a, const Quad& b) {
    Quad q;
    for (std::size_t j = 0; j < kParts; ++j) q.v[j] = hn::Mul(a.v[j], b.v[j]);
    return q;
}

// Four floats as doubles; with Square each is squared first, in float, as a squared plane holds it.
template <bool Square>
HWY_INLINE Quad Load4(const float* p) {
    Quad q;
    for (std::size_t j = 0; j < kParts; ++j) {
        auto f = hn::LoadU(DF(), p + j * kN);
        if constexpr (Square) f = hn::Mul(f, f);
        q.v[j] = hn::PromoteTo(D4(), f);
    }
    return q;
}

template <bool Square>
HWY_INLINE double Sample(const float* p) {
    float v = *p;
    if constexpr (Square) v = v * v;
    return static_cast<double>(v);
}

HWY_INLINE void Store4(float* p, const Quad& q) {
#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
    // The portable DemoteTo takes a double beyond the floats (an infinity too) to the largest
    // float, where the processor's conversion, as a cast, rounds it: each lane is cast here.
    double l[4];
    for (std::size_t j = 0; j < kParts; ++j) hn::StoreU(q.v[j], D4(), l + j * kN);
    for (std::size_t k = 0; k < 4; ++k) p[k] = static_cast<float>(l[k]);
#else
    for (std::size_t j = 0; j < kParts; ++j) hn::StoreU(hn::DemoteTo(DF(), q.v[j]), DF(), p + j * kN);
#endif
}

// Pixel i of a row of n pixels, O floats a pixel: the last of three lanes is written three wide.
template <int O>
HWY_INLINE void StoreOf(float* out, std::size_t n, std::size_t i, const Quad& q) {
    if (O == 4 || i + 1 < n) {
        Store4(out + i * O, q);
    } else {
        float four[4];
        Store4(four, q);
        std::memcpy(out + i * O, four, 3 * sizeof(float));
    }
}

HWY_INLINE double SumOfLanes4(const Quad& q) {
    double l[4];
    for (std::size_t j = 0; j < kParts; ++j) hn::StoreU(q.v[j], D4(), l + j * kN);
    return (l[0] + l[1]) + (l[2] + l[3]);
}

// The changes d0..d3 of four steps of a running sum as the sums before each step, [0, d0, d0 + d1,
// d0 + d1 + d2], and the change over all four: each lane adds the lane one below, then the lane
// two below, a zero moved in below the first (so the order, and the sign of a zero, is that of
// the prefix sum in one four-lane register).
template <std::size_t N = kN>
HWY_INLINE void Prefix4(const Quad& dq, Quad& before, Quad& total) {
    const D4 d;
    const V zero = hn::Zero(d);
#if HWY_TARGET == HWY_SCALAR
    const V p0 = hn::Add(hn::Add(dq.v[0], zero), zero);
    const V p1 = hn::Add(hn::Add(dq.v[1], dq.v[0]), zero);
    const V p2 = hn::Add(hn::Add(dq.v[2], dq.v[1]), hn::Add(dq.v[0], zero));
    const V p3 = hn::Add(hn::Add(dq.v[3], dq.v[2]), hn::Add(dq.v[1], dq.v[0]));
    before.v[0] = zero, before.v[1] = p0, before.v[2] = p1, before.v[3] = p2;
    total.v[0] = total.v[1] = total.v[2] = total.v[3] = p3;
#else
    if constexpr (N == 2) {
        const V a = dq.v[0], b = dq.v[1];
        // [0, a0] and [a1, b0]: the lanes moved up by one across the pair of vectors.
        const V a1 = hn::Add(a, hn::ShiftLeftLanes<1>(d, a));
        const V b1 = hn::Add(b, hn::CombineShiftRightBytes<8>(d, b, a));
        const V a2 = hn::Add(a1, zero);
        const V b2 = hn::Add(b1, a1);
        before.v[0] = hn::ShiftLeftLanes<1>(d, a2);
        before.v[1] = hn::CombineShiftRightBytes<8>(d, b2, a2);
        total.v[0] = total.v[1] = hn::Broadcast<1>(b2);
    } else {
        static_assert(N == 4, "four doubles in one vector");
        alignas(32) static constexpr int64_t kUp[4] = {0, 0, 1, 2};
        alignas(32) static constexpr int64_t kLast[4] = {3, 3, 3, 3};
        const auto up = hn::SetTableIndices(d, kUp);
        const auto first = hn::FirstN(d, 1);
        V p = dq.v[0];
        p = hn::Add(p, hn::IfThenZeroElse(first, hn::TableLookupLanes(p, up)));
        p = hn::Add(p, hn::ConcatLowerLower(d, p, zero));  // [0, 0, p0, p1]
        before.v[0] = hn::IfThenZeroElse(first, hn::TableLookupLanes(p, up));
        total.v[0] = hn::TableLookupLanes(p, hn::SetTableIndices(d, kLast));
    }
#endif
}

// The sum of the first window of a single-channel row: four partial sums (the lanes of four
// doubles, each taking the additions of its own sum in the same order), then the rest.
template <bool Square>
HWY_INLINE double FirstSumH1(const float* pad, std::size_t span) {
    Quad q = Broadcast4(0.0);
    std::size_t k = 0;
    for (; k + 4 <= span; k += 4) q = Add4(q, Load4<Square>(pad + k));
    double s = SumOfLanes4(q);
    for (; k < span; ++k) s += Sample<Square>(pad + k);
    return s;
}

// The same for two rows side by side: each sum is a chain of additions one after another, so two
// chains at once keep the adder busy where one waits on itself.
template <bool Sq0, bool Sq1>
HWY_INLINE void FirstSumsH1(const float* pad0, const float* pad1, std::size_t span, double& s0, double& s1) {
    Quad q0 = Broadcast4(0.0), q1 = q0;
    std::size_t k = 0;
    for (; k + 4 <= span; k += 4) {
        q0 = Add4(q0, Load4<Sq0>(pad0 + k));
        q1 = Add4(q1, Load4<Sq1>(pad1 + k));
    }
    s0 = SumOfLanes4(q0);
    s1 = SumOfLanes4(q1);
    for (std::size_t j = k; j < span; ++j) s0 += Sample<Sq0>(pad0 + j);
    for (std::size_t j = k; j < span; ++j) s1 += Sample<Sq1>(pad1 + j);
}

// Window means of a single-channel row from the first window's sum on, four a step.
template <bool Square>
HWY_INLINE void RunH1(float* HWY_RESTRICT out, const float* HWY_RESTRICT pad, std::size_t n, std::size_t span,
                      double invk, double s) {
    const float* enter = pad + span;
    const Quad scale = Broadcast4(invk);
    Quad sv = Broadcast4(s);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Quad before, total;
        Prefix4(Sub4(Load4<Square>(enter + i), Load4<Square>(pad + i)), before, total);
        Store4(out + i, Mul4(Add4(sv, before), scale));
        sv = Add4(sv, total);
    }
    s = hn::GetLane(sv.v[0]);
    for (; i < n; ++i) {
        out[i] = static_cast<float>(s * invk);
        s += Sample<Square>(enter + i) - Sample<Square>(pad + i);
    }
}

// The sum of the first window of a row of pixels P floats apart: four partial sums, then the rest.
template <int P, bool Square>
HWY_INLINE Quad FirstSumLanes(const float* pad, std::size_t span) {
    Quad q0 = Broadcast4(0.0), q1 = q0, q2 = q0, q3 = q0;
    std::size_t k = 0;
    for (; k + 4 <= span; k += 4) {
        q0 = Add4(q0, Load4<Square>(pad + k * P));
        q1 = Add4(q1, Load4<Square>(pad + (k + 1) * P));
        q2 = Add4(q2, Load4<Square>(pad + (k + 2) * P));
        q3 = Add4(q3, Load4<Square>(pad + (k + 3) * P));
    }
    Quad s = Add4(Add4(q0, q1), Add4(q2, q3));
    for (; k < span; ++k) s = Add4(s, Load4<Square>(pad + k * P));
    return s;
}

// Window means of a row of pixels P floats apart, O floats a pixel out, from the first window's
// sum on: each lane is its own running sum, and four pixels a step share one addition on it.
template <int P, int O, bool Square>
HWY_INLINE void RunLanes(float* HWY_RESTRICT out, const float* HWY_RESTRICT pad, std::size_t n, std::size_t span,
                         double invk, Quad s) {
    const float* enter = pad + span * P;
    const Quad scale = Broadcast4(invk);
    auto change = [&](std::size_t i) { return Sub4(Load4<Square>(enter + i * P), Load4<Square>(pad + i * P)); };
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Quad d0 = change(i), d1 = change(i + 1), d2 = change(i + 2), d3 = change(i + 3);
        const Quad d01 = Add4(d0, d1);
        StoreOf<O>(out, n, i, Mul4(s, scale));
        StoreOf<O>(out, n, i + 1, Mul4(Add4(s, d0), scale));
        StoreOf<O>(out, n, i + 2, Mul4(Add4(s, d01), scale));
        StoreOf<O>(out, n, i + 3, Mul4(Add4(s, Add4(d01, d2)), scale));
        s = Add4(s, Add4(d01, Add4(d2, d3)));
    }
    for (; i < n; ++i) {
        StoreOf<O>(out, n, i, Mul4(s, scale));
        s = Add4(s, change(i));
    }
}

template <int P, int O, bool Sq0, bool Sq1>
HWY_INLINE void PairLanes(float* out0, const float* pad0, float* out1, const float* pad1, std::size_t n,
                          std::size_t span, double invk) {
    // Two rows' first windows interleaved (see FirstSumsH1).
    Quad q[2][4];
    for (auto& row : q)
        for (auto& part : row) part = Broadcast4(0.0);
    std::size_t k = 0;
    for (; k + 4 <= span; k += 4)
        for (std::size_t l = 0; l < 4; ++l) {
            q[0][l] = Add4(q[0][l], Load4<Sq0>(pad0 + (k + l) * P));
            q[1][l] = Add4(q[1][l], Load4<Sq1>(pad1 + (k + l) * P));
        }
    Quad s0 = Add4(Add4(q[0][0], q[0][1]), Add4(q[0][2], q[0][3]));
    Quad s1 = Add4(Add4(q[1][0], q[1][1]), Add4(q[1][2], q[1][3]));
    for (std::size_t j = k; j < span; ++j) s0 = Add4(s0, Load4<Sq0>(pad0 + j * P));
    for (std::size_t j = k; j < span; ++j) s1 = Add4(s1, Load4<Sq1>(pad1 + j * P));
    RunLanes<P, O, Sq0>(out0, pad0, n, span, invk, s0);
    RunLanes<P, O, Sq1>(out1, pad1, n, span, invk, s1);
}

template <bool Square>
HWY_NOINLINE void RowOf(float* out, const float* pad, std::size_t n, int C, int P, std::size_t span, double invk) {
    if (C == 1)
        RunH1<Square>(out, pad, n, span, invk, FirstSumH1<Square>(pad, span));
    else if (C == 3 && P == 4)
        RunLanes<4, 3, Square>(out, pad, n, span, invk, FirstSumLanes<4, Square>(pad, span));
    else if (C == 3)
        RunLanes<3, 3, Square>(out, pad, n, span, invk, FirstSumLanes<3, Square>(pad, span));
    else
        RunLanes<4, 4, Square>(out, pad, n, span, invk, FirstSumLanes<4, Square>(pad, span));
}

template <bool Sq1>
HWY_NOINLINE void PairOf(float* out0, const float* pad0, float* out1, const float* pad1, std::size_t n, int C, int P,
                         std::size_t span, double invk) {
    if (C == 1) {
        double s0, s1;
        FirstSumsH1<false, Sq1>(pad0, pad1, span, s0, s1);
        RunH1<false>(out0, pad0, n, span, invk, s0);
        RunH1<Sq1>(out1, pad1, n, span, invk, s1);
    } else if (C == 3 && P == 4) {
        PairLanes<4, 3, false, Sq1>(out0, pad0, out1, pad1, n, span, invk);
    } else if (C == 3) {
        PairLanes<3, 3, false, Sq1>(out0, pad0, out1, pad1, n, span, invk);
    } else {
        PairLanes<4, 4, false, Sq1>(out0, pad0, out1, pad1, n, span, invk);
    }
}

void BoxRowMeans(float* out, const float* pad, std::size_t n, int C, int P, int r, double invk, bool square) {
    const std::size_t span = 2 * static_cast<std::size_t>(r) + 1;
    if (square)
        RowOf<true>(out, pad, n, C, P, span, invk);
    else
        RowOf<false>(out, pad, n, C, P, span, invk);
}

void BoxRowMeansPair(float* out0, const float* pad0, float* out1, const float* pad1, std::size_t n, int C, int P,
                     int r, double invk, bool square1) {
    const std::size_t span = 2 * static_cast<std::size_t>(r) + 1;
    if (square1)
        PairOf<true>(out0, pad0, out1, pad1, n, C, P, span, invk);
    else
        PairOf<false>(out0, pad0, out1, pad1, n, C, P, span, invk);
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qv::kern {

HWY_EXPORT(BoxRowMeans);
HWY_EXPORT(BoxRowMeansPair);

void boxRowMeans(float* out, const float* pad, std::size_t n, int C, int P, int r, double invk, bool square) {
    HWY_DYNAMIC_DISPATCH(BoxRowMeans)(out, pad, n, C, P, r, invk, square);
}

void boxRowMeansPair(float* out0, const float* pad0, float* out1, const float* pad1, std::size_t n, int C, int P,
                     int r, double invk, bool square1) {
    HWY_DYNAMIC_DISPATCH(BoxRowMeansPair)(out0, pad0, out1, pad1, n, C, P, r, invk, square1);
}

void boxRowMeansPlain(float* out, const float* pad, std::size_t n, int C, int P, int r, double invk, bool square) {
    const std::size_t span = 2 * static_cast<std::size_t>(r) + 1;
    auto at = [&](std::size_t k, int c) {
        float v = pad[k * static_cast<std::size_t>(P) + static_cast<std::size_t>(c)];
        if (square) v = v * v;
        return static_cast<double>(v);
    };
    for (int c = 0; c < C; ++c) {
        double q[4] = {0, 0, 0, 0};
        std::size_t k = 0;
        for (; k + 4 <= span; k += 4)
            for (std::size_t l = 0; l < 4; ++l) q[l] += at(k + l, c);
        double s = (q[0] + q[1]) + (q[2] + q[3]);
        for (; k < span; ++k) s += at(k, c);
        auto put = [&](std::size_t i, double v) { out[i * static_cast<std::size_t>(C) + c] = static_cast<float>(v * invk); };
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            double d[4];
            for (std::size_t j = 0; j < 4; ++j) d[j] = at(span + i + j, c) - at(i + j, c);
            if (C == 1) {
                // The prefix of the four changes as one four-lane register takes it (see Prefix4).
                const double p0 = (d[0] + 0.0) + 0.0, p1 = (d[1] + d[0]) + 0.0;
                const double p2 = (d[2] + d[1]) + (d[0] + 0.0), p3 = (d[3] + d[2]) + (d[1] + d[0]);
                put(i, s + 0.0), put(i + 1, s + p0), put(i + 2, s + p1), put(i + 3, s + p2);
                s += p3;
            } else {
                const double d01 = d[0] + d[1];
                put(i, s), put(i + 1, s + d[0]), put(i + 2, s + d01), put(i + 3, s + (d01 + d[2]));
                s += d01 + (d[2] + d[3]);
            }
        }
        for (; i < n; ++i) {
            put(i, s);
            s += at(span + i, c) - at(i, c);
        }
    }
}

}  // namespace qv::kern
#endif
