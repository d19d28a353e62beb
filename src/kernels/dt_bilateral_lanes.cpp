// The bilateral grid's read-back and splat written once for every vector width: Highway compiles
// this file once per instruction set and the processor's best is picked at run time. Every lane
// takes the operations of the plain one-pixel form in its order, so every target gives its bytes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/dt_bilateral_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/dt_bilateral_lanes.h"
#include "kernels/Lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace dt_bilateral_lanes::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using qv::kern::HWY_NAMESPACE::Clamp01;

// Value slices apart, at most, of a vector of pixels whose corners are picked from the cells of
// each slice rather than gathered one by one.
constexpr int32_t kFewSlices = 3;

// How far ahead, in cells, the grid and the source rows are asked for.
constexpr std::size_t kPrefetchCells = 64;
HWY_INLINE void PrefetchAhead(const float* cells) {
    hwy::Prefetch(reinterpret_cast<const float*>(reinterpret_cast<std::uintptr_t>(cells) + kPrefetchCells * sizeof(float)));
}

constexpr std::size_t kMaxFloats = HWY_MAX_BYTES / sizeof(float);

// The value cell and the fraction within it of pixels already clamped to 0..1, as the plain
// valuePos forms them: v / sigma held to 0..zHi (NaN cannot come: v is clamped), its whole part
// held below zMax + 1.
template <class D, class V = hn::Vec<D>, class VI = hn::Vec<hn::RebindToSigned<D>>>
HWY_INLINE void ValueCell(D d, V v, V sigma, V zHi, VI zMax, VI& zi, V& zf) {
    const hn::RebindToSigned<D> di;
    V gz = hn::Div(v, sigma);
    gz = hn::IfThenElseZero(hn::Gt(gz, hn::Zero(d)), hn::IfThenElse(hn::Lt(gz, zHi), gz, zHi));
    zi = hn::Min(hn::ConvertTo(di, gz), zMax);
    zf = hn::Sub(gz, hn::ConvertTo(d, zi));
}

// A corner's term of the read-back, ((c wx) wy) wz.
template <class V>
HWY_INLINE V Term(V c, V wx, V wy, V wz) {
    return hn::Mul(hn::Mul(hn::Mul(c, wx), wy), wz);
}

// The cells at base + at and the next ones along x, of each lane. Each lane's two cells are one
// 64-bit read, the halves of which then part into the two vectors.
template <class D, class VI, class V = hn::Vec<D>>
HWY_INLINE void NeighbourPairs(D d, const float* base, VI at, V& left, V& right) {
#if HWY_TARGET == HWY_SCALAR
    left = hn::GatherIndex(d, base, at);
    right = hn::GatherIndex(d, base + 1, at);
#else
    const hn::Half<hn::RebindToSigned<D>> dh;
    const hn::Rebind<int64_t, decltype(dh)> d64;
    const hn::Rebind<double, decltype(dh)> dd;
    const auto* pairs = reinterpret_cast<const double*>(base);
    // Offsets in bytes: the pairs start at any float.
    const V lo = hn::BitCast(d, hn::GatherOffset(dd, pairs, hn::ShiftLeft<2>(hn::PromoteTo(d64, hn::LowerHalf(dh, at)))));
    const V hi = hn::BitCast(d, hn::GatherOffset(dd, pairs, hn::ShiftLeft<2>(hn::PromoteTo(d64, hn::UpperHalf(dh, at)))));
    left = hn::ConcatEven(d, hi, lo);
    right = hn::ConcatOdd(d, hi, lo);
#endif
}

