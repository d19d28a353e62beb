#include "kernels/dt_bilateral.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/PixelMath.h"
#include "kernels/byte_rows.h"
#include "kernels/dt_bilateral_lanes.h"
#include "kernels/work_plane.h"

namespace {

bool usableSigma(float s) { return std::isfinite(s) && s > 0.0f; }

// clamp(round(q), lo, hi) + 1, decided in float so a huge or infinite quotient cannot overflow
// the conversion. q is never NaN here: callers check the sigmas first.
int32_t cellCount(float q, int32_t lo, int32_t hi) {
    float r = std::round(q);
    if (!(r > static_cast<float>(lo))) return lo + 1;
    if (r >= static_cast<float>(hi)) return hi + 1;
    return static_cast<int32_t>(r) + 1;
}

// Values only place a pixel on the value axis; anything outside 0..1, NaN included, is pulled
// onto the nearest end so it can never index outside the grid.
using qv::kern::clamp01;

inline float clampCoord(float g, int32_t cells) {
    float hi = static_cast<float>(cells - 1);
    return g > 0.0f ? (g < hi ? g : hi) : 0.0f;
}

// Grid coordinates of every pixel column (or row) along one image axis, worked out once per
// pass instead of once per pixel.
using AxisPositions = dt_bilateral_axis;

AxisPositions axisPositions(int32_t pixels, float sigma, int32_t cells) {
    AxisPositions a;
    a.cell.resize(static_cast<std::size_t>(pixels));
    a.frac.resize(static_cast<std::size_t>(pixels));
    for (int32_t k = 0; k < pixels; ++k) {
        float g = clampCoord(static_cast<float>(k) / sigma, cells);
        int32_t c = std::min(static_cast<int32_t>(g), cells - 2);
        a.cell[static_cast<std::size_t>(k)] = c;
        a.frac[static_cast<std::size_t>(k)] = g - static_cast<float>(c);
    }
    return a;
}

// Grid rows that any pixel splats into or slices from: 0 .. the last pixel row's cell + 1.
int32_t rowsReached(const dt_bilateral_t* b) {
    float g = clampCoord(static_cast<float>(b->height - 1) / b->sigma_s, b->size_y);
    return std::min(static_cast<int32_t>(g), b->size_y - 2) + 2;
}

// Cells of one value slice in buf.
inline std::size_t sliceCells(const dt_bilateral_t* b) {
    return static_cast<std::size_t>(b->size_x) * static_cast<std::size_t>(b->rows);
}

inline void valuePos(const dt_bilateral_t* b, float v, int32_t& zi, float& zf) {
    float gz = clampCoord(clamp01(v) / b->sigma_r, b->size_z);
    zi = std::min(static_cast<int32_t>(gz), b->size_z - 2);
    zf = gz - static_cast<float>(zi);
}

// Adds one pixel row's terms to the grid: into its cell row (`low`) and the next (`high`), each
// cell its terms in the order of the pixels, one addition after another.
void splatRow(const dt_bilateral_t* b, const float* row, float* rowBase, const AxisPositions& X, float yf, float w,
              bool low, bool high) {
    dt_bilateral_lanes::splatCells({row, X.cell.data(), X.frac.data(), static_cast<std::size_t>(b->width),
                                    static_cast<std::size_t>(b->size_x), sliceCells(b), b->sigma_r, w, 1.0f - yf, yf,
                                    b->size_z, rowBase, low, high});
}

std::atomic<bool> plainSliceOnly{false};

// One pixel row j of the read-back: src's values moved by norm times the interpolated derivative
// into dst (added to dst's own values when toOutput). dst may be src.
void sliceRow(const dt_bilateral_t* b, const AxisPositions& X, const AxisPositions& Y, std::size_t j, const float* src,
              float* dst, float norm, bool toOutput) {
    const std::size_t w = static_cast<std::size_t>(b->width);
    const std::size_t oy = static_cast<std::size_t>(b->size_x);
    const std::size_t oz = sliceCells(b);
    const float yf = Y.frac[j];
    const float wy0 = 1.0f - yf, wy1 = yf;
    const float* rowBase = b->buf + oy * static_cast<std::size_t>(Y.cell[j]);
    if (!plainSliceOnly.load(std::memory_order_relaxed)) {
        dt_bilateral_lanes::slice({rowBase, X.cell.data(), X.frac.data(), src, dst, w, oy, oz, b->size_z, b->sigma_r,
                                   wy0, wy1, norm, toOutput});
        return;
    }
    // The plain form, one pixel at a time: the bytes every vector form gives.
    for (std::size_t i = 0; i < w; ++i) {
        float v = clamp01(src[i]);
        int32_t zi;
        float zf;
        valuePos(b, v, zi, zf);
        const float xf = X.frac[i];
        const float wx0 = 1.0f - xf, wx1 = xf;
        const float wz0 = 1.0f - zf, wz1 = zf;
        const float* g = rowBase + static_cast<std::size_t>(X.cell[i]) + oz * static_cast<std::size_t>(zi);
        // The eight corners summed in the order z, y, x, each weight product formed as
        // value * wx * wy * wz, so the result is the plain trilinear sum bit for bit.
        float g0 = 0.0f;
        g0 += g[0] * wx0 * wy0 * wz0;
        g0 += g[1] * wx1 * wy0 * wz0;
        g0 += g[oy] * wx0 * wy1 * wz0;
        g0 += g[oy + 1] * wx1 * wy1 * wz0;
        g0 += g[oz] * wx0 * wy0 * wz1;
        g0 += g[oz + 1] * wx1 * wy0 * wz1;
        g0 += g[oz + oy] * wx0 * wy1 * wz1;
        g0 += g[oz + oy + 1] * wx1 * wy1 * wz1;
        float base = toOutput ? dst[i] : v;
        float r = base + norm * g0;
        dst[i] = r > 0.0f ? r : 0.0f;
    }
}

inline float sliceNorm(const dt_bilateral_t* b, float detail) { return -detail * b->sigma_r * 0.04f; }

void sliceRows(const dt_bilateral_t* b, const float* in, float* out, float detail, bool toOutput) {
    const float norm = sliceNorm(b, detail);
    const std::size_t w = static_cast<std::size_t>(b->width);
    const AxisPositions X = axisPositions(b->width, b->sigma_s, b->size_x);
    const AxisPositions Y = axisPositions(b->height, b->sigma_s, b->size_y);
    qv::parallel_rows(static_cast<std::size_t>(b->height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t j = y0; j < y1; ++j) sliceRow(b, X, Y, j, in + j * w, out + j * w, norm, toOutput);
    });
}

