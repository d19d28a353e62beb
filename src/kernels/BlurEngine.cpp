#include "kernels/BlurEngine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>



#include "foundation/Parallel.h"
#include "kernels/BoxRows.h"
#include "kernels/byte_rows.h"
#include "kernels/work_plane.h"

namespace qv::kern {
namespace {

struct FreeBlock {
    std::size_t size = 0;
    void operator()(void* p) const { releaseWorkBlock(p, size); }
};
template <typename T>
using Block = std::unique_ptr<T[], FreeBlock>;

// Uninitialised work blocks (a plane-sized copy touched page by page costs more than the blur
// itself). Null when memory is short.
template <typename T>
Block<T> tryAlloc(std::size_t n) {
    std::size_t size = 0;
    T* p = static_cast<T*>(allocWorkBlock(n * sizeof(T), &size));
    return Block<T>(p, FreeBlock{size});
}

// Sum over i in [lo, hi] of v(clamp(i, 0, last)), counting the repeated edge samples instead
// of walking them, so a radius far beyond the image costs no more than the image itself.
template <typename Acc, typename Get>
Acc clampedWindowSum(long long lo, long long hi, long long last, Get v) {
    if (last == 0) return static_cast<Acc>(hi - lo + 1) * v(0);
    Acc s = 0;
    const long long left = std::max<long long>(0, std::min<long long>(hi, 0) - lo + 1);
    if (left > 0) s += static_cast<Acc>(left) * v(0);
    const long long b = std::max<long long>(lo, 1), e = std::min<long long>(hi, last - 1);
    for (long long i = b; i <= e; ++i) s += v(i);
    const long long right = std::max<long long>(0, hi - std::max<long long>(lo, last) + 1);
    if (right > 0) s += static_cast<Acc>(right) * v(last);
    return s;
}

// Work buffers of the tile tasks, kept per worker thread so that repeated blurs of large images
// do not pay fresh page faults on every call. A tile body runs no nested parallel loop, so one
// thread never uses its buffers for two tiles at once.
struct Scratch {
    std::vector<float> rows;
    std::vector<float> rows2;  // the ring of a second plane filtered alongside
    std::vector<float> pad;
    std::vector<double> acc;
    std::vector<float> out;  // rows handed to a caller rather than stored
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

template <typename T>
bool ensureSize(std::vector<T>& v, std::size_t n) {
    if (v.size() >= n) return true;
    try {
        v.clear();
        v.shrink_to_fit();
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Drops buffers that a huge radius made large, so a thread does not keep them for good. The bound
// sits above the rings of a narrow image's wide stripes (a 2 MP region blurred at a radius of a
// few hundred pixels): dropped after every tile, those came back as fresh pages on the next one.
void trimScratch(Scratch& s) {
    constexpr std::size_t kKeep = std::size_t{1} << 21;  // elements
    if (s.rows.size() > kKeep) std::vector<float>().swap(s.rows);
    if (s.rows2.size() > kKeep) std::vector<float>().swap(s.rows2);
    if (s.out.size() > kKeep) std::vector<float>().swap(s.out);
    if (s.pad.size() > kKeep) std::vector<float>().swap(s.pad);
    if (s.acc.size() > kKeep) std::vector<double>().swap(s.acc);
}

// Splits n items into parts of at least `minPart` (the last part takes the rest evenly).
struct Split {
    int parts;
    int size;
};

Split split(int n, long long minPart) {
    const long long m = std::max<long long>(1, std::min<long long>(minPart, n));
    const int parts = static_cast<int>(std::max<long long>(1, n / m));
    const int size = static_cast<int>((n + parts - 1) / parts);
    return {static_cast<int>((n + size - 1) / size), size};
}

// Copies the samples of columns x0 - r .. x1 + r (clamped to the row) of a row of C-float
// pixels into pad, plus one spare pixel so the last update may read past the window.
// A source of srcC = 4 floats a pixel read as C = 3 lanes gives its last three (R, G, B of ARGB);
// pad then holds one float more than the samples.
void padRow(float* pad, const float* in, int width, int C, long long from, long long to, int srcC) {
    std::size_t k = 0;
    if (srcC != C) {
        // Four floats a pixel, the fourth overwritten by the next pixel's (pad holds one float
        // more), but from the row's last pixel, past which the row may end.
        const long long midEnd = std::min<long long>(to, width - 1);
        long long x = from;
        for (; x < 0 && x < to; ++x, k += 3) std::memcpy(pad + k, in + 1, 4 * sizeof(float));
        for (; x < midEnd; ++x, k += 3) std::memcpy(pad + k, in + x * 4 + 1, 4 * sizeof(float));
        for (; x < to; ++x, k += 3) {
            const float* p = in + std::min<long long>(x, width - 1) * 4 + 1;
            pad[k] = p[0];
            pad[k + 1] = p[1];
            pad[k + 2] = p[2];
        }
        return;
    }
    const long long last = width - 1;
    long long x = from;
    for (; x < 0 && x < to; ++x, k += C) std::memcpy(pad + k, in, C * sizeof(float));
    const long long midEnd = std::min<long long>(to, width);
    if (x < midEnd) {
        std::memcpy(pad + k, in + x * C, static_cast<std::size_t>(midEnd - x) * C * sizeof(float));
        k += static_cast<std::size_t>(midEnd - x) * C;
        x = midEnd;
    }
    for (; x < to; ++x, k += C) std::memcpy(pad + k, in + last * C, C * sizeof(float));
}

// Tile layout of a blur, from the sizes and the window alone (never from the thread count):
// stripes wide enough that the window overlap stays small, bands tall enough that restarting the
// vertical pass costs little, halved while there would be too few tiles to share out.
struct Layout {
    Split stripes;
    Split bands;
};

// Stripe width (pixels) whose ring of `ringRows` filtered rows stays within about 256 KB, so a
// tile works in the core's own cache.
int stripeForCache(long long ringRows, int channels) {
    const long long floats = std::clamp<long long>(65536 / std::max<long long>(ringRows, 1), 512, 8192);
    return static_cast<int>(floats / channels);
}

Layout tileLayout(int cols, int rows, long long span, int minStripe) {
    Split stripes = split(cols, std::max<long long>(minStripe, 2 * span));
    long long band = std::max<long long>(256, 4 * span);
    // A band shorter than the window would spend more on restarting the vertical pass than it
    // gains in sharing, so bands never halve below the window.
    while (band > 64 && band / 2 >= span && static_cast<long long>(stripes.parts) * ((rows + band - 1) / band) < 32)
        band /= 2;
    const Split bands = split(rows, band);
    // An image only a few windows tall (a 2 MP region, a reduced level) gets too few bands that
    // way, and its wide stripes leave most workers idle: stripes then narrow, down to one window
    // (a stripe restarts each row's running sum over a window, which costs less than restarting a
    // band as long as the stripe is not narrower than the window).
    const long long want = (32 + bands.parts - 1) / bands.parts;
    if (stripes.parts < want) {
        const long long part = std::max<long long>(std::max<long long>(64, span), (cols + want - 1) / want);
        if (part < stripes.size) stripes = split(cols, part);
    }
    return {stripes, bands};
}

// In-place passes over row bands: the rows a band reads beyond its own (`reach` above and below)
// are written by its neighbours, so they are copied before any band starts. A band then reads
// its own rows before it overwrites them.
struct BandHalo {
    const float* plane = nullptr;
    std::size_t stride = 0;
    int height = 0;
    Split bands{1, 1};
    long long reach = 0;
    std::vector<std::size_t> start;  // per band: first copied row in `rows`
    Block<float> rows;

    long long bandBegin(int bi) const { return static_cast<long long>(bi) * bands.size; }
    long long bandEnd(int bi) const { return std::min<long long>(height, bandBegin(bi) + bands.size); }
    long long firstRead(int bi) const { return std::max<long long>(bandBegin(bi) - reach, 0); }
    long long lastRead(int bi) const { return std::min<long long>(bandEnd(bi) - 1 + reach, height - 1); }

    // Counts the rows to copy; false when they would come near the whole plane.
    bool plan(const float* p, std::size_t rowStride, int h, Split b, long long r) {
        plane = p;
        stride = rowStride;
        height = h;
        bands = b;
        reach = r;
        start.assign(bands.parts + 1, 0);
        std::size_t total = 0;
        for (int bi = 0; bi < bands.parts; ++bi) {
            start[bi] = total;
            total += static_cast<std::size_t>((lastRead(bi) - firstRead(bi) + 1) - (bandEnd(bi) - bandBegin(bi)));
        }
        start[bands.parts] = total;
        return total * 2 <= static_cast<std::size_t>(h);
    }

    bool copy() {
        rows = tryAlloc<float>(std::max<std::size_t>(start[bands.parts], 1) * stride);
        if (!rows) return false;
        dispatch_apply(bands.parts, [&](std::size_t b) {
            const int bi = static_cast<int>(b);
            std::size_t k = start[bi];
            for (long long row = firstRead(bi); row <= lastRead(bi); ++row)
                if (row < bandBegin(bi) || row >= bandEnd(bi))
                    std::memcpy(rows.get() + (k++) * stride, plane + row * stride, stride * sizeof(float));
        });
        return true;
    }

    const float* row(int bi, long long r) const {
        if (r >= bandBegin(bi) && r < bandEnd(bi)) return plane + r * stride;
        const long long above = bandBegin(bi) - firstRead(bi);
        const long long k = r < bandBegin(bi) ? r - firstRead(bi) : above + (r - bandEnd(bi));
        return rows.get() + (start[bi] + static_cast<std::size_t>(k)) * stride;
    }
};

// What a filter run in place reads from: each band is one task over all its stripes with
// copies of the rows beyond it, or, when a band's ring of rows would be large or those copies
// would come near the whole plane, a copy of the plane.
struct InPlaceSource {
    BandHalo halo;
    Block<float> copy;
    bool bandTasks = false;

    // Points `src` at the copy when the plane is copied; false when out of memory.
    bool prepare(const float*& src, std::size_t stride, int height, Split bands, long long reach, bool ringFits) {
        if (ringFits && halo.plan(src, stride, height, bands, reach)) {
            if (!halo.copy()) return false;
            bandTasks = true;
            return true;
        }
        copy = tryAlloc<float>(stride * height);
        if (!copy) return false;
        parallel_copy_rows(copy.get(), src, stride * sizeof(float), static_cast<std::size_t>(height));
        src = copy.get();
        return true;
    }
};

// Runs runTile(band, firstStripe, lastStripe) over the plane: one task per band over all its
// stripes when bands are independent tasks, else one task per tile.
template <typename RunTile>
void runTiles(bool bandTasks, Split stripes, Split bands, const RunTile& runTile) {
    if (bandTasks)
        dispatch_apply(bands.parts, [&](std::size_t bi) { runTile(static_cast<int>(bi), 0, stripes.parts); });
    else
        dispatch_apply(static_cast<std::size_t>(stripes.parts) * bands.parts, [&](std::size_t tile) {
            const int si = static_cast<int>(tile % stripes.parts);
            runTile(static_cast<int>(tile / stripes.parts), si, si + 1);
        });
}

// Set by tests to have the plain forms of the passes (see usePlainBoxRowsForTests).
std::atomic<bool> plainRowsForTests{false};
std::atomic<int> refusedFromWidth{0};
// Floats of horizontal means a box mean holds at once when it takes every row's first (see
// rowsThenColumns): all of a small picture's rows, or a large one's a band or so at a time, about
// what the tiles' rings of all workers would hold (the first effect of a render takes them fresh).
// Tests set one bound for both (0: these).
constexpr std::size_t kWholeRowFloats = std::size_t{16} << 20;
constexpr std::size_t kTurnRowFloats = std::size_t{6} << 20;
std::atomic<std::size_t> heldRowFloatsForTests{0};

// Whether the test switch takes memory to be short for box means over rows this wide.
bool refusedForTests(int width) {
    const int from = refusedFromWidth.load(std::memory_order_relaxed);
    return from > 0 && width >= from;
}

bool plainRows() { return plainRowsForTests.load(std::memory_order_relaxed); }

// The means of two rows read in place (the second squared with `square1`), each the bytes boxRow
// or boxRowOfSquares gives it; false (nothing written) where only the forms one row at a time serve.
bool boxRowPair(float* out0, const float* w0, float* out1, const float* w1, bool square1, std::size_t n, int C, int P,
                int r, double invk) {
    if (plainRows()) return false;
    boxRowMeansPair(out0, w0, out1, w1, n, C, P, r, invk, square1);
    return true;
}

// Window means of a padded row of C-float pixels (1, 3 or 4) P floats apart (P = C, or 4 for
// three lanes read from a four-float pixel's second float on), in the processor's widest vectors.
void boxRow(float* out, const float* pad, std::size_t n, int C, int P, int r, double invk) {
    if (plainRows())
        boxRowMeansPlain(out, pad, n, C, P, r, invk, false);
    else
        boxRowMeans(out, pad, n, C, P, r, invk, false);
}

// The same means of the squares of the samples, read from the row itself; false (nothing
// written) where only the padded copy of the squares serves.
bool boxRowOfSquares(float* out, const float* window, std::size_t n, int C, int P, int r, double invk) {
    if (plainRows()) return false;
    boxRowMeans(out, window, n, C, P, r, invk, true);
    return true;
}

// One step of the vertical running sums.
QV_HOT void vStep(float* __restrict out, double* __restrict acc, const float* __restrict add,
                  const float* __restrict sub, double invk, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(acc[i] * invk);
        acc[i] += static_cast<double>(add[i]) - static_cast<double>(sub[i]);
    }
}

// Two steps at once, each element's sum kept in a register between them: the same operations
// as two calls of vStep, with half the traffic of the sums.
QV_HOT void vStep2(float* __restrict out0, float* __restrict out1, double* __restrict acc, const float* add0,
                   const float* sub0, const float* add1, const float* sub1, double invk, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        double v = acc[i];
        out0[i] = static_cast<float>(v * invk);
        v += static_cast<double>(add0[i]) - static_cast<double>(sub0[i]);
        out1[i] = static_cast<float>(v * invk);
        acc[i] = v + (static_cast<double>(add1[i]) - static_cast<double>(sub1[i]));
    }
}

// Four steps at once: the operations of two calls of vStep2, each element's sum kept in a register
// across all four, so the sums are read and written once per four rows.
QV_HOT void vStep4(float* __restrict out0, float* __restrict out1, float* __restrict out2, float* __restrict out3,
                   double* __restrict acc, const float* add0, const float* sub0, const float* add1, const float* sub1,
                   const float* add2, const float* sub2, const float* add3, const float* sub3, double invk,
                   std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        double v = acc[i];
        out0[i] = static_cast<float>(v * invk);
        v += static_cast<double>(add0[i]) - static_cast<double>(sub0[i]);
        out1[i] = static_cast<float>(v * invk);
        v += static_cast<double>(add1[i]) - static_cast<double>(sub1[i]);
        out2[i] = static_cast<float>(v * invk);
        v += static_cast<double>(add2[i]) - static_cast<double>(sub2[i]);
        out3[i] = static_cast<float>(v * invk);
        acc[i] = v + (static_cast<double>(add3[i]) - static_cast<double>(sub3[i]));
    }
}

QV_HOT void accumulateRow(double* __restrict acc, const float* __restrict h, double count,
                          std::size_t n) {
    if (count == 1.0)
        for (std::size_t i = 0; i < n; ++i) acc[i] += static_cast<double>(h[i]);
    else
        for (std::size_t i = 0; i < n; ++i) acc[i] += count * static_cast<double>(h[i]);
}

// Four rows added once each, in turn, each element's sum kept in a register meanwhile: the
// operations of four calls of accumulateRow with a count of one.
QV_HOT void accumulateRows4(double* __restrict acc, const float* h0, const float* h1, const float* h2,
                            const float* h3, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        acc[i] = (((acc[i] + static_cast<double>(h0[i])) + static_cast<double>(h1[i])) + static_cast<double>(h2[i])) +
                 static_cast<double>(h3[i]);
}

// Sums of a band's first window (rows by0 - radius .. by0 + radius of K planes, their horizontal
// means at slot(k, row)), edge rows counted as often as they repeat; rows away from the edges come
// once each, four at a time where `pairs` allows.
template <class Slot>
void firstWindowSums(double* const* accs, int K, std::size_t n, long long by0, long long radius, long long lastY,
                     bool pairs, const Slot& slot) {
    const long long lo = by0 - radius, hi = by0 + radius;
    const long long rFirst = std::max<long long>(lo, 0), rLast = std::min<long long>(hi, lastY);
    for (int k = 0; k < K; ++k) std::fill(accs[k], accs[k] + n, 0.0);
    for (long long row = rFirst; row <= rLast;) {
        long long count = 1;
        if (row == 0) count += -std::min<long long>(lo, 0);
        if (row == lastY) count += std::max<long long>(hi, lastY) - lastY;
        if (pairs && row > 0 && row + 3 <= rLast && row + 3 < lastY) {
            for (int k = 0; k < K; ++k)
                accumulateRows4(accs[k], slot(k, row), slot(k, row + 1), slot(k, row + 2), slot(k, row + 3), n);
            row += 4;
            continue;
        }
        for (int k = 0; k < K; ++k) accumulateRow(accs[k], slot(k, row), static_cast<double>(count), n);
        ++row;
    }
}

// Rows of box means written into a destination plane.
struct PlaneRowsOut {
    float* dst;
    std::size_t stride;
    int C;
    float* row(int, long long y, int cx0, float*) const { return dst + y * stride + static_cast<std::size_t>(cx0) * C; }
    template <int K>
    void done(long long, int, std::size_t, float* const (&)[K]) const {}
};

// Pieces of rows of two box means handed to a caller.
struct CallerRowsOut {
    const std::function<void(int, int, std::size_t, const float*, const float*)>& rows;
    int C;
    float* row(int, long long, int, float* spare) const { return spare; }
    template <int K>
    void done(long long y, int cx0, std::size_t n, float* const (&out)[K]) const {
        static_assert(K == 2);
        rows(static_cast<int>(y), cx0, n / static_cast<std::size_t>(C), out[0], out[1]);
    }
};

// Stripe si of a row whose means are written side by side from column cx0 on: its columns, where
// its means go, whether its window stays inside the source row, and where that window starts.
struct StripeWindow {
    int sx0, sx1;
    std::size_t pixels, at;
    bool inside;
    std::ptrdiff_t from;
};

inline StripeWindow stripeWindow(Split stripes, int si, int cx0, int width, int C, int radius, int x0, int x1,
                                 int srcC) {
    StripeWindow s;
    s.sx0 = x0 + si * stripes.size;
    s.sx1 = std::min(x1, s.sx0 + stripes.size);
    s.pixels = static_cast<std::size_t>(s.sx1 - s.sx0);
    s.at = static_cast<std::size_t>(s.sx0 - cx0) * C;
    // Three lanes are read four floats at a time: one float past the window's last pixel.
    const long long beyond = C == 3 ? 1 : 0;
    s.inside = static_cast<long long>(s.sx0) - radius >= 0 &&
               static_cast<long long>(s.sx1) + radius + beyond <= static_cast<long long>(width) - 1;
    s.from = (static_cast<long long>(s.sx0) - radius) * srcC + (srcC - C);
    return s;
}

// The horizontal means of stripes [sFirst, sLast) of one source row, written side by side from
// the first stripe's column on; `square` squares the samples (in float) as they are read.
// Source pixels of srcC floats: C, or 4 read as three lanes (C = 3). Returns the row whose samples
// pad holds unsquared for the one stripe sFirst, if any: given back as `padded` for the same
// stripe, that row is not padded again.
const float* boxRowStripes(float* out, const float* in, float* pad, bool square, int width, int C, int radius, int x0,
                           int x1, Split stripes, int sFirst, int sLast, double invk, int srcC,
                           const float* padded = nullptr) {
    const float* holds = nullptr;
    const int cx0 = x0 + sFirst * stripes.size;
    for (int si = sFirst; si < sLast; ++si) {
        const StripeWindow sw = stripeWindow(stripes, si, cx0, width, C, radius, x0, x1, srcC);
        // Stripes whose windows stay inside the row read the source itself (squaring it on the
        // way where a form does).
        const float* window = in + sw.from;
        float* o = out + sw.at;
        if (sw.inside && square && boxRowOfSquares(o, window, sw.pixels, C, srcC, radius, invk)) continue;
        int P = srcC;
        if (!sw.inside || square) {
            if (!(padded == in && sLast - sFirst == 1))
                padRow(pad, in, width, C, static_cast<long long>(sw.sx0) - radius,
                       static_cast<long long>(sw.sx1) + radius + 1, srcC);
            holds = square || sLast - sFirst != 1 ? nullptr : in;
            if (square)
                for (std::size_t i = 0, e = (sw.pixels + 2 * static_cast<std::size_t>(radius) + 1) * C; i < e; ++i)
                    pad[i] = pad[i] * pad[i];
            window = pad;
            P = C;
        }
        boxRow(o, window, sw.pixels, C, P, radius, invk);
    }
    return holds;
}

// Floats of the pad that boxRowStripesPair takes: two padded rows of whole source pixels, each
// with a spare float (boxRowStripes takes fewer).
std::size_t pairPadFloats(int stripeSize, int radius, int srcC) {
    return 2 * ((static_cast<std::size_t>(stripeSize) + 2 * static_cast<std::size_t>(radius) + 1) * srcC + 1);
}

// An edge stripe of two rows (the second squared with `square1`), each padded with whole source
// pixels (once where both planes are the same row) and the two filtered side by side as inside
// stripes are: the bytes of padding each row's lanes and filtering the rows in turn. False
// (nothing written) where only the forms one row at a time serve.
bool edgeStripePair(float* out0, const float* in0, float* out1, const float* in1, float* pad, bool square1, int width,
                    int C, int radius, const StripeWindow& sw, double invk, int srcC) {
    if (plainRows()) return false;
    const long long from = static_cast<long long>(sw.sx0) - radius, to = static_cast<long long>(sw.sx1) + radius + 1;
    const std::size_t padded = static_cast<std::size_t>(to - from) * srcC;
    // Three lanes of four-float pixels are read four floats at a time, one past the last pixel.
    padRow(pad, in0, width, srcC, from, to, srcC);
    pad[padded] = 0.0f;
    float* pad1 = pad;
    if (in1 != in0) {
        pad1 = pad + padded + 1;
        padRow(pad1, in1, width, srcC, from, to, srcC);
        pad1[padded] = 0.0f;
    }
    return boxRowPair(out0, pad + (srcC - C), out1, pad1 + (srcC - C), square1, sw.pixels, C, srcC, radius, invk);
}

// boxRowStripes of the two planes of one source row (the second squared with `square1`), the same
// bytes: stripes filter the two side by side, inside ones from the rows themselves. `pad` holds
// pairPadFloats.
void boxRowStripesPair(float* out0, const float* in0, float* out1, const float* in1, float* pad, bool square1,
                       int width, int C, int radius, int x0, int x1, Split stripes, int sFirst, int sLast, double invk,
                       int srcC) {
    const int cx0 = x0 + sFirst * stripes.size;
    for (int si = sFirst; si < sLast; ++si) {
        const StripeWindow sw = stripeWindow(stripes, si, cx0, width, C, radius, x0, x1, srcC);
        if (sw.inside ? boxRowPair(out0 + sw.at, in0 + sw.from, out1 + sw.at, in1 + sw.from, square1, sw.pixels, C,
                                   srcC, radius, invk)
                      : edgeStripePair(out0 + sw.at, in0, out1 + sw.at, in1, pad, square1, width, C, radius, sw, invk,
                                       srcC))
            continue;
        const float* padded = boxRowStripes(out0 + sw.at, in0, pad, false, width, C, radius, x0, x1, stripes, si,
                                            si + 1, invk, srcC);
        boxRowStripes(out1 + sw.at, in1, pad, square1, width, C, radius, x0, x1, stripes, si, si + 1, invk, srcC,
                      padded);
    }
}

// Rows the vertical pass takes at once (vStep4).
constexpr int kRowsAtOnce = 4;

// Rows of a ring of horizontal means: the window and the rows entering it at once.
int boxRingRows(long long span, int height) {
    return static_cast<int>(std::min<long long>(span + kRowsAtOnce, height));
}

// Rows y .. y + 3 of K planes from their running sums, which move on four rows: `ensureRow` first
// filters the rows entering the window into their ring slots, then `aim` sets where each row's
// means go (four[j][k] for row y + j of plane k).
template <int MaxK, class Slot, class EnsureRow, class Aim>
inline void vStepRows4(float* (&four)[kRowsAtOnce][MaxK], int K, double* const* accs, long long y, long long radius,
                       long long lastY, double invk, std::size_t n, const Slot& slot, const EnsureRow& ensureRow,
                       const Aim& aim) {
    static_assert(kRowsAtOnce == 4, "vStep4 moves the sums on four rows");
    long long add[kRowsAtOnce], sub[kRowsAtOnce];
    for (int j = 0; j < kRowsAtOnce; ++j) {
        add[j] = std::min<long long>(y + j + radius + 1, lastY);
        sub[j] = std::max<long long>(y + j - radius, 0);
    }
    ensureRow(add[kRowsAtOnce - 1]);
    aim();
    for (int k = 0; k < K; ++k)
        vStep4(four[0][k], four[1][k], four[2][k], four[3][k], accs[k], slot(k, add[0]), slot(k, sub[0]),
               slot(k, add[1]), slot(k, sub[1]), slot(k, add[2]), slot(k, sub[2]), slot(k, add[3]), slot(k, sub[3]),
               invk, n);
}

// Whether a blur over `tiles` tiles of bands of `bandRows` rows takes every row's horizontal
// means once, into rows of them, before the vertical pass, and into how many tasks that pass goes
// (0: tile by tile). A narrow picture (a 2 MP region, a reduced level) has few tiles for the
// workers, and bands only a window or two tall filter the rows their windows share once per band.
// The horizontal means of source rows over one stripe layout: row `row` over stripes [sF, sL) into
// dst(k, row), for both planes of a pair (K == 2) at once, or where `two` for that row and the
// next of one plane side by side; the rows filtered.
struct RowsAcross {
    bool squareLast;
    int width, C, radius, x0, x1;
    Split stripes;
    double invk;
    int srcC;

