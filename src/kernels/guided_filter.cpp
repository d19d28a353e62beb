#include "kernels/guided_filter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>


#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/BlurEngine.h"
#include "kernels/VL_Effects.h"
#include "kernels/byte_rows.h"
#include "kernels/guided_filter_lanes.h"
#include "kernels/qvsimd.h"
#include "kernels/work_plane.h"

namespace {

using Plane = qv::kern::WorkPlane;
using qv::kern::allocWorkPlane;
Plane allocPlane(std::size_t floats) { return allocWorkPlane(floats); }

// k planes of `floats` each in one block; plane(i) is 64-byte aligned.
struct Planes {
    std::size_t stride;
    Plane block;
    Planes(int k, std::size_t floats)
        : stride((floats + 15) & ~static_cast<std::size_t>(15)), block(allocPlane(stride * static_cast<std::size_t>(k))) {}
    explicit operator bool() const { return static_cast<bool>(block); }
    float* operator[](int i) const { return block.get() + stride * static_cast<std::size_t>(i); }
};

// The radius as the integer the filter works with: truncated, never negative, and small enough
// for the box means' window arithmetic.
int integerRadius(float radius) {
    if (!(radius > 0.0f)) return 0;
    if (radius >= static_cast<float>(1 << 30)) return 1 << 30;
    return static_cast<int>(radius);
}

// Sizes the filters can address as 32-bit ints; false (logged) otherwise.
bool usableSize(const char* who, const void* src, const void* dst, uint64_t width, uint64_t height,
                int channels) {
    if (!src || !dst || width == 0 || height == 0) return false;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (width > kMax || height > kMax || width * height > kMax / static_cast<uint64_t>(channels)) {
        QV_LOG_ERROR("%s: image of %llu x %llu is too large", who, static_cast<unsigned long long>(width),
                     static_cast<unsigned long long>(height));
        return false;
    }
    return true;
}

template <int C>
void boxMean(float* dst, const float* src, int w, int h, int r) {
    if constexpr (C == 1)
        VLFX_FastBlurPlanarF(dst, src, w, h, r);
    else
        VLFX_FastBlurARGBFFFF(dst, src, w, h, r);
}

// Element-wise steps run as 16 row stripes, the last taking the remainder.
template <typename F>
void stripes16(int h, F&& f) {
    const int step = h / 16;
    qv::dispatch_apply(16, [&](std::size_t k) {
        const int y0 = static_cast<int>(k) * step;
        const int y1 = k == 15 ? h : (static_cast<int>(k) + 1) * step;
        if (y0 < y1) f(y0, y1);
    });
}

// The averaged coefficients of image I over three work planes: a = v / (v + e) and
// b = mean - a * mean from the box means and variance of I, then box(a) in p1 and box(b) in p2. Every box mean reads one plane and writes another.
// The averaged coefficients of image I: a = v / (v + e) and b = mean - a * mean from the box
// means and variance of I, then their own box means A and B, returned as planes among p1..p4.
// `squaresReady` says p2 already holds I * I. The two box means of each stage are independent;
// given a fourth plane, they run side by side (for small planes, where one box mean cannot keep
// every worker busy).
template <int C>
void coefficients(const float* I, int w, int h, int r, float e, float* p1, float* p2, float* p3, float* p4,
                  bool squaresReady, float*& A, float*& B) {
    const std::size_t row = static_cast<std::size_t>(w) * C;
    if (!squaresReady)
        stripes16(h, [&](int y0, int y1) {
            for (std::size_t i = y0 * row; i < y1 * row; ++i) p2[i] = I[i] * I[i];
        });
    auto pair = [&](float* d0, const float* s0, float* d1, const float* s1) {
        if (p4) {
            qv::dispatch_apply(2, [&](std::size_t k) {
                if (k == 0)
                    boxMean<C>(d0, s0, w, h, r);
                else
                    boxMean<C>(d1, s1, w, h, r);
            });
        } else {
            boxMean<C>(d0, s0, w, h, r);
            boxMean<C>(d1, s1, w, h, r);
        }
    };
    pair(p1, I, p3, p2);  // mean I, mean I*I
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * row; i < y1 * row; ++i) {
            const float m = p1[i];
            const float v = p3[i] - m * m;  // local variance, used as it comes
            const float a = v / (v + e);
            p2[i] = a;
            p3[i] = m - a * m;
        }
    });
    A = p1;
    B = p4 ? p4 : p2;  // without a fourth plane, B goes where a was, after A is made from it
    pair(A, p2, B, p3);
}

template <int C>
void applyCoefficients(const float* A, const float* B, const float* I, float* dst, int w, int h) {
    const std::size_t row = static_cast<std::size_t>(w) * C;
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * row; i < y1 * row; ++i) dst[i] = A[i] * I[i] + B[i];
    });
}

void dispatchTiles(int tiles, const std::function<void(int)>& run) {
    qv::dispatch_apply(static_cast<std::size_t>(tiles), [&](std::size_t t) { run(static_cast<int>(t)); });
}

// Runs the tiles `first` and then `second` of two box-mean calls over the same stripes: a tile of
// `second` in stripe s starts once every tile of `first` in the stripes s - reach .. s + reach is
// done (nothing waits: the last of those starts it). Tile t's stripe is t % stripes in both.
void runAfterNeighbours(int stripes, int reach, int firstTiles, const std::function<void(int)>& first,
                        int secondTiles, const std::function<void(int)>& second) {
    std::vector<std::atomic<int>> pending(static_cast<std::size_t>(stripes));
    for (int s = 0; s < stripes; ++s) pending[s] = 0;
    for (int t = 0; t < firstTiles; ++t)
        for (int s = std::max(0, t % stripes - reach); s <= std::min(stripes - 1, t % stripes + reach); ++s) ++pending[s];
    qv::TaskGroup group;
    auto startStripe = [&](int s) {
        for (int t = s; t < secondTiles; t += stripes) group.run([&second, t] { second(t); });
    };
    for (int s = 0; s < stripes; ++s)
        if (pending[s] == 0) startStripe(s);
    for (int t = 0; t < firstTiles; ++t)
        group.run([&, t] {
            first(t);
            for (int s = std::max(0, t % stripes - reach); s <= std::min(stripes - 1, t % stripes + reach); ++s)
                if (--pending[s] == 0) startStripe(s);
        });
    group.wait();
}

// Whether exactPairs may make a band's coefficients while the band before it is handed out: only
// for sources that say so (kAlongside), as the rows a source keeps must outlast both.
template <class RowsOfI>
constexpr bool alongsideAllowed() {
    if constexpr (requires { RowsOfI::kAlongside; })
        return RowsOfI::kAlongside;
    else
        return false;
}

// The rows of I that exactPairs reads, from an image in memory. The finish step may change a
// piece's pixels once it has them, so the rows the next band's first means read again are kept
// aside before a band is handed out.
template <int C>
struct PlaneRowsOfI {
    // The next band's first means read I only from the rows kept aside and below this band.
    static constexpr bool kAlongside = true;
    const float* I;
    std::size_t stride;
    long long h;
    long long keptRows = 0, keptFrom = 0, keptTo = 0;
    Plane kept;

    PlaneRowsOfI(const float* image, int w, int height)
        : I(image), stride(static_cast<std::size_t>(w) * C), h(height) {}
    bool allocate(long long chunk, int r) {
        keptRows = chunk < h ? std::min<long long>(h, r) : 0;
        kept = allocPlane(static_cast<std::size_t>(std::max<long long>(keptRows, 1)) * stride);
        return static_cast<bool>(kept);
    }
    // Stepped means read each row of I once, before any piece above it is handed out: nothing
    // to keep aside.
    bool allocateRing(long long, int) { return true; }
    void makeTo(long long) {}
    // The next band's first means start at its band's first row, y1, and read I from r rows above
    // it, which the band [.., y1) is about to hand out; `more` says there are such means.
    void keepAside(long long y1, bool more) {
        keptFrom = std::max<long long>(0, y1 - keptRows);
        keptTo = more ? y1 : keptFrom;
        if (keptTo > keptFrom)
            std::memcpy(kept.get(), I + static_cast<std::size_t>(keptFrom) * stride,
                        static_cast<std::size_t>(keptTo - keptFrom) * stride * sizeof(float));
    }
    const float* row(long long y) const {
        return y >= keptFrom && y < keptTo ? kept.get() + static_cast<std::size_t>(y - keptFrom) * stride
                                           : I + static_cast<std::size_t>(y) * stride;
    }
};

