// The fast guided filter's row steps written once for every vector width: Highway compiles this
// file once per instruction set and the processor's best is picked at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once more for each further instruction set, so
// this path has to follow the file if it is moved or renamed.
#define HWY_TARGET_INCLUDE "kernels/guided_filter_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/Lanes-inl.h"
#include "kernels/guided_filter_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace guided_filter_lanes::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// An upper bound for every target, so stack arrays of this size hold one vector whatever
// hn::Lanes(d) turns out to be at run time.
constexpr std::size_t kMaxFloats = HWY_MAX_BYTES / sizeof(float);

// A vector of pixels of enlargeRows from pixel offsets i0, i1 and weights wx.
template <class D>
HWY_INLINE void EnlargeVector(D d, const float* a, const float* b, const int* x0, const int* x1, const float* wx,
                              float* ea, float* eb, int reducedWidth) {
    using V = hn::Vec<D>;
    const hn::RebindToSigned<D> di;
    const std::size_t N = hn::Lanes(d);
    const V w = hn::LoadU(d, wx), v = hn::Sub(hn::Set(d, 1.0f), w);
    V a0, a1, b0, b1;
    // Pixels a fraction of a reduced pixel apart reach few reduced values: when they lie within a
    // vector of them from the first, and that vector within the row, they are picked from it.
    const int first = x0[0];
    // Both index rows never decrease and x0[x] <= x1[x], so x1[N - 1] is the largest index and one
    // comparison bounds every lane. With N = 8, first = 10 and reducedWidth = 20, the load covers
    // 10..17 and is taken if x1[7] <= 17. With reducedWidth = 17 it would read past the row, so
    // the other branch runs.
    if (first + static_cast<int>(N) <= reducedWidth && x1[N - 1] - first < static_cast<int>(N)) {
        const auto base = hn::Set(di, first);
        // The lookup takes lane numbers 0..N - 1, hence the subtraction of the first index.
        const auto at0 = hn::IndicesFromVec(d, hn::Sub(hn::LoadU(di, x0), base));
        const auto at1 = hn::IndicesFromVec(d, hn::Sub(hn::LoadU(di, x1), base));
        const V A = hn::LoadU(d, a + first), B = hn::LoadU(d, b + first);
        a0 = hn::TableLookupLanes(A, at0), a1 = hn::TableLookupLanes(A, at1);
        b0 = hn::TableLookupLanes(B, at0), b1 = hn::TableLookupLanes(B, at1);
    } else {
        // Only the last vectors of a row reach past a vector of reduced values: they are read
        // value by value.
        HWY_ALIGN float at[4][kMaxFloats];
        for (std::size_t k = 0; k < N; ++k)
            at[0][k] = a[x0[k]], at[1][k] = a[x1[k]], at[2][k] = b[x0[k]], at[3][k] = b[x1[k]];
        a0 = hn::Load(d, at[0]), a1 = hn::Load(d, at[1]);
        b0 = hn::Load(d, at[2]), b1 = hn::Load(d, at[3]);
    }
    // Multiply and add stay separate, in the order of enlargeRowsPlain. A fused multiply-add
    // rounds once instead of twice and could change the last bit.
    hn::StoreU(hn::Add(hn::Mul(v, a0), hn::Mul(w, a1)), d, ea);
    hn::StoreU(hn::Add(hn::Mul(v, b0), hn::Mul(w, b1)), d, eb);
}

HWY_NOINLINE void EnlargeRows(const float* a, const float* b, const int* x0, const int* x1, const float* wx, float* ea,
                              float* eb, std::size_t count, int reducedWidth) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    std::size_t x = 0;
    for (; x + N <= count; x += N) EnlargeVector(d, a, b, x0 + x, x1 + x, wx + x, ea + x, eb + x, reducedWidth);
    // Also covers count = 0. Below, n is 1..N - 1, so n - 1 names a real pixel.
    if (x == count) return;
    // The last pixels through the same code in a padded copy: pixels past the row repeat its last.
    const std::size_t n = count - x;
    HWY_ALIGN int p0[kMaxFloats], p1[kMaxFloats];
    HWY_ALIGN float pw[kMaxFloats], pa[kMaxFloats], pb[kMaxFloats];
    // Repeating the last pixel keeps the indices from decreasing, which the range test in
    // EnlargeVector relies on. With N = 8 and count = 19, x is 16 and n is 3: the lanes take
    // pixels 16, 17, 18 and then 18 five more times.
    for (std::size_t k = 0; k < N; ++k) {
        const std::size_t at = x + (k < n ? k : n - 1);
        p0[k] = x0[at], p1[k] = x1[at], pw[k] = wx[at];
    }
    EnlargeVector(d, a, b, p0, p1, pw, pa, pb, reducedWidth);
    // Only n values are copied back, so nothing is written past count in ea or eb.
    std::memcpy(ea + x, pa, n * sizeof(float));
    std::memcpy(eb + x, pb, n * sizeof(float));
}

