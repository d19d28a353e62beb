// The running window sums are written once for every vector width: Highway compiles the part
// between its namespaces once per instruction set, and each row's sums take the processor's best
// at run time. The rest of the file is built once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/byte_box_interior.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "kernels/byte_box_interior.h"

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A vector's worth of windows a step: the changes of its windows summed as a prefix inside the
// vector, so the running sum takes one addition per vector. Lanes are shifted within each 128-bit
// block first; a wider vector then adds each block's total to the blocks above it. Sums wrap modulo
// 2^32, which leaves them as the plain running sum gives them in whatever order they are added.
template <class D>
HWY_INLINE void WindowSums(D d, std::uint32_t* HWY_RESTRICT sums, const std::uint32_t* HWY_RESTRICT col, std::size_t n,
                           std::size_t side, std::uint32_t s) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    V carry = hn::Set(d, s);
    std::size_t x = 0;
    // Strictly below n: the last window's change would read one column past the row.
    for (; x + N < n; x += N) {
        const V change = hn::Sub(hn::LoadU(d, col + x + side), hn::LoadU(d, col + x));
        V upTo = change;  // the change of every window up to each lane's, its own included
#if HWY_TARGET == HWY_SCALAR
        const V last = upTo;  // the change over the whole vector, in every lane
#else
        upTo = hn::Add(upTo, hn::ShiftLeftLanes<1>(d, upTo));
        upTo = hn::Add(upTo, hn::ShiftLeftLanes<2>(d, upTo));
        V last = hn::Broadcast<3>(upTo);
        if constexpr (hn::MaxLanes(D()) > 4) {
            // Each block's total into all of its lanes, then onto the blocks above it, one block and
            // two blocks up (lanes below the shift take nothing).
            const hn::RebindToSigned<D> di;
            const auto iota = hn::Iota(di, 0);
            V blocks = last;
            for (std::size_t up = 4; up < N; up *= 2) {
                const auto from =
                    hn::IndicesFromVec(d, hn::Max(hn::Sub(iota, hn::Set(di, static_cast<int>(up))), hn::Zero(di)));
                blocks = hn::Add(blocks, hn::IfThenZeroElse(hn::FirstN(d, up), hn::TableLookupLanes(blocks, from)));
            }
            upTo = hn::Add(upTo, hn::Sub(blocks, last));
            last = hn::TableLookupLanes(upTo, hn::IndicesFromVec(d, hn::Set(di, static_cast<int>(N - 1))));
        }
#endif
        // Each window's sum is the carry and the changes of the windows before it.
        hn::StoreU(hn::Add(carry, hn::Sub(upTo, change)), d, sums + x);
        carry = hn::Add(carry, last);
    }
    s = hn::GetLane(carry);
    for (; x + 1 < n; ++x) {
        sums[x] = s;
        s += col[x + side] - col[x];
    }
    sums[n - 1] = s;
}