    template <class Dst, class Src>
    int rows(int K, const Dst& dst, const Src& src, long long row, bool two, float* pad, int sF, int sL) const {
        if (K == 2) {
            boxRowStripesPair(dst(0, row), src(0, row), dst(1, row), src(1, row), pad, squareLast, width, C, radius, x0,
                              x1, stripes, sF, sL, invk, srcC);
            return 1;
        }
        if (two) {
            boxRowStripesPair(dst(0, row), src(0, row), dst(0, row + 1), src(0, row + 1), pad, false, width, C, radius,
                              x0, x1, stripes, sF, sL, invk, srcC);
            return 2;
        }
        boxRowStripes(dst(0, row), src(0, row), pad, false, width, C, radius, x0, x1, stripes, sF, sL, invk, srcC);
        return 1;
    }
};

int rowsThenColumns(int tiles, int bandRows, int radius) {
    if (plainRowsForTests.load(std::memory_order_relaxed)) return 0;
    const int workers = static_cast<int>(qv::parallelism());
    if (tiles >= 2 * workers && 8LL * radius < bandRows) return 0;
    return 4 * workers;
}

// The box means of K planes over one tile layout, row piece by row piece into `sink`. With
// `squareLast` (two planes only), the last plane's samples are squared (in float) as they are
// read. `halo` (one plane only) is given when the plane is filtered in place: each band is then
// one task reading the rows beyond it from the halo's copies.
//
// Only the rows [yFrom, yTo) are handed out, each the bytes it gets when every row is: a band's
// running sums start at the band's first row wherever the range starts, and `sourceRow(k, y)`
// (row y of plane k) is asked for no row outside [first row of yFrom's band - radius,
// yTo - 1 + radius], clamped to the image.
//
// With `rowsFiltered` the source rows already hold their horizontal means (as boxRowStripes
// gives them over the same stripes), so only the vertical pass runs; each tile then reads its
// own columns only, and a halo's bands still run as one task per tile.
template <int K, class Out, class SourceRow>
bool boxTiles(const SourceRow& plainRow, bool squareLast, int width, int height, int C, int radius, int x0,
              int x1, const Layout& layout, const BandHalo* halo, int yFrom, int yTo, const Out& sink,
              bool rowsFiltered = false, const BoxTileRunner* runner = nullptr, int srcC = 0) {
    if (srcC == 0) srcC = C;
    const long long span = 2LL * radius + 1;
    const double invk = 1.0 / static_cast<double>(span);
    const Split stripes = layout.stripes, bands = layout.bands;
    const int ringRows = boxRingRows(span, height);
    const long long lastY = height - 1;
    const bool bandTasks = halo != nullptr && !rowsFiltered;
    const bool pairs = !plainRowsForTests.load(std::memory_order_relaxed);
    const int bandFirst = yFrom / bands.size;
    const int bandCount = (yTo + bands.size - 1) / bands.size - bandFirst;

    std::atomic<bool> failed{false};
    // The vertical pass of one band over the columns [cx0, cx1) of rows whose horizontal means
    // slot(k, row) holds from that column on, once ensureRow(row) has made them up to row.
    auto verticalPass = [&](int bi, int cx0, int cx1, Scratch& sc, const auto& slot, const auto& ensureRow) {
        const int by0 = bi * bands.size, by1 = std::min({height, by0 + bands.size, yTo});
        const std::size_t n = static_cast<std::size_t>(cx1 - cx0) * C;
        // Rows of means kept here rather than in the sink: those before the range, and every
        // row of two planes (kRowsAtOnce rows of each at a time).
        const bool ownRows = K > 1 || yFrom > by0;
        if (!ensureSize(sc.acc, K * n) || (ownRows && !ensureSize(sc.out, kRowsAtOnce * K * n))) {
            failed = true;
            return;
        }
        double* accs[2] = {sc.acc.data(), sc.acc.data() + n};
        // Sums of the first window of the band.
        ensureRow(std::min<long long>(by0 + radius, lastY));
        firstWindowSums(accs, K, n, by0, radius, lastY, pairs, slot);
        // Where row y's means go; `which` tells apart the rows taken together.
        auto outRows = [&](long long y, int which, float* (&out)[K]) {
            float* own = ownRows ? sc.out.data() + static_cast<std::size_t>(which) * K * n : nullptr;
            // Rows before the range still move the running sums on; their means are not kept.
            for (int k = 0; k < K; ++k)
                out[k] = y >= yFrom ? sink.row(k, y, cx0, K > 1 ? own + k * n : nullptr) : own + k * n;
        };
        for (long long y = by0; y < by1;) {
            if (y + kRowsAtOnce < by1 && pairs) {
                float* four[kRowsAtOnce][K];
                vStepRows4(four, K, accs, y, radius, lastY, invk, n, slot, ensureRow, [&] {
                    for (int j = 0; j < kRowsAtOnce; ++j) outRows(y + j, j, four[j]);
                });
                for (int j = 0; j < kRowsAtOnce; ++j)
                    if (y + j >= yFrom) sink.done(y + j, cx0, n, four[j]);
                y += kRowsAtOnce;
                continue;
            }
            float* out[K];
            outRows(y, 0, out);
            if (y + 1 == by1) {
                for (int k = 0; k < K; ++k)
                    for (std::size_t i = 0; i < n; ++i) out[k][i] = static_cast<float>(accs[k][i] * invk);
                if (y >= yFrom) sink.done(y, cx0, n, out);
                break;
            }
            const long long a = std::min<long long>(y + radius + 1, lastY);
            const long long b = std::max<long long>(y - radius, 0);
            if (y + 2 < by1 && pairs) {
                float* next[K];
                outRows(y + 1, 1, next);
                const long long a1 = std::min<long long>(y + radius + 2, lastY);
                const long long b1 = std::max<long long>(y + 1 - radius, 0);
                ensureRow(a1);
                for (int k = 0; k < K; ++k)
                    vStep2(out[k], next[k], accs[k], slot(k, a), slot(k, b), slot(k, a1), slot(k, b1), invk, n);
                if (y >= yFrom) sink.done(y, cx0, n, out);
                if (y + 1 >= yFrom) sink.done(y + 1, cx0, n, next);
                y += 2;
                continue;
            }
            ensureRow(a);
            for (int k = 0; k < K; ++k) vStep(out[k], accs[k], slot(k, a), slot(k, b), invk, n);
            if (y >= yFrom) sink.done(y, cx0, n, out);
            ++y;
        }
    };
    const std::size_t padLen = pairPadFloats(stripes.size, radius, srcC);
    const int rowFirst = static_cast<int>(std::max<long long>(static_cast<long long>(bandFirst) * bands.size - radius, 0));
    const int rowLast = static_cast<int>(std::min<long long>(static_cast<long long>(yTo) - 1 + radius, lastY));
    const std::size_t rowFloats = static_cast<std::size_t>(x1 - x0) * C;
    const int columnTasks =
        halo || rowsFiltered || (runner && *runner) ? 0 : rowsThenColumns(stripes.parts * bandCount, bands.size, radius);
    // The rows of means held at once: all the rows read, or as many bands at a time as fit.
    const std::size_t testFloats = heldRowFloatsForTests.load(std::memory_order_relaxed);
    const std::size_t rowsRead = static_cast<std::size_t>(rowLast - rowFirst + 1);
    const std::size_t apron = 2 * static_cast<std::size_t>(radius) + 1;
    const std::size_t heldRows = (testFloats ? testFloats : kTurnRowFloats) / (static_cast<std::size_t>(K) * rowFloats);
    const int bandsAtOnce = K * rowsRead * rowFloats <= (testFloats ? testFloats : kWholeRowFloats) ? bandCount
                            : heldRows > apron                       ? static_cast<int>((heldRows - apron) / bands.size)
                                                                     : 0;
    const RowsAcross across{squareLast, width, C, radius, x0, x1, stripes, invk, srcC};
    if (columnTasks > 0 && bandsAtOnce > 0) {
        // Every row's horizontal means once, into rows of them (where bands would each filter the
        // rows their windows share and a few wide tiles would leave workers idle), then the
        // vertical pass over pieces of the columns: the same operations on every value. Bands
        // held a few at a time go in turns, each turn's rows overwriting those no later band reads.
        const std::size_t ringRowsHeld =
            std::min(rowsRead, static_cast<std::size_t>(bandsAtOnce) * static_cast<std::size_t>(bands.size) + apron);
        // A block the render's pool keeps: a smaller one comes from malloc, which may map and clear
        // it afresh on every call of a small picture's filters. Rows of a tiny picture (a thumbnail)
        // stay with malloc: a pooled block would put a whole huge page behind a few rows.
        constexpr std::size_t kPooledFloats = std::size_t{1} << 20;
        const std::size_t heldFloats = static_cast<std::size_t>(K) * ringRowsHeld * rowFloats;
        Block<float> filtered = tryAlloc<float>(heldFloats >= kPooledFloats / 16 ? std::max(heldFloats, kPooledFloats) : heldFloats);
        if (filtered) {
            auto heldRow = [&](int k, long long row) {
                return filtered.get() + (static_cast<std::size_t>(k) * ringRowsHeld +
                                         static_cast<std::size_t>(row - rowFirst) % ringRowsHeld) *
                                            rowFloats;
            };
            const int pieces = (columnTasks + bandsAtOnce - 1) / bandsAtOnce;
            const Split columns = split(x1 - x0, std::max(16, (x1 - x0 + pieces - 1) / pieces));
            long long madeTo = rowFirst;
            for (int b0 = 0; b0 < bandCount && !failed; b0 += bandsAtOnce) {
                const int turnBands = std::min(bandsAtOnce, bandCount - b0);
                const long long need = std::min<long long>(
                    rowLast + 1, static_cast<long long>(bandFirst + b0 + turnBands) * bands.size + radius);
                const long long from = madeTo;
                parallel_rows(static_cast<std::size_t>(need - from), [&](std::size_t i0, std::size_t i1) {
                    Scratch& sc = scratch();
                    if (!ensureSize(sc.pad, padLen)) {
                        failed = true;
                        return;
                    }
                    float* pad = sc.pad.data();
                    for (long long row = from + static_cast<long long>(i0), end = from + static_cast<long long>(i1);
                         row < end;)
                        row += across.rows(K, heldRow, plainRow, row, row + 1 < end, pad, 0, stripes.parts);
                }, 4);
                madeTo = need;
                if (failed) break;
                dispatch_apply(static_cast<std::size_t>(columns.parts) * turnBands, [&](std::size_t task) {
                    const int piece = static_cast<int>(task % columns.parts);
                    const int cx0 = x0 + piece * columns.size, cx1 = std::min(x1, cx0 + columns.size);
                    const std::size_t at = static_cast<std::size_t>(cx0 - x0) * C;
                    verticalPass(bandFirst + b0 + static_cast<int>(task / columns.parts), cx0, cx1, scratch(),
                                 [&](int k, long long row) -> const float* { return heldRow(k, row) + at; },
                                 [](long long) {});
                });
            }
            return !failed;
        }
    }
    // One tile: band bi, stripes [sFirst, sLast). The ring rows hold those stripes side by side.
    auto runTile = [&](int bandIndex, int sFirst, int sLast) {
        const int bi = bandFirst + bandIndex;
        const int by0 = bi * bands.size;
        const int cx0 = x0 + sFirst * stripes.size;
        const int cx1 = std::min(x1, x0 + sLast * stripes.size);
        const std::size_t n = static_cast<std::size_t>(cx1 - cx0) * C;
        Scratch& sc = scratch();
        if (!ensureSize(sc.rows, n * ringRows) || (K > 1 && !ensureSize(sc.rows2, n * ringRows)) ||
            !ensureSize(sc.pad, padLen)) {
            failed = true;
            return;
        }
        float* rings[2] = {sc.rows.data(), K > 1 ? sc.rows2.data() : nullptr};
        float* pad = sc.pad.data();
        auto ringSlot = [&](int k, long long row) { return rings[k] + static_cast<std::size_t>(row % ringRows) * n; };
        auto slot = [&](int k, long long row) -> const float* { return ringSlot(k, row); };
        auto sourceRow = [&](int k, long long row) -> const float* {
            return halo ? halo->row(bi, row) : plainRow(k, row);
        };
        long long nextRow = std::max<long long>(by0 - radius, 0);
        // Two planes of one source row (a picture and its squares) pad it once; one plane filters
        // two rows side by side where two are wanted.
        auto ensureRow = [&](long long row) {
            while (nextRow <= row) {
                if (rowsFiltered) {
                    for (int k = 0; k < K; ++k)
                        std::memcpy(ringSlot(k, nextRow), sourceRow(k, nextRow) + static_cast<std::size_t>(cx0) * C,
                                    n * sizeof(float));
                    ++nextRow;
                } else {
                    nextRow += across.rows(K, ringSlot, sourceRow, nextRow, nextRow < row, pad, sFirst, sLast);
                }
            }
        };
        verticalPass(bi, cx0, cx1, sc, slot, ensureRow);
        trimScratch(sc);
    };
    if (runner && *runner && !bandTasks)
        (*runner)(stripes.parts, stripes.size, stripes.parts * bandCount, [&](int tile) {
            const int si = tile % stripes.parts;
            runTile(tile / stripes.parts, si, si + 1);
        });
    else
        runTiles(bandTasks, stripes, Split{bandCount, bands.size}, runTile);
    return !failed;
}

}  // namespace

bool boxMean(float* dst, const float* src, int width, int height, int channels, int radius,
             int x0, int x1) {
    if (width <= 0 || height <= 0 || radius < 0 || (channels != 1 && channels != 3 && channels != 4)) return false;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width);
    if (x0 >= x1) return true;
    const int C = channels;
    const std::size_t stride = static_cast<std::size_t>(width) * C;
    if (radius == 0) {
        if (dst != src)
            parallel_rows(height, [&](std::size_t b, std::size_t e) {
                for (std::size_t y = b; y < e; ++y)
                    std::memcpy(dst + y * stride + x0 * C, src + y * stride + x0 * C,
                                static_cast<std::size_t>(x1 - x0) * C * sizeof(float));
            }, 64);
        return true;
    }
    if (refusedForTests(width)) return false;
    const long long span = 2LL * radius + 1;
    // Tiles of column stripes by row bands. Each tile starts its own running sums, so its
    // overhead is about one window per band and per stripe; the layout depends only on the sizes
    // and the radius, never on the thread count.
    const Layout layout = tileLayout(x1 - x0, height, span, 512);
    // The rows of the ring boxTiles keeps per tile.
    const int ringRows = boxRingRows(span, height);
    const std::size_t rowLen = static_cast<std::size_t>(x1 - x0) * C;