HWY_NOINLINE void BlendRowStreamed(const float* a0, const float* a1, const float* b0, const float* b1, const float* in,
                                   float* out, float vy, float wy, std::size_t n) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    auto one = [&](std::size_t x) { out[x] = (vy * a0[x] + wy * a1[x]) * in[x] + (vy * b0[x] + wy * b1[x]); };
    // Stream needs an aligned address, so single pixels are written until out + x is a multiple of
    // the vector size. With 32-byte vectors and out 8 bytes past a boundary, that is (32 - 8) / 4
    // = 6 pixels. Only out gets aligned; the inputs are read with LoadU.
    std::size_t x = 0;
    while (x < n && (reinterpret_cast<std::uintptr_t>(out + x) % (N * sizeof(float))) != 0) one(x++);
    const auto VY = hn::Set(d, vy), WY = hn::Set(d, wy);
    for (; x + N <= n; x += N) {
        const auto av = hn::Add(hn::Mul(VY, hn::LoadU(d, a0 + x)), hn::Mul(WY, hn::LoadU(d, a1 + x)));
        const auto bv = hn::Add(hn::Mul(VY, hn::LoadU(d, b0 + x)), hn::Mul(WY, hn::LoadU(d, b1 + x)));
        hn::Stream(hn::Add(hn::Mul(av, hn::LoadU(d, in + x)), bv), d, out + x);
    }
    for (; x < n; ++x) one(x);
}

// Each step loads its inputs before it stores at the same index, so out may be the same array as
// A, B or I, but not a shifted overlap of one.
HWY_NOINLINE void MultiplyAdd(float* out, const float* A, const float* B, const float* I, std::size_t n) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + N <= n; i += N)
        hn::StoreU(hn::Add(hn::Mul(hn::LoadU(d, A + i), hn::LoadU(d, I + i)), hn::LoadU(d, B + i)), d, out + i);
    for (; i < n; ++i) out[i] = A[i] * I[i] + B[i];
}

HWY_NOINLINE void Coefficients(float* ra, float* rb, const float* M, const float* MII, std::size_t n, float e) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    const auto E = hn::Set(d, e);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto m = hn::LoadU(d, M + i);
        const auto v = hn::Sub(hn::LoadU(d, MII + i), hn::Mul(m, m));
        // v + e must not be zero. A flat area with v = 0 and e > 0 gives a = 0 and b = m, the
        // plain mean; with e = 0 as well it gives NaN. For m = 0.5, MII = 0.26 and e = 0.01, v is
        // 0.01, a is 0.5 and b is 0.25.
        const auto av = hn::Div(v, hn::Add(v, E));
        hn::StoreU(av, d, ra + i);
        hn::StoreU(hn::Sub(m, hn::Mul(av, m)), d, rb + i);
    }
    for (; i < n; ++i) coefficientsPlain(ra + i, rb + i, M + i, MII + i, 1, e);
}

HWY_NOINLINE void ApplyRgb(float* out, const float* A, const float* B, const float* I, std::size_t count) {
    // The callback returns its third argument unchanged, so no step is added to what the shared
    // helper computes.
    qv::kern::HWY_NAMESPACE::ForEachRgbCoefficientVector(hn::ScalableTag<float>(), I, I, A, B, out, count,
                                                         [](auto, auto, auto f) { return f; });
}

}  // namespace guided_filter_lanes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace guided_filter_lanes {

// These tables of per-target functions may exist only once, hence HWY_ONCE around them. A new row
// step needs an entry here before HWY_DYNAMIC_DISPATCH can find it.
HWY_EXPORT(EnlargeRows);
HWY_EXPORT(BlendRowStreamed);
HWY_EXPORT(MultiplyAdd);
HWY_EXPORT(Coefficients);
HWY_EXPORT(ApplyRgb);

void enlargeRows(const float* a, const float* b, const int* x0, const int* x1, const float* wx, float* ea, float* eb,
                 std::size_t count, int reducedWidth) {
    if (count) HWY_DYNAMIC_DISPATCH(EnlargeRows)(a, b, x0, x1, wx, ea, eb, count, reducedWidth);
}

// Needs no reducedWidth, because it reads just the values the indices name and never a whole
// vector.
void enlargeRowsPlain(const float* a, const float* b, const int* x0, const int* x1, const float* wx, float* ea,
                      float* eb, std::size_t count) {
    for (std::size_t x = 0; x < count; ++x) {
        const float w = wx[x];
        ea[x] = (1.0f - w) * a[x0[x]] + w * a[x1[x]];
        eb[x] = (1.0f - w) * b[x0[x]] + w * b[x1[x]];
    }
}

void blendRowStreamed(const float* a0, const float* a1, const float* b0, const float* b1, const float* in, float* out,
                      float vy, float wy, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(BlendRowStreamed)(a0, a1, b0, b1, in, out, vy, wy, n);
}

// On x86 a store fence orders only the calling thread's own stores, so each thread that blended
// rows has to call this itself, once after its last row.
void flushStreams() { hwy::FlushStream(); }

void multiplyAdd(float* out, const float* A, const float* B, const float* I, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(MultiplyAdd)(out, A, B, I, n);
}

void coefficients(float* ra, float* rb, const float* M, const float* MII, std::size_t n, float e) {
    HWY_DYNAMIC_DISPATCH(Coefficients)(ra, rb, M, MII, n, e);
}

void applyRgb(float* out, const float* A, const float* B, const float* I, std::size_t count) {
    if (count) HWY_DYNAMIC_DISPATCH(ApplyRgb)(out, A, B, I, count);
}

}  // namespace guided_filter_lanes
#endif
