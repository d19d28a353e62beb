// The denoiser's hot loops, written once for every vector width: Highway compiles the part between
// its namespaces once per instruction set, and each call takes the processor's best at run time.
// The blocks are eight floats wide, so a vector holds at most eight lanes (a row of a block); a
// narrower target takes a row in several steps. Each lane is its own sum in a fixed order, which
// keeps the bytes whatever the width.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/denoise/DenoiseLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "kernels/denoise/DenoiseLanes.h"
#include "kernels/denoise/qv_denoise_cpu.h"

HWY_BEFORE_NAMESPACE();
namespace qv::denoise::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::CappedTag<float, 8>;
using V = hn::Vec<D>;

void BlockDistances(const float* HWY_RESTRICT area, float* HWY_RESTRICT dist) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    for (int r = 0; r < kSearch; ++r)
        for (std::size_t c = 0; c < kSearch; c += N) {
            V sum = hn::Zero(d);
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    const V ref = hn::Set(d, area[(8 + v) * kWindow + 8 + u]);
                    const V e = hn::Sub(hn::LoadU(d, area + (r + v) * kWindow + c + u), ref);
                    sum = hn::Add(sum, hn::Mul(e, e));
                }
            hn::StoreU(sum, d, dist + r * kSearch + c);
        }
}

void DctRowsOfLine(const float* HWY_RESTRICT line, float* HWY_RESTRICT h, int count) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    // The matrix transposed, so that a row of it is one input's weight in every output.
    HWY_ALIGN float mt[8][8];
    for (int u = 0; u < 8; ++u)
        for (int k = 0; k < 8; ++k) mt[u][k] = kDCT8[k][u];
    for (int x = 0; x < count; ++x)
        for (std::size_t k = 0; k < 8; k += N) {
            V sum = hn::Zero(d);
            for (int u = 0; u < 8; ++u) sum = hn::Add(sum, hn::Mul(hn::Load(d, &mt[u][k]), hn::Set(d, line[x + u])));
            hn::StoreU(sum, d, h + std::size_t(x) * 8 + k);
        }
}

// One position's vertical pass: h at the position's entry of the horizontal pass.
HWY_INLINE void DctColumns(const float* HWY_RESTRICT h, int tileW, float* HWY_RESTRICT out) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    for (std::size_t k2 = 0; k2 < 8; k2 += N) {
        V rows[8];
        for (int v = 0; v < 8; ++v) rows[v] = hn::LoadU(d, h + std::size_t(v) * tileW * 8 + k2);
        for (int k1 = 0; k1 < 8; ++k1) {
            V sum = hn::Zero(d);
            for (int v = 0; v < 8; ++v) sum = hn::Add(sum, hn::Mul(hn::Set(d, kDCT8[k1][v]), rows[v]));
            hn::StoreU(sum, d, out + k1 * 8 + k2);
        }
    }
}

void DctColumnsOfLine(const float* HWY_RESTRICT h, int tileW, float* HWY_RESTRICT coef, int count) {
    for (int x = 0; x < count; ++x) DctColumns(h + std::size_t(x) * 8, tileW, coef + std::size_t(x) * 64);
}

HWY_INLINE void Wht16(V* c) {
    for (int step = 1; step < kGroupSize; step <<= 1)
        for (int i = 0; i < kGroupSize; i += 2 * step)
            for (int j = i; j < i + step; ++j) {
                const V a = c[j], b = c[j + step];
                c[j] = hn::Add(a, b);
                c[j + step] = hn::Sub(a, b);
            }
}

HWY_INLINE void StackBlocks(const float* const* blocks, float t2, float* HWY_RESTRICT out) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    const V limit = hn::Set(d, t2), sixteen = hn::Set(d, 16.0f);
    for (std::size_t k = 0; k < 64; k += N) {
        V c[kGroupSize];
        for (int s = 0; s < kGroupSize; ++s) c[s] = hn::LoadU(d, blocks[s] + k);
        Wht16(c);
        // A NaN's square is not at most the limit: it stays.
        for (int s = 0; s < kGroupSize; ++s) c[s] = hn::IfThenZeroElse(hn::Le(hn::Mul(c[s], c[s]), limit), c[s]);
        Wht16(c);
        for (int s = 0; s < kGroupSize; ++s) hn::StoreU(hn::Div(c[s], sixteen), d, out + s * 64 + k);
    }
}

void StackGroup(const std::uint32_t* HWY_RESTRICT list, const float* HWY_RESTRICT coef, float t2,
                float* HWY_RESTRICT out) {
    const float* blocks[kGroupSize];
    for (int s = 0; s < kGroupSize; ++s) blocks[s] = coef + std::size_t(list[s]) * 64;
    StackBlocks(blocks, t2, out);
}

