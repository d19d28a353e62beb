// CPU port of the block-matching DCT denoiser.
//
// Every sum is formed in one fixed order (an accumulator starting at 0, terms added in
// index order, no fused multiply-add), the same order the OpenCL kernels use, so the two
// paths give the same numbers. The hot loops (DenoiseLanes.cpp) work on several lanes at
// once; each lane is an independent scalar computation, which keeps the results identical
// whatever the vector width or thread count.

#include "kernels/denoise/qv_denoise_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>


#include "foundation/Parallel.h"
#include "kernels/denoise/DenoiseLanes.h"
#include "kernels/denoise/qv_denoise.h"
#include "kernels/progressBar.h"
#include "kernels/PixelMath.h"

namespace qv::denoise {

// Row k is the frequency and column i the sample: row 0 is sqrt(1/8), row k is 0.5 * cos((2i + 1)
// * k * pi / 16), so kDCT8[1][0] = 0.5 * cos(pi / 16) = 0.49039. The rows are orthonormal, so the
// transpose undoes the transform.
const float kDCT8[8][8] = {
    {3.535533845e-01f, 3.535533845e-01f, 3.535533845e-01f, 3.535533845e-01f, 3.535533845e-01f,
     3.535533845e-01f, 3.535533845e-01f, 3.535533845e-01f},
    {4.903926253e-01f, 4.157347977e-01f, 2.777851224e-01f, 9.754516184e-02f, -9.754516184e-02f,
     -2.777851224e-01f, -4.157347977e-01f, -4.903926253e-01f},
    {4.619397521e-01f, 1.913417131e-01f, -1.913417131e-01f, -4.619397521e-01f, -4.619397521e-01f,
     -1.913417131e-01f, 1.913417131e-01f, 4.619397521e-01f},
    {4.157347977e-01f, -9.754516184e-02f, -4.903926253e-01f, -2.777851224e-01f, 2.777851224e-01f,
     4.903926253e-01f, 9.754516184e-02f, -4.157347977e-01f},
    {3.535533845e-01f, -3.535533845e-01f, -3.535533845e-01f, 3.535533845e-01f, 3.535533845e-01f,
     -3.535533845e-01f, -3.535533845e-01f, 3.535533845e-01f},
    {2.777851224e-01f, -4.903926253e-01f, 9.754516184e-02f, 4.157347977e-01f, -4.157347977e-01f,
     -9.754516184e-02f, 4.903926253e-01f, -2.777851224e-01f},
    {1.913417131e-01f, -4.619397521e-01f, 4.619397521e-01f, -1.913417131e-01f, -1.913417131e-01f,
     4.619397521e-01f, -4.619397521e-01f, 1.913417131e-01f},
    {9.754516184e-02f, -2.777851224e-01f, 4.157347977e-01f, -4.903926253e-01f, 4.903926253e-01f,
     -4.157347977e-01f, 2.777851224e-01f, -9.754516184e-02f},
};

// Weight of each pixel of a filtered block when overlapping blocks are averaged. The centre counts
// about five times as much as a corner (0.9718 against 0.1924), which hides block borders. No
// weight is zero, so any pixel a block covers gets a usable divisor in _aggregate_CPU.
const float kKaiser[8][8] = {
    {0.1924f, 0.2989f, 0.3846f, 0.4325f, 0.4325f, 0.3846f, 0.2989f, 0.1924f},
    {0.2989f, 0.4642f, 0.5974f, 0.6717f, 0.6717f, 0.5974f, 0.4642f, 0.2989f},
    {0.3846f, 0.5974f, 0.7688f, 0.8644f, 0.8644f, 0.7688f, 0.5974f, 0.3846f},
    {0.4325f, 0.6717f, 0.8644f, 0.9718f, 0.9718f, 0.8644f, 0.6717f, 0.4325f},
    {0.4325f, 0.6717f, 0.8644f, 0.9718f, 0.9718f, 0.8644f, 0.6717f, 0.4325f},
    {0.3846f, 0.5974f, 0.7688f, 0.8644f, 0.8644f, 0.7688f, 0.5974f, 0.3846f},
    {0.2989f, 0.4642f, 0.5974f, 0.6717f, 0.6717f, 0.5974f, 0.4642f, 0.2989f},
    {0.1924f, 0.2989f, 0.3846f, 0.4325f, 0.4325f, 0.3846f, 0.2989f, 0.1924f},
};

// The patch threshold below is this value times the 64 pixels of a patch: 0.03844675 * 64 =
// 2.460592. Change the two together.
float pixelMatchThreshold(float sigma) { return sigma < 35.0f ? 0.03844675f : 0.0768935f; }
float patchMatchThreshold(float sigma) { return sigma < 35.0f ? 2.460592f : 4.921184f; }

// Reflects about the edge pixel without repeating it: with n = 10, -3 gives 3 and 10 gives 8. One
// reflection is not enough when the margin exceeds the image, so the clamp catches the rest: with
// n = 4, -17 becomes 17, then -11, then 0.
int mirrorIndex(int c, int n) {
    if (c < 0) c = -c;
    if (c >= n) c = 2 * n - 2 - c;
    return std::clamp(c, 0, n - 1);
}

int replicateIndex(int c, int n) { return std::clamp(c, 0, n - 1); }

// Tiles are at most about 512 pixels a side, as 0.001953125 is 1/512: a width of 512 gives one
// tile, 513 gives two. A size of 0 gives 0 tiles, which denoiseImage checks before anything
// divides by the count.
Tiling tilingFor(int width, int height) {
    Tiling t;
    t.tilesX = static_cast<int>(std::ceil(static_cast<float>(width) * 0.001953125f));
    t.tilesY = static_cast<int>(std::ceil(static_cast<float>(height) * 0.001953125f));
    return t;
}

// The division rounds down, so the steps of all tiles may add up to slightly less than width *
// height. Both tile counts must be nonzero.
int64_t progressPerTile(int width, int height, const Tiling& tiling) {
    return int64_t(width) * height / (int64_t(tiling.tilesX) * tiling.tilesY);
}

// Each end is computed by the same formula as the next tile's start, so tiles neither overlap nor
// leave gaps. Sizes may differ by a pixel: a width of 1025 in 3 tiles is cut at 0, 341, 683 and
// 1025. The products are 64-bit so they cannot overflow. x0 to y1 exclude the margin.
Tile tileAt(const Tiling& tiling, int s, int t, int width, int height, int margin) {
    Tile tile;
    tile.x0 = static_cast<int>(int64_t(s) * width / tiling.tilesX);
    tile.x1 = static_cast<int>(int64_t(s + 1) * width / tiling.tilesX);
    tile.y0 = static_cast<int>(int64_t(t) * height / tiling.tilesY);
    tile.y1 = static_cast<int>(int64_t(t + 1) * height / tiling.tilesY);
    tile.margin = margin;
    return tile;
}

namespace {

// Skips px[0], which holds A in the ARGB layout.
inline float luma(const float* px) { return 0.299f * px[1] + 0.587f * px[2] + 0.114f * px[3]; }
using qv::kern::clamp01;

// ---- block matching ---------------------------------------------------------------------

void matchReference(const float* plane, int tileW, uint32_t x, uint32_t y, uint32_t* out) {
    // Copies rows y - 8 to y + 15 and the same span of columns, so x and y need 8 pixels before
    // them and 16 from them onward. The positions from ind_initialize guarantee this for a patch
    // side of 8; nothing is checked here.
    float area[kWindow][kWindow];
    for (int a = 0; a < kWindow; ++a)
        std::memcpy(area[a], plane + size_t(y - 8 + a) * tileW + (x - 8), sizeof area[a]);

    float dist[kSearch][kSearch];  // [candidate row][candidate column]
    blockDistances(&area[0][0], &dist[0][0]);

    // The 15 nearest in visiting order: a candidate goes before the first kept entry that
    // is strictly farther, so equal distances keep the earlier candidate first.
    float keptD[kGroupSize - 1];
    // Positions are flat indices of a patch's top left pixel in the tile plane, the form every
    // later step uses.
    uint32_t keptP[kGroupSize - 1];
    int n = 0;
    // Candidates are visited in bands of four rows, and within a band column by column, top to
    // bottom. The order decides which of several equal distances is kept, so a plain row by row
    // scan would change the output in flat areas.
    for (int rb = 0; rb < kSearch; rb += 4) {
        for (int c = 0; c < kSearch; ++c) {
            for (int r = rb; r < rb + 4; ++r) {
                // A NaN distance (from NaN pixels) counts as the farthest, as on the device.
                const float d = std::isnan(dist[r][c]) ? INFINITY : dist[r][c];
                // Once the list is full, a candidate no nearer than the last entry cannot enter,
                // which spares the search for most far ones.
                if (n == kGroupSize - 1 && keptD[n - 1] <= d) continue;
                int at = 0;
                while (at < n && !(keptD[at] > d)) ++at;
                if (at >= kGroupSize - 1) continue;
                // With a full list the shift starts at the last slot and overwrites the farthest
                // entry; otherwise it opens a new slot at n. With n = 3 and at = 1, entries 2 and
                // 1 move to 3 and 2.
                const int last = std::min(n, kGroupSize - 2);
                for (int k = last; k > at; --k) {
                    keptD[k] = keptD[k - 1];
                    keptP[k] = keptP[k - 1];
                }
                keptD[at] = d;
                keptP[at] = (y + r - 8) * uint32_t(tileW) + (x + c - 8);
                if (n < kGroupSize - 1) ++n;
            }
        }
    }
    // The reference always leads the list, and its position also selects the group's threshold
    // factor. It is a candidate too (r = c = 8, distance 0), so it can appear a second time among
    // the others.
    out[0] = y * uint32_t(tileW) + x;
    // All 15 entries are set by now: the first 15 of the 256 candidates are always inserted, even
    // at infinite distance.
    for (int k = 0; k < kGroupSize - 1; ++k) out[1 + k] = keptP[k];
}

// Buffers of one call, sized for its largest tile and reused for every tile and plane.
struct Workspace {
    std::vector<uint32_t> xs, ys, matches;
    std::vector<float> plane, factor, filtered, rows, stack, acc;