// One vector of pixels of the read-back: values s, x cells xc and fractions xf, written to out (added
// to base's values when toOutput).
template <class D>
HWY_INLINE void SliceVector(D d, const SliceRow& r, const float* s, const int32_t* xc, const float* xf,
                            const float* base, float* out) {
    using V = hn::Vec<D>;
    const hn::RebindToSigned<D> di;
    const std::size_t N = hn::Lanes(d);
    const V zero = hn::Zero(d), one = hn::Set(d, 1.0f);
    const V v = Clamp01(d, hn::LoadU(d, s));
    hn::Vec<decltype(di)> zi;
    V zf;
    ValueCell(d, v, hn::Set(d, r.sigmaR), hn::Set(d, static_cast<float>(r.sizeZ - 1)), hn::Set(di, r.sizeZ - 2), zi, zf);
    const V xfv = hn::LoadU(d, xf);
    const V wx0 = hn::Sub(one, xfv), wx1 = xfv, wz0 = hn::Sub(one, zf), wz1 = zf;
    const auto xcv = hn::LoadU(di, xc);
    V c0, c1, c2, c3, c4, c5, c6, c7;
    // Pixels over fewer cells along x than a vector holds, and few value slices, as neighbouring
    // pixels mostly are, find their corners among the cells of each slice they reach: a vector of
    // cells along x from `from` (kept inside the row) read at once and handed to the pixels of that
    // slice.
    bool few = false;
    int32_t from = 0, zLow = 0, zHigh = 0;
    if (r.oy >= N) {
        from = static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(xc[0]), r.oy - N));
        if (xc[N - 1] + 1 - from < static_cast<int32_t>(N)) {
            zLow = hn::GetLane(hn::MinOfLanes(di, zi));
            zHigh = hn::GetLane(hn::MaxOfLanes(di, zi));
            few = zHigh - zLow <= kFewSlices;
        }
    }
    if (few) {
        const auto ix = hn::Sub(xcv, hn::Set(di, from));
        const auto at0 = hn::IndicesFromVec(d, ix), at1 = hn::IndicesFromVec(d, hn::Add(ix, hn::Set(di, 1)));
        c0 = c1 = c2 = c3 = c4 = c5 = c6 = c7 = zero;
        const float* at = r.rowBase + static_cast<std::size_t>(from) + static_cast<std::size_t>(zLow) * r.oz;
        PrefetchAhead(at);
        PrefetchAhead(at + r.oy);
        // The pixels of slice z take their lower corners from it and their upper ones from slice
        // z + 1: each cell read is handed on once, under one mask.
        for (int32_t z = zLow; z <= zHigh; ++z, at += r.oz) {
            const V lower = hn::LoadU(d, at), upper = hn::LoadU(d, at + r.oy);
            const V lowerOn = hn::LoadU(d, at + r.oz), upperOn = hn::LoadU(d, at + r.oz + r.oy);
            // The cells of these slices some pixels on, which the next pixels mostly read.
            PrefetchAhead(at + r.oz);
            PrefetchAhead(at + r.oz + r.oy);
            const auto here = hn::RebindMask(d, hn::Eq(zi, hn::Set(di, z)));
            c0 = hn::IfThenElse(here, hn::TableLookupLanes(lower, at0), c0);
            c1 = hn::IfThenElse(here, hn::TableLookupLanes(lower, at1), c1);
            c2 = hn::IfThenElse(here, hn::TableLookupLanes(upper, at0), c2);
            c3 = hn::IfThenElse(here, hn::TableLookupLanes(upper, at1), c3);
            c4 = hn::IfThenElse(here, hn::TableLookupLanes(lowerOn, at0), c4);
            c5 = hn::IfThenElse(here, hn::TableLookupLanes(lowerOn, at1), c5);
            c6 = hn::IfThenElse(here, hn::TableLookupLanes(upperOn, at0), c6);
            c7 = hn::IfThenElse(here, hn::TableLookupLanes(upperOn, at1), c7);
        }
    } else {
        const auto at = hn::Add(xcv, hn::Mul(zi, hn::Set(di, static_cast<int32_t>(r.oz))));
        const float* g0 = r.rowBase;
        const float* g1 = r.rowBase + r.oy;
        const float* g2 = r.rowBase + r.oz;
        const float* g3 = r.rowBase + r.oz + r.oy;
        NeighbourPairs(d, g0, at, c0, c1);
        NeighbourPairs(d, g1, at, c2, c3);
        NeighbourPairs(d, g2, at, c4, c5);
        NeighbourPairs(d, g3, at, c6, c7);
    }
    const V WY0 = hn::Set(d, r.wy0), WY1 = hn::Set(d, r.wy1);
    // The eight corners summed in the order z, y, x, as the plain form sums them.
    V sum = zero;
    sum = hn::Add(sum, Term(c0, wx0, WY0, wz0));
    sum = hn::Add(sum, Term(c1, wx1, WY0, wz0));
    sum = hn::Add(sum, Term(c2, wx0, WY1, wz0));
    sum = hn::Add(sum, Term(c3, wx1, WY1, wz0));
    sum = hn::Add(sum, Term(c4, wx0, WY0, wz1));
    sum = hn::Add(sum, Term(c5, wx1, WY0, wz1));
    sum = hn::Add(sum, Term(c6, wx0, WY1, wz1));
    sum = hn::Add(sum, Term(c7, wx1, WY1, wz1));
    const V from0 = r.toOutput ? hn::LoadU(d, base) : v;
    const V o = hn::Add(from0, hn::Mul(hn::Set(d, r.norm), sum));
    hn::StoreU(hn::IfThenElseZero(hn::Gt(o, zero), o), d, out);
}