// Five-tap (1, 4, 6, 4, 1) / 16 smoothing of one line with zero outside it.
inline float smooth5(const float* l, int32_t k, int32_t n) {
    auto at = [&](int32_t i) { return (i >= 0 && i < n) ? l[i] : 0.0f; };
    return 0.375f * at(k) + 0.25f * (at(k - 1) + at(k + 1)) + 0.0625f * (at(k - 2) + at(k + 2));
}

// The five-tap smoothing of n values from their own (c0) and their neighbours' at distance 1 (m1,
// p1) and 2 (m2, p2), along a line or across lines, in the order smooth5 takes it. Written
// plainly for the processor's widest vectors: every clone does the same operations value by
// value.
QV_HOT void smoothAcross(const float* __restrict c0, const float* __restrict m1, const float* __restrict p1,
                         const float* __restrict m2, const float* __restrict p2, float* __restrict o, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) o[x] = 0.375f * c0[x] + 0.25f * (m1[x] + p1[x]) + 0.0625f * (m2[x] + p2[x]);
}

// The derivative along the value axis of n values from the slices above (p1, p2) and below (m1,
// m2), as smoothAcross is written.
QV_HOT void derivativeAcross(const float* __restrict p1, const float* __restrict m1, const float* __restrict p2,
                             const float* __restrict m2, float* __restrict o, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) o[x] = 0.25f * (p1[x] - m1[x]) + 0.125f * (p2[x] - m2[x]);
}