// The rows of I made on demand by make(y, row) into a ring holding those a band's means and
// pieces read: from r rows above the band to 2r below it (the band's windows, and the first
// means of the coefficients the next band needs). Each row is made once.
template <int C>
struct MadeRowsOfI {
    const std::function<void(std::size_t y, float* row)>& make;
    std::size_t stride;
    long long h, ringRows = 1, madeTo = 0;
    int radius = 0;
    Plane ring;

    MadeRowsOfI(const std::function<void(std::size_t, float*)>& maker, int w, int height)
        : make(maker), stride(static_cast<std::size_t>(w) * C), h(height) {}
    bool allocate(long long chunk, int r) {
        radius = r;
        ringRows = std::min<long long>(h, chunk + 3LL * r);
        ring = allocPlane(static_cast<std::size_t>(ringRows) * stride);
        return static_cast<bool>(ring);
    }
    bool allocateRing(long long rows, int r) {
        radius = r;
        ringRows = std::min<long long>(h, rows);
        ring = allocPlane(static_cast<std::size_t>(ringRows) * stride);
        return static_cast<bool>(ring);
    }
    // Rows up to those the means of the band ending at y1 read.
    void makeTo(long long y1) {
        const long long to = std::min<long long>(h, y1 + 2LL * radius);
        if (to <= madeTo) return;
        const long long from = madeTo;
        qv::parallel_rows(static_cast<std::size_t>(to - from), [&](std::size_t a, std::size_t b) {
            for (std::size_t i = a; i < b; ++i) {
                const long long y = from + static_cast<long long>(i);
                make(static_cast<std::size_t>(y), slot(y));
            }
        }, 8);
        madeTo = to;
    }
    void keepAside(long long, bool) {}
    float* slot(long long y) const { return ring.get() + static_cast<std::size_t>(y % ringRows) * stride; }
    const float* row(long long y) const { return slot(y); }
};

// The same ring, its rows made a run at a time by make(y0, y1, row).
template <int C>
struct MadeRunsOfI : MadeRowsOfI<C> {
    using Runs = std::function<void(std::size_t, std::size_t, const std::function<float*(std::size_t)>&)>;
    inline static const std::function<void(std::size_t, float*)> kNoRows{};
    const Runs& makeRuns;

    MadeRunsOfI(const Runs& maker, int w, int height) : MadeRowsOfI<C>(kNoRows, w, height), makeRuns(maker) {}
    void makeTo(long long y1) {
        const long long to = std::min<long long>(this->h, y1 + 2LL * this->radius);
        if (to <= this->madeTo) return;
        makeRuns(static_cast<std::size_t>(this->madeTo), static_cast<std::size_t>(to),
                 [this](std::size_t y) { return this->slot(static_cast<long long>(y)); });
        this->madeTo = to;
    }
};

// The exact filter of C-channel pixels (1 or 4) in two stages, each a pair of box means taken
// together: the means of I and I * I give a and b, and the means of a and b give A and B, handed
// with I to finish(y, x, count, A, B, I) piece by piece (`count` pixels of row y from column x).
// I's rows come from `rowsOfI` (PlaneRowsOfI or MadeRowsOfI); a piece's pixels of I are read for
// the last time just before that piece is handed over. Each value goes through the operations of
// coefficients().
//
// A large image is finished a band of rows at a time, bands being whole bands of the box means
// (whose running sums restart at their first rows, so a band of A and B needs nothing above the
// band's own windows). a and b live in a ring of the rows the current band's windows reach.
// `bandRows` (0: a choice of ours) is rounded up to whole bands of the box means.
// Rows a step of the exact filter's means when it goes in steps (unless asked otherwise).
constexpr long long kStreamStep = 128;

// a and b of `count` floats from the box means M of I and MII of I * I, by the operations of
// coefficients() element by element (as wide as the processor goes: the division is most of it).
void coefficientsInto(float* ra, float* rb, const float* M, const float* MII, std::size_t floats, float e) {
    guided_filter_lanes::coefficients(ra, rb, M, MII, floats, e);
}

// The exact filter in short steps of rows, handed out a run at a time (rowsTo), as exactPairs
// describes it: both pairs of box means go on from step to step, so nothing is summed twice and
// the rings hold a few steps and radii of rows: a and b the rows a step's means read from a
// radius below it and those the next step's means of I write meanwhile, the rows of I those
// from a step's pieces to the windows of the next step's means of I. Each source row of I is
// read by the means once, before any piece above it is handed out.
//
// I has C floats a pixel; the filter works on L lanes of them (L = C, or R, G and B of ARGB with
// L = 3): a, b and the pieces' A and B hold L floats a pixel.
template <int C, class RowsOfI, class Finish, int L = C>
class SteppedPairs {
public:
    SteppedPairs(RowsOfI& rowsOfI, int w, int h, int r, float e, long long step, Finish finish)
        : rowsOfI_(rowsOfI), h_(h), r_(r), e_(e), step_(std::max<long long>(1, step)),
          stride_(static_cast<std::size_t>(w) * L), finish_(finish), meansOfI_(w, h, L, r, true, false, C),
          meansOfAB_(w, h, L, r, false) {
        if (!meansOfI_.ready() || !meansOfAB_.ready()) return;
        // Rows made on demand are made a step ahead, alongside the means (see rowsTo): their ring
        // holds a step more.
        if (!rowsOfI_.allocateRing((madeAhead() ? 3 : 2) * step_ + 2LL * r, r)) return;
        ringRows_ = std::min<long long>(h, 2 * step_ + r);
        auto planes = std::make_unique<Planes>(2, static_cast<std::size_t>(ringRows_) * stride_);
        if (*planes) planes_ = std::move(planes);
    }
    bool ready() const { return planes_ != nullptr; }
    long long made() const { return made_; }
    // Rows of I made on demand (not read from a plane in memory).
    static constexpr bool madeAhead() { return requires(RowsOfI& rows) { rows.makeRuns; }; }

    // Hands out the rows [made(), yTo) (clamped to the picture).
    bool rowsTo(long long yTo) {
        if (!planes_ || failed_) return false;
        yTo = std::min<long long>(yTo, h_);
        float* const a = (*planes_)[0];
        float* const b = (*planes_)[1];
        auto ringRow = [&](float* plane, long long y) { return plane + static_cast<std::size_t>(y % ringRows_) * stride_; };
        auto sourceI = [&](int, long long y) -> const float* { return rowsOfI_.row(y); };
        auto sourceAB = [&](int k, long long y) -> const float* { return ringRow(k == 0 ? a : b, y); };
        auto coefficientsOf = [&](int y, int x, std::size_t count, const float* M, const float* MII) {
            coefficientsInto(ringRow(a, y) + static_cast<std::size_t>(x) * L, ringRow(b, y) + static_cast<std::size_t>(x) * L,
                             M, MII, count * L, e_);
        };
        auto finished = [&](int y, int x, std::size_t count, const float* A, const float* B) {
            finish_(y, x, count, A, B, rowsOfI_.row(y) + static_cast<std::size_t>(x) * C);
        };
        // Rows of I up to `to` (exclusive): makeTo(y1) makes those the band ending at y1 reads.
        auto makeI = [&](long long to) { rowsOfI_.makeTo(std::max<long long>(0, to - 2LL * r_)); };
        bool ok = true;
        if (made_ == 0 && coefficientsTo_ == 0) {
            coefficientsTo_ = std::min<long long>(h_, step_ + r_);
            makeI(coefficientsTo_ + r_);
            ok = meansOfI_.rowsTo(static_cast<int>(coefficientsTo_), sourceI, coefficientsOf);
        }
        while (ok && made_ < yTo) {
            const long long y1 = std::min<long long>(yTo, made_ + step_);
            const long long nextTo = std::min<long long>(h_, y1 + step_ + r_);
            makeI(nextTo + r_);
            // Rows made on demand for the step after this one are made as one more task of this
            // step's loop (their ring holds a step more), so their own parallel work fills the
            // workers the means leave idle at the loop's end instead of running on its own.
            const long long aheadTo =
                madeAhead() && y1 < yTo ? std::min<long long>(h_, std::min<long long>(yTo, y1 + step_) + step_ + r_) + r_ : 0;
            const int ahead = aheadTo > nextTo + r_ ? 1 : 0;
            // The next step's a and b go into ring rows this step's means do not read, so both
            // means share out their stripes in one loop.
            bool nextRan = false, nextOk = true;
            qv::kern::BoxTileRunner alongside;
            if (nextTo > coefficientsTo_)
                alongside = [&](int, int, int tiles, const std::function<void(int)>& means) {
                    nextOk = meansOfI_.rowsTo(
                        static_cast<int>(nextTo), sourceI, coefficientsOf,
                        [&](int, int, int nextTiles, const std::function<void(int)>& next) {
                            dispatchTiles(ahead + tiles + nextTiles, [&](int t) {
                                if (t < ahead)
                                    makeI(aheadTo);
                                else
                                    t - ahead < tiles ? means(t - ahead) : next(t - ahead - tiles);
                            });
                            nextRan = true;
                        });
                    if (!nextRan) dispatchTiles(tiles, means);
                };
            ok = meansOfAB_.rowsTo(static_cast<int>(y1), sourceAB, finished, alongside) && nextOk;
            coefficientsTo_ = std::max(coefficientsTo_, nextTo);
            made_ = y1;
        }
        if (!ok) failed_ = true;
        return ok;
    }

private:
    RowsOfI& rowsOfI_;
    int h_, r_;
    float e_;
    long long step_;
    std::size_t stride_;
    Finish finish_;
    qv::kern::BoxMeanPairStream meansOfI_, meansOfAB_;
    long long ringRows_ = 1;
    std::unique_ptr<Planes> planes_;
    long long made_ = 0, coefficientsTo_ = 0;  // rows handed out; a and b are made for [0, coefficientsTo_)
    bool failed_ = false;
};