HWY_NOINLINE void Slice(const SliceRow& row) {
    // A copy the stores to dst cannot be taken to change, so its fields stay in registers.
    const SliceRow r = row;
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + N <= r.count; i += N) {
        PrefetchAhead(r.src + i);
        SliceVector(d, r, r.src + i, r.xCell + i, r.xFrac + i, r.dst + i, r.dst + i);
    }
    if (i == r.count) return;
    // The last pixels through the same code in a padded copy: pixels past the row sit on its last
    // cell, so they read only cells the row reads.
    const std::size_t n = r.count - i;
    HWY_ALIGN float s[kMaxFloats] = {}, f[kMaxFloats], o[kMaxFloats] = {};
    HWY_ALIGN int32_t c[kMaxFloats];
    std::memcpy(s, r.src + i, n * sizeof(float));
    std::memcpy(o, r.dst + i, n * sizeof(float));
    for (std::size_t k = 0; k < N; ++k) {
        const std::size_t at = i + std::min(k, n - 1);
        c[k] = r.xCell[at];
        f[k] = r.xFrac[at];
    }
    SliceVector(d, r, s, c, f, o, o);
    std::memcpy(r.dst + i, o, n * sizeof(float));
}

// splatCells: a pixel's eight cells held as two vectors of four, its cell row's cells c, c + 1,
// c + oz, c + oz + 1 and the same one row on, so its eight additions are two, each lane still
// adding one term to one cell. Neighbouring pixels mostly share their cells, so the cells of such
// a run stay in registers and are written back once, which leaves every cell's sequence of
// additions as it was.
template <bool kLow, bool kHigh>
HWY_INLINE void SplatCellsOf(const SplatCells& r) {
#if HWY_TARGET == HWY_SCALAR
    // One lane holds no pixel's four cells: each pixel's terms go to its cells one by one.
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const std::size_t oy = r.oy, oz = r.oz;
    for (std::size_t i = 0; i < r.count; ++i) {
        hn::Vec<decltype(di)> zi;
        hn::Vec<decltype(d)> zf;
        ValueCell(d, Clamp01(d, hn::LoadU(d, r.src + i)), hn::Set(d, r.sigmaR), hn::Set(d, static_cast<float>(r.sizeZ - 1)),
                  hn::Set(di, r.sizeZ - 2), zi, zf);
        const float xf = r.xFrac[i], zfs = hn::GetLane(zf);
        const float wx0 = 1.0f - xf, wx1 = xf, wz0 = 1.0f - zfs, wz1 = zfs;
        float* g = r.rowBase + static_cast<std::size_t>(r.xCell[i]) + oz * static_cast<std::size_t>(hn::GetLane(zi));
        for (int k = 0; k < 2; ++k) {
            if (k == 0 ? !kLow : !kHigh) continue;
            const float wy = k ? r.wy1 : r.wy0;
            float* c = g + (k ? oy : 0);
            c[0] += r.w * wx0 * wy * wz0;
            c[1] += r.w * wx1 * wy * wz0;
            c[oz] += r.w * wx0 * wy * wz1;
            c[oz + 1] += r.w * wx1 * wy * wz1;
        }
    }
#else
    const hn::FixedTag<float, 4> d;
    const hn::FixedTag<float, 2> d2;
    const hn::RebindToSigned<decltype(d)> di;
    using V = hn::Vec<decltype(d)>;
    const std::size_t oy = r.oy, oz = r.oz;
    const V one = hn::Set(d, 1.0f), W = hn::Set(d, r.w), WY0 = hn::Set(d, r.wy0), WY1 = hn::Set(d, r.wy1);
    const V sigma = hn::Set(d, r.sigmaR), zHi = hn::Set(d, static_cast<float>(r.sizeZ - 1));
    const auto zMax = hn::Set(di, r.sizeZ - 2);
    float* cur = nullptr;
    V lo = hn::Zero(d), hi = hn::Zero(d);
    auto load = [&](const float* p) { return hn::Combine(d, hn::LoadU(d2, p + oz), hn::LoadU(d2, p)); };
    auto store = [&](float* p, V v) {
        hn::StoreU(hn::LowerHalf(d2, v), d2, p);
        hn::StoreU(hn::UpperHalf(d2, v), d2, p + oz);
    };
    auto put = [&] {
        if constexpr (kLow) store(cur, lo);
        if constexpr (kHigh) store(cur + oy, hi);
    };
    auto add = [&](float* c, V tLo, V tHi) {
        if (c != cur) {
            if (cur) put();
            cur = c;
            if constexpr (kLow) lo = load(c);
            if constexpr (kHigh) hi = load(c + oy);
        }
        if constexpr (kLow) lo = hn::Add(lo, tLo);
        if constexpr (kHigh) hi = hn::Add(hi, tHi);
    };
    // Four pixels: each term formed as w * wx * wy * wz, in that order, four pixels a vector; then
    // turned so that each vector holds one pixel's terms in the order of its cells.
    struct Four {
        V lo[4], hi[4];
        HWY_ALIGN int32_t z[4];
    };
    auto turn = [&](V a0, V a1, V a2, V a3, V (&t)[4]) {
        const V p01l = hn::InterleaveLower(d, a0, a1), p23l = hn::InterleaveLower(d, a2, a3);
        const V p01u = hn::InterleaveUpper(d, a0, a1), p23u = hn::InterleaveUpper(d, a2, a3);
        t[0] = hn::ConcatLowerLower(d, p23l, p01l);
        t[1] = hn::ConcatUpperUpper(d, p23l, p01l);
        t[2] = hn::ConcatLowerLower(d, p23u, p01u);
        t[3] = hn::ConcatUpperUpper(d, p23u, p01u);
    };
    auto four = [&](const float* s, const float* xf, Four& f) HWY_ATTR {
        hn::Vec<decltype(di)> zi;
        V zf;
        ValueCell(d, Clamp01(d, hn::LoadU(d, s)), sigma, zHi, zMax, zi, zf);
        hn::Store(zi, di, f.z);
        const V xfv = hn::LoadU(d, xf);
        const V w0 = hn::Mul(W, hn::Sub(one, xfv)), w1 = hn::Mul(W, xfv);
        const V wz0 = hn::Sub(one, zf), wz1 = zf;
        const V l0 = hn::Mul(w0, WY0), l1 = hn::Mul(w1, WY0), h0 = hn::Mul(w0, WY1), h1 = hn::Mul(w1, WY1);
        turn(hn::Mul(l0, wz0), hn::Mul(l1, wz0), hn::Mul(l0, wz1), hn::Mul(l1, wz1), f.lo);
        turn(hn::Mul(h0, wz0), hn::Mul(h1, wz0), hn::Mul(h0, wz1), hn::Mul(h1, wz1), f.hi);
    };
    auto cell = [&](const int32_t* xc, const Four& f, std::size_t l) {
        return r.rowBase + static_cast<std::size_t>(xc[l]) + oz * static_cast<std::size_t>(f.z[l]);
    };
    std::size_t i = 0;
    for (; i + 4 <= r.count; i += 4) {
        Four f;
        four(r.src + i, r.xFrac + i, f);
        const int32_t* xc = r.xCell + i;
        add(cell(xc, f, 0), f.lo[0], f.hi[0]);
        add(cell(xc, f, 1), f.lo[1], f.hi[1]);
        add(cell(xc, f, 2), f.lo[2], f.hi[2]);
        add(cell(xc, f, 3), f.lo[3], f.hi[3]);
    }
    if (i < r.count) {
        // The last pixels in a padded copy, only theirs added.
        const std::size_t n = r.count - i;
        HWY_ALIGN float s[4] = {}, x[4] = {};
        std::memcpy(s, r.src + i, n * sizeof(float));
        std::memcpy(x, r.xFrac + i, n * sizeof(float));
        Four f;
        four(s, x, f);
        for (std::size_t l = 0; l < n; ++l) add(cell(r.xCell + i, f, l), f.lo[l], f.hi[l]);
    }
    if (cur) put();
#endif
}