void smoothLine(const float* l, float* o, int32_t n) {
    const int32_t edge = std::min<int32_t>(2, n);
    for (int32_t k = 0; k < edge; ++k) o[k] = smooth5(l, k, n);
    if (n > 4) smoothAcross(l + 2, l + 1, l + 3, l, l + 4, o + 2, static_cast<std::size_t>(n - 4));
    for (int32_t k = std::max<int32_t>(edge, n - 2); k < n; ++k) o[k] = smooth5(l, k, n);
}

// Rows per task for work spread over grid rows.
constexpr int32_t kRowsPerTask = 8;
// Rows per task of the blur along y and the value axis, whose bands set aside four rows each,
// and of the splat, where a pixel row whose cells straddle two bands is walked by both.
constexpr int32_t kBandRows = 16;

// A work block for a grid's cells or rows. One of 2 MiB or more asks for at least the pool's
// smallest kept block (4 MiB): a smaller request would go to malloc, which maps a block of that
// size afresh, page by page, each time. Below 8 MiB it asks for 8: the pool serves requests from
// that size out of the touched pages of any larger kept block, where a smaller one would take
// fresh pages whenever no kept block is near its size (a small region's coarsest grid after the
// whole picture's large ones).
void* gridBlock(std::size_t bytes, std::size_t* block) {
    if (bytes >= (std::size_t{2} << 20)) bytes = std::max(bytes, std::size_t{8} << 20);
    return qv::kern::allocWorkBlock(bytes, block);
}

// A grid of dt_bilateral_init whose cells are left as the block holds them.
dt_bilateral_t* allocGrid(int32_t width, int32_t height, float sigma_s, float sigma_r) {
    if (width < 1 || height < 1 || !usableSigma(sigma_s) || !usableSigma(sigma_r)) {
        QV_LOG_ERROR("dt_bilateral_init: unusable arguments %d x %d, sigma_s %g, sigma_r %g", width,
                     height, static_cast<double>(sigma_s), static_cast<double>(sigma_r));
        return nullptr;
    }
    auto* b = static_cast<dt_bilateral_t*>(std::calloc(1, sizeof(dt_bilateral_t)));
    if (!b) return nullptr;
    b->size_x = cellCount(static_cast<float>(width) / sigma_s, 4, 900);
    b->size_y = cellCount(static_cast<float>(height) / sigma_s, 4, 900);
    b->size_z = cellCount(1.0f / sigma_r, 4, 50);
    b->width = width;
    b->height = height;
    b->sigma_s = std::max(static_cast<float>(height) / static_cast<float>(b->size_y - 1),
                          static_cast<float>(width) / static_cast<float>(b->size_x - 1));
    b->sigma_r = 1.0f / static_cast<float>(b->size_z - 1);
    b->rows = rowsReached(b);
    std::size_t cells = sliceCells(b) * static_cast<std::size_t>(b->size_z);
    // Given back by dt_bilateral_free: the grids of one pass, often of one size, reuse a block.
    // A grid touches only its own cells of the block.
    std::size_t block = 0;
    float* mem = static_cast<float*>(gridBlock(cells * sizeof(float), &block));
    if (!mem) {
        QV_LOG_ERROR("dt_bilateral_init: cannot allocate %zu cells", cells);
        std::free(b);
        return nullptr;
    }
    b->buf = mem;
    b->bufBlock = block;
    return b;
}

}  // namespace