void ByteWindowSums(std::uint32_t* HWY_RESTRICT sums, const std::uint32_t* HWY_RESTRICT col, std::size_t n,
                    std::size_t side, std::uint32_t s) {
    WindowSums(hn::ScalableTag<std::uint32_t>(), sums, col, n, side, s);
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/byte_rows.h"

namespace qv::kern {

HWY_EXPORT(ByteWindowSums);

void byteWindowSums(std::uint32_t* sums, const std::uint32_t* col, std::size_t n, std::size_t side, std::uint32_t s) {
    HWY_DYNAMIC_DISPATCH(ByteWindowSums)(sums, col, n, side, s);
}

void byteWindowSumsPlain(std::uint32_t* sums, const std::uint32_t* col, std::size_t n, std::size_t side,
                         std::uint32_t s) {
    for (std::size_t x = 0; x + 1 < n; ++x) {
        sums[x] = s;
        s += col[x + side] - col[x];
    }
    sums[n - 1] = s;
}

namespace {

// The box means of output rows with the spans `spans` names (all of each row without), rows
// banded over the workers.
bool boxRows(const unsigned char* in, std::ptrdiff_t inStride, unsigned char* out, std::ptrdiff_t outStride,
             int outWidth, int outHeight, int r, const ByteRowSpans* spans,
             const std::function<void(std::size_t, unsigned char*)>* fill) {
    if (r < 0) return false;
    if (outWidth <= 0 || outHeight <= 0) return true;
    const std::size_t n = static_cast<std::size_t>(outWidth), inW = n + 2 * static_cast<std::size_t>(r);
    const long long side = 2LL * r + 1;
    // Sums of up to 255 * side^2 must fit 32 bits; beyond that no photograph reaches.
    if (255.0 * static_cast<double>(side) * static_cast<double>(side) >= 2147483647.0) return false;
    const std::uint32_t d = static_cast<std::uint32_t>(side * side);
    // Every band starts its column sums over a whole window, so there are only as many bands as
    // there are workers to keep that start small beside the band's own rows.
    const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t bands = std::clamp<std::size_t>(static_cast<std::size_t>(outHeight) / 16, 1, workers);
    const std::size_t band = (static_cast<std::size_t>(outHeight) + bands - 1) / bands;
    // Band b holds rows [start[b], start[b + 1]). With spans, rows differ in their work (how many
    // means they take, beside sliding the column sums), so the bands split the work evenly
    // rather than the rows.
    std::vector<std::size_t> start(bands + 1);
    for (std::size_t b = 0; b <= bands; ++b) start[b] = std::min(static_cast<std::size_t>(outHeight), b * band);
    if (spans && bands > 1) {
        std::vector<double> work(static_cast<std::size_t>(outHeight) + 1, 0.0);
        for (std::size_t y = 0; y < static_cast<std::size_t>(outHeight); ++y) {
            double means = 0;
            for (int k = 0; k < 2; ++k)
                means += std::max(0, std::min(spans[y].end[k], outWidth) - std::max(spans[y].begin[k], 0));
            work[y + 1] = work[y] + means + 0.25 * static_cast<double>(inW);
        }
        std::size_t y = 0;
        for (std::size_t b = 1; b < bands; ++b) {
            const double share = work.back() * static_cast<double>(b) / static_cast<double>(bands);
            while (y < static_cast<std::size_t>(outHeight) && work[y + 1] <= share) ++y;
            start[b] = std::max(start[b - 1], y);
        }
    }
    std::atomic<bool> failed{false};
    dispatch_apply(bands, [&](std::size_t b) {
        const std::size_t y0 = start[b], y1 = start[b + 1];
        if (y0 >= y1) return;
        std::unique_ptr<std::uint32_t[]> colStore(new (std::nothrow) std::uint32_t[inW + n]);
        if (!colStore) {
            failed = true;
            return;
        }
        std::uint32_t* col = colStore.get();
        std::uint32_t* sums = col + inW;
        std::fill(col, col + inW, 0u);
        auto row = [&](std::size_t y) { return in + static_cast<std::ptrdiff_t>(y) * inStride; };
        // Columns [x0, x1) of output row y.
        auto means = [&](std::size_t y, std::size_t x0, std::size_t x1) {
            std::uint32_t s = 0;
            for (std::size_t x = x0; x < x0 + static_cast<std::size_t>(side); ++x) s += col[x];
            byteWindowSums(sums, col + x0, x1 - x0, static_cast<std::size_t>(side), s);
            // Every true sum is below 2^31 and every mean at most 255, so reading the sums as signed
            // and a saturation point no sum reaches leave the quotients as they are.
            divideBytes(out + static_cast<std::ptrdiff_t>(y) * outStride + static_cast<std::ptrdiff_t>(x0),
                        reinterpret_cast<const std::int32_t*>(sums), x1 - x0, static_cast<std::int32_t>(d),
                        std::numeric_limits<std::int32_t>::max());
        };
        // The columns whose sums the band's rows read: all of them, or with spans the reach of
        // each span's columns over the band (one range where the two meet).
        std::size_t reach[2][2] = {{0, inW}, {0, 0}};
        if (spans) {
            for (int k = 0; k < 2; ++k) {
                std::size_t lo = inW, hi = 0;
                for (std::size_t y = y0; y < y1; ++y) {
                    const std::size_t x0 = static_cast<std::size_t>(std::clamp(spans[y].begin[k], 0, outWidth));
                    const std::size_t x1 = static_cast<std::size_t>(std::clamp(spans[y].end[k], 0, outWidth));
                    if (x0 < x1) lo = std::min(lo, x0), hi = std::max(hi, x1 + 2 * static_cast<std::size_t>(r));
                }
                reach[k][0] = lo, reach[k][1] = std::max(lo, hi);
            }
            if (reach[1][0] < reach[1][1] && reach[0][0] < reach[0][1] && reach[1][0] <= reach[0][1] &&
                reach[0][0] <= reach[1][1]) {
                reach[0][0] = std::min(reach[0][0], reach[1][0]), reach[0][1] = std::max(reach[0][1], reach[1][1]);
                reach[1][0] = reach[1][1] = 0;
            }
        }
        auto forReach = [&](auto&& step) {
            for (const auto& range : reach)
                if (range[0] < range[1]) step(range[0], range[1] - range[0]);
        };
        for (std::size_t y = y0; y < y0 + static_cast<std::size_t>(side); ++y)
            forReach([&](std::size_t x, std::size_t count) { addByteRow<std::uint32_t>(col + x, row(y) + x, count, 1); });
        for (std::size_t y = y0; y < y1; ++y) {
            if (!spans) {
                means(y, 0, n);
            } else {
                (*fill)(y, out + static_cast<std::ptrdiff_t>(y) * outStride);
                for (int k = 0; k < 2; ++k) {
                    const std::size_t x0 = static_cast<std::size_t>(std::clamp(spans[y].begin[k], 0, outWidth));
                    const std::size_t x1 = static_cast<std::size_t>(std::clamp(spans[y].end[k], 0, outWidth));
                    if (x0 < x1) means(y, x0, x1);
                }
            }
            if (y + 1 < y1)
                forReach([&](std::size_t x, std::size_t count) {
                    slideByteRow<std::uint32_t>(col + x, row(y + static_cast<std::size_t>(side)) + x, row(y) + x, count);
                });
        }
    });
    return !failed;
}

}  // namespace

bool byteBoxInterior(const unsigned char* in, std::ptrdiff_t inStride, unsigned char* out, std::ptrdiff_t outStride,
                     int outWidth, int outHeight, int r) {
    return boxRows(in, inStride, out, outStride, outWidth, outHeight, r, nullptr, nullptr);
}

bool byteBoxInteriorSpans(const unsigned char* in, std::ptrdiff_t inStride, unsigned char* out, std::ptrdiff_t outStride,
                          int outWidth, int outHeight, int r, const ByteRowSpans* spans,
                          const std::function<void(std::size_t, unsigned char*)>& fill) {
    return boxRows(in, inStride, out, outStride, outWidth, outHeight, r, spans, &fill);
}

}  // namespace qv::kern
#endif  // HWY_ONCE