    // Sizes per pixel: 8 floats in rows (one horizontal DCT a position) and 2 in acc (weighted
    // sum, weight). Each group takes 1024 in stack, 16 blocks of 64. A smaller tile uses the front
    // of each buffer with its own tileW as stride, so contents are only meaningful for the current
    // tile.
    void reserve(int tileW, int tileH) {
        const size_t px = size_t(tileW) * tileH;
        const size_t groups = size_t(ind_size(tileW, kPatchSide, kStep)) * ind_size(tileH, kPatchSide, kStep);
        matches.resize(groups * kGroupSize);
        plane.resize(px);
        factor.resize(px);
        filtered.resize(px);
        rows.resize(px * 8);
        stack.resize(groups * 1024);
        acc.resize(px * 2);
    }
};

// The vertical pass at line y reads the horizontal results of lines y to y + 7, so the first loop
// must finish all lines before the second starts. Positions in the last 8 columns and lines get no
// coefficients, and a tile of 8 or fewer pixels either way leaves coef untouched.
void dctInto(const float* plane, float* rows, float* coef, int tileW, int tileH) {
    const int count = tileW - 8;
    if (count <= 0 || tileH <= 8) return;
    qv::dispatch_apply(size_t(tileH), [&](size_t y) {
        dctRowsOfLine(plane + y * tileW, rows + y * tileW * 8, count);
    });
    qv::dispatch_apply(size_t(tileH - 8), [&](size_t y) {
        dctColumnsOfLine(rows + y * tileW * 8, tileW, coef + y * tileW * 64, count);
    });
}

// The horizontal half of dctInto alone; stackGroupFromRows does the vertical half for just the
// blocks that a group lists.
void dctRowsInto(const float* plane, float* rows, int tileW, int tileH) {
    const int count = tileW - 8;
    if (count <= 0) return;
    qv::dispatch_apply(size_t(tileH), [&](size_t y) {
        dctRowsOfLine(plane + y * tileW, rows + y * tileW * 8, count);
    });
}

// One plane through the steps of _denoise_gcl_CPU, with the coefficient array folded into
// the group transform (same numbers, far less memory traffic).
void filterPlane(int nX, int nY, const uint32_t* matches, const float* channel, const float* factor,
                 float* filtered, int tileW, int tileH, float sigma, Workspace& ws) {
    // channel is not read after this call, so it may be ws.plane itself.
    dctRowsInto(channel, ws.rows.data(), tileW, tileH);
    float* stack = ws.stack.data();
    const float* rows = ws.rows.data();
    qv::dispatch_apply(size_t(nY), [&](size_t j) {
        for (int i = 0; i < nX; ++i) {
            const size_t g = j * nX + i;
            const uint32_t* list = matches + g * kGroupSize;
            // The transform along the 16 blocks is unnormalised (hence the later 1/16), so noise
            // grows by sqrt(16) = 4 and the threshold has to grow with it. The factor comes from
            // the reference's top left pixel. The square is passed on because coefficients are
            // compared by their squares.
            const float t = kLambda * sigma * 4.0f * factor[list[0]];
            stackGroupFromRows(list, rows, tileW, t * t, stack + g * 1024);
        }
    });
    // Each row of groups holds nX groups of 16 blocks, stored one after another, so it is handled
    // as one run of 16 * nX blocks.
    _idct_CPU(stack, 16 * nX, nY);
    // The groups only add to the accumulator, so what the previous plane or tile left there must
    // be cleared first.
    std::fill_n(ws.acc.data(), size_t(tileW) * tileH * 2, 0.0f);
    // Rows of groups run in parallel within a pass, so they must not touch the same pixels. A
    // group's blocks start -8 to +7 from its reference and are 8 high, a span of 23 lines, while
    // rows of one pass lie 5 * kStep apart; that distance must stay at least 23. The fixed pass
    // order also keeps the order of additions, and so the rounding, independent of the thread
    // count.
    for (int oy = 0; oy < 5; ++oy)
        for (int ox = 0; ox < 5; ++ox)
            _apply_stack_CPU(ox, oy, nX, nY, matches, stack, nullptr, tileW, tileH, ws.acc.data());
    _aggregate_CPU(ws.acc.data(), filtered, tileW, tileH);
}

void denoiseTile(const Images& im, const Tile& tile, float sigma, bool mirrorFactor, Workspace& ws) {
    const int tileW = tile.tileW(), tileH = tile.tileH();
    ind_initialize(ws.xs, tileW, kPatchSide, kStep);
    ind_initialize(ws.ys, tileH, kPatchSide, kStep);
    const int nX = int(ws.xs.size()), nY = int(ws.ys.size());

    fillMatchingPlane(im, tile, ws.plane.data());
    fillFactorPlane(im, tile, mirrorFactor, ws.factor.data());
    _denoise_BM_CPU(ws.xs.data(), ws.ys.data(), nX, nY, ws.plane.data(), tileW, tileH,
                    patchMatchThreshold(sigma), ws.matches.data());

    auto filter = [&] {
        filterPlane(nX, nY, ws.matches.data(), ws.plane.data(), ws.factor.data(), ws.filtered.data(), tileW,
                    tileH, sigma, ws);
    };
    switch (im.policy) {
        case Policy::ARGB:
            // Starts at 1 because channel 0 is A, which serves as the threshold factor and is not
            // filtered.
            for (int c = 1; c <= 3; ++c) {
                fillChannelPlane(im, tile, c, ws.plane.data());
                filter();
                writeTileOutput(im, tile, c, ws.filtered.data());
            }
            break;
        // Here the matching plane already is the plane to filter, so it is not refilled.
        case Policy::Luma:
            filter();
            writeTileOutput(im, tile, 0, ws.filtered.data());
            break;
        case Policy::Gray:
            fillChannelPlane(im, tile, 0, ws.plane.data());
            filter();
            writeTileOutput(im, tile, 0, ws.filtered.data());
            break;
    }
}

bool validArguments(const void* src, const void* guide, const void* dst, int width, int height) {
    return src && guide && dst && width > 0 && height > 0;
}

// Splits the image into tiles and filters them in parallel. The margin gives blocks near a tile's
// border real neighbours from the next tile, or mirrored pixels at the image edge, and is dropped
// on output.
void denoiseImage(const Images& im, float strength, int margin) {
    const Tiling tiling = tilingFor(im.width, im.height);
    if (tiling.tilesY <= 0 || tiling.tilesX <= 0) return;
    const float sigma = strength * 100.0f;

    // Tile sizes can differ by a pixel, so the largest width and height are found first; any
    // pooled workspace then fits any tile. Width depends only on s and height only on t, so one
    // row and one column of tiles are enough.
    int maxW = 0, maxH = 0;
    for (int s = 0; s < tiling.tilesX; ++s) maxW = std::max(maxW, tileAt(tiling, s, 0, im.width, im.height, margin).tileW());
    for (int t = 0; t < tiling.tilesY; ++t) maxH = std::max(maxH, tileAt(tiling, 0, t, im.width, im.height, margin).tileH());
    // Tiles run side by side, each with buffers of its own from a pool: this keeps every core
    // busy between the many short loops of one tile. Tiles write disjoint parts of dst, and
    // each tile's numbers do not depend on what runs beside it.
    std::mutex poolLock;
    std::vector<std::unique_ptr<Workspace>> pool;
    const int tiles = tiling.tilesX * tiling.tilesY;
    qv::dispatch_apply(size_t(tiles), [&](size_t k) {
        std::unique_ptr<Workspace> ws;
        {
            // The lock covers only the pool. Allocation and filtering happen outside it, so tiles
            // do not wait for each other's work.
            std::lock_guard<std::mutex> lock(poolLock);
            if (!pool.empty()) {
                ws = std::move(pool.back());
                pool.pop_back();
            }
        }
        // An empty pool means every existing workspace is in use, so there are never more of them
        // than tiles in progress at once.
        if (!ws) {
            ws = std::make_unique<Workspace>();
            ws->reserve(maxW, maxH);
        }
        // Tiles are numbered row by row: with 3 tiles across, k = 5 is t = 1, s = 2.
        const int t = int(k) / tiling.tilesX, s = int(k) % tiling.tilesX;
        // A thread waiting inside this tile's loops takes only their pieces, never another tile
        // (which would need yet another set of buffers).
        denoiseTile(im, tileAt(tiling, s, t, im.width, im.height, margin), sigma, false, *ws);
        on_progress_step(progressPerTile(im.width, im.height, tiling));
        std::lock_guard<std::mutex> lock(poolLock);
        // The workspace goes back only after the tile's output is written, as the next tile to
        // take it overwrites all its buffers.
        pool.push_back(std::move(ws));
    });
}

}  // namespace

// ---- tile planes --------------------------------------------------------------------------

void fillMatchingPlane(const Images& im, const Tile& tile, float* plane) {
    const int tileW = tile.tileW(), tileH = tile.tileH();
    qv::dispatch_apply(size_t(tileH), [&](size_t v) {
        const int y = mirrorIndex(tile.y0 - tile.margin + int(v), im.height);
        float* out = plane + v * tileW;
        for (int u = 0; u < tileW; ++u) {
            const int x = mirrorIndex(tile.x0 - tile.margin + u, im.width);
            const size_t i = size_t(y) * im.width + x;
            switch (im.policy) {
                case Policy::ARGB: out[u] = clamp01(luma(im.guide + i * 4)); break;
                case Policy::Luma: out[u] = clamp01(luma(im.src + i * 4)); break;
                case Policy::Gray: out[u] = im.guide[i]; break;
            }
        }
    });
}

// The factor is A of src, except for Gray, which has no A and uses 1 everywhere. Outside the image
// the edge is either mirrored or repeated: column -3 takes column 3 with mirror and column 0
// without.
void fillFactorPlane(const Images& im, const Tile& tile, bool mirror, float* plane) {
    const int tileW = tile.tileW(), tileH = tile.tileH();
    if (im.policy == Policy::Gray) {
        std::fill_n(plane, size_t(tileW) * tileH, 1.0f);
        return;
    }
    auto index = mirror ? mirrorIndex : replicateIndex;
    qv::dispatch_apply(size_t(tileH), [&](size_t v) {
        const int y = index(tile.y0 - tile.margin + int(v), im.height);
        float* out = plane + v * tileW;
        for (int u = 0; u < tileW; ++u) {
            const int x = index(tile.x0 - tile.margin + u, im.width);
            out[u] = im.src[(size_t(y) * im.width + x) * 4];
        }
    });
}

// Uses the same mirrored mapping as fillMatchingPlane; the two must agree, since the match
// positions found in one plane are applied to the other. channel is 1 to 3 for ARGB and ignored
// for Gray.
void fillChannelPlane(const Images& im, const Tile& tile, int channel, float* plane) {
    const int tileW = tile.tileW(), tileH = tile.tileH();
    qv::dispatch_apply(size_t(tileH), [&](size_t v) {
        const int y = mirrorIndex(tile.y0 - tile.margin + int(v), im.height);
        float* out = plane + v * tileW;
        for (int u = 0; u < tileW; ++u) {
            const int x = mirrorIndex(tile.x0 - tile.margin + u, im.width);
            const size_t i = size_t(y) * im.width + x;
            out[u] = im.policy == Policy::Gray ? im.src[i] : clamp01(im.src[i * 4 + channel]);
        }
    });
}

void writeTileOutput(const Images& im, const Tile& tile, int channel, const float* filtered) {
    const int tileW = tile.tileW(), m = tile.margin;
    const int tw = tile.x1 - tile.x0;
    qv::dispatch_apply(size_t(tile.y1 - tile.y0), [&](size_t v) {
        // Skips the margin's lines and columns, so only the tile's own pixels are written. That
        // keeps parallel tiles from writing the same part of dst.
        const float* in = filtered + (v + m) * tileW + m;
        const size_t y = tile.y0 + v;
        for (int u = 0; u < tw; ++u) {
            const size_t i = y * im.width + tile.x0 + u;
            switch (im.policy) {
                case Policy::ARGB: im.dst[i * 4 + channel] = clamp01(in[u]); break;
                case Policy::Luma: {
                    // Takes the chroma from the unfiltered src pixel and adds it to the filtered
                    // luma. If filtering changed nothing, the colour comes back up to rounding:
                    // pure red has luma 0.299 and cr 0.5, so d[1] = 0.299 + 1.402 * 0.5 = 1.0.
                    const float* s = im.src + i * 4;
                    const float r = s[1], g = s[2], b = s[3];
                    const float cr = 0.5f * r - 0.419f * g - 0.081f * b;
                    const float cb = -0.169f * r - 0.331f * g + 0.5f * b;
                    float* d = im.dst + i * 4;
                    d[1] = in[u] + 1.402f * cr;
                    d[2] = in[u] - 0.344f * cb - 0.714f * cr;
                    d[3] = in[u] + 1.772f * cb;
                    break;
                }
                case Policy::Gray: im.dst[i] = in[u]; break;
            }
        }
    });
}

// Runs a single tile with buffers of its own and lets the caller choose how the factor plane
// continues past the image edge; denoiseImage always repeats the edge.
void denoiseTileCPU(const Images& im, const Tile& tile, float sigma, bool mirrorFactor) {
    Workspace ws;
    ws.reserve(tile.tileW(), tile.tileH());
    denoiseTile(im, tile, sigma, mirrorFactor, ws);
}

}  // namespace qv::denoise