dt_bilateral_t* dt_bilateral_init(int32_t width, int32_t height, float sigma_s, float sigma_r) {
    dt_bilateral_t* b = allocGrid(width, height, sigma_s, sigma_r);
    if (!b) return nullptr;
    // Zeros written a value slice per task.
    const std::size_t slice = sliceCells(b);
    float* mem = b->buf;
    qv::dispatch_apply(static_cast<std::size_t>(b->size_z),
                       [&](std::size_t z) { std::memset(mem + z * slice, 0, slice * sizeof(float)); });
    return b;
}

namespace {

// Blur along x of grid rows [y0, y1) of value slice z, each row through a copy of itself.
void smoothRowsAlongX(dt_bilateral_t* b, std::size_t z, int32_t y0, int32_t y1, std::vector<float>& line) {
    const std::size_t cx = static_cast<std::size_t>(b->size_x);
    const std::size_t slice = sliceCells(b);
    line.resize(cx);
    for (int32_t y = y0; y < y1; ++y) {
        float* l = b->buf + z * slice + static_cast<std::size_t>(y) * cx;
        std::copy(l, l + cx, line.begin());
        smoothLine(line.data(), l, b->size_x);
    }
}

// Whether a band of the splat may hold its cells as columns of value cells (see
// dt_bilateral_lanes::splatColumns) instead of in the grid.
bool splatsInColumns(const dt_bilateral_t* b) { return b->size_z <= static_cast<int32_t>(dt_bilateral_lanes::kColumn); }

// A worker's columns for the splat's bands (one set for every kind of rows), and whether a band
// holds them.
struct WorkerColumns {
    std::vector<float> columns;
    bool held = false;
};

WorkerColumns& workerColumns() {
    thread_local WorkerColumns worker;
    return worker;
}

// splatWith's task for grid rows [r0, r1) that owns them (see there), holding the two grid rows a
// pixel row adds into as columns of value cells: a pixel's terms then go to the cells of one
// column of its row and the next column along, as whole vectors, so that where its cells lie
// along the value axis takes no branch. A grid row gets terms only from the pixel rows of its own
// cell row and the one before, so it is whole once a later pixel row comes; it then goes into the
// grid blurred along x. Rows no pixel row adds into go in as zeros.
template <typename RowOf>
void splatBandInColumns(dt_bilateral_t* b, int32_t r0, int32_t r1, std::vector<int32_t>::const_iterator first,
                        std::vector<int32_t>::const_iterator last, const AxisPositions& X, const AxisPositions& Y,
                        float w, RowOf& rowOf, std::vector<float>& scratch) {
    constexpr std::size_t kC = dt_bilateral_lanes::kColumn;
    const std::size_t cx = static_cast<std::size_t>(b->size_x), slice = sliceCells(b);
    const std::size_t zs = static_cast<std::size_t>(b->size_z);
    const std::size_t columns = (cx + 1) * kC;
    // Two rows of columns, a worker's own from task to task; zero but for the rows being filled,
    // since a row's columns are cleared as they go into the grid. A caller's rows may be made by
    // work that builds a grid of its own on this worker, or that waits on parallel work while
    // this worker starts another band: such a band takes columns of its own.
    WorkerColumns& worker = workerColumns();
    std::vector<float> ownColumns;
    const bool nested = worker.held;
    std::vector<float>& held = nested ? ownColumns : worker.columns;
    if (held.size() < 2 * columns) held.resize(2 * columns);
    worker.held = true;
    const struct Release {
        WorkerColumns& worker;
        bool nested;
        ~Release() { worker.held = nested; }
    } release{worker, nested};
    int32_t rowIn[2] = {-1, -1};
    int32_t written = r0;  // grid rows [r0, written) are done
    auto zeroRowsBelow = [&](int32_t row) {
        for (; written < row; ++written)
            for (std::size_t z = 0; z < zs; ++z)
                std::memset(b->buf + z * slice + static_cast<std::size_t>(written) * cx, 0, cx * sizeof(float));
    };
    // Every held row below `row` into the grid, lowest first.
    auto retireBelow = [&](int32_t row) {
        const bool secondFirst = rowIn[1] >= 0 && (rowIn[0] < 0 || rowIn[1] < rowIn[0]);
        for (const int s : {secondFirst ? 1 : 0, secondFirst ? 0 : 1}) {
            if (rowIn[s] < 0 || rowIn[s] >= row) continue;
            zeroRowsBelow(rowIn[s]);
            dt_bilateral_lanes::columnsToGridRow(held.data() + static_cast<std::size_t>(s) * columns, cx, b->size_z,
                                                   b->buf + static_cast<std::size_t>(rowIn[s]) * cx, slice);
            written = rowIn[s] + 1;
            rowIn[s] = -1;
        }
    };
    auto open = [&](int32_t row) {
        const std::size_t s = static_cast<std::size_t>(row & 1);
        rowIn[s] = row;
        return held.data() + s * columns;
    };
    for (auto it = first; it != last; ++it) {
        const std::size_t j = static_cast<std::size_t>(it - Y.cell.begin());
        const int32_t yi = *it;
        retireBelow(yi);
        const float* row = rowOf(j, scratch);
        const float yf = Y.frac[j];
        dt_bilateral_lanes::splatColumns({row, X.cell.data(), X.frac.data(), static_cast<std::size_t>(b->width),
                                            b->sigma_r, w, 1.0f - yf, yf, b->size_z, yi >= r0 ? open(yi) : nullptr,
                                            yi + 1 < r1 ? open(yi + 1) : nullptr});
    }
    retireBelow(r1);
    zeroRowsBelow(r1);
}

// rowOf(j, scratch) gives pixel row j's values, in scratch (width floats of the task's own) or
// elsewhere. With `ownBand`, each task first clears its band of grid rows and, once it has added
// every term into them, blurs them along x, so the grid needs no zeros beforehand and is ready
// for the rest of the blur.
template <bool ownBand = false, typename RowOf>
void splatWith(dt_bilateral_t* b, RowOf&& rowOf) {
    const float w = 100.0f / (b->sigma_s * b->sigma_s);
    const std::size_t oy = static_cast<std::size_t>(b->size_x);
    const AxisPositions X = axisPositions(b->width, b->sigma_s, b->size_x);
    const AxisPositions Y = axisPositions(b->height, b->sigma_s, b->size_y);
    float* g = b->buf;
    // The cells of neighbouring pixels overlap, and each cell must receive its terms in the
    // order of the pixels (row by row) so that the sums do not change from run to run. So each
    // task owns a band of grid rows and walks, in order, every pixel row that reaches into it
    // (a pixel row reaches its cell row and the next), adding only into its own rows.
    const int32_t rows = b->rows;
    const std::size_t tasks = static_cast<std::size_t>((rows + kBandRows - 1) / kBandRows);
    const bool inColumns = splatsInColumns(b);
    qv::dispatch_apply(tasks, [&](std::size_t t) {
        const int32_t r0 = static_cast<int32_t>(t) * kBandRows, r1 = std::min(rows, r0 + kBandRows);
        const auto first = std::lower_bound(Y.cell.begin(), Y.cell.end(), r0 - 1);
        const auto last = std::upper_bound(first, Y.cell.end(), r1 - 1);
        std::vector<float> scratch;
        if constexpr (ownBand)
            if (inColumns) {
                splatBandInColumns(b, r0, r1, first, last, X, Y, w, rowOf, scratch);
                return;
            }
        const std::size_t slice = sliceCells(b);
        if constexpr (ownBand)
            for (std::size_t z = 0; z < static_cast<std::size_t>(b->size_z); ++z)
                std::memset(g + z * slice + oy * static_cast<std::size_t>(r0), 0,
                            oy * static_cast<std::size_t>(r1 - r0) * sizeof(float));
        for (auto it = first; it != last; ++it) {
            const std::size_t j = static_cast<std::size_t>(it - Y.cell.begin());
            const int32_t yi = *it;
            const float* row = rowOf(j, scratch);
            float* rowBase = g + oy * static_cast<std::size_t>(yi);
            splatRow(b, row, rowBase, X, Y.frac[j], w, yi >= r0, yi + 1 < r1);
        }
        if constexpr (ownBand)
            for (std::size_t z = 0; z < static_cast<std::size_t>(b->size_z); ++z) smoothRowsAlongX(b, z, r0, r1, scratch);
    });
}

}  // namespace