template <int C, int L = C, class RowsOfI, class Finish>
bool exactPairs(const char* who, RowsOfI& rowsOfI, int w, int h, int r, float e, std::size_t bandRows,
                Finish&& finish) {
    // Band choices go by the size of I, whatever lanes are filtered, so three lanes take the
    // same bands and steps (and so the same bytes) as four.
    const std::size_t stride = static_cast<std::size_t>(w) * C;
    const std::size_t strideL = static_cast<std::size_t>(w) * L;
    const int meanBand = qv::kern::boxMeanPairBandRows(w, h, r);
    const std::size_t band = static_cast<std::size_t>(meanBand);
    // Unless asked, a picture whose two planes are small (reused from one render to the next) is
    // worked out whole: bands would only restart running sums and share out fewer tiles at once.
    // A larger one goes in bands of about 600 rows: enough tiles to share out, little memory.
    constexpr std::size_t kWholeFloats = std::size_t{16} << 20;
    const std::size_t bands = bandRows                                               ? bandRows / band + (bandRows % band != 0)
                              : static_cast<std::size_t>(h) * stride <= kWholeFloats ? static_cast<std::size_t>(h) / band + 1
                                                                                     : 600 / band;
    const long long chunk =
        static_cast<long long>(meanBand) * static_cast<long long>(std::clamp<std::size_t>(bands, 1, static_cast<std::size_t>(h) / band + 1));
    // A picture not worked out whole goes in short steps instead (see SteppedPairs), unless a
    // radius near the picture's height makes the steps' state (the windows' rows of two pairs of
    // planes) larger than the bands' rings.
    const long long step = bandRows ? static_cast<long long>(bandRows) : kStreamStep;
    const long long bandRingRows = 2 * std::min<long long>(h, chunk + 2LL * r);
    const long long stepRingRows = 4 * std::min<long long>(h, 2LL * r + 3) + 2 * std::min<long long>(h, 2 * step + r);
    if (chunk < h && r > 0 && (bandRows || stepRingRows <= bandRingRows)) {
        SteppedPairs<C, RowsOfI, Finish&, L> steps(rowsOfI, w, h, r, e, step, finish);
        if (!steps.ready()) {
            QV_LOG_ERROR("%s: cannot allocate work planes for %d x %d", who, w, h);
            return false;
        }
        if (steps.rowsTo(h)) return true;
        QV_LOG_ERROR("%s: cannot allocate work buffers for %d x %d", who, w, h);
        return false;
    }
    const long long ringRows = std::min<long long>(h, chunk + 2LL * r);
    // The first band's rows of I are there before the planes of a and b are taken: a source made
    // whole in one band may give back what it made them from first.
    if (!rowsOfI.allocate(chunk, r)) {
        QV_LOG_ERROR("%s: cannot allocate work planes for %d x %d", who, w, h);
        return false;
    }
    rowsOfI.makeTo(std::min<long long>(h, chunk));
    Planes p(2, static_cast<std::size_t>(ringRows) * strideL);
    if (!p) {
        QV_LOG_ERROR("%s: cannot allocate work planes for %d x %d", who, w, h);
        return false;
    }
    float* const a = p[0];
    float* const b = p[1];
    auto ringRow = [&](float* plane, long long y) { return plane + static_cast<std::size_t>(y % ringRows) * strideL; };
    auto sourceI = [&](int, long long y) -> const float* { return rowsOfI.row(y); };
    auto sourceAB = [&](int k, long long y) -> const float* { return ringRow(k == 0 ? a : b, y); };
    auto coefficientsOf = [&](int y, int x, std::size_t count, const float* M, const float* MII) {
        coefficientsInto(ringRow(a, y) + static_cast<std::size_t>(x) * L, ringRow(b, y) + static_cast<std::size_t>(x) * L, M,
                         MII, count * L, e);
    };
    auto finished = [&](int y, int x, std::size_t count, const float* A, const float* B) {
        finish(y, x, count, A, B, rowsOfI.row(y) + static_cast<std::size_t>(x) * C);
    };
    long long coefficientsTo = 0;  // a and b are made for rows [0, coefficientsTo)
    bool ok = true;
    for (long long y0 = 0; ok && y0 < h; y0 += chunk) {
        const long long y1 = std::min<long long>(h, y0 + chunk);
        const long long need = std::min<long long>(h, y1 + r);
        rowsOfI.makeTo(y1);
        if (need > coefficientsTo)
            ok = qv::kern::boxMeanPairRows(sourceI, true, w, h, L, r, static_cast<int>(coefficientsTo),
                                           static_cast<int>(need), coefficientsOf, {}, C);
        coefficientsTo = need;
        rowsOfI.keepAside(y1, ok && coefficientsTo < h);
        // The next band's a and b go into the ring rows this band's means have done with, so
        // their tiles run alongside these means (which leave workers idle at their end), each
        // once the means of the columns it overwrites are done. Rows of I made on demand go into
        // a ring of their own that this band still reads, so those bands take turns.
        const long long nextNeed = std::min<long long>(h, std::min<long long>(h, y1 + chunk) + r);
        bool nextRan = false, nextOk = true;
        qv::kern::BoxTileRunner alongside;
        if (alongsideAllowed<RowsOfI>() && ok && nextNeed > coefficientsTo)
            alongside = [&](int stripes, int stripeSize, int tiles, const std::function<void(int)>& means) {
                nextOk = qv::kern::boxMeanPairRows(
                    sourceI, true, w, h, L, r, static_cast<int>(coefficientsTo), static_cast<int>(nextNeed),
                    coefficientsOf, [&](int, int, int nextTiles, const std::function<void(int)>& next) {
                        runAfterNeighbours(stripes, 1 + (r + stripeSize) / stripeSize, tiles, means, nextTiles, next);
                        nextRan = true;
                    }, C);
                if (!nextRan) dispatchTiles(tiles, means);
                nextRan = true;
            };
        ok = ok && qv::kern::boxMeanPairRows(sourceAB, false, w, h, L, r, static_cast<int>(y0), static_cast<int>(y1),
                                             finished, alongside);
        if (alongside && ok) {
            // Without tiles (no radius) nothing ran alongside.
            if (!nextRan)
                nextOk = qv::kern::boxMeanPairRows(sourceI, true, w, h, L, r, static_cast<int>(coefficientsTo),
                                                   static_cast<int>(nextNeed), coefficientsOf, {}, C);
            ok = nextOk;
            coefficientsTo = nextNeed;
        }
    }
    if (!ok) QV_LOG_ERROR("%s: cannot allocate work buffers for %d x %d", who, w, h);
    return ok;
}