    InPlaceSource inPlace;
    if (dst == src) {
        const bool ringFits = static_cast<double>(ringRows) * static_cast<double>(rowLen) * 4.0 <= 16.0e6;
        if (!inPlace.prepare(src, stride, height, layout.bands, radius, ringFits)) return false;
    }
    return boxTiles<1>([&](int, long long y) { return src + y * stride; }, false, width, height, C, radius, x0, x1,
                       layout, inPlace.bandTasks ? &inPlace.halo : nullptr, 0, height, PlaneRowsOut{dst, stride, C});
}

bool boxMeanInPlace(float* plane, int width, int height, int channels, int radius) {
    if (width <= 0 || height <= 0 || radius < 0 || (channels != 1 && channels != 4)) return false;
    if (radius == 0) return true;
    const int C = channels;
    const std::size_t stride = static_cast<std::size_t>(width) * C;
    const long long span = 2LL * radius + 1;
    const Layout layout = tileLayout(width, height, span, 512);
    BandHalo halo;
    if (!halo.plan(plane, stride, height, layout.bands, radius)) return boxMean(plane, plane, width, height, C, radius);
    // Each row's horizontal means, over boxMean's stripes, through a row of its own.
    const double invk = 1.0 / static_cast<double>(span);
    const std::size_t padLen = (static_cast<std::size_t>(layout.stripes.size) + 2 * static_cast<std::size_t>(radius) + 1) * C + 1;
    std::atomic<bool> failed{false};
    parallel_rows(height, [&](std::size_t b, std::size_t e) {
        Scratch& sc = scratch();
        if (!ensureSize(sc.out, stride) || !ensureSize(sc.pad, padLen)) {
            failed = true;
            return;
        }
        for (std::size_t y = b; y < e; ++y) {
            float* row = plane + y * stride;
            boxRowStripes(sc.out.data(), row, sc.pad.data(), false, width, C, radius, 0, width, layout.stripes, 0,
                          layout.stripes.parts, invk, C);
            std::memcpy(row, sc.out.data(), stride * sizeof(float));
        }
        trimScratch(sc);
    }, 16);
    // A failed row leaves the plane part filtered: nothing more can be done with it.
    if (failed || !halo.copy()) return false;
    return boxTiles<1>([&](int, long long y) { return plane + y * stride; }, false, width, height, C, radius, 0, width,
                       layout, &halo, 0, height, PlaneRowsOut{plane, stride, C}, true);
}