void dt_bilateral_splat(dt_bilateral_t* b, const float* in) {
    if (!b || !in) return;
    const std::size_t width = static_cast<std::size_t>(b->width);
    splatWith(b, [&](std::size_t j, std::vector<float>&) { return in + j * width; });
}

void dt_bilateral_splat_rows(dt_bilateral_t* b, const std::function<void(std::size_t row, float* values)>& fill) {
    if (!b || !fill) return;
    const std::size_t width = static_cast<std::size_t>(b->width);
    splatWith(b, [&](std::size_t j, std::vector<float>& scratch) {
        scratch.resize(width);
        fill(j, scratch.data());
        return static_cast<const float*>(scratch.data());
    });
}

namespace {

// A worker's lines for one task of the blur, kept from task to task (and grid to grid) so the
// tasks take no allocation each. Nothing in a task waits on other work, so a worker never starts
// another task of the blur while it holds these.
float* taskLines(std::size_t floats) {
    thread_local std::vector<float> lines;
    if (lines.size() < floats) lines.resize(floats);
    return lines.data();
}

// dt_bilateral_blur, without its pass along x when the splat has made it.
void blurGrid(dt_bilateral_t* b, bool alongXDone) {
    const int32_t cx = b->size_x, cz = b->size_z;
    const std::size_t slice = sliceCells(b);
    float* g = b->buf;
    // Rows past those the pixels reach are not held: they would be zero after the splat, and what
    // the y pass would spread into them is never read back, so they read as zeros.
    const int32_t reached = b->rows;
    const std::size_t bands = static_cast<std::size_t>((reached + kRowsPerTask - 1) / kRowsPerTask);

    // Along x, a task per band of rows of one value slice.
    if (!alongXDone)
        qv::dispatch_apply(static_cast<std::size_t>(cz) * bands, [&](std::size_t t) {
            const int32_t y0 = static_cast<int32_t>(t % bands) * kRowsPerTask;
            std::vector<float> line;
            smoothRowsAlongX(b, t / bands, y0, std::min(reached, y0 + kRowsPerTask), line);
        });

    // Along y and then along the value axis in one pass over the cells, a task per band of rows,
    // row after row: the row is smoothed along y in every slice into lines of its own, and the
    // derivative along the value axis of the row two before it, whose cells no later row reads,
    // goes from its smoothed lines into the grid; so every row read is still as the x pass left
    // it, and the band's last two rows follow at its end. The rows a neighbouring band reads (its
    // two rows next to this band) must stay as they are until that band is done, so this band's
    // two first and two last rows go to a block of their own and into the grid once every band
    // is done. Rows outside the reached ones, and slices outside the grid, read as zeros. Without
    // memory for the set-aside rows, one band takes every row.
    const std::size_t n = static_cast<std::size_t>(cx), zs = static_cast<std::size_t>(cz);
    std::size_t yBands = static_cast<std::size_t>((reached + kBandRows - 1) / kBandRows);
    std::size_t edgeBlock = 0;
    float* edges = nullptr;
    if (yBands > 1) {
        edges = static_cast<float*>(gridBlock(yBands * 4 * zs * n * sizeof(float), &edgeBlock));
        if (!edges) yBands = 1;
    }
    const int32_t bandRows = yBands > 1 ? kBandRows : reached;
    // Where row y of band t goes in the block of set-aside rows, or null where it goes straight
    // into the grid.
    auto setAside = [&](std::size_t t, int32_t y0, int32_t y1, int32_t y) -> float* {
        if (t > 0 && y < y0 + 2) return edges + (t * 4 + static_cast<std::size_t>(y - y0)) * zs * n;
        if (t + 1 < yBands && y >= y1 - 2) return edges + (t * 4 + 2 + static_cast<std::size_t>(y - (y1 - 2))) * zs * n;
        return nullptr;
    };
    qv::dispatch_apply(yBands, [&](std::size_t t) {
        const int32_t y0 = static_cast<int32_t>(t) * bandRows, y1 = std::min(reached, y0 + bandRows);
        // The smoothed lines of the last three rows, then a line of zeros.
        float* smoothed = taskLines((3 * zs + 1) * n);
        const float* zeros = smoothed + 3 * zs * n;
        std::fill(smoothed + 3 * zs * n, smoothed + (3 * zs + 1) * n, 0.0f);
        auto linesOf = [&](int32_t y) { return smoothed + static_cast<std::size_t>(y % 3) * zs * n; };
        auto derive = [&](int32_t y) {
            const float* lines = linesOf(y);
            auto at = [&](int32_t k) -> const float* {
                return (k >= 0 && k < cz) ? lines + static_cast<std::size_t>(k) * n : zeros;
            };
            float* aside = setAside(t, y0, y1, y);
            float* base = aside ? aside : g + static_cast<std::size_t>(y) * n;
            const std::size_t step = aside ? n : slice;
            for (int32_t k = 0; k < cz; ++k)
                derivativeAcross(at(k + 1), at(k - 1), at(k + 2), at(k - 2), base + static_cast<std::size_t>(k) * step, n);
        };
        for (int32_t y = y0; y < y1; ++y) {
            float* lines = linesOf(y);
            for (std::size_t z = 0; z < zs; ++z) {
                const float* s = g + z * slice;
                auto row = [&](int32_t r) -> const float* {
                    return (r < 0 || r >= reached) ? zeros : s + static_cast<std::size_t>(r) * n;
                };
                smoothAcross(row(y), row(y - 1), row(y + 1), row(y - 2), row(y + 2), lines + z * n, n);
            }
            if (y - 2 >= y0) derive(y - 2);
        }
        for (int32_t y = std::max(y0, y1 - 2); y < y1; ++y) derive(y);
    });
    if (edges) {
        qv::dispatch_apply(yBands, [&](std::size_t t) {
            const int32_t y0 = static_cast<int32_t>(t) * bandRows, y1 = std::min(reached, y0 + bandRows);
            for (int32_t y = y0; y < y1; ++y)
                if (const float* aside = setAside(t, y0, y1, y))
                    for (std::size_t z = 0; z < zs; ++z)
                        std::copy(aside + z * n, aside + (z + 1) * n, g + z * slice + static_cast<std::size_t>(y) * n);
        });
        qv::kern::releaseWorkBlock(edges, edgeBlock);
    }
}

}  // namespace