// out = A * I + B for `count` pixels of C floats, as applyCoefficients() forms it.
template <int C = 4>
void applyPiece(float* out, const float* A, const float* B, const float* I, std::size_t count) {
    guided_filter_lanes::multiplyAdd(out, A, B, I, count * C);
}

// ARGB pixels out of three-lane coefficients: R, G and B as applyPiece forms them (A and B
// three floats a pixel), A the source's.
void applyRgbPiece(float* out, const float* A, const float* B, const float* I, std::size_t count) {
    guided_filter_lanes::applyRgb(out, A, B, I, count);
}

// Pieces of ARGB pixels out of the coefficients of L lanes (4: every channel; 3: R, G and B, A
// being the source's).
template <int L>
void applyArgbPiece(float* out, const float* A, const float* B, const float* I, std::size_t count) {
    if constexpr (L == 3)
        applyRgbPiece(out, A, B, I, count);
    else
        applyPiece(out, A, B, I, count);
}

template <int C>
void exactFilter(const char* who, const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                 float eps) {
    if (!usableSize(who, src, dst, width, height, C)) return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::size_t n = static_cast<std::size_t>(width * height) * C;
    if constexpr (C == 4) {
        // Two work planes whether or not the destination is the source.
        PlaneRowsOfI<4> rows(src, w, h);
        exactPairs<4>(who, rows, w, h, integerRadius(radius), eps * eps, 0,
                       [&](int y, int x, std::size_t count, const float* A, const float* B, const float* I) {
                           applyPiece(dst + (static_cast<std::size_t>(y) * w + x) * 4, A, B, I, count);
                       });
        return;
    }
    // A destination apart from the source is free until the last step, which reads only A, B
    // and the source: it serves as the third work plane then, and two planes are made.
    const bool dstIsFree = dst + n <= src || src + n <= dst;
    Planes p(dstIsFree ? 2 : 3, n);
    if (!p) {
        QV_LOG_ERROR("%s: cannot allocate work planes for %d x %d", who, w, h);
        return;
    }
    float* third = dstIsFree ? dst : p[2];
    float *A = nullptr, *B = nullptr;
    coefficients<C>(src, w, h, integerRadius(radius), eps * eps, p[0], p[1], third, nullptr, false, A, B);
    applyCoefficients<C>(A, B, src, dst, w, h);
}

// sums[i] += add[i] for n values, written plainly for the processor's widest vectors.
QV_HOT void addInto(float* __restrict sums, const float* __restrict add, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) sums[i] += add[i];
}

// out[x] = (vy a0[x] + wy a1[x]) in[x] + (vy b0[x] + wy b1[x]): one output row of the gray fast
// filter from two enlarged rows of A and B, in the order the four-lane form takes it.
QV_HOT void blendRow(const float* __restrict a0, const float* __restrict a1, const float* __restrict b0,
                     const float* __restrict b1, const float* __restrict in, float* __restrict out, float vy, float wy,
                     std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) out[x] = (vy * a0[x] + wy * a1[x]) * in[x] + (vy * b0[x] + wy * b1[x]);
}

// The first column of each block of the reduced grid, and w at the end.
std::vector<int> blockColumns(int w, int wd) {
    std::vector<int> xs(static_cast<std::size_t>(wd) + 1);
    for (int x = 0; x <= wd; ++x) xs[x] = static_cast<int>(static_cast<int64_t>(x) * w / wd);
    return xs;
}

// The rows [ya, yz) of src that block row yy of the reduced grid averages.
inline void blockRows(int h, int hd, std::size_t yy, int& ya, int& yz) {
    const int64_t y = static_cast<int64_t>(yy);
    ya = static_cast<int>(y * h / hd), yz = static_cast<int>((y + 1) * h / hd);
}

// Row yy of downsample's reduced grid (and of its squares) from the rows of its block; cols holds
// a row of src.
template <int C>
void downsampleRow(const float* src, int w, int h, const int* xs, int wd, int hd, std::size_t yy, float* cols,
                   float* dst, float* sq) {
    const std::size_t row = static_cast<std::size_t>(w) * C;
    int ya, yz;
    blockRows(h, hd, yy, ya, yz);
    std::memcpy(cols, src + static_cast<std::size_t>(ya) * row, row * sizeof(float));
    for (int sy = ya + 1; sy < yz; ++sy) addInto(cols, src + static_cast<std::size_t>(sy) * row, row);
    float* out = dst + yy * static_cast<std::size_t>(wd) * C;
    float* outSq = sq + yy * static_cast<std::size_t>(wd) * C;
    for (int x = 0; x < wd; ++x) {
        const float count = static_cast<float>((yz - ya) * (xs[x + 1] - xs[x]));
        for (int c = 0; c < C; ++c) {
            float sum = 0.0f;
            for (int sx = xs[x]; sx < xs[x + 1]; ++sx) sum += cols[static_cast<std::size_t>(sx) * C + c];
            const float mean = sum / count;
            out[static_cast<std::size_t>(x) * C + c] = mean;
            outSq[static_cast<std::size_t>(x) * C + c] = mean * mean;
        }
    }
}

// Plain block average onto the reduced grid; blocks are 4 or 5 pixels wide. The rows of a block
// are summed column by column first, then the columns of each block. Each average's square goes
// to sq on the way.
template <int C>
void downsample(const float* src, int w, int h, float* dst, float* sq, int wd, int hd) {
    if (wd == w && hd == h) {
        const std::size_t n = static_cast<std::size_t>(w) * h * C;
        std::memcpy(dst, src, n * sizeof(float));
        for (std::size_t i = 0; i < n; ++i) sq[i] = dst[i] * dst[i];
        return;
    }
    const std::vector<int> xs = blockColumns(w, wd);
    const std::size_t row = static_cast<std::size_t>(w) * C;
    qv::parallel_rows(static_cast<std::size_t>(hd), [&](std::size_t yb, std::size_t ye) {
        std::vector<float> cols(row);
        for (std::size_t yy = yb; yy < ye; ++yy) downsampleRow<C>(src, w, h, xs.data(), wd, hd, yy, cols.data(), dst, sq);
    }, 4);
}

// The corner-aligned bilinear rule of the enlargements: the first and last destination pixels
// fall on the first and last source pixels; scales are divided in double and kept as float.
struct Enlargement {
    int ws, hs;
    float sy;
    std::vector<int> x0, x1;
    std::vector<float> wx;

    Enlargement(int srcW, int srcH, int dstW, int dstH)
        : ws(srcW), hs(srcH), x0(static_cast<std::size_t>(dstW)), x1(static_cast<std::size_t>(dstW)),
          wx(static_cast<std::size_t>(dstW)) {
        // A single destination pixel sits on the first source pixel.
        const float sx = dstW > 1 ? static_cast<float>(static_cast<double>(srcW - 1) / (dstW - 1)) : 0.0f;
        sy = dstH > 1 ? static_cast<float>(static_cast<double>(srcH - 1) / (dstH - 1)) : 0.0f;
        for (int x = 0; x < dstW; ++x) {
            const float fx = static_cast<float>(x) * sx;
            const int a = std::min(static_cast<int>(fx), srcW - 1);
            x0[x] = a;
            wx[x] = fx - static_cast<float>(a);
            x1[x] = a + 1 < srcW ? a + 1 : a;
        }
    }

    void row(int y, int& y0, int& y1, float& wy) const {
        const float fy = static_cast<float>(y) * sy;
        y0 = std::min(static_cast<int>(fy), hs - 1);
        wy = fy - static_cast<float>(y0);
        y1 = y0 + 1 < hs ? y0 + 1 : y0;
    }
};

// Bilinear value from two source rows (C floats a pixel) for destination column x.
template <int C>
inline float enlarged(const Enlargement& e, const float* r0, const float* r1, std::size_t x, float wy, int c) {
    const float wx = e.wx[x];
    const std::size_t a = static_cast<std::size_t>(e.x0[x]) * C + c, b = static_cast<std::size_t>(e.x1[x]) * C + c;
    return (1.0f - wx) * (1.0f - wy) * r0[a] + wx * (1.0f - wy) * r0[b] + (1.0f - wx) * wy * r1[a] +
           wx * wy * r1[b];
}