bool boxMeanPair(const float* a, const float* b, bool squareB, int width, int height, int channels, int radius,
                 const std::function<void(int, int, std::size_t, const float*, const float*)>& rows) {
    if (!a || !b) return false;
    const std::size_t stride = static_cast<std::size_t>(std::max(width, 0)) * channels;
    return boxMeanPairRows([&](int k, long long y) { return (k == 0 ? a : b) + y * stride; }, squareB, width, height,
                           channels, radius, 0, height, rows);
}

bool boxMeanPairRows(const std::function<const float*(int plane, long long y)>& source, bool squareB, int width,
                     int height, int channels, int radius, int yFrom, int yTo,
                     const std::function<void(int, int, std::size_t, const float*, const float*)>& rows) {
    return boxMeanPairRows(source, squareB, width, height, channels, radius, yFrom, yTo, rows, BoxTileRunner());
}

bool boxMeanPairRows(const std::function<const float*(int plane, long long y)>& source, bool squareB, int width,
                     int height, int channels, int radius, int yFrom, int yTo,
                     const std::function<void(int, int, std::size_t, const float*, const float*)>& rows,
                     const BoxTileRunner& runner, int sourceChannels) {
    if (width <= 0 || height <= 0 || radius < 0 || (channels != 1 && channels != 3 && channels != 4)) return false;
    if (sourceChannels == 0) sourceChannels = channels;
    if (sourceChannels != channels && !(channels == 3 && sourceChannels == 4)) return false;
    yFrom = std::max(yFrom, 0);
    yTo = std::min(yTo, height);
    if (yFrom >= yTo) return true;
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    if (radius == 0) {
        // Each mean is its pixel; a squared plane is squared a row at a time, and three lanes of
        // four-float pixels are taken out of them.
        const bool lanes = sourceChannels != channels;
        std::atomic<bool> failed{false};
        parallel_rows(static_cast<std::size_t>(yTo - yFrom), [&](std::size_t y0, std::size_t y1) {
            std::vector<float> squares, firsts;
            if (((squareB || lanes) && !ensureSize(squares, stride)) || (lanes && !ensureSize(firsts, stride))) {
                failed = true;
                return;
            }
            for (std::size_t i = y0; i < y1; ++i) {
                const long long y = yFrom + static_cast<long long>(i);
                const float* A = source(0, y);
                const float* B = source(1, y);
                if (lanes) {
                    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x)
                        for (int c = 0; c < 3; ++c) {
                            firsts[x * 3 + c] = A[x * 4 + 1 + c];
                            squares[x * 3 + c] = B[x * 4 + 1 + c];
                        }
                    A = firsts.data();
                    B = squares.data();
                }
                if (squareB) {
                    for (std::size_t j = 0; j < stride; ++j) squares[j] = B[j] * B[j];
                    B = squares.data();
                }
                rows(static_cast<int>(y), 0, static_cast<std::size_t>(width), A, B);
            }
        }, 16);
        return !failed;
    }
    const long long span = 2LL * radius + 1;
    const Layout layout = tileLayout(width, height, span, 512);
    return boxTiles<2>(source, squareB, width, height, channels, radius, 0, width, layout, nullptr, yFrom, yTo,
                       CallerRowsOut{rows, channels}, false, &runner, sourceChannels);
}