HWY_NOINLINE void SplatCellsRow(const SplatCells& r) {
    if (r.low && r.high)
        SplatCellsOf<true, true>(r);
    else if (r.low)
        SplatCellsOf<true, false>(r);
    else if (r.high)
        SplatCellsOf<false, true>(r);
}

// A column of value cells, in as many vectors as a column takes.
using DC = hn::CappedTag<float, kColumn>;
using VC = hn::Vec<DC>;
constexpr std::size_t kCN = hn::MaxLanes(DC());
constexpr std::size_t kParts = kColumn / kCN;
static_assert(kCN * kParts == kColumn, "a column fills whole vectors");

struct Column {
    VC v[kParts];
};

HWY_INLINE Column LoadColumn(const float* p) {
    Column c;
    for (std::size_t j = 0; j < kParts; ++j) c.v[j] = hn::LoadU(DC(), p + j * kCN);
    return c;
}

HWY_INLINE void StoreColumn(const Column& c, float* p) {
    for (std::size_t j = 0; j < kParts; ++j) hn::StoreU(c.v[j], DC(), p + j * kCN);
}

// The columns of the current pixel's cell and of the next cell along x in one grid row, held in
// registers while pixels add into them.
struct ColumnPair {
    Column here, next;
    void load(const float* row, std::size_t cell) {
        here = LoadColumn(row + cell * kColumn);
        next = LoadColumn(row + (cell + 1) * kColumn);
    }
    void store(float* row, std::size_t cell) const {
        StoreColumn(here, row + cell * kColumn);
        StoreColumn(next, row + (cell + 1) * kColumn);
    }
    // On from `cell` to the next cell along x: the column left is written back, the next one is
    // already held and the one after it is read, never one just written.
    void step(float* row, std::size_t cell) {
        StoreColumn(here, row + cell * kColumn);
        here = next;
        next = LoadColumn(row + (cell + 2) * kColumn);
    }
    void add(const Column& terms, float left, float right) {
        const VC l = hn::Set(DC(), left), r = hn::Set(DC(), right);
        for (std::size_t j = 0; j < kParts; ++j) {
            here.v[j] = hn::Add(here.v[j], hn::Mul(l, terms.v[j]));
            next.v[j] = hn::Add(next.v[j], hn::Mul(r, terms.v[j]));
        }
    }
};