void dt_bilateral_blur(dt_bilateral_t* b) {
    if (b) blurGrid(b, false);
}

dt_bilateral_t* dt_bilateral_build(int32_t width, int32_t height, float sigma_s, float sigma_r, const float* plane,
                                   const std::function<void(std::size_t row, float* values)>& fill) {
    if (!plane && !fill) return dt_bilateral_init(width, height, sigma_s, sigma_r);
    dt_bilateral_t* b = allocGrid(width, height, sigma_s, sigma_r);
    if (!b) return nullptr;
    const std::size_t w = static_cast<std::size_t>(b->width);
    if (plane)
        splatWith<true>(b, [&](std::size_t j, std::vector<float>&) { return plane + j * w; });
    else
        splatWith<true>(b, [&](std::size_t j, std::vector<float>& scratch) {
            scratch.resize(w);
            fill(j, scratch.data());
            return static_cast<const float*>(scratch.data());
        });
    blurGrid(b, true);
    return b;
}

void dt_bilateral_slice(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    if (!b || !in || !out) return;
    sliceRows(b, in, out, detail, false);
}

void dt_bilateral_slice_to_output(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    if (!b || !in || !out) return;
    sliceRows(b, in, out, detail, true);
}

dt_bilateral_rows::dt_bilateral_rows(const dt_bilateral_t* b, float detail) : b_(b) {
    if (!b) return;
    norm_ = sliceNorm(b, detail);
    x_ = axisPositions(b->width, b->sigma_s, b->size_x);
    y_ = axisPositions(b->height, b->sigma_s, b->size_y);
}