struct BoxMeanPairStream::State {
    Layout layout{};
    int ringRows = 1;
    Block<float> rings;  // per stripe from its first column on: both planes' rings of filtered rows
    Block<double> acc;   // per stripe: both planes' running sums
    std::vector<long long> nextRow;  // per stripe: the next source row to filter into its ring
    // Per stripe: its sums are still those of the last row handed out (the step to the next row
    // reads a source row the last run was not given).
    std::vector<char> pending;
};

BoxMeanPairStream::BoxMeanPairStream(int width, int height, int channels, int radius, bool squareB, bool single,
                                     int sourceChannels)
    : width_(width), height_(height), channels_(channels), radius_(radius), squareB_(squareB && !single),
      planes_(single ? 1 : 2), sourceChannels_(sourceChannels ? sourceChannels : channels) {
    if (width <= 0 || height <= 0 || radius < 0 || (channels != 1 && channels != 3 && channels != 4)) return;
    if (sourceChannels_ != channels && !(channels == 3 && sourceChannels_ == 4)) return;
    if (radius == 0) {
        ready_ = true;
        return;
    }
    if (refusedForTests(width)) return;
    auto st = std::make_unique<State>();
    st->layout = tileLayout(width, height, 2LL * radius + 1, 512);
    st->ringRows = boxRingRows(2LL * radius + 1, height);
    const std::size_t rowFloats = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    st->rings = tryAlloc<float>(static_cast<std::size_t>(planes_) * static_cast<std::size_t>(st->ringRows) * rowFloats);
    st->acc = tryAlloc<double>(static_cast<std::size_t>(planes_) * rowFloats);
    if (!st->rings || !st->acc) return;
    st->nextRow.assign(static_cast<std::size_t>(st->layout.stripes.parts), 0);
    st->pending.assign(static_cast<std::size_t>(st->layout.stripes.parts), 0);
    state_ = st.release();
    ready_ = true;
}