// A column in one vector picks a pixel's two value cells by mask bits read straight into a mask;
// narrower vectors compare each lane's index instead.
constexpr bool kColumnMaskBits = kCN == kColumn;

// Sixteen pixels' places and products for the splat's pixel by pixel part.
struct SplatPlaces {
    HWY_ALIGN float z0[16], z1[16], wz0[16], wz1[16], l0[16], l1[16], h0[16], h1[16];
    // With kColumnMaskBits: bit z of below[k] and bit z + 1 of above[k] for pixel k's value cell z
    // (the mask reads the low bytes of each).
    HWY_ALIGN int32_t below[16], above[16];
};

// Sixteen pixels' value cells and weights from pixel i on, as the plain valuePos forms them, and
// their products w * wx * wy, each term then being that times wz, as splatCells forms it. Inlined:
// the column pairs stay in registers across it.
HWY_INLINE void PlaceSixteen(const SplatRow& r, std::size_t i, SplatPlaces& p) {
    const DC d;
    const hn::RebindToSigned<DC> di;
    const VC one = hn::Set(d, 1.0f);
    const VC zHi = hn::Set(d, static_cast<float>(r.sizeZ - 1)), sigma = hn::Set(d, r.sigmaR);
    const auto zMax = hn::Set(di, r.sizeZ - 2);
    const VC W = hn::Set(d, r.w), WY0 = hn::Set(d, r.wy0), WY1 = hn::Set(d, r.wy1);
    const std::size_t n = r.count - i < 16 ? r.count - i : 16;
    HWY_ALIGN float s[16], f[16];
    const float* sv = r.src + i;
    const float* fv = r.xFrac + i;
    if (n < 16) {
        std::memset(s, 0, sizeof(s));
        std::memset(f, 0, sizeof(f));
        std::memcpy(s, sv, n * sizeof(float));
        std::memcpy(f, fv, n * sizeof(float));
        sv = s, fv = f;
    }
    PrefetchAhead(r.src + i);
    for (std::size_t j = 0; j < kParts; ++j) {
        const std::size_t o = j * kCN;
        hn::Vec<decltype(di)> zi;
        VC zf;
        ValueCell(d, Clamp01(d, hn::LoadU(d, sv + o)), sigma, zHi, zMax, zi, zf);
        const VC xf = hn::LoadU(d, fv + o);
        const VC w0 = hn::Mul(W, hn::Sub(one, xf)), w1 = hn::Mul(W, xf);
        if constexpr (kColumnMaskBits) {
            hn::Store(hn::Shl(hn::Set(di, 1), zi), di, p.below + o);
            hn::Store(hn::Shl(hn::Set(di, 2), zi), di, p.above + o);
        } else {
            const VC z = hn::ConvertTo(d, zi);
            hn::Store(z, d, p.z0 + o);
            hn::Store(hn::Add(z, one), d, p.z1 + o);
        }
        hn::Store(hn::Sub(one, zf), d, p.wz0 + o);
        hn::Store(zf, d, p.wz1 + o);
        hn::Store(hn::Mul(w0, WY0), d, p.l0 + o);
        hn::Store(hn::Mul(w1, WY0), d, p.l1 + o);
        hn::Store(hn::Mul(w0, WY1), d, p.h0 + o);
        hn::Store(hn::Mul(w1, WY1), d, p.h1 + o);
    }
}