using namespace qv::denoise;

// ---- the steps ------------------------------------------------------------------------------

unsigned ind_size(int size, int patchSide, int step) {
    unsigned n = 0;
    for (int p = patchSide; p + 2 * patchSide < size; p += step) ++n;
    return n;
}

void ind_initialize(std::vector<uint32_t>& positions, int size, int patchSide, int step) {
    positions.clear();
    for (int p = patchSide; p + 2 * patchSide < size; p += step) positions.push_back(uint32_t(p));
}

void _denoise_BM_CPU(const uint32_t* xs, const uint32_t* ys, int nX, int nY, const float* plane,
                     int tileW, int tileH, float threshold, uint32_t* matches) {
    // Every list keeps its 16 entries: the later steps read them all, so the threshold is
    // not applied.
    (void)threshold;
    (void)tileH;
    // Group j * nX + i owns 16 consecutive entries of matches, so the rows can run in parallel
    // without sharing any.
    qv::dispatch_apply(size_t(nY), [&](size_t j) {
        for (int i = 0; i < nX; ++i)
            matchReference(plane, tileW, xs[i], ys[j], matches + (j * nX + i) * kGroupSize);
    });
}

// Fills a full array of 64 coefficients a position, the input of _denoise_stack_CPU. filterPlane
// avoids it, as it takes 64 floats for every pixel of the tile.
void _dct_CPU(const float* plane, float* coefficients, int tileW, int tileH) {
    std::vector<float> rows(size_t(tileW) * tileH * 8);
    dctInto(plane, rows.data(), coefficients, tileW, tileH);
}

