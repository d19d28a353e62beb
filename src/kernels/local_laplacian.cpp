/*
 * Applies a local Laplacian filter to one float plane. The input is remapped around K intensity
 * levels, a Gaussian pyramid is built for the input and for each remapped copy, and each output
 * Laplacian value is blended from the two copies chosen by the input's value at that place. run()
 * answers size queries, checks the buffers, works out the region needed at each level, builds
 * levels 1 to 7 and collapses them down to the output. Level 0 is recomputed from a private copy
 * of the input. Failures go through fail() to a process-wide handler.
 */
#include "kernels/local_laplacian.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/work_plane.h"
#include "kernels/PixelMath.h"

namespace {

void defaultHandler(const char* message) { QV_LOG_ERROR("local_laplacian: %s", message); }

// Atomic, so the handler can be exchanged while a filter on another thread reports an error.
std::atomic<local_laplacian_error_handler_t> g_handler{&defaultHandler};

int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns -1 so that a check can report and leave in one statement. The text is cut at 511
// characters and lives on this stack frame, so a handler that keeps it must copy it.
int fail(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_handler.load()(text);
    return -1;
}

// Levels 0..7. The name tables in run() have one entry per level and must change along with this.
constexpr int kPyramidLevels = 8;
constexpr int64_t kMaxBytes = 0x7fffffff;

// Integer halving toward minus infinity (arithmetic shift), and the neighbour an upsampled
// coordinate blends with: the coarse sample before for even, after for odd coordinates.
inline int64_t half(int64_t v) { return v >> 1; }
// Fine 4 has half 2 and partner 1; fine 5 has half 2 and partner 3. Fine -1 has half -1 and
// partner 0, so the pattern holds across zero, which matters because regions reach into negative
// coordinates.
inline int64_t partner(int64_t v) { return half(v) - 1 + 2 * (v & 1); }

// The default is the empty interval, of size 0.
struct Interval {
    int64_t lo = 0, hi = -1;  // inclusive
    int64_t size() const { return hi - lo + 1; }
};

// Level j + 1 samples that the upsampling of level j over `fine` reads.
Interval upsampleSupport(Interval fine) { return {half(fine.lo) - 1, half(fine.hi) + 1}; }
// Level j samples that the downsampling into level j + 1 over `coarse` reads.
Interval downsampleSupport(Interval coarse) { return {2 * coarse.lo - 1, 2 * coarse.hi + 2}; }
Interval hull(Interval a, Interval b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

// A rectangle of one pyramid level; coordinates are the level's own.
// Filled completely by the stage that makes it, so it starts uninitialised.
struct Plane {
    Interval xs, ys;
    qv::kern::WorkPlane px;
    void allocate(Interval x, Interval y) {
        xs = x;
        ys = y;
        px = qv::kern::allocWorkPlane(static_cast<std::size_t>(x.size() * y.size()));
        if (!px) throw std::bad_alloc();
    }
    void release() { px.reset(); }
    // The pointer is shifted so that it is indexed with the level's own x, and is valid only for x
    // within xs and y within ys. With xs = -2..5 and ys.lo = -1, row(0) is px + 8 + 2, so x = -2
    // lands on element 8.
    float* row(int64_t y) { return px.get() + (y - ys.lo) * xs.size() - xs.lo; }
    const float* row(int64_t y) const { return px.get() + (y - ys.lo) * xs.size() - xs.lo; }
    float at(int64_t x, int64_t y) const { return row(y)[x]; }
};

// Upsampled value of a coarse plane at fine coordinates (x, y).
inline float upsample(const Plane& f, int64_t x, int64_t y) {
    // Each axis weighs the sample at half() by 3/4 and its partner by 1/4. The plane must cover
    // upsampleSupport of the coordinates asked for, as nothing is clamped here.
    const int64_t xa = partner(x), xb = half(x), ya = partner(y), yb = half(y);
    const float* ra = f.row(ya);
    const float* rb = f.row(yb);
    const float ua = 0.25f * ra[xa] + 0.75f * ra[xb];
    const float ub = 0.25f * rb[xa] + 0.75f * rb[xb];
    return ua * 0.25f + ub * 0.75f;
}

// Horizontal (1, 3, 3, 1) sums of one fine row into coarse columns; f points at fine column 0.
inline void rowSums(const float* f, Interval coarse, float* out) {
    // Reads f from 2 * coarse.lo - 1 to 2 * coarse.hi + 2, which is downsampleSupport. The sums
    // are left undivided; combineRows scales them.
    for (int64_t x = coarse.lo; x <= coarse.hi; ++x) {
        const int64_t c = 2 * x;
        out[x - coarse.lo] = f[c + 2] + (f[c - 1] + (f[c] + f[c + 1]) * 3.0f);
    }
}

// The last factor divides by 8 for the horizontal weights 1 + 3 + 3 + 1. A constant image v gives
// row sums of 8v, then (v + 6v + v) / 8 = v, so brightness is kept.
inline float combineRows(float s0, float s1, float s2, float s3) {
    return (s0 * 0.125f + (s1 + s2) * 0.375f + s3 * 0.125f) * 0.125f;
}

// trunc(v) clamped to [0, hi] without converting an out-of-range or NaN float.
inline int64_t truncClamp(float v, int64_t hi) {
    // Written as a negated test so that NaN also ends up at 0. The upper bound is tested before
    // the cast too, because converting a float outside the integer's range is undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int64_t>(v);
}

using qv::kern::clamp01;

// Remaps a value around intensity level k. Values are indexed in steps of 1/256 of a level, so one
// index serves all levels by a shift of 256 per level. With K = 8, g = 0.5 gives index 896; for k
// = 3 the table is read at 896 - 768 = 128, which is t = 0.5.
struct Remap {
    int K;
    float beta;
    float levelStep;  // 1 / (K - 1)
    // Borrowed: the storage behind it must outlive the Remap.
    const float* table;  // centred: index 0 is t = 0
    int64_t idxMax;      // 256 (K - 1)
    inline int64_t index(float g) const {
        return truncClamp(g * static_cast<float>(K - 1) * 256.0f, idxMax);
    }
    // k must be in 0..K - 1. With idx in 0..idxMax the table position then stays within
    // -idxMax..idxMax, exactly the range the table covers. beta scales the distance from the
    // level's centre c, while alpha is already part of the table.
    inline float processed(float g, int64_t idx, int k) const {
        const float c = static_cast<float>(k) * levelStep;
        return c + beta * (g - c) + table[idx - 256 * static_cast<int64_t>(k)];
    }
};

// Blend of two Laplacian values by the input's Gaussian level value.
struct Blend {
    // The lower of the two levels; the other is n + 1, and f is the share of that one.
    int n;
    float f;
};
inline Blend blendOf(float I, int K) {
    const float s = static_cast<float>(K - 1) * I;
    const int n = static_cast<int>(truncClamp(s, K - 2));
    return {n, s - static_cast<float>(n)};
}

// Reports the failure itself, so callers only return -1. The limit of 2^31 - 1 bytes allows
// 536870911 floats, and negative counts are refused.
bool sizeFits(int64_t elements, int64_t count, const char* name) {
    const int64_t bytes = elements * count * static_cast<int64_t>(sizeof(float));
    if (elements < 0 || count < 0 || (count != 0 && elements > kMaxBytes / 4 / count) || bytes > kMaxBytes) {
        fail("32-bit signed overflow computing size of allocation %s", name);
        return false;
    }
    return true;
}

// A buffer without host memory or device handle asks for its layout instead of bringing pixels.
bool isQuery(const buffer_t* b) { return b->host == nullptr && b->dev == 0; }

int run(int32_t K, float alpha, float beta, buffer_t* input, buffer_t* output) {
    if (!input) return fail("buffer argument input_buffer is NULL");
    if (!output) return fail("buffer argument local_laplacian is NULL");

    const bool queryIn = isQuery(input), queryOut = isQuery(output);
    // One query buffer is enough to end the call: the layout of each query buffer is filled in, no
    // pixel is touched, and the result is 0.
    if (queryIn || queryOut) {
        if (queryIn) {
            // The extents are the caller's request and are put back after the clearing; min
            // becomes 0.
            int32_t w = input->extent[0], h = input->extent[1];
            std::memset(input->extent, 0, sizeof input->extent);
            std::memset(input->stride, 0, sizeof input->stride);
            std::memset(input->min, 0, sizeof input->min);
            input->extent[0] = w;
            input->extent[1] = h;
            input->stride[0] = 1;
            input->stride[1] = w;
            input->elem_size = 4;
        }
        if (queryOut) {
            output->elem_size = 4;
            output->stride[0] = 1;
            output->stride[1] = output->extent[0];
            output->stride[2] = output->extent[0] * output->extent[1];
            output->min[3] = output->extent[3] = output->stride[3] = 0;
        }
        return 0;
    }

    if (input->elem_size != 4)
        return fail("Input buffer input_buffer has type float32, but elem_size of the buffer_t passed in is %d "
                    "instead of 4",
                    input->elem_size);
    if (output->elem_size != 4)
        return fail("Output buffer local_laplacian has type float32, but elem_size of the buffer_t passed in is %d "
                    "instead of 4",
                    output->elem_size);

    // The filter reads columns 0 .. W - 1 and rows 0 .. H - 1 of the input (at least pixel 0).
    const int64_t W = input->extent[0], H = input->extent[1];
    // Together the two tests let through only min 0 with an extent of at least 1. Extent 0 at min
    // 0 gives last = -1, below readMax = 0; min -2 with extent 10 gives last = 7, below readMax =
    // 9. The clamps to W - 1 and H - 1 further down depend on this.
    for (int d = 0; d < 2; ++d) {
        const int64_t readMax = std::max<int64_t>((d ? H : W) - 1, 0);
        const int64_t last = static_cast<int64_t>(input->min[d]) + input->extent[d] - 1;
        if (0 < input->min[d])
            return fail("Input buffer input_buffer is accessed at %d, which before the min (%d) in dimension %d", 0,
                        input->min[d], d);
        if (readMax > last)
            return fail("Input buffer input_buffer is accessed at %lld, which is beyond the max (%lld) in dimension %d",
                        static_cast<long long>(readMax), static_cast<long long>(last), d);
    }
    // The output is written exactly over its own region, whatever its size, so it always
    // passes its access check.
    if (input->stride[0] != 1) return fail("Static constraint violated: input_buffer.stride.0 == 1");
    if (output->stride[0] != 1) return fail("Static constraint violated: local_laplacian.stride.0 == 1");
    // The products are formed in 64 bits, so two 32-bit factors cannot overflow before the
    // comparison, and the absolute value puts negative strides under the same limit.
    for (int d = 0; d < 2; ++d) {
        if (std::llabs(static_cast<long long>(input->extent[d]) * input->stride[d]) > (1LL << 30))
            return fail("Total allocation for buffer input_buffer exceeds 2^31 - 1");
    }
    for (int d = 0; d < 2; ++d) {
        if (std::llabs(static_cast<long long>(output->extent[d]) * output->stride[d]) > (1LL << 30))
            return fail("Total allocation for buffer local_laplacian exceeds 2^31 - 1");
    }
    if (std::llabs(static_cast<long long>(input->extent[0]) * input->extent[1]) > (1LL << 30))
        return fail("Product of extents for buffer input_buffer exceeds 2^31 - 1");
    if (std::llabs(static_cast<long long>(output->extent[0]) * output->extent[1]) > (1LL << 30))
        return fail("Product of extents for buffer local_laplacian exceeds 2^31 - 1");
    // A single level would make the level step 1 / (K - 1) a division by zero and leave blendOf no
    // second level.
    if (K < 2) return fail("levels is %d; the filter needs at least 2 intensity levels", K);

    if (output->extent[0] <= 0 || output->extent[1] <= 0) return 0;  // nothing to write

    // Regions: N[j] is what the collapse needs at level j, M[j] what the downsampling into the
    // levels above needs in addition. Level 0 is never stored.
    Interval Nx[kPyramidLevels], Ny[kPyramidLevels], Mx[kPyramidLevels], My[kPyramidLevels];
    // The output's min places it in input coordinates, and it may reach outside the input. For
    // columns 0..99, level 1 needs -1..50 and level 2 needs -2..26.
    Nx[0] = {output->min[0], static_cast<int64_t>(output->min[0]) + output->extent[0] - 1};
    Ny[0] = {output->min[1], static_cast<int64_t>(output->min[1]) + output->extent[1] - 1};
    for (int j = 1; j < kPyramidLevels; ++j) {
        Nx[j] = upsampleSupport(Nx[j - 1]);
        Ny[j] = upsampleSupport(Ny[j - 1]);
    }
    Mx[kPyramidLevels - 1] = Nx[kPyramidLevels - 1];
    My[kPyramidLevels - 1] = Ny[kPyramidLevels - 1];
    // Runs from the coarsest level down, because M[j] depends on M[j + 1]. The hull lets one plane
    // serve both the collapse and the downsampling.
    for (int j = kPyramidLevels - 2; j >= 1; --j) {
        Mx[j] = hull(Nx[j], downsampleSupport(Mx[j + 1]));
        My[j] = hull(Ny[j], downsampleSupport(My[j + 1]));
    }

    // 256 entries per level step on both sides of zero, plus zero itself: K = 8 gives 3585.
    const int64_t tableSize = 512 * static_cast<int64_t>(K - 1) + 1;
    // All the large plane sizes are checked before the first allocation, so an oversized request
    // fails by name with nothing to undo.
    if (!sizeFits(tableSize, 1, "f0")) return -1;
    if (!sizeFits(W * H, 1, "f1")) return -1;
    static const char* processedNames[] = {"", "f4", "f5", "f6", "f7", "f8", "f9", "f10"};
    static const char* inputNames[] = {"", "f48", "f49", "f50", "f51", "f52", "f53", "f54"};
    static const char* collapsedNames[] = {"f77", "f78", "f79", "f80", "f81", "f82", "f83", ""};
    for (int j = 1; j < kPyramidLevels; ++j) {
        const int64_t n = Mx[j].size() * My[j].size();
        if (!sizeFits(n, K, processedNames[j]) || !sizeFits(n, 1, inputNames[j])) return -1;
    }
    for (int j = 1; j < kPyramidLevels - 1; ++j)
        if (!sizeFits(Nx[j].size() * Ny[j].size(), 1, collapsedNames[j])) return -1;

    try {
        // 1. Remap table, centred on t = 0.
        std::vector<float> tableStore(static_cast<std::size_t>(tableSize));
        const int64_t tableHalf = 256 * static_cast<int64_t>(K - 1);
        for (int64_t i = -tableHalf; i <= tableHalf; ++i) {
            const float t = static_cast<float>(i) * (1.0f / 256.0f);
            float e = std::exp(-(t * t) / 2.0f);
            // Below FLT_MIN the value is subnormal, which is slow on many processors and
            // contributes next to nothing, so it becomes 0.
            if (e < FLT_MIN) e = 0.0f;
            tableStore[static_cast<std::size_t>(i + tableHalf)] = t * alpha * e;
        }
        // Pointing at the middle entry makes negative indices valid, down to -tableHalf.
        const Remap remap{K, beta, 1.0f / static_cast<float>(K - 1), tableStore.data() + tableHalf, tableHalf};

        // 2. The input, read once; every later access clamps to it.
        qv::kern::WorkPlane gStore = qv::kern::allocWorkPlane(static_cast<std::size_t>(W * H));
        if (!gStore) throw std::bad_alloc();
        float* const gData = gStore.get();
        {
            const float* in = reinterpret_cast<const float*>(input->host);
            // Counted in floats, not bytes. It may differ from W; the copy is packed to W floats a
            // row.
            const int64_t stride = input->stride[1];
            qv::parallel_rows(static_cast<std::size_t>(H), [&](std::size_t y0, std::size_t y1) {
                for (std::size_t y = y0; y < y1; ++y)
                    std::memcpy(gData + y * static_cast<std::size_t>(W), in + static_cast<int64_t>(y) * stride,
                                static_cast<std::size_t>(W) * sizeof(float));
            }, 4);
        }
        // Clamping repeats the edge pixels outward: row -1 reads row 0, and row H reads row H - 1.
        auto gRow = [&](int64_t y) { return gData + std::clamp<int64_t>(y, 0, H - 1) * W; };
        auto gCol = [&](int64_t x) { return std::clamp<int64_t>(x, 0, W - 1); };

        // Entry 0 of both stays empty, as level 0 is not stored. P[j][k] is level j of the copy
        // remapped around intensity k.
        std::vector<Plane> I(kPyramidLevels);
        std::vector<std::vector<Plane>> P(kPyramidLevels);
        for (auto& level : P) level.resize(static_cast<std::size_t>(K));
        for (int j = 1; j < kPyramidLevels; ++j) {
            I[j].allocate(Mx[j], My[j]);
            for (int k = 0; k < K; ++k) P[j][k].allocate(Mx[j], My[j]);
        }

        // 3-5. Level 1 from level 0, computed on the fly from g: strips of coarse rows, each
        // making the horizontal sums of its fine rows once for the input and every level k.
        {
            const Interval cx = Mx[1], cy = My[1];
            const Interval fx = downsampleSupport(cx);
            // Strips share no sums, so tasks need no ordering between them, at the cost of two
            // fine rows computed twice at each border. Coarse rows 0..7 read fine rows -1..16, and
            // the next strip starts at 15.
            const int64_t strip = 8;
            const int64_t strips = (cy.size() + strip - 1) / strip;
            // Plane 0 is the input itself and plane k + 1 is the copy for intensity k, here and in
            // the later levels.
            const std::size_t planes = static_cast<std::size_t>(K) + 1;
            qv::dispatch_apply(static_cast<std::size_t>(strips), [&](std::size_t s) {
                const int64_t y0 = cy.lo + static_cast<int64_t>(s) * strip;
                const int64_t y1 = std::min(cy.hi, y0 + strip - 1);
                const int64_t fy0 = 2 * y0 - 1, fy1 = 2 * y1 + 2;
                const int64_t fineRows = fy1 - fy0 + 1;
                const std::size_t cw = static_cast<std::size_t>(cx.size());
                std::vector<float> sums(planes * static_cast<std::size_t>(fineRows) * cw);
                std::vector<float> line(static_cast<std::size_t>(fx.size()) * planes);
                std::vector<int64_t> idx(static_cast<std::size_t>(fx.size()));
                auto sumRow = [&](std::size_t plane, int64_t fy) {
                    return sums.data() + (plane * static_cast<std::size_t>(fineRows) +
                                          static_cast<std::size_t>(fy - fy0)) * cw;
                };
                for (int64_t fy = fy0; fy <= fy1; ++fy) {
                    const float* gr = gRow(fy);
                    float* gl = line.data();
                    for (int64_t x = fx.lo; x <= fx.hi; ++x) {
                        const float v = gr[gCol(x)];
                        gl[x - fx.lo] = v;
                        // The index depends only on the pixel, so it is computed once and reused
                        // for all K copies.
                        idx[static_cast<std::size_t>(x - fx.lo)] = remap.index(v);
                    }
                    // The line starts at fine column fx.lo, so subtracting it gives rowSums a
                    // pointer indexed by fine column.
                    rowSums(gl - fx.lo, cx, sumRow(0, fy));
                    for (int k = 0; k < K; ++k) {
                        float* pl = line.data() + static_cast<std::size_t>(k + 1) * static_cast<std::size_t>(fx.size());
                        for (int64_t i = 0; i < fx.size(); ++i)
                            pl[i] = remap.processed(gl[i], idx[static_cast<std::size_t>(i)], k);
                        rowSums(pl - fx.lo, cx, sumRow(static_cast<std::size_t>(k) + 1, fy));
                    }
                }
                for (int64_t y = y0; y <= y1; ++y) {
                    for (std::size_t p = 0; p < planes; ++p) {
                        Plane& dst = p == 0 ? I[1] : P[1][p - 1];
                        const float* s0 = sumRow(p, 2 * y - 1);
                        const float* s1 = sumRow(p, 2 * y);
                        const float* s2 = sumRow(p, 2 * y + 1);
                        const float* s3 = sumRow(p, 2 * y + 2);
                        float* o = dst.row(y) + cx.lo;
                        for (std::size_t x = 0; x < cw; ++x) o[x] = combineRows(s0[x], s1[x], s2[x], s3[x]);
                    }
                }
            });
        }

        // Levels 2 .. 7 from the stored level below.
        for (int j = 1; j + 1 < kPyramidLevels; ++j) {
            const Interval cx = Mx[j + 1], cy = My[j + 1];
            const std::size_t planes = static_cast<std::size_t>(K) + 1;
            qv::parallel_rows(static_cast<std::size_t>(cy.size()), [&](std::size_t r0, std::size_t r1) {
                // Scratch for four rows of sums, made inside the callback so that concurrent row
                // ranges do not share it.
                std::vector<float> s(4 * static_cast<std::size_t>(cx.size()));
                const std::size_t cw = static_cast<std::size_t>(cx.size());
                for (std::size_t r = r0; r < r1; ++r) {
                    const int64_t y = cy.lo + static_cast<int64_t>(r);
                    for (std::size_t p = 0; p < planes; ++p) {
                        const Plane& src = p == 0 ? I[j] : P[j][p - 1];
                        Plane& dst = p == 0 ? I[j + 1] : P[j + 1][p - 1];
                        // Fine rows 2y - 1 to 2y + 2. No clamping is needed, because Mx[j] and
                        // My[j] include the downsampling support of the level above.
                        for (int q = 0; q < 4; ++q) rowSums(src.row(2 * y - 1 + q), cx, s.data() + q * cw);
                        float* o = dst.row(y) + cx.lo;
                        for (std::size_t x = 0; x < cw; ++x)
                            o[x] = combineRows(s[x], s[cw + x], s[2 * cw + x], s[3 * cw + x]);
                    }
                }
            }, 1);
        }

        // Collapse from the coarsest level down to level 1.
        std::vector<Plane> R(kPyramidLevels);
        for (int j = kPyramidLevels - 1; j >= 1; --j) {
            R[j].allocate(Nx[j], Ny[j]);
            // The coarsest level has nothing above it to subtract or add, so its Gaussian values
            // are blended as they are and start the collapse.
            const bool top = j == kPyramidLevels - 1;
            qv::parallel_rows(static_cast<std::size_t>(Ny[j].size()), [&](std::size_t r0, std::size_t r1) {
                for (std::size_t r = r0; r < r1; ++r) {
                    const int64_t y = Ny[j].lo + static_cast<int64_t>(r);
                    float* o = R[j].row(y);
                    for (int64_t x = Nx[j].lo; x <= Nx[j].hi; ++x) {
                        const Blend b = blendOf(I[j].at(x, y), K);
                        float l0 = P[j][b.n].at(x, y), l1 = P[j][b.n + 1].at(x, y);
                        if (!top) {
                            // A Laplacian value is the level's own value less the upsampled
                            // coarser level, taken within the same remapped copy. The blended
                            // difference is then added to the upsampled result R[j + 1].
                            l0 = l0 - upsample(P[j + 1][b.n], x, y);
                            l1 = l1 - upsample(P[j + 1][b.n + 1], x, y);
                        }
                        const float blended = (1.0f - b.f) * l0 + b.f * l1;
                        o[x] = top ? blended : upsample(R[j + 1], x, y) + blended;
                    }
                }
            }, 1);
            // Freed only after all rows of level j are done. When the loop ends after j = 1, P[1]
            // and R[1] are still held for the level 0 pass.
            if (!top) {
                // Level j + 1 is no longer needed.
                R[j + 1].release();
                P[j + 1].clear();
                I[j + 1].release();
            }
        }

        // Level 0 straight into the output; g was copied, so the output may be the input.
        float* out = reinterpret_cast<float*>(output->host);
        const int64_t ostride = output->stride[1];
        qv::parallel_rows(static_cast<std::size_t>(Ny[0].size()), [&](std::size_t r0, std::size_t r1) {
            for (std::size_t r = r0; r < r1; ++r) {
                const int64_t y = Ny[0].lo + static_cast<int64_t>(r);
                const float* gr = gRow(y);
                // Rows and columns are counted from the start of the output region, so o[0] is the
                // pixel at Nx[0].lo, not at column 0.
                float* o = out + static_cast<int64_t>(r) * ostride;
                for (int64_t x = Nx[0].lo; x <= Nx[0].hi; ++x) {
                    const float v = gr[gCol(x)];
                    const Blend b = blendOf(v, K);
                    const int64_t id = remap.index(v);
                    // The remapped level 0 value is recomputed with the same Remap that fed level
                    // 1. Changing the formula in one place only would break the match between the
                    // value and the upsampled level subtracted from it.
                    const float l0 = remap.processed(v, id, b.n) - upsample(P[1][b.n], x, y);
                    const float l1 = remap.processed(v, id, b.n + 1) - upsample(P[1][b.n + 1], x, y);
                    const float blended = (1.0f - b.f) * l0 + b.f * l1;
                    // Only the finished sum is clamped; the Laplacian values and collapsed levels
                    // before it may leave 0..1.
                    o[x - Nx[0].lo] = clamp01(upsample(R[1], x, y) + blended);
                }
            }
        }, 4);
    } catch (const std::bad_alloc&) {
        return fail("Out of memory (malloc returned NULL)");
    }
    return 0;
}

}  // namespace

int local_laplacian(int32_t levels, float alpha, float beta, buffer_t* input, buffer_t* output) {
    return run(levels, alpha, beta, input, output);
}

// Unpacks five arguments: args[0..2] point at the scalars levels, alpha and beta, while args[3]
// and args[4] are the buffers themselves. Null buffers are left for run() to report.
int local_laplacian_jit_wrapper(void** args) {
    if (!args || !args[0] || !args[1] || !args[2]) return fail("local_laplacian_jit_wrapper: missing argument");
    return local_laplacian(*static_cast<int32_t*>(args[0]), *static_cast<float*>(args[1]),
                           *static_cast<float*>(args[2]), static_cast<buffer_t*>(args[3]),
                           static_cast<buffer_t*>(args[4]));
}

// Returns the handler that was in place, so a caller can restore it later. Passing null brings
// back the default one, which keeps g_handler callable.
local_laplacian_error_handler_t local_laplacian_set_error_handler(local_laplacian_error_handler_t handler) {
    return g_handler.exchange(handler ? handler : &defaultHandler);
}