// dst = A' * I + B' with A' and B' the enlarged coefficients, enlarged row by row on the way: the
// values are those of the enlarged planes, which are never stored.
template <int C>
void applyEnlarged(const float* A, const float* B, int wd, int hd, const float* I, float* dst, int w, int h) {
    const Enlargement e(wd, hd, w, h);
    const std::size_t rowD = static_cast<std::size_t>(wd) * C, row = static_cast<std::size_t>(w) * C;
    qv::parallel_rows(static_cast<std::size_t>(h), [&](std::size_t yb, std::size_t ye) {
        for (std::size_t y = yb; y < ye; ++y) {
            int y0, y1;
            float wy;
            e.row(static_cast<int>(y), y0, y1, wy);
            const float *a0 = A + static_cast<std::size_t>(y0) * rowD, *a1 = A + static_cast<std::size_t>(y1) * rowD;
            const float *b0 = B + static_cast<std::size_t>(y0) * rowD, *b1 = B + static_cast<std::size_t>(y1) * rowD;
            const float* in = I + y * row;
            float* out = dst + y * row;
            for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x)
                for (int c = 0; c < C; ++c) {
                    const float av = enlarged<C>(e, a0, a1, x, wy, c);
                    const float bv = enlarged<C>(e, b0, b1, x, wy, c);
                    out[x * C + c] = av * in[x * C + c] + bv;
                }
        }
    }, 4);
}

std::atomic<bool> plainGrayEnlargement{false};

// Whether the gray fast filter enlarges its coefficients in vectors (else in its plain form).
bool vectorEnlargement() { return !plainGrayEnlargement.load(std::memory_order_relaxed); }

// dst = A' * I + B' for the gray fast filter. The enlargement of A and B is bilinear and separable: each
// reduced row is enlarged along x once per band of output rows, then two such rows are blended
// for every output row, so the full-size planes are never stored. Each output row goes to
// out.row(y) and is then handed to out.done(y, row).
template <class RowOut>
void applyEnlargedGray(const float* A, const float* B, int wd, int hd, const float* I, int w, int h, const RowOut& sink) {
    const Enlargement e(wd, hd, w, h);
    const std::size_t W = static_cast<std::size_t>(w);
    const bool vectors = vectorEnlargement();
    qv::parallel_rows(static_cast<std::size_t>(h), [&](std::size_t yb, std::size_t ye) {
        // Two cached source rows, each enlarged along x for A and for B, and the row handed out
        // when the sink has no place of its own.
        std::unique_ptr<float[]> rowStore(new float[(RowOut::kStream ? 4 : 5) * W]);  // filled before it is read
        float* const rowData = rowStore.get();
        float* const own = rowData + 4 * W;
        int held[2] = {-1, -1};
        auto expand = [&](int slot, int r) {
            const float* a = A + static_cast<std::size_t>(r) * static_cast<std::size_t>(wd);
            const float* b = B + static_cast<std::size_t>(r) * static_cast<std::size_t>(wd);
            float* ea = rowData + static_cast<std::size_t>(2 * slot) * W;
            float* eb = ea + W;
            if (vectors)
                guided_filter_lanes::enlargeRows(a, b, e.x0.data(), e.x1.data(), e.wx.data(), ea, eb, W, wd);
            else
                guided_filter_lanes::enlargeRowsPlain(a, b, e.x0.data(), e.x1.data(), e.wx.data(), ea, eb, W);
            held[slot] = r;
        };
        auto slotOf = [&](int r, int keep) {
            if (held[0] == r) return 0;
            if (held[1] == r) return 1;
            const int slot = held[0] == keep ? 1 : 0;
            expand(slot, r);
            return slot;
        };
        for (std::size_t y = yb; y < ye; ++y) {
            int y0, y1;
            float wy;
            e.row(static_cast<int>(y), y0, y1, wy);
            const int s0 = slotOf(y0, y1);
            const int s1 = slotOf(y1, y0);
            const float* a0 = rowData + static_cast<std::size_t>(2 * s0) * W;
            const float* b0 = a0 + W;
            const float* a1 = rowData + static_cast<std::size_t>(2 * s1) * W;
            const float* b1 = a1 + W;
            const float* in = I + y * W;
            float* out = RowOut::kStream ? sink.row(y) : own;
            const float vy = 1.0f - wy;
            if constexpr (RowOut::kStream) {
                // A plane is written once and not read again here: whole aligned vectors go
                // straight to memory, past the cache.
                guided_filter_lanes::blendRowStreamed(a0, a1, b0, b1, in, out, vy, wy, W);
            } else {
                blendRow(a0, a1, b0, b1, in, out, vy, wy, W);
            }
            sink.done(y, out);
        }
        if (RowOut::kStream) guided_filter_lanes::flushStreams();
    }, 32);
}

// Rows of a destination plane.
struct PlaneRows {
    static constexpr bool kStream = true;
    float* dst;
    std::size_t W;
    float* row(std::size_t y) const { return dst + y * W; }
    void done(std::size_t, const float*) const {}
};

// Rows handed to a caller's function.
struct CallbackRows {
    static constexpr bool kStream = false;
    const std::function<void(std::size_t, const float*)>& f;
    float* row(std::size_t) const { return nullptr; }
    void done(std::size_t y, const float* r) const { f(y, r); }
};

// The coefficients on the image reduced four times (wd x hd, both at least 1), handed to
// finish(A, B, wd, hd). False, logged, when the work planes cannot be had.
template <int C, class Finish>
bool reducedCoefficients(const char* who, const float* src, int w, int h, float radius, float eps, Finish&& finish) {
    const int wd = w / 4, hd = h / 4;
    const int r = integerRadius(radius * 0.25f);
    const std::size_t nd = static_cast<std::size_t>(wd) * hd * C;
    Planes p(5, nd);
    if (!p) {
        QV_LOG_ERROR("%s: cannot allocate work planes for %d x %d", who, w, h);
        return false;
    }
    downsample<C>(src, w, h, p[3], p[1], wd, hd);
    float *A = nullptr, *B = nullptr;
    coefficients<C>(p[3], wd, hd, r, eps * eps, p[0], p[1], p[2], p[4], true, A, B);
    finish(A, B, wd, hd);
    return true;
}

template <int C>
void fastFilter(const char* who, const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                float eps) {
    if (!usableSize(who, src, dst, width, height, C)) return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (w / 4 < 1 || h / 4 < 1) {
        // No reduced image to work on: the exact filter gives the coefficients directly.
        exactFilter<C>(who, src, dst, width, height, radius, eps);
        return;
    }
    reducedCoefficients<C>(who, src, w, h, radius, eps, [&](const float* A, const float* B, int wd, int hd) {
        if constexpr (C == 1)
            applyEnlargedGray(A, B, wd, hd, src, w, h, PlaneRows{dst, static_cast<std::size_t>(w)});
        else
            applyEnlarged<C>(A, B, wd, hd, src, dst, w, h);
    });
}

}  // namespace

template <>
void guided_filter<PixelGray, SamplePolicyExact>(const float* src, float* dst, uint64_t width, uint64_t height,
                                                 float radius, float eps) {
    exactFilter<1>("guided_filter_gray", src, dst, width, height, radius, eps);
}

template <>
void guided_filter<PixelARGB_SSE, SamplePolicyExact>(const float* src, float* dst, uint64_t width, uint64_t height,
                                                     float radius, float eps) {
    exactFilter<4>("guided_filter_argb", src, dst, width, height, radius, eps);
}

template <>
void guided_filter<PixelGray, SamplePolicyFast>(const float* src, float* dst, uint64_t width, uint64_t height,
                                                float radius, float eps) {
    fastFilter<1>("guided_filter_gray_fast", src, dst, width, height, radius, eps);
}

template <>
void guided_filter<PixelARGB_SSE, SamplePolicyFast>(const float* src, float* dst, uint64_t width, uint64_t height,
                                                    float radius, float eps) {
    fastFilter<4>("guided_filter_argb_fast", src, dst, width, height, radius, eps);
}