void _denoise_stack_CPU(const uint32_t* xs, const uint32_t* ys, int nX, int nY,
                        const uint32_t* matches, float* stack, const float* coefficients,
                        const float* factor, int tileW, int tileH, float lambda, float sigma) {
    qv::dispatch_apply(size_t(nY), [&](size_t j) {
        for (int i = 0; i < nX; ++i) {
            const size_t g = j * nX + i;
            const uint32_t* list = matches + g * kGroupSize;
            // Must stay the same formula, in the same order of multiplication, as in filterPlane,
            // or the two routes round differently.
            const float t = lambda * sigma * 4.0f * factor[list[0]];
            stackGroup(list, coefficients, t * t, stack + g * 1024);
        }
    });
}

void _idct_CPU(float* stack, int blocksX, int blocksY) {
    qv::dispatch_apply(size_t(blocksY), [&](size_t j) {
        idctBlocks(stack + j * size_t(blocksX) * 64, blocksX);
    });
}

void _apply_stack_CPU(int ox, int oy, int nX, int nY, const uint32_t* matches, const float* stack,
                      const float* perGroup, int tileW, int tileH, float* accumulator) {
    (void)perGroup;
    (void)tileH;
    // A small tile may have fewer than five groups a side, which leaves some of the 25 classes
    // empty.
    if (ox >= nX || oy >= nY) return;
    // Rounds up to count rows oy, oy + 5, and so on below nY: nY = 12 and oy = 1 give 15 / 5 = 3,
    // the rows 1, 6 and 11.
    const int rowsOfClass = (nY - oy + 4) / 5;
    qv::dispatch_apply(size_t(rowsOfClass), [&](size_t b) {
        const size_t j = oy + 5 * b;
        for (int i = ox; i < nX; i += 5) {
            const size_t g = j * nX + i;
            applyGroup(matches + g * kGroupSize, stack + g * 1024, tileW, accumulator);
        }
    });
}

