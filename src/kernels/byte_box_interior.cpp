#include "kernels/byte_box_interior.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/byte_rows.h"

namespace qv::kern {

namespace {

// sums[x] = the sum of col[x .. x + side) for x < n, from s = sums[0]: each window's change is
// added on in order, four windows to a step as a prefix inside one vector, so the running sum
// takes one addition per four pixels. Sums wrap modulo 2^32 as the plain running sum does.
void horizontalSums(std::uint32_t* sums, const std::uint32_t* col, std::size_t n, std::size_t side, std::uint32_t s) {
    std::size_t x = 0;
    __m128i carry = _mm_set1_epi32(static_cast<int>(s));
    for (; x + 4 < n; x += 4) {
        __m128i d = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(col + x + side)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + x)));
        d = _mm_add_epi32(d, _mm_slli_si128(d, 4));
        d = _mm_add_epi32(d, _mm_slli_si128(d, 8));  // inclusive prefix of the four changes
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), _mm_add_epi32(carry, _mm_slli_si128(d, 4)));
        carry = _mm_add_epi32(carry, _mm_shuffle_epi32(d, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    s = static_cast<std::uint32_t>(_mm_cvtsi128_si32(carry));
    for (; x + 1 < n; ++x) {
        sums[x] = s;
        s += col[x + side] - col[x];
    }
    sums[n - 1] = s;
}

}  // namespace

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
            horizontalSums(sums, col + x0, x1 - x0, static_cast<std::size_t>(side), s);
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