void guided_filter_gray(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    exactFilter<1>("guided_filter_gray", src, dst, width, height, radius, eps);
}

void guided_filter_argb(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    exactFilter<4>("guided_filter_argb", src, dst, width, height, radius, eps);
}

void guided_filter_gray_fast(const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                             float eps) {
    fastFilter<1>("guided_filter_gray_fast", src, dst, width, height, radius, eps);
}

void guided_filter_argb_fast(const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                             float eps) {
    fastFilter<4>("guided_filter_argb_fast", src, dst, width, height, radius, eps);
}

bool guided_filter_argb_pieces(
    const float* src, uint64_t width, uint64_t height, float radius, float eps,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* filtered)>& piece) {
    return guided_filter_argb_pieces(src, width, height, radius, eps, 0, piece);
}

namespace {

using FilteredPiece = std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* filtered)>;
using CoefficientPiece = std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source,
                                            const float* A, const float* B)>;

// The filtered pixels of a piece, formed from its coefficients over L lanes, handed to a caller.
template <int L>
struct HandFiltered {
    const FilteredPiece& piece;
    void operator()(int y, int x, std::size_t count, const float* A, const float* B, const float* I) const {
        thread_local std::vector<float> filtered;
        if (filtered.size() < count * 4) filtered.resize(count * 4);
        applyArgbPiece<L>(filtered.data(), A, B, I, count);
        piece(static_cast<std::size_t>(y), static_cast<std::size_t>(x), count, filtered.data());
    }
};

// A piece's coefficients handed to a caller with the source they apply to.
struct HandCoefficients {
    const CoefficientPiece& piece;
    void operator()(int y, int x, std::size_t count, const float* A, const float* B, const float* I) const {
        piece(static_cast<std::size_t>(y), static_cast<std::size_t>(x), count, I, A, B);
    }
};

// guided_filter_argb_pieces over L lanes, each piece handed on by hand(y, x, count, A, B, I).
template <int L, class Hand>
bool planePieces(const char* who, const float* src, uint64_t width, uint64_t height, float radius, float eps,
                 std::size_t bandRows, const Hand& hand) {
    if (!usableSize(who, src, src, width, height, 4)) return false;
    PlaneRowsOfI<4> rows(src, static_cast<int>(width), static_cast<int>(height));
    return exactPairs<4, L>(who, rows, static_cast<int>(width), static_cast<int>(height), integerRadius(radius),
                            eps * eps, bandRows, hand);
}

template <int L>
bool argbPieces(const char* who, const float* src, uint64_t width, uint64_t height, float radius, float eps,
                std::size_t bandRows, const FilteredPiece& piece) {
    return planePieces<L>(who, src, width, height, radius, eps, bandRows, HandFiltered<L>{piece});
}

}  // namespace

bool guided_filter_argb_pieces(
    const float* src, uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* filtered)>& piece) {
    return argbPieces<4>("guided_filter_argb_pieces", src, width, height, radius, eps, bandRows, piece);
}

bool guided_filter_rgb_coefficient_pieces(
    const float* src, uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source, const float* A,
                             const float* B)>& piece) {
    return planePieces<3>("guided_filter_rgb_coefficient_pieces", src, width, height, radius, eps, bandRows,
                          HandCoefficients{piece});
}

bool guided_filter_argb_made_pieces(
    uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y, float* row)>& make,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source,
                             const float* filtered)>& piece) {
    const char* who = "guided_filter_argb_made_pieces";
    const float* const anything = &radius;  // there is no source plane to check
    if (!usableSize(who, anything, anything, width, height, 4)) return false;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    MadeRowsOfI<4> rows(make, w, h);
    return exactPairs<4>(who, rows, w, h, integerRadius(radius), eps * eps, bandRows,
                         [&](int y, int x, std::size_t count, const float* A, const float* B, const float* I) {
                             thread_local std::vector<float> filtered;
                             if (filtered.size() < count * 4) filtered.resize(count * 4);
                             applyPiece(filtered.data(), A, B, I, count);
                             piece(static_cast<std::size_t>(y), static_cast<std::size_t>(x), count, I,
                                   filtered.data());
                         });
}

namespace {

// guided_filter_argb_made_runs over L lanes.
template <int L>
bool madeRuns(const char* who, uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
              const std::function<void(std::size_t y0, std::size_t y1, const std::function<float*(std::size_t y)>& row)>& make,
              const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source,
                                       const float* A, const float* B)>& piece) {
    const float* const anything = &radius;  // there is no source plane to check
    if (!usableSize(who, anything, anything, width, height, 4)) return false;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    MadeRunsOfI<4> rows(make, w, h);
    return exactPairs<4, L>(who, rows, w, h, integerRadius(radius), eps * eps, bandRows,
                            [&](int y, int x, std::size_t count, const float* A, const float* B, const float* I) {
                                piece(static_cast<std::size_t>(y), static_cast<std::size_t>(x), count, I, A, B);
                            });
}

}  // namespace

bool guided_filter_argb_made_runs(
    uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y0, std::size_t y1, const std::function<float*(std::size_t y)>& row)>& make,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source, const float* A,
                             const float* B)>& piece) {
    return madeRuns<4>("guided_filter_argb_made_runs", width, height, radius, eps, bandRows, make, piece);
}

bool guided_filter_rgb_made_runs(
    uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y0, std::size_t y1, const std::function<float*(std::size_t y)>& row)>& make,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source, const float* A,
                             const float* B)>& piece) {
    return madeRuns<3>("guided_filter_rgb_made_runs", width, height, radius, eps, bandRows, make, piece);
}

namespace {
std::atomic<long long> twiceFirstFailsAfter{-1};
}  // namespace

void failTwiceFirstFilterAfterRowsForTests(long long rows) { twiceFirstFailsAfter = rows; }

namespace {

// guided_filter_argb_twice_pieces over L lanes, each piece of the second filter handed on by
// hand(y, x, count, A, B, I).
template <int L, class Hand>
bool twicePieces(const char* who, const float* src, uint64_t width, uint64_t height, float radius1, float eps1,
                 float radius2, float eps2, std::size_t bandRows, const Hand& hand) {
    if (!usableSize(who, src, src, width, height, 4)) return false;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int r1 = integerRadius(radius1), r2 = integerRadius(radius2);
    constexpr std::size_t kWholeFloats = std::size_t{16} << 20;
    if ((!bandRows && static_cast<std::size_t>(width * height) * 4 <= kWholeFloats) || r1 <= 0 || r2 <= 0) {
        // A small picture (reused from one render to the next) goes through a plane of its own.
        Plane first = allocPlane(static_cast<std::size_t>(width * height) * 4);
        if (!first) {
            QV_LOG_ERROR("%s: cannot allocate work planes for %d x %d", who, w, h);
            return false;
        }
        PlaneRowsOfI<4> rowsOfSrc(src, w, h);
        float* const into = first.get();
        // The second filter would read a plane the first never finished.
        const long long failAfter = twiceFirstFailsAfter.load();
        if (!exactPairs<4, L>(who, rowsOfSrc, w, h, r1, eps1 * eps1, 0,
                              [&](int y, int x, std::size_t count, const float* A, const float* B, const float* I) {
                                  applyArgbPiece<L>(into + (static_cast<std::size_t>(y) * w + x) * 4, A, B, I, count);
                              }) ||
            (failAfter >= 0 && failAfter < h))
            return false;
        return planePieces<L>(who, into, width, height, radius2, eps2, bandRows, hand);
    }
    // The first filter's pieces go straight into the ring of made rows of the second, whose run
    // of rows is being made meanwhile.
    const std::function<float*(std::size_t)>* rowOf = nullptr;
    auto intoRun = [&](int y, int x, std::size_t count, const float* A, const float* B, const float* I) {
        applyArgbPiece<L>((*rowOf)(static_cast<std::size_t>(y)) + static_cast<std::size_t>(x) * 4, A, B, I, count);
    };
    PlaneRowsOfI<4> rowsOfSrc(src, w, h);
    SteppedPairs<4, PlaneRowsOfI<4>, decltype(intoRun)&, L> first(
        rowsOfSrc, w, h, r1, eps1 * eps1, bandRows ? static_cast<long long>(bandRows) : kStreamStep, intoRun);
    if (!first.ready()) {
        QV_LOG_ERROR("%s: cannot allocate work planes for %d x %d", who, w, h);
        return false;
    }
    std::atomic<bool> firstOk{true};
    const std::function<void(std::size_t, std::size_t, const std::function<float*(std::size_t)>&)> runs =
        [&](std::size_t, std::size_t y1, const std::function<float*(std::size_t)>& row) {
            const long long failAfter = twiceFirstFailsAfter.load();
            if (failAfter >= 0 && static_cast<long long>(y1) > failAfter) firstOk = false;
            if (!firstOk) return;
            rowOf = &row;
            if (!first.rowsTo(static_cast<long long>(y1))) firstOk = false;
            rowOf = nullptr;
        };
    MadeRunsOfI<4> rows(runs, w, h);
    const bool ok = exactPairs<4, L>(who, rows, w, h, r2, eps2 * eps2, bandRows,
                                  [&](int y, int x, std::size_t count, const float* A, const float* B, const float* I) {
                                      // Once the first filter's rows could not be made, the second
                                      // goes on over rows never written: nothing more is handed out.
                                      if (!firstOk.load(std::memory_order_relaxed)) return;
                                      hand(y, x, count, A, B, I);
                                  });
    if (!firstOk) QV_LOG_ERROR("%s: cannot allocate work buffers for %d x %d", who, w, h);
    return ok && firstOk;
}

}  // namespace