void dt_bilateral_rows::slice(std::size_t row, const float* in, float* out, std::size_t width) const {
    if (!b_) {
        if (out != in) std::memmove(out, in, width * sizeof(float));
        return;
    }
    sliceRow(b_, x_, y_, row, in, out, norm_, false);
}

void dt_bilateral_free(dt_bilateral_t* b) {
    if (!b) return;
    qv::kern::releaseWorkBlock(b->buf, b->bufBlock);
    std::free(b);
}

void dt_bilateral_gray(const float* src, float* dst, int32_t width, int32_t height, float sigma_s,
                       float sigma_r) {
    if (!src || !dst || width < 1 || height < 1) return;
    dt_bilateral_t* b = dt_bilateral_build(width, height, sigma_s, sigma_r, src);
    if (!b) {
        if (dst != src)
            std::memcpy(dst, src,
                        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(float));
        return;
    }
    dt_bilateral_slice(b, src, dst, -1.0f);
    dt_bilateral_free(b);
}

uint64_t dt_bilateral_memory_use(int32_t width, int32_t height, float sigma_s, float sigma_r) {
    if (!usableSigma(sigma_s) || !usableSigma(sigma_r)) return 0;
    uint64_t x = static_cast<uint64_t>(cellCount(static_cast<float>(width) / sigma_s, 4, 900));
    uint64_t y = static_cast<uint64_t>(cellCount(static_cast<float>(height) / sigma_s, 4, 900));
    uint64_t z = static_cast<uint64_t>(cellCount(100.0f / sigma_r, 4, 50));
    return x * y * z * sizeof(float);
}