// The group's 16 coefficient blocks are formed here, with the very operations of the full
// coefficient array, instead of being read from it: that spares writing and reading 64 floats per
// tile pixel.
void StackGroupFromRows(const std::uint32_t* HWY_RESTRICT list, const float* HWY_RESTRICT rows, int tileW, float t2,
                        float* HWY_RESTRICT out) {
    HWY_ALIGN float coef[kGroupSize][64];
    const float* blocks[kGroupSize];
    for (int s = 0; s < kGroupSize; ++s) {
        DctColumns(rows + std::size_t(list[s]) * 8, tileW, coef[s]);
        blocks[s] = coef[s];
    }
    StackBlocks(blocks, t2, out);
}

void IdctBlocks(float* HWY_RESTRICT blocks, int count) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    for (int b = 0; b < count; ++b) {
        float* blk = blocks + std::size_t(b) * 64;
        // The whole row pass before any column is written back, as both read the block.
        HWY_ALIGN float rows[64];
        for (int r = 0; r < 8; ++r)
            for (std::size_t m = 0; m < 8; m += N) {
                V sum = hn::Zero(d);
                for (int i = 0; i < 8; ++i) sum = hn::Add(sum, hn::Mul(hn::LoadU(d, &kDCT8[i][m]), hn::Set(d, blk[r * 8 + i])));
                hn::Store(sum, d, rows + r * 8 + m);
            }
        for (int m = 0; m < 8; ++m)
            for (std::size_t k = 0; k < 8; k += N) {
                V sum = hn::Zero(d);
                for (int i = 0; i < 8; ++i) sum = hn::Add(sum, hn::Mul(hn::Set(d, kDCT8[i][m]), hn::Load(d, rows + i * 8 + k)));
                hn::StoreU(sum, d, blk + m * 8 + k);
            }
    }
}

// (a[0], b[0], a[1], b[1], ...) across two vectors.
HWY_INLINE void Interleave(D d, V a, V b, V& first, V& second) {
#if HWY_TARGET == HWY_SCALAR
    (void)d;
    first = a;
    second = b;
#else
    const V lower = hn::InterleaveLower(d, a, b), upper = hn::InterleaveUpper(d, a, b);
    if constexpr (hn::MaxLanes(D()) > 4) {
        // Both interleave within each 128-bit block: put the blocks in order.
        first = hn::ConcatLowerLower(d, upper, lower);
        second = hn::ConcatUpperUpper(d, upper, lower);
    } else {
        first = lower;
        second = upper;
    }
#endif
}

void ApplyGroup(const std::uint32_t* HWY_RESTRICT list, const float* HWY_RESTRICT slots, int tileW,
                float* HWY_RESTRICT acc) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    for (int s = 0; s < kGroupSize; ++s) {
        const float* val = slots + s * 64;
        for (int v = 0; v < 8; ++v) {
            float* row = acc + 2 * (std::size_t(list[s]) + std::size_t(v) * tileW);
            for (std::size_t u = 0; u < 8; u += N) {
                const V k = hn::LoadU(d, &kKaiser[v][u]);
                const V weighted = hn::Mul(hn::LoadU(d, val + v * 8 + u), k);
                V first, second;
                Interleave(d, weighted, k, first, second);
                float* at = row + 2 * u;
                hn::StoreU(hn::Add(hn::LoadU(d, at), first), d, at);
                hn::StoreU(hn::Add(hn::LoadU(d, at + N), second), d, at + N);
            }
        }
    }
}

}  // namespace qv::denoise::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace qv::denoise {

HWY_EXPORT(BlockDistances);
HWY_EXPORT(DctRowsOfLine);
HWY_EXPORT(DctColumnsOfLine);
HWY_EXPORT(StackGroup);
HWY_EXPORT(StackGroupFromRows);
HWY_EXPORT(IdctBlocks);
HWY_EXPORT(ApplyGroup);

void blockDistances(const float* area, float* dist) { HWY_DYNAMIC_DISPATCH(BlockDistances)(area, dist); }

void dctRowsOfLine(const float* line, float* h, int count) { HWY_DYNAMIC_DISPATCH(DctRowsOfLine)(line, h, count); }

void dctColumnsOfLine(const float* h, int tileW, float* coef, int count) {
    HWY_DYNAMIC_DISPATCH(DctColumnsOfLine)(h, tileW, coef, count);
}

void stackGroup(const uint32_t* list, const float* coef, float t2, float* out) {
    HWY_DYNAMIC_DISPATCH(StackGroup)(list, coef, t2, out);
}

void stackGroupFromRows(const uint32_t* list, const float* rows, int tileW, float t2, float* out) {
    HWY_DYNAMIC_DISPATCH(StackGroupFromRows)(list, rows, tileW, t2, out);
}

void idctBlocks(float* blocks, int count) { HWY_DYNAMIC_DISPATCH(IdctBlocks)(blocks, count); }

void applyGroup(const uint32_t* list, const float* slots, int tileW, float* acc) {
    HWY_DYNAMIC_DISPATCH(ApplyGroup)(list, slots, tileW, acc);
}

}  // namespace qv::denoise
#endif  // HWY_ONCE