// Divides the weighted sum by the sum of weights. A pixel that no block covered gives 0 / 0, a
// NaN; in the margin this does not matter, because writeTileOutput leaves the margin out.
void _aggregate_CPU(const float* accumulator, float* plane, int tileW, int tileH) {
    qv::dispatch_apply(size_t(tileH), [&](size_t y) {
        const float* a = accumulator + y * tileW * 2;
        float* out = plane + y * tileW;
        for (int x = 0; x < tileW; ++x) out[x] = a[2 * x] / a[2 * x + 1];
    });
}

void _denoise_gcl_CPU(int nX, int nY, const uint32_t* matches, const uint32_t* xs,
                      const uint32_t* ys, const float* channel, const float* factor,
                      float* filtered, int tileW, int tileH, float sigma) {
    (void)xs;
    (void)ys;
    // Allocates a full workspace on each call, although only rows, stack and acc are used from it.
    Workspace ws;
    ws.reserve(tileW, tileH);
    filterPlane(nX, nY, matches, channel, factor, filtered, tileW, tileH, sigma, ws);
}

// ---- entry points of the CPU port ------------------------------------------------------------

extern "C" {

void denoise_cpu(float* src, const float* guide, float* dst, int width, int height, float strength) {
    if (!validArguments(src, guide, dst, width, height)) return;
    // With A set to 1 the threshold is the same over the whole image. This changes the caller's
    // src and must finish before any tile reads its factor plane.
    qv::dispatch_apply(size_t(height), [&](size_t y) {
        float* row = src + y * size_t(width) * 4;
        for (int x = 0; x < width; ++x) row[size_t(x) * 4] = 1.0f;
    });
    denoiseImage(Images{Policy::ARGB, src, guide, dst, width, height}, strength, 17);
}

void denoise_luma_cpu(const float* src, float* dst, int width, int height, float strength) {
    if (!validArguments(src, src, dst, width, height)) return;
    // src also fills the guide slot, but the Luma policy never reads the guide.
    denoiseImage(Images{Policy::Luma, src, src, dst, width, height}, strength, 16);
}

void denoise_gray_cpu(const float* src, const float* guide, float* dst, int width, int height,
                      float strength) {
    if (!validArguments(src, guide, dst, width, height)) return;
    denoiseImage(Images{Policy::Gray, src, guide, dst, width, height}, strength, 16);
}

}  // extern "C"