BoxMeanPairStream::~BoxMeanPairStream() { delete state_; }

bool BoxMeanPairStream::rowsTo(int yTo, const Source& source, const Rows& rows, const BoxTileRunner& runner) {
    return rowsTo(yTo, source, rows, runner, Into());
}

bool BoxMeanPairStream::rowsTo(int yTo, const Source& source, const Rows& rows, const BoxTileRunner& runner,
                               const Into& into) {
    if (!ready_) return false;
    yTo = std::min(yTo, height_);
    const int from = made_;
    if (yTo <= from) return true;
    if (radius_ == 0) {
        // Each mean is its pixel.
        const Source both = [&](int, long long y) { return source(0, y); };
        const Rows one = [&](int y, int x, std::size_t count, const float* A, const float* B) {
            const float* piece[2] = {A, planes_ == 2 ? B : nullptr};
            for (int k = 0; into && k < planes_; ++k) {
                float* to = into(k, y) + static_cast<std::size_t>(x) * channels_;
                std::memcpy(to, piece[k], count * channels_ * sizeof(float));
                piece[k] = to;
            }
            rows(y, x, count, piece[0], piece[1]);
        };
        if (!boxMeanPairRows(planes_ == 2 ? source : both, squareB_, width_, height_, channels_, 0, from, yTo, one,
                             BoxTileRunner(), sourceChannels_))
            return ready_ = false;
        made_ = yTo;
        return true;
    }
    State& st = *state_;
    const int C = channels_, radius = radius_;
    const Split stripes = st.layout.stripes, bands = st.layout.bands;
    const double invk = 1.0 / static_cast<double>(2LL * radius + 1);
    const long long lastY = height_ - 1;
    const int ringRows = st.ringRows;
    const bool pairs = !plainRowsForTests.load(std::memory_order_relaxed);
    std::atomic<bool> failed{false};
    // One stripe's rows [from, yTo): the same operations, row by row, as a tile of boxTiles over
    // each band it crosses.
    auto runStripe = [&](int si) {
        const int cx0 = si * stripes.size, cx1 = std::min(width_, cx0 + stripes.size);
        const std::size_t n = static_cast<std::size_t>(cx1 - cx0) * C;
        Scratch& sc = scratch();
        const std::size_t padLen = pairPadFloats(stripes.size, radius, sourceChannels_);
        if (!ensureSize(sc.pad, padLen) || !ensureSize(sc.out, 2 * kRowsAtOnce * n)) {
            failed = true;
            return;
        }
        const int K = planes_;
        float* const ringBase = st.rings.get() + static_cast<std::size_t>(K) * static_cast<std::size_t>(ringRows) *
                                                     static_cast<std::size_t>(cx0) * C;
        float* rings[2] = {ringBase, ringBase + static_cast<std::size_t>(ringRows) * n};
        double* accs[2] = {st.acc.get() + static_cast<std::size_t>(K) * static_cast<std::size_t>(cx0) * C,
                           st.acc.get() + static_cast<std::size_t>(K) * static_cast<std::size_t>(cx0) * C + n};
        float* pad = sc.pad.data();
        auto slot = [&](int k, long long row) { return rings[k] + static_cast<std::size_t>(row % ringRows) * n; };
        long long& nextRow = st.nextRow[static_cast<std::size_t>(si)];
        // Two planes of one source row (a picture and its squares) pad it once; one plane filters
        // two rows side by side where two are wanted.
        const RowsAcross across{squareB_, width_, C, radius, 0, width_, stripes, invk, sourceChannels_};
        auto ensureRow = [&](long long row) {
            while (nextRow <= row) nextRow += across.rows(K, slot, source, nextRow, nextRow < row, pad, si, si + 1);
        };
        auto step = [&](long long y) {  // the sums of row y to those of row y + 1
            const long long a = std::min<long long>(y + radius + 1, lastY), b = std::max<long long>(y - radius, 0);
            ensureRow(a);
            for (int k = 0; k < K; ++k) {
                double* acc = accs[k];
                const float* add = slot(k, a);
                const float* sub = slot(k, b);
                for (std::size_t i = 0; i < n; ++i) acc[i] += static_cast<double>(add[i]) - static_cast<double>(sub[i]);
            }
        };
        float* four[kRowsAtOnce][2];
        for (int j = 0; j < kRowsAtOnce; ++j)
            for (int k = 0; k < 2; ++k) four[j][k] = sc.out.data() + static_cast<std::size_t>(2 * j + k) * n;
        float* (&out)[2] = four[0];
        float* (&next)[2] = four[1];
        auto aim = [&](float** to, long long row) {
            if (into)
                for (int k = 0; k < K; ++k) to[k] = into(k, row) + static_cast<std::size_t>(cx0) * C;
        };
        long long y = from;
        char& pending = st.pending[static_cast<std::size_t>(si)];
        while (y < yTo) {
            const long long by0 = y / bands.size * bands.size;
            const long long by1 = std::min<long long>(height_, by0 + bands.size);
            if (y == by0) {
                // A band's first window, edge rows counted as often as they repeat; the rows above
                // the band are in the ring from the band before.
                ensureRow(std::min<long long>(by0 + radius, lastY));
                firstWindowSums(accs, K, n, by0, radius, lastY, pairs, slot);
            } else if (pending) {
                step(y - 1);
            }
            pending = 0;
            const long long end = std::min<long long>(by1, yTo);
            for (; y < end;) {
                if (pairs && y + kRowsAtOnce < end) {
                    vStepRows4(four, K, accs, y, radius, lastY, invk, n, slot, ensureRow, [&] {
                        for (int j = 0; j < kRowsAtOnce; ++j) aim(four[j], y + j);
                    });
                    for (int j = 0; j < kRowsAtOnce; ++j)
                        rows(static_cast<int>(y + j), cx0, n / C, four[j][0], K > 1 ? four[j][1] : nullptr);
                    y += kRowsAtOnce;
                    continue;
                }
                if (pairs && y + 2 < end) {
                    const long long a = std::min<long long>(y + radius + 1, lastY), b = std::max<long long>(y - radius, 0);
                    const long long a1 = std::min<long long>(y + radius + 2, lastY);
                    const long long b1 = std::max<long long>(y + 1 - radius, 0);
                    ensureRow(a1);
                    aim(out, y);
                    aim(next, y + 1);
                    for (int k = 0; k < K; ++k)
                        vStep2(out[k], next[k], accs[k], slot(k, a), slot(k, b), slot(k, a1), slot(k, b1), invk, n);
                    rows(static_cast<int>(y), cx0, n / C, out[0], K > 1 ? out[1] : nullptr);
                    rows(static_cast<int>(y + 1), cx0, n / C, next[0], K > 1 ? next[1] : nullptr);
                    y += 2;
                    continue;
                }
                aim(out, y);
                for (int k = 0; k < K; ++k)
                    for (std::size_t i = 0; i < n; ++i) out[k][i] = static_cast<float>(accs[k][i] * invk);
                rows(static_cast<int>(y), cx0, n / C, out[0], K > 1 ? out[1] : nullptr);
                if (y + 1 < end) step(y);
                ++y;
            }
            // A run ending inside a band leaves the step to its next row for the next run.
            pending = y < by1 ? 1 : 0;
        }
        trimScratch(sc);
    };
    if (runner)
        runner(stripes.parts, stripes.size, stripes.parts, runStripe);
    else
        dispatch_apply(static_cast<std::size_t>(stripes.parts), [&](std::size_t s) { runStripe(static_cast<int>(s)); });
    if (failed) return ready_ = false;
    made_ = yTo;
    return true;
}