template <bool kLow, bool kHigh>
HWY_INLINE void SplatColumnsOf(const SplatRow& r) {
    const DC d;
    const VC zero = hn::Zero(d);
    // Held apart from r, which the columns' stores could otherwise be taken to change.
    float* const lowRow = r.low;
    float* const highRow = r.high;
    const int32_t* const xCell = r.xCell;
    const std::size_t count = r.count;
    // Each lane's index along the column, to pick a pixel's two value cells.
    VC index[kParts];
    for (std::size_t j = 0; j < kParts; ++j) index[j] = hn::Iota(d, static_cast<float>(j * kCN));
    SplatPlaces places[2];
    ColumnPair lo, hi;
    for (std::size_t j = 0; j < kParts; ++j) lo.here.v[j] = lo.next.v[j] = hi.here.v[j] = hi.next.v[j] = zero;
    std::size_t cur = static_cast<std::size_t>(xCell[0]);
    if constexpr (kLow) lo.load(lowRow, cur);
    if constexpr (kHigh) hi.load(highRow, cur);
    // Sixteen pixels are placed while the sixteen before them are added, so their stores are done
    // by the time they are read one by one.
    PlaceSixteen(r, 0, places[0]);
    for (std::size_t i = 0, b = 0; i < count; i += 16, b ^= 1) {
        if (i + 16 < count) PlaceSixteen(r, i + 16, places[b ^ 1]);
        const SplatPlaces& p = places[b];
        const std::size_t n = count - i < 16 ? count - i : 16;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t c = static_cast<std::size_t>(xCell[i + k]);
            const std::size_t dc = c - cur;
            if (dc > 1) {
                // A pixel more than a cell on (cells narrower than a pixel).
                if constexpr (kLow) lo.store(lowRow, cur), lo.load(lowRow, c);
                if constexpr (kHigh) hi.store(highRow, cur), hi.load(highRow, c);
            } else if (dc == 1) {
                // The cells are the same along a row whatever its values, so this branch follows
                // a pattern of the picture's width alone.
                if constexpr (kLow) lo.step(lowRow, cur);
                if constexpr (kHigh) hi.step(highRow, cur);
            }
            cur = c;
            // wz0 at the pixel's value cell, wz1 at the next, zero elsewhere.
            const VC wz0 = hn::Set(d, p.wz0[k]), wz1 = hn::Set(d, p.wz1[k]);
            Column terms;
            if constexpr (kColumnMaskBits) {
                const auto below = hn::LoadMaskBits(d, reinterpret_cast<const uint8_t*>(p.below + k));
                const auto above = hn::LoadMaskBits(d, reinterpret_cast<const uint8_t*>(p.above + k));
                terms.v[0] = hn::IfThenElse(below, wz0, hn::IfThenElseZero(above, wz1));
            } else {
                const VC z0 = hn::Set(d, p.z0[k]), z1 = hn::Set(d, p.z1[k]);
                for (std::size_t j = 0; j < kParts; ++j)
                    terms.v[j] = hn::IfThenElse(hn::Eq(index[j], z0), wz0, hn::IfThenElseZero(hn::Eq(index[j], z1), wz1));
            }
            if constexpr (kLow) lo.add(terms, p.l0[k], p.l1[k]);
            if constexpr (kHigh) hi.add(terms, p.h0[k], p.h1[k]);
        }
    }
    if constexpr (kLow) lo.store(lowRow, cur);
    if constexpr (kHigh) hi.store(highRow, cur);
}