bool guided_filter_argb_twice_pieces(
    const float* src, uint64_t width, uint64_t height, float radius1, float eps1, float radius2, float eps2,
    std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* filtered)>& piece) {
    return twicePieces<4>("guided_filter_argb_twice_pieces", src, width, height, radius1, eps1, radius2, eps2, bandRows,
                          HandFiltered<4>{piece});
}

bool guided_filter_rgb_twice_coefficient_pieces(
    const float* src, uint64_t width, uint64_t height, float radius1, float eps1, float radius2, float eps2,
    std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source, const float* A,
                             const float* B)>& piece) {
    return twicePieces<3>("guided_filter_rgb_twice_coefficient_pieces", src, width, height, radius1, eps1, radius2,
                          eps2, bandRows, HandCoefficients{piece});
}

bool guided_filter_gray_pieces(
    const float* src, uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* filtered)>& piece) {
    const char* who = "guided_filter_gray_pieces";
    if (!usableSize(who, src, src, width, height, 1)) return false;
    const int w = static_cast<int>(width), h = static_cast<int>(height), r = integerRadius(radius);
    PlaneRowsOfI<1> rows(src, w, h);
    return exactPairs<1>(who, rows, w, h, r, eps * eps, bandRows,
                         [&](int y, int x, std::size_t count, const float* A, const float* B, const float* I) {
                             thread_local std::vector<float> filtered;
                             if (filtered.size() < count) filtered.resize(count);
                             applyPiece<1>(filtered.data(), A, B, I, count);
                             piece(static_cast<std::size_t>(y), static_cast<std::size_t>(x), count, filtered.data());
                         });
}

bool guided_filter_gray_made_runs(
    uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y0, std::size_t y1, const std::function<float*(std::size_t y)>& row)>& make,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source,
                             const float* filtered)>& piece) {
    const char* who = "guided_filter_gray_made_runs";
    const float* const anything = &radius;  // there is no source plane to check
    if (!usableSize(who, anything, anything, width, height, 1)) return false;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    MadeRunsOfI<1> rows(make, w, h);
    return exactPairs<1>(who, rows, w, h, integerRadius(radius), eps * eps, bandRows,
                         [&](int y, int x, std::size_t count, const float* A, const float* B, const float* I) {
                             thread_local std::vector<float> filtered;
                             if (filtered.size() < count) filtered.resize(count);
                             applyPiece<1>(filtered.data(), A, B, I, count);
                             piece(static_cast<std::size_t>(y), static_cast<std::size_t>(x), count, I, filtered.data());
                         });
}

bool guided_filter_gray_fast_rows(const float* src, uint64_t width, uint64_t height, float radius, float eps,
                                  const std::function<void(std::size_t y, const float* filtered)>& row) {
    const char* who = "guided_filter_gray_fast_rows";
    if (!usableSize(who, src, src, width, height, 1)) return false;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (w / 4 < 1 || h / 4 < 1) {
        // A picture this small is filtered exactly, into a plane handed out row by row.
        Plane out = allocPlane(static_cast<std::size_t>(width * height));
        if (!out) return false;
        exactFilter<1>(who, src, out.get(), width, height, radius, eps);
        for (std::size_t y = 0; y < height; ++y) row(y, out.get() + y * width);
        return true;
    }
    return reducedCoefficients<1>(who, src, w, h, radius, eps, [&](const float* A, const float* B, int wd, int hd) {
        applyEnlargedGray(A, B, wd, hd, src, w, h, CallbackRows{row});
    });
}

namespace {

// boxMean<1> of a into A and of b into B, the bytes of those two calls (whichever blur
// VLFX_FastBlurPlanarF picks, both are the engine's box means), from one run of the engine's
// tiles over both planes: two box means side by side on a small plane split it into fewer tiles
// than there are workers each, and the second waits on the tiles of both. False when the engine
// cannot run: the two calls are then the caller's, and write every value again.
bool boxMeansOfPair(float* A, const float* a, float* B, const float* b, int w, int h, int r) {
    const std::size_t row = static_cast<std::size_t>(w);
    return qv::kern::boxMeanPair(a, b, false, w, h, 1, r,
                                 [&](int y, int x, std::size_t count, const float* meanA, const float* meanB) {
                                     const std::size_t at = static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x);
                                     std::memcpy(A + at, meanA, count * sizeof(float));
                                     std::memcpy(B + at, meanB, count * sizeof(float));
                                 });
}

}  // namespace

// coefficients<1> of a reduced picture I over the planes p[0..4] of the gray fast passes, keeping
// off p[3] and p[1] (where the next pass's reduced picture goes) with A and B: the box means of I
// and of its squares (squared in float as they are read, the bytes of I * I) share one run of
// tiles, and a and b are made from each piece of them as it comes (into p[1] and p[0]) instead
// of in a pass of their own over the planes after the last tile. The same bytes. False when the
// first box means could not run (p[1] may then hold some of a instead of the squares).
bool grayPassCoefficients(const float* I, int w, int h, int r, float e, float* const (&p)[5], float*& A, float*& B) {
    const std::size_t row = static_cast<std::size_t>(w);
    float* const a = p[1];
    float* const b = p[0];
    const bool means = qv::kern::boxMeanPairRows(
        [&](int, long long y) { return I + static_cast<std::size_t>(y) * row; }, true, w, h, 1, r, 0, h,
        [&](int y, int x, std::size_t count, const float* meanI, const float* meanSq) {
            const std::size_t at = static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x);
            coefficientsInto(a + at, b + at, meanI, meanSq, count, e);
        });
    if (!means) return false;
    A = p[2];
    B = p[4];
    if (!boxMeansOfPair(A, a, B, b, w, h, r))
        qv::dispatch_apply(2, [&](std::size_t k) {
            if (k == 0)
                boxMean<1>(A, a, w, h, r);
            else
                boxMean<1>(B, b, w, h, r);
        });
    return true;
}

struct GrayFastPasses::State {
    const float* plane;
    int w, h, wd, hd;
    bool reduces;  // false: too small to reduce, each pass filters exactly
    Planes p;      // the filter's five; between passes p[3] and p[1] hold the reduced picture
    bool reducedMade = false;
    std::vector<int> xs, blockOfRow;
    std::unique_ptr<std::atomic<int>[]> rowsBack;  // rows handed back of each block

    State(const float* src, int width, int height)
        : plane(src), w(width), h(height), wd(width / 4), hd(height / 4), reduces(wd >= 1 && hd >= 1),
          p(reduces ? 5 : 0, static_cast<std::size_t>(reduces ? wd : 0) * static_cast<std::size_t>(hd)) {
        if (!reduces || !p) return;
        xs = blockColumns(w, wd);
        blockOfRow.resize(static_cast<std::size_t>(h));
        for (int yy = 0; yy < hd; ++yy) {
            int ya, yz;
            blockRows(h, hd, static_cast<std::size_t>(yy), ya, yz);
            std::fill(blockOfRow.begin() + ya, blockOfRow.begin() + yz, yy);
        }
        rowsBack.reset(new std::atomic<int>[static_cast<std::size_t>(hd)]);
    }
};