int boxMeanPairBandRows(int width, int height, int radius) {
    if (width <= 0 || height <= 0 || radius <= 0) return std::max(height, 1);
    return tileLayout(width, height, 2LL * radius + 1, 512).bands.size;
}

void usePlainBoxRowsForTests(bool plain) { plainRowsForTests = plain; }

void refuseBoxMemoryFromWidthForTests(int width) { refusedFromWidth = width; }

void holdBoxMeanRowsForTests(std::size_t floats) { heldRowFloatsForTests = floats; }

namespace {

constexpr int kChunk = 16;  // floats per inner block of the convolution loops

// out[i] = w[0]*p[i + c*step] + sum_j w[j]*(p[i + (c-j)*step] + p[i + (c+j)*step]).
QV_HOT void convolveSpan(float* __restrict out, const float* __restrict p, std::size_t n,
                         const float* __restrict w, int c, std::size_t step) {
    std::size_t i = 0;
    const float* centre = p + c * step;
    for (; i + kChunk <= n; i += kChunk) {
        float acc[kChunk];
        for (int l = 0; l < kChunk; ++l) acc[l] = w[0] * centre[i + l];
        for (int j = 1; j <= c; ++j) {
            const float wj = w[j];
            const float* a = centre + i - j * step;
            const float* b = centre + i + j * step;
            for (int l = 0; l < kChunk; ++l) acc[l] += wj * (a[l] + b[l]);
        }
        for (int l = 0; l < kChunk; ++l) out[i + l] = acc[l];
    }
    for (; i < n; ++i) {
        float acc = w[0] * centre[i];
        for (int j = 1; j <= c; ++j) acc += w[j] * (centre[i - j * step] + centre[i + j * step]);
        out[i] = acc;
    }
}

// Same sum over rows given by pointers: rows[c] is the centre row.
QV_HOT void convolveRows(float* __restrict out, const float* const* rows, std::size_t n,
                         const float* __restrict w, int c) {
    std::size_t i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        float acc[kChunk];
        const float* ctr = rows[c] + i;
        for (int l = 0; l < kChunk; ++l) acc[l] = w[0] * ctr[l];
        for (int j = 1; j <= c; ++j) {
            const float wj = w[j];
            const float* a = rows[c - j] + i;
            const float* b = rows[c + j] + i;
            for (int l = 0; l < kChunk; ++l) acc[l] += wj * (a[l] + b[l]);
        }
        for (int l = 0; l < kChunk; ++l) out[i + l] = acc[l];
    }
    for (; i < n; ++i) {
        float acc = w[0] * rows[c][i];
        for (int j = 1; j <= c; ++j) acc += w[j] * (rows[c - j][i] + rows[c + j][i]);
        out[i] = acc;
    }
}

}  // namespace

bool separableSymmetric(float* dst, const float* src, int width, int height, int channels,
                        const float* weights, int c) {
    if (width <= 0 || height <= 0 || channels <= 0 || c < 0) return false;
    const std::size_t C = static_cast<std::size_t>(channels);
    const std::size_t stride = static_cast<std::size_t>(width) * C;
    // Tiles of column stripes by row bands; every output is the same weighted sum in the same
    // order whatever the tiling. Each tile keeps the 2c + 1 filtered rows it needs in a ring.
    const Layout layout = tileLayout(width, height, 2LL * c + 1, stripeForCache(2LL * c + 1, static_cast<int>(C)));
    const Split stripes = layout.stripes, bands = layout.bands;
    const long long lastY = height - 1;
    const int ringRows = static_cast<int>(std::min<long long>(2LL * c + 1, height));
    InPlaceSource inPlace;
    if (dst == src) {
        const bool ringFits = static_cast<double>(ringRows) * static_cast<double>(stride) * 4.0 <= 16.0e6;
        if (!inPlace.prepare(src, stride, height, bands, c, ringFits)) return false;
    }
    const BandHalo& halo = inPlace.halo;
    const bool bandTasks = inPlace.bandTasks;
    std::atomic<bool> failed{false};
    auto runTile = [&](int bi, int sFirst, int sLast) {
        const int cx0 = sFirst * stripes.size, cx1 = std::min(width, sLast * stripes.size);
        const int by0 = bi * bands.size, by1 = std::min(height, by0 + bands.size);
        const std::size_t n = static_cast<std::size_t>(cx1 - cx0) * C;
        const std::size_t padLen = (static_cast<std::size_t>(stripes.size) + 2 * static_cast<std::size_t>(c)) * C;
        Scratch& sc = scratch();
        if (!ensureSize(sc.rows, n * ringRows) || !ensureSize(sc.pad, padLen)) {
            failed = true;
            return;
        }
        float* ring = sc.rows.data();
        float* pad = sc.pad.data();
        auto slot = [&](long long row) { return ring + static_cast<std::size_t>(row % ringRows) * n; };
        long long nextRow = std::max<long long>(by0 - c, 0);
        // Horizontal pass of a source row, stripe by stripe, in increasing row order; stripes
        // away from the edges read the row itself, the others an edge-padded copy.
        auto ensureRow = [&](long long row) {
            for (; nextRow <= row; ++nextRow) {
                const float* in = bandTasks ? halo.row(bi, nextRow) : src + nextRow * stride;
                for (int si = sFirst; si < sLast; ++si) {
                    const int sx0 = si * stripes.size, sx1 = std::min(width, sx0 + stripes.size);
                    const std::size_t m = static_cast<std::size_t>(sx1 - sx0) * C;
                    float* out = slot(nextRow) + static_cast<std::size_t>(sx0 - cx0) * C;
                    const bool direct = static_cast<long long>(sx0) - c >= 0 &&
                                        static_cast<long long>(sx1) + c <= static_cast<long long>(width);
                    if (direct) {
                        convolveSpan(out, in + (static_cast<long long>(sx0) - c) * static_cast<long long>(C), m,
                                     weights, c, C);
                    } else {
                        padRow(pad, in, width, static_cast<int>(C), static_cast<long long>(sx0) - c,
                               static_cast<long long>(sx1) + c, static_cast<int>(C));
                        convolveSpan(out, pad, m, weights, c, C);
                    }
                }
            }
        };
        std::vector<const float*> rows(2 * static_cast<std::size_t>(c) + 1);
        for (long long y = by0; y < by1; ++y) {
            ensureRow(std::min<long long>(y + c, lastY));
            for (long long j = -c; j <= c; ++j) rows[j + c] = slot(std::clamp<long long>(y + j, 0, lastY));
            convolveRows(dst + y * stride + static_cast<std::size_t>(cx0) * C, rows.data(), n, weights, c);
        }
        trimScratch(sc);
    };
    runTiles(bandTasks, stripes, bands, runTile);
    return !failed;
}