HWY_NOINLINE void SplatColumnsRow(const SplatRow& r) {
    if (r.count == 0) return;
    if (r.low && r.high)
        SplatColumnsOf<true, true>(r);
    else if (r.low)
        SplatColumnsOf<true, false>(r);
    else if (r.high)
        SplatColumnsOf<false, true>(r);
}

#if HWY_TARGET == HWY_AVX3
// One step of turning sixteen vectors about their diagonal: bit d of each lane swapped with bit d
// of its vector's index. Raw: Highway 1.0.3 has no permute across two vectors by a table of
// indexes.
template <int d>
HWY_INLINE void SwapBit(__m512 (&v)[16]) {
    alignas(64) static constexpr auto indexes = [] {
        struct {
            int32_t at[2][16];
        } t{};
        for (int k = 0; k < 16; ++k) {
            t.at[0][k] = (k & d) ? 16 + k - d : k;
            t.at[1][k] = (k & d) ? 16 + k : k + d;
        }
        return t;
    }();
    const __m512i lowAt = _mm512_load_si512(indexes.at[0]), highAt = _mm512_load_si512(indexes.at[1]);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
        if (!(i & d)) {
            const __m512 a = v[i], b = v[i + d];
            v[i] = _mm512_permutex2var_ps(a, lowAt, b);
            v[i + d] = _mm512_permutex2var_ps(a, highAt, b);
        }
}
#endif