GrayFastPasses::GrayFastPasses(const float* plane, uint64_t width, uint64_t height) {
    if (!usableSize("GrayFastPasses", plane, plane, width, height, 1)) return;
    state_ = std::make_unique<State>(plane, static_cast<int>(width), static_cast<int>(height));
}

GrayFastPasses::~GrayFastPasses() = default;

void GrayFastPasses::fill(const std::function<void(std::size_t y0, std::size_t y1)>& make) {
    if (!state_) return;
    State& s = *state_;
    if (!s.reduces || !s.p) {
        qv::parallel_rows(static_cast<std::size_t>(s.h), [&](std::size_t y0, std::size_t y1) { make(y0, y1); }, 8);
        return;
    }
    // A block's rows are written and reduced by one task, so they are still in its cache.
    qv::parallel_rows(static_cast<std::size_t>(s.hd), [&](std::size_t yb, std::size_t ye) {
        std::vector<float> cols(static_cast<std::size_t>(s.w));
        for (std::size_t yy = yb; yy < ye; ++yy) {
            int ya, yz;
            blockRows(s.h, s.hd, yy, ya, yz);
            make(static_cast<std::size_t>(ya), static_cast<std::size_t>(yz));
            downsampleRow<1>(s.plane, s.w, s.h, s.xs.data(), s.wd, s.hd, yy, cols.data(), s.p[3], s.p[1]);
        }
    }, 2);
    s.reducedMade = true;
}

bool GrayFastPasses::pass(float radius, float eps, bool last,
                          const std::function<void(std::size_t y, const float* filtered)>& row) {
    if (!state_) return false;
    State& s = *state_;
    if (!s.reduces) return guided_filter_gray_fast_rows(s.plane, s.w, s.h, radius, eps, row);
    if (!s.p) {
        QV_LOG_ERROR("GrayFastPasses: cannot allocate work planes for %d x %d", s.w, s.h);
        return false;
    }
    float* const nextI = s.p[3];
    float* const nextSq = s.p[1];
    if (!s.reducedMade) downsample<1>(s.plane, s.w, s.h, nextI, nextSq, s.wd, s.hd);
    s.reducedMade = false;
    float *A = nullptr, *B = nullptr;
    const int r = integerRadius(radius * 0.25f);
    float* const planes[5] = {s.p[0], s.p[1], s.p[2], s.p[3], s.p[4]};
    if (!grayPassCoefficients(nextI, s.wd, s.hd, r, eps * eps, planes, A, B))
        coefficients<1>(nextI, s.wd, s.hd, r, eps * eps, s.p[0], s.p[1], s.p[2], s.p[4], false, A, B);
    // The next reduced picture goes where this one was: the coefficients are never there.
    const bool reduceNext = !last;
    for (int yy = 0; yy < s.hd; ++yy) s.rowsBack[yy].store(0, std::memory_order_relaxed);
    const std::function<void(std::size_t, const float*)> handOut = [&](std::size_t y, const float* filtered) {
        row(y, filtered);
        if (!reduceNext) return;
        const int yy = s.blockOfRow[y];
        int ya, yz;
        blockRows(s.h, s.hd, static_cast<std::size_t>(yy), ya, yz);
        // The last row of a block back (each row's changes released to whoever counts after it):
        // the block is final.
        if (s.rowsBack[yy].fetch_add(1, std::memory_order_acq_rel) + 1 != yz - ya) return;
        thread_local std::vector<float> cols;
        if (cols.size() < static_cast<std::size_t>(s.w)) cols.resize(static_cast<std::size_t>(s.w));
        downsampleRow<1>(s.plane, s.w, s.h, s.xs.data(), s.wd, s.hd, static_cast<std::size_t>(yy), cols.data(), nextI,
                         nextSq);
    };
    applyEnlargedGray(A, B, s.wd, s.hd, s.plane, s.w, s.h, CallbackRows{handOut});
    s.reducedMade = reduceNext;
    return true;
}

void usePlainGrayEnlargementForTests(bool plain) { plainGrayEnlargement = plain; }

void _guided_filter_gray(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    exactFilter<1>("_guided_filter_gray", src, dst, width, height, radius, eps);
}

void _guided_filter_argb(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    exactFilter<4>("_guided_filter_argb", src, dst, width, height, radius, eps);
}

void guided_filter_gray_guided(const float* p, const float* I, float* q, uint64_t width, uint64_t height,
                               float radius, float eps) {
    if (!I || !usableSize("guided_filter_gray_guided", p, q, width, height, 1)) return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::size_t n = static_cast<std::size_t>(width * height);
    const int r = integerRadius(radius);
    const float e = eps * eps;
    Plane meanP = allocPlane(n), meanI = allocPlane(n), t = allocPlane(n), cov = allocPlane(n);
    if (!meanP || !meanI || !t || !cov) {
        QV_LOG_ERROR("guided_filter_gray_guided: cannot allocate work planes for %d x %d", w, h);
        return;
    }
    boxMean<1>(meanP.get(), p, w, h, r);
    boxMean<1>(meanI.get(), I, w, h, r);
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * static_cast<std::size_t>(w); i < y1 * static_cast<std::size_t>(w); ++i)
            t[i] = I[i] * p[i];
    });
    boxMean<1>(cov.get(), t.get(), w, h, r);  // mean I*p
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * static_cast<std::size_t>(w); i < y1 * static_cast<std::size_t>(w); ++i) {
            cov[i] = cov[i] - meanI[i] * meanP[i];
            t[i] = I[i] * I[i];
        }
    });
    Plane var = allocPlane(n);
    if (!var) {
        QV_LOG_ERROR("guided_filter_gray_guided: cannot allocate work planes for %d x %d", w, h);
        return;
    }
    boxMean<1>(var.get(), t.get(), w, h, r);  // mean I*I
    stripes16(h, [&](int y0, int y1) {
        for (std::size_t i = y0 * static_cast<std::size_t>(w); i < y1 * static_cast<std::size_t>(w); ++i) {
            const float m = meanI[i];
            const float vI = var[i] - m * m;
            const float a = cov[i] / (vI + e);
            cov[i] = a;
            meanP[i] = meanP[i] - a * m;
        }
    });
    var.reset();
    boxMean<1>(t.get(), cov.get(), w, h, r);      // box(a)
    boxMean<1>(meanI.get(), meanP.get(), w, h, r);  // box(b)
    applyCoefficients<1>(t.get(), meanI.get(), I, q, w, h);
}

float* upsample_bilinear(const float* src, int width, int height, int widthDst, int heightDst) {
    if (!src || width <= 0 || height <= 0 || widthDst <= 0 || heightDst <= 0) return nullptr;
    if (!(width <= widthDst && height <= heightDst)) {
        QV_LOG_ERROR("upsample_bilinear: %d x %d does not fit in %d x %d", width, height, widthDst, heightDst);
        return nullptr;
    }
    const std::size_t tw = static_cast<std::size_t>(widthDst);
    Plane out = allocPlane(tw * static_cast<std::size_t>(heightDst) * 4);
    if (!out) return nullptr;
    float* dst = out.get();
    if (width == widthDst && height == heightDst) {
        std::memcpy(dst, src, tw * static_cast<std::size_t>(heightDst) * 4 * sizeof(float));
        return out.release();
    }
    const Enlargement e(width, height, widthDst, heightDst);
    const std::size_t rowS = static_cast<std::size_t>(width) * 4;
    qv::dispatch_apply(static_cast<std::size_t>(heightDst), [&](std::size_t y) {
        int y0, y1;
        float wy;
        e.row(static_cast<int>(y), y0, y1, wy);
        const float* r0 = src + static_cast<std::size_t>(y0) * rowS;
        const float* r1 = src + static_cast<std::size_t>(y1) * rowS;
        float* o = dst + y * tw * 4;
        for (std::size_t x = 0; x < tw; ++x)
            for (int c = 0; c < 4; ++c) o[x * 4 + c] = enlarged<4>(e, r0, r1, x, wy, c);
    });
    return out.release();
}