namespace {

// floor(n / d) for 0 <= n < 2^52 and d > 0: the quotient through a double reciprocal is off by
// at most one at these sizes and is then put right, so the result is the integer division's.
struct ExactDivider {
    long long d;
    double inverse;
    explicit ExactDivider(long long divisor) : d(divisor), inverse(1.0 / static_cast<double>(divisor)) {}
    long long operator()(long long n) const {
        long long q = static_cast<long long>(static_cast<double>(n) * inverse);
        q -= q * d > n;
        q += (q + 1) * d <= n;
        return q;
    }
};

// Fewest rows per task of the byte filter.
constexpr long long kByteBand = 32;

// One pass over row bands: each band keeps the vertical window sums of every column (started at
// its first row, then slid a row at a time) and runs the horizontal window over them for each
// output row. Sums are exact integers, so the order of the additions cannot change a result.
// T holds a column sum.
template <typename T>
bool byteBoxImpl(const unsigned char* src, unsigned char* dst, int width, int height,
                 std::ptrdiff_t srs, std::ptrdiff_t drs, int sps, int dps, int ry, int rx,
                 long long bias, long long divisor) {
    const std::size_t W = static_cast<std::size_t>(width);
    const long long lastX = width - 1, lastY = height - 1;
    // Written in place, rows below the one being written are still read: they come from a
    // compact copy then.
    auto extent = [&](const unsigned char* base, std::ptrdiff_t rs, int ps, const unsigned char*& lo,
                      const unsigned char*& hi) {
        const std::ptrdiff_t dy = static_cast<std::ptrdiff_t>(lastY) * rs, dx = static_cast<std::ptrdiff_t>(lastX) * ps;
        lo = base + std::min<std::ptrdiff_t>(dy, 0) + std::min<std::ptrdiff_t>(dx, 0);
        hi = base + std::max<std::ptrdiff_t>(dy, 0) + std::max<std::ptrdiff_t>(dx, 0);
    };
    const unsigned char *sLo, *sHi, *dLo, *dHi;
    extent(src, srs, sps, sLo, sHi);
    extent(dst, drs, dps, dLo, dHi);
    Block<unsigned char> copy;
    if (!(sHi < dLo || dHi < sLo)) {
        copy = tryAlloc<unsigned char>(W * height);
        if (!copy) return false;
        parallel_rows(height, [&](std::size_t b, std::size_t e) {
            for (std::size_t y = b; y < e; ++y) {
                const unsigned char* in = src + static_cast<std::ptrdiff_t>(y) * srs;
                unsigned char* o = copy.get() + y * W;
                for (std::size_t x = 0; x < W; ++x) o[x] = in[static_cast<std::ptrdiff_t>(x) * sps];
            }
        }, 64);
        src = copy.get();
        srs = static_cast<std::ptrdiff_t>(W);
        sps = 1;
    }
    constexpr long long kExact = 1LL << 52;
    const long long largest = 255LL * (2LL * rx + 1) * (2LL * ry + 1) + std::max(bias, 0LL);
    const bool fastDivide = bias >= 0 && largest < kExact && divisor < kExact / 255;
    const long long saturated = fastDivide ? 255 * divisor : 0;
    const ExactDivider divide(divisor);
    // Sums that fit 32 bits and bytes written side by side take the quotients many at a time.
    const bool vectorDivide = fastDivide && dps == 1 && largest < (1LL << 31) && saturated < (1LL << 31);
    // Each band starts its column sums over a whole window, so bands grow with the radius (up to a
    // thirty-second of the image) to keep that start small beside the band's own rows.
    const long long band = std::max<long long>(kByteBand, std::min<long long>(ry, (height + 31) / 32));
    const std::size_t bands = static_cast<std::size_t>((height + band - 1) / band);
    std::atomic<bool> failed{false};
    dispatch_apply(bands, [&](std::size_t b) {
        const long long y0 = static_cast<long long>(b) * band;
        const long long y1 = std::min<long long>(y0 + band, height);
        Block<T> colStore = tryAlloc<T>(W);
        if (!colStore) {
            failed = true;
            return;
        }
        T* col = colStore.get();
        auto rowOf = [&](long long y) { return src + static_cast<std::ptrdiff_t>(y) * srs; };
        auto addRow = [&](long long y, T times) {
            const unsigned char* in = rowOf(y);
            if (sps == 1)
                addByteRow<T>(col, in, W, times);
            else
                for (std::size_t x = 0; x < W; ++x) col[x] += times * static_cast<T>(in[static_cast<std::ptrdiff_t>(x) * sps]);
        };
        std::fill(col, col + W, T(0));
        // Rows of the first window, edge rows counted as often as they repeat.
        const long long lo = y0 - ry, hi = y0 + ry;
        const long long rFirst = std::max<long long>(lo, 0), rLast = std::min<long long>(hi, lastY);
        for (long long row = rFirst; row <= rLast; ++row) {
            long long count = 1;
            if (row == 0) count += -std::min<long long>(lo, 0);
            if (row == lastY) count += std::max<long long>(hi, lastY) - lastY;
            addRow(row, static_cast<T>(count));
        }
        for (long long y = y0; y < y1; ++y) {
            long long s = clampedWindowSum<long long>(-rx, rx, lastX, [&](long long x) { return static_cast<long long>(col[x]); });
            unsigned char* out = dst + static_cast<std::ptrdiff_t>(y) * drs;
            auto put = [&](long long x) {
                const long long n = s + bias;
                long long q;
                if (fastDivide)
                    q = n >= saturated ? 255 : divide(n);
                else
                    q = n / divisor;
                out[static_cast<std::ptrdiff_t>(x) * dps] = static_cast<unsigned char>(std::clamp<long long>(q, 0, 255));
            };
            auto slide = [&](long long x) {
                s += static_cast<long long>(col[std::min<long long>(x + rx + 1, lastX)]) -
                     static_cast<long long>(col[std::max<long long>(x - rx, 0)]);
            };
            // Away from the ends the window needs no clamping.
            const long long midBegin = std::min<long long>(rx, lastX + 1);
            const long long midEnd = std::max<long long>(midBegin, lastX - rx);
            long long x = 0;
            for (; x < midBegin; ++x) put(x), slide(x);
            if (vectorDivide) {
                // The sums first, then their quotients a block at a time.
                std::int32_t sums[256];
                while (x < midEnd) {
                    const long long e = std::min<long long>(midEnd, x + 256);
                    for (long long i = x; i < e; ++i) {
                        sums[i - x] = static_cast<std::int32_t>(s + bias);
                        s += static_cast<long long>(col[i + rx + 1]) - static_cast<long long>(col[i - rx]);
                    }
                    divideBytes(out + x, sums, static_cast<std::size_t>(e - x), static_cast<std::int32_t>(divisor),
                                static_cast<std::int32_t>(saturated));
                    x = e;
                }
            }
            for (; x < midEnd; ++x) {
                put(x);
                s += static_cast<long long>(col[x + rx + 1]) - static_cast<long long>(col[x - rx]);
            }
            for (; x <= lastX; ++x) put(x), slide(x);
            if (y + 1 < y1) {
                const unsigned char* add = rowOf(std::min<long long>(y + ry + 1, lastY));
                const unsigned char* sub = rowOf(std::max<long long>(y - ry, 0));
                if (sps == 1)
                    slideByteRow<T>(col, add, sub, W);
                else
                    for (std::size_t x = 0; x < W; ++x) {
                        const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(x) * sps;
                        col[x] += static_cast<T>(add[o]) - static_cast<T>(sub[o]);
                    }
            }
        }
    });
    return !failed;
}

}  // namespace

bool byteBoxFilter(const unsigned char* src, unsigned char* dst, int width, int height,
                   std::ptrdiff_t srcRowStride, std::ptrdiff_t dstRowStride, int srcPixelStride,
                   int dstPixelStride, int ry, int rx, long long bias, long long divisor) {
    if (width <= 0 || height <= 0 || rx < 0 || ry < 0 || divisor <= 0) return false;
    if (255.0 * (2.0 * ry + 1.0) < 4.0e9)
        return byteBoxImpl<std::uint32_t>(src, dst, width, height, srcRowStride, dstRowStride,
                                          srcPixelStride, dstPixelStride, ry, rx, bias, divisor);
    return byteBoxImpl<long long>(src, dst, width, height, srcRowStride, dstRowStride,
                                  srcPixelStride, dstPixelStride, ry, rx, bias, divisor);
}

}  // namespace qv::kern