// Sixteen smoothed columns (cells x0 .. x0 + count - 1 of the row) into the grid's lines.
HWY_INLINE void ColumnsToLines(const Column (&v)[16], std::size_t count, int32_t sizeZ, float* at0,
                               std::size_t sliceStride) {
    // The grid's lines are written a block of sixteen cells at a time, far apart: their next
    // cells are asked for ahead of the stores.
    for (int32_t z = 0; z < sizeZ; ++z) PrefetchAhead(at0 + static_cast<std::size_t>(z) * sliceStride);
#if HWY_TARGET == HWY_AVX3
    static_assert(kParts == 1, "a column is one vector");
    __m512 t[16];
    for (int j = 0; j < 16; ++j) t[j] = v[j].v[0].raw;
    SwapBit<8>(t);
    SwapBit<4>(t);
    SwapBit<2>(t);
    SwapBit<1>(t);
    const DC d;
    if (count == 16) {
        for (int32_t z = 0; z < sizeZ; ++z) hn::StoreU(VC{t[z]}, d, at0 + static_cast<std::size_t>(z) * sliceStride);
    } else {
        const auto in = hn::FirstN(d, count);
        for (int32_t z = 0; z < sizeZ; ++z)
            hn::BlendedStore(VC{t[z]}, in, d, at0 + static_cast<std::size_t>(z) * sliceStride);
    }
#else
    // Narrower vectors write the block through memory, cell by cell.
    HWY_ALIGN float block[16 * kColumn];
    for (std::size_t j = 0; j < 16; ++j) StoreColumn(v[j], block + j * kColumn);
    for (int32_t z = 0; z < sizeZ; ++z) {
        float* line = at0 + static_cast<std::size_t>(z) * sliceStride;
        for (std::size_t x = 0; x < count; ++x) line[x] = block[x * kColumn + static_cast<std::size_t>(z)];
    }
#endif
}

HWY_NOINLINE void ColumnsToGrid(float* columns, std::size_t cells, int32_t sizeZ, float* row, std::size_t sliceStride) {
    const DC d;
    const VC zero = hn::Zero(d);
    const VC c375 = hn::Set(d, 0.375f), c25 = hn::Set(d, 0.25f), c0625 = hn::Set(d, 0.0625f);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(cells);
    Column none;
    for (std::size_t j = 0; j < kParts; ++j) none.v[j] = zero;
    // Each column read once, and cleared for the next row while it is at hand.
    auto at = [&](std::ptrdiff_t x) {
        if (x >= n) return none;
        float* column = columns + static_cast<std::size_t>(x) * kColumn;
        const Column values = LoadColumn(column);
        StoreColumn(none, column);
        return values;
    };
    // Each cell smoothed with its neighbours along x, zero outside the row, as the plain smoothLine
    // forms it value by value; the five columns about the cell slide along the row.
    Column m2 = none, m1 = none, c0 = at(0), p1 = at(1);
    for (std::ptrdiff_t x0 = 0; x0 < n; x0 += 16) {
        const std::ptrdiff_t count = n - x0 < 16 ? n - x0 : 16;
        Column v[16];
#pragma GCC unroll 16
        for (std::ptrdiff_t j = 0; j < 16; ++j) {
            const Column p2 = at(x0 + j + 2);
            for (std::size_t k = 0; k < kParts; ++k)
                v[j].v[k] = hn::Add(hn::Add(hn::Mul(c375, c0.v[k]), hn::Mul(c25, hn::Add(m1.v[k], p1.v[k]))),
                                    hn::Mul(c0625, hn::Add(m2.v[k], p2.v[k])));
            m2 = m1, m1 = c0, c0 = p1, p1 = p2;
        }
        ColumnsToLines(v, static_cast<std::size_t>(count), sizeZ, row + static_cast<std::size_t>(x0), sliceStride);
    }
}

}  // namespace dt_bilateral_lanes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dt_bilateral_lanes {

HWY_EXPORT(Slice);
HWY_EXPORT(SplatCellsRow);
HWY_EXPORT(SplatColumnsRow);
HWY_EXPORT(ColumnsToGrid);

void slice(const SliceRow& r) {
    if (r.count) HWY_DYNAMIC_DISPATCH(Slice)(r);
}

void splatCells(const SplatCells& r) {
    if (r.count) HWY_DYNAMIC_DISPATCH(SplatCellsRow)(r);
}

void splatColumns(const SplatRow& r) { HWY_DYNAMIC_DISPATCH(SplatColumnsRow)(r); }

void columnsToGridRow(float* columns, std::size_t cells, int32_t sizeZ, float* row, std::size_t sliceStride) {
    HWY_DYNAMIC_DISPATCH(ColumnsToGrid)(columns, cells, sizeZ, row, sliceStride);
}

}  // namespace dt_bilateral_lanes
#endif