uint64_t dt_bilateral_singlebuffer_size(int32_t width, int32_t height, float sigma_s, float sigma_r) {
    return dt_bilateral_memory_use(width, height, sigma_s, sigma_r);
}

void dt_bilateral_use_plain_slice_for_tests(bool plainOnly) { plainSliceOnly = plainOnly; }

void VL_MultiplyVectorF(float* buffer, std::size_t count, float factor) {
    if (!buffer) return;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        buffer[i] *= factor;
        buffer[i + 1] *= factor;
        buffer[i + 2] *= factor;
        buffer[i + 3] *= factor;
    }
    for (; i < count; ++i) buffer[i] *= factor;
}

void filter_histogram(int32_t* histogram, int32_t count, float fraction) {
    if (!histogram || count <= 0) return;
    // A window of no bins has no median, so the window reaches at least one bin each side.
    float p = fraction * static_cast<float>(count);
    int32_t r = 1;
    if (p >= static_cast<float>(count))
        r = count;
    else if (p > 1.0f)
        r = static_cast<int32_t>(std::ceil(p));
    std::vector<int32_t> copy(histogram, histogram + count);
    std::vector<int32_t> window;
    window.reserve(static_cast<std::size_t>(2 * r));
    for (int32_t i = 0; i < count; ++i) {
        int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(i) - r);
        int64_t hi = std::min<int64_t>(static_cast<int64_t>(i) + r, count);
        window.assign(copy.begin() + lo, copy.begin() + hi);
        std::sort(window.begin(), window.end());
        histogram[i] = window[window.size() / 2];
    }
}
