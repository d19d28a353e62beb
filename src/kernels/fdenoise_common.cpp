/*
 * Each public entry splits its source into float planes, runs processImage on them and writes the
 * planes back out. processImage works in two passes over an image that stays unchanged until its
 * last line: the first records for each pixel the pyramid level whose patch lies closest and a
 * weight, the second averages the recorded patches. The two tables it reads, similarity weights
 * and spatial window, are process-wide and filled once, so init_similarity and preProcess have to
 * run before either pass. The colour-only entry filters reduced chroma planes and joins them with
 * the luma it kept from the source.
 */
#include "kernels/fdenoise_common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/guided_filter.h"
#include "kernels/progressBar.h"

namespace {

constexpr int kPatch = 17;
constexpr int kHalf = 8;
constexpr int kPatchPixels = kPatch * kPatch;
constexpr int kSimilarityEntries = 65536;
// Level 0 plus the eight reductions processImage tries at most; its stack array of row pointers is
// sized by this, so the two limits have to move together.
constexpr int kMaxLevels = 9;

float g_similarity[kSimilarityEntries];
float g_window[kPatchPixels];
std::once_flag g_similarityOnce, g_windowOnce;

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Index of the similarity table for a mean squared difference; anything beyond the table
// (planes outside 0..1, NaN) takes its last, smallest weight.
inline int similarityIndex(float u) {
    // A mean squared difference of 0.25 gives 16383.5 and so entry 16383. Both range tests come
    // before the cast because converting an out-of-range or NaN float to int is undefined.
    const float f = u * 65534.0f;
    if (!(f >= 0.0f)) return kSimilarityEntries - 1;
    if (f >= static_cast<float>(kSimilarityEntries - 1)) return kSimilarityEntries - 1;
    return static_cast<int>(f);
}

// Sum of the 289 squared differences of two patches, in four interleaved partial sums (element
// i goes to sum i mod 4) added pairwise at the end: a fixed order, so the same bytes everywhere.
inline float squaredDistance(const float* a, const float* b) {
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int i = 0;
    for (; i + 4 <= kPatchPixels; i += 4)
        for (int l = 0; l < 4; ++l) {
            const float d = a[i + l] - b[i + l];
            acc[l] += d * d;
        }
    // 289 is 72 * 4 + 1, so this tail takes the single element 288 and adds it to acc[0], which
    // keeps the i mod 4 rule.
    for (int l = 0; i < kPatchPixels; ++i, ++l) {
        const float d = a[i] - b[i];
        acc[l] += d * d;
    }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

image_ptr newImage(int w, int h) {
    image_ptr p(new image_t(w, h));
    return p;
}

}  // namespace

// The pointer is valid from the start, but the entries are zero until init_similarity has run.
const float* image_t::similarity = g_similarity;
const float* weightWindow = g_window;

// Negative sizes become 0, and at least one float is allocated so that data is never null
// afterwards. The zero fill matters: downsample adds straight into a new plane.
image_t::image_t(int w, int h) : width(w > 0 ? w : 0), height(h > 0 ? h : 0) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    data = static_cast<float*>(std::calloc(n > 0 ? n : 1, sizeof(float)));
    if (!data) throw std::bad_alloc();
}

image_t::~image_t() { std::free(data); }

// Fills the table by linear interpolation between the knots of T, one knot per hundredth of
// difference. Entry 1638 has a = 2.499, so it lies halfway between 0.96 and 0.83, about 0.895.
// From k = 9 on both ends are 1e-4, which keeps the index inside T and every weight above zero.
void image_t::init_similarity() {
    std::call_once(g_similarityOnce, [] {
        static const double T[10] = {1.0, 0.99, 0.96, 0.83, 0.38, 0.11, 0.02, 0.005, 0.0006, 0.0001};
        for (int i = 0; i < kSimilarityEntries; ++i) {
            const double a = static_cast<double>(i) * (1.0 / 65536.0) * 100.0;
            const int k = static_cast<int>(a);
            const double lo = k > 9 ? 1e-4 : T[k];
            const double hi = k + 1 > 9 ? 1e-4 : T[k + 1];
            g_similarity[i] = static_cast<float>(lo + (hi - lo) * (a - k));
        }
    });
}

void preProcess() {
    // The window never changes, so it is built once rather than rewritten by every call (which
    // made concurrent calls write the same table at the same time).
    std::call_once(g_windowOnce, [] {
        // The exponent of one axis: 0 at the centre and about 3.62 at distance 8, so the window
        // falls from 1 to about 0.027 at the middle of an edge. The two axes are added inside exp,
        // and all entries stay positive.
        auto term = [](int r) {
            const float a = static_cast<float>(r) * 0.125f;
            const float s = static_cast<float>(static_cast<double>(a) * 2.718281828459045 * 0.699999988079071);
            return s * s;
        };
        for (int r = -kHalf; r <= kHalf; ++r)
            for (int c = -kHalf; c <= kHalf; ++c)
                g_window[(r + kHalf) * kPatch + (c + kHalf)] = std::exp(-term(c) - term(r));
    });
}

// Turns the forward mapping of source rows into a range per destination row, so that parallel
// tasks write disjoint rows and need no locks. A plane with no pixels on either side comes back as
// allocated, all zeros.
image_ptr image_t::downsample(int nw, int nh) const {
    image_ptr out = newImage(nw, nh);
    if (nw <= 0 || nh <= 0 || width <= 0 || height <= 0) return out;
    const std::size_t dw = static_cast<std::size_t>(nw);
    // Source rows of one destination row are consecutive; gathering them per destination row
    // adds in the same order as walking the source in raster order.
    std::vector<int> rowBegin(static_cast<std::size_t>(nh) + 1, height);
    // Walking upwards leaves the smallest y of each destination row in place. Five rows reduced to
    // two map to 0, 0, 0, 1, 1 and give the bounds 0, 3, 5.
    for (int y = height - 1; y >= 0; --y)
        rowBegin[static_cast<std::size_t>(static_cast<int64_t>(y) * nh / height)] = y;
    // Destination rows without a source row still hold `height`; taking the next row's start makes
    // their range empty. Two rows enlarged to four give 0, 1, 1, 2, 2, so rows 1 and 3 stay 0.
    for (int j = nh - 1; j >= 0; --j)
        rowBegin[j] = std::min(rowBegin[j], rowBegin[j + 1]);
    std::vector<int> col(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) col[x] = static_cast<int>(static_cast<int64_t>(x) * nw / width);
    float* dst = out->data;
    qv::parallel_rows(static_cast<std::size_t>(nh), [&](std::size_t j0, std::size_t j1) {
        std::vector<int> count(dw);
        for (std::size_t j = j0; j < j1; ++j) {
            float* o = dst + j * dw;
            std::fill(count.begin(), count.end(), 0);
            for (int y = rowBegin[j]; y < rowBegin[j + 1]; ++y) {
                const float* s = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
                for (int x = 0; x < width; ++x) {
                    o[col[x]] += s[x];
                    ++count[col[x]];
                }
            }
            // The count test keeps a column that received nothing at 0 instead of dividing 0 by 0.
            for (std::size_t x = 0; x < dw; ++x)
                if (count[x] > 0) o[x] = o[x] / static_cast<float>(count[x]);
        }
    }, 1);
    return out;
}

float image_t::getSampleBilinear(float u, float v) const {
    if (width <= 0 || height <= 0) return 0.0f;
    const float x = static_cast<float>(width) * u - 0.5f;
    const float y = static_cast<float>(height) * v - 0.5f;
    // Lower index of the pair to interpolate between, held to 0 .. size - 2 so that the upper
    // neighbour exists. NaN and negative positions take 0 before the cast to int.
    auto cell = [](float c, int size) {
        if (size < 2 || !(c >= 0.0f)) return 0;
        if (c >= static_cast<float>(size - 1)) return size - 2;
        return static_cast<int>(std::floor(c));
    };
    const int col = cell(x, width), row = cell(y, height);
    const int col1 = width > 1 ? col + 1 : col, row1 = height > 1 ? row + 1 : row;
    // The fraction is measured from the clamped cell, so it can leave 0..1 at the borders. With
    // width 4 and u = 0, x is -0.5 and col 0, which gives 1.5 times the first pixel minus 0.5
    // times the second.
    const float fx = x - static_cast<float>(col), fy = y - static_cast<float>(row);
    return (1.0f - fy) * ((1.0f - fx) * at(col, row) + fx * at(col1, row)) +
           fy * ((1.0f - fx) * at(col, row1) + fx * at(col1, row1));
}

// Works in place, but level 0 of the pyramid is the image itself and both passes read it, so the
// result is collected in a separate buffer and copied back at the end. A null handle or an empty
// plane is left alone.
void processImage(image_ptr image, float scale, float h, float progressWeight) {
    if (!image) return;
    image_t& I = *image;
    const int W = I.width, H = I.height;
    if (W <= 0 || H <= 0) return;
    image_t::init_similarity();
    preProcess();

    // Pyramid: always reduced from level 0; stops below 32 pixels, at most nine levels.
    const float D = static_cast<float>(static_cast<int>(scale)) / 100.0f;
    std::vector<image_ptr> levels{image};
    float fw = static_cast<float>(W), fh = static_cast<float>(H);
    // The sizes are multiplied on as floats and truncated only for use. A 100 x 100 plane at 0.75
    // gives 75, 56 and 42, then stops at 31.
    for (int i = 0; i < 8; ++i) {
        fw *= D;
        fh *= D;
        // Values an int cannot hold turn into 0, which ends the pyramid below; 2147483520 is the
        // largest float under 2^31.
        const int wk = fw > 0.0f && fw < 2147483520.0f ? static_cast<int>(fw) : 0;
        const int hk = fh > 0.0f && fh < 2147483520.0f ? static_cast<int>(fh) : 0;
        const image_t& prev = *levels.back();
        // A step close to 1 can truncate to the size just made: 50 at 0.99 gives 49.5, then
        // 49.005, both 49. Such a step is skipped, not taken as the end, as later ones may still
        // shrink. A step of exactly 1 leaves level 0 alone.
        if (wk == prev.width && hk == prev.height) continue;
        if (wk < 32 || hk < 32 || wk > W || hk > H) break;
        levels.push_back(I.downsample(wk, hk));
    }
    const int L = static_cast<int>(levels.size());
    // Squared because it is compared with a mean of squared differences; the sign of h has no
    // effect.
    const float h2 = h * h;
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);

    // Position of every level-0 column and row on each level.
    std::vector<std::vector<int>> mapX(static_cast<std::size_t>(L)), mapY(static_cast<std::size_t>(L));
    // Indices round down and stay below the level's size because x < W and y < H. On a level 75
    // wide, column 10 of 100 maps to 7. The product is taken in 64 bits so that it cannot
    // overflow.
    for (int k = 0; k < L; ++k) {
        const image_t& lv = *levels[k];
        mapX[k].resize(static_cast<std::size_t>(W));
        mapY[k].resize(static_cast<std::size_t>(H));
        for (int x = 0; x < W; ++x) mapX[k][x] = static_cast<int>(static_cast<int64_t>(lv.width) * x / W);
        for (int y = 0; y < H; ++y) mapY[k][y] = static_cast<int>(static_cast<int64_t>(lv.height) * y / H);
    }

    // Per pixel: which level's patch to paste and with what weight. Pixels are independent.
    std::vector<uint8_t> chosen(n);
    // Weight of the patch each pixel pastes. It is paired with `chosen`, where 0 means the pixel's
    // own level-0 patch, whose weight is 1.
    std::vector<float> chosenWeight(n);
    // A zero or negative weight reports no steps, and the quotient is bounded before the cast so
    // that it fits 64 bits.
    const int64_t stepsPerRow =
        progressWeight > 0.0f && static_cast<float>(W) / progressWeight < 9.0e18f
            ? static_cast<int64_t>(static_cast<float>(W) / progressWeight)
            : 0;
    qv::parallel_rows(static_cast<std::size_t>(H), [&](std::size_t y0, std::size_t y1) {
        float ref[kPatchPixels];
        // Row pointers for the 17 patch rows on each level, clamped vertically once per image row;
        // the loops over x then deal with columns only.
        const float* rows[kMaxLevels][kPatch];
        for (std::size_t yy = y0; yy < y1; ++yy) {
            const int y = static_cast<int>(yy);
            for (int k = 0; k < L; ++k) {
                const image_t& lv = *levels[k];
                const int yk = mapY[k][y];
                for (int d = 0; d < kPatch; ++d)
                    rows[k][d] = lv.data + static_cast<std::size_t>(clampInt(yk + d - kHalf, 0, lv.height - 1)) *
                                               static_cast<std::size_t>(lv.width);
            }
            for (int x = 0; x < W; ++x) {
                // Patch around (x, y) on level 0, columns clamped to the plane.
                if (x >= kHalf && x + kHalf < W) {
                    // Here the patch lies wholly inside the row, so its columns can be copied as
                    // they stand: x = 8 reads columns 0 to 16.
                    for (int dy = 0; dy < kPatch; ++dy)
                        std::memcpy(ref + dy * kPatch, rows[0][dy] + x - kHalf, kPatch * sizeof(float));
                } else {
                    for (int dy = 0; dy < kPatch; ++dy)
                        for (int dx = 0; dx < kPatch; ++dx)
                            ref[dy * kPatch + dx] = rows[0][dy][clampInt(x + dx - kHalf, 0, W - 1)];
                }
                int best = 0;
                // A starting distance no plane in 0..1 reaches. A difference of 10000 or more, or
                // NaN, fails the test below and leaves the pixel with its own patch.
                float t = 10000.0f, bestWeight = 1.0f;
                for (int k = 1; k < L; ++k) {
                    const image_t& lv = *levels[k];
                    const int xk = mapX[k][x];
                    float patch[kPatchPixels];
                    const float* cand = patch;
                    if (xk >= kHalf && xk + kHalf < lv.width) {
                        for (int dy = 0; dy < kPatch; ++dy)
                            std::memcpy(patch + dy * kPatch, rows[k][dy] + xk - kHalf, kPatch * sizeof(float));
                    } else {
                        for (int dy = 0; dy < kPatch; ++dy)
                            for (int dx = 0; dx < kPatch; ++dx)
                                patch[dy * kPatch + dx] = rows[k][dy][clampInt(xk + dx - kHalf, 0, lv.width - 1)];
                    }
                    // The factor is 1 / 289, turning the sum into a mean. The strict comparison
                    // after it keeps the finer level when two levels tie.
                    const float U = squaredDistance(cand, ref) * 0.0034602077f;
                    if (U < t) {
                        t = U;
                        best = k;
                        bestWeight = image_t::similarity[similarityIndex(U)];
                    }
                }
                const std::size_t i = yy * static_cast<std::size_t>(W) + static_cast<std::size_t>(x);
                // The closest level counts only within the threshold. With h = 0.1 a mean squared
                // difference of 0.008 is accepted and 0.02 is not.
                if (best > 0 && t <= h2) {
                    chosen[i] = static_cast<uint8_t>(best);
                    chosenWeight[i] = bestWeight;
                } else {
                    chosen[i] = 0;
                    chosenWeight[i] = 1.0f;
                }
            }
            // Called from inside the row tasks, once for each finished row of this first pass; the
            // paste pass reports nothing.
            on_progress_step(stepsPerRow);
        }
    }, 1);

    // Paste, gathered per destination pixel: every pixel receives the patches of its
    // neighbourhood in raster order of their sources, as a scatter in raster order would add them.
    std::vector<float> out(n);
    qv::parallel_rows(static_cast<std::size_t>(H), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t yy = y0; yy < y1; ++yy) {
            const int py = static_cast<int>(yy);
            for (int px = 0; px < W; ++px) {
                float sum = 0.0f, wsum = 0.0f;
                // A source that pastes its own level-0 patch gives this pixel its own value.
                const float own = I.at(px, py);
                // Sources are clipped to the plane, not clamped, so a border pixel gathers fewer
                // patches: a corner of a large plane has 81 instead of 289. Dividing by the summed
                // weights makes up for it.
                for (int sy = std::max(0, py - kHalf); sy <= std::min(H - 1, py + kHalf); ++sy) {
                    const int dy = py - sy;
                    // Points at the middle of the window row, so dx from -8 to 8 can index it
                    // directly.
                    const float* windowRow = g_window + (dy + kHalf) * kPatch + kHalf;
                    const std::size_t srow = static_cast<std::size_t>(sy) * static_cast<std::size_t>(W);
                    for (int sx = std::max(0, px - kHalf); sx <= std::min(W - 1, px + kHalf); ++sx) {
                        const int dx = px - sx;
                        const std::size_t s = srow + static_cast<std::size_t>(sx);
                        const int c = chosen[s];
                        float value = own;
                        if (c != 0) {
                            const image_t& lv = *levels[c];
                            // Has to clamp exactly as the search did, so that the value pasted
                            // belongs to the patch that was compared.
                            value = lv.at(clampInt(mapX[c][sx] + dx, 0, lv.width - 1),
                                          clampInt(mapY[c][sy] + dy, 0, lv.height - 1));
                        }
                        const float w = chosenWeight[s] * windowRow[dx];
                        sum += w * value;
                        wsum += w;
                    }
                }
                // wsum cannot be 0: the pixel is among its own sources, where the window is 1 and
                // the weight at least 1e-4.
                out[yy * static_cast<std::size_t>(W) + static_cast<std::size_t>(px)] = sum / wsum;
            }
        }
    }, 1);
    // Only now may the image change; written earlier, filtered pixels would feed into neighbours
    // still being gathered.
    std::memcpy(I.data, out.data(), n * sizeof(float));
}

void fpbd_denoise_color_only(const float* src, const float* guide, float* dst, int width, int height, float scale,
                             float smooth, float, float, float, float amount, float ratio) {
    // Unusable arguments return without a log entry and leave dst as it was.
    if (!src || !dst || width <= 0 || height <= 0) return;
    try {
        preProcess();
        image_t::init_similarity();
        const std::size_t w = static_cast<std::size_t>(width);
        // The source is read completely into these planes before dst is written, so one buffer may
        // serve as both. Luma is never filtered, only chroma.
        image_ptr Y = newImage(width, height), Cb = newImage(width, height), Cr = newImage(width, height);
        qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t i = y0 * w; i < y1 * w; ++i) {
                const float R = src[4 * i + 1], G = src[4 * i + 2], B = src[4 * i + 3];
                Y->data[i] = 0.299f * R + 0.587f * G + 0.114f * B;
                Cb->data[i] = -0.169f * R - 0.331f * G + 0.5f * B;
                Cr->data[i] = 0.5f * R - 0.419f * G - 0.081f * B;
            }
        }, 1);
        // The reduced chroma needs two samples a direction for its interpolation; it is never
        // larger than the image.
        auto reduced = [](int size, float r) {
            // A size of 100 at ratio 0.25 gives 25, and a ratio above 1 gives 100. A ratio of 0, a
            // negative one or NaN falls back to 2, or to 1 for a size of 1.
            const float f = static_cast<float>(size) * r;
            int s = f > 0.0f ? (f < static_cast<float>(size) ? static_cast<int>(f) : size) : 0;
            return std::max(s, std::min(size, 2));
        };
        const int sw = reduced(width, ratio), sh = reduced(height, ratio);
        // Assigning to the handle lets go of the full-size plane once its reduced copy exists.
        Cb = Cb->downsample(sw, sh);
        Cr = Cr->downsample(sw, sh);
        // Chosen so that both chroma planes together report about width * height steps. For 200 x
        // 100 at ratio 0.5, q is 0.5: each of the 50 rows reports 100 / 0.5 = 200 steps, 10000 a
        // plane.
        const float q = 2.0f * static_cast<float>(sw) * static_cast<float>(sh) /
                        (static_cast<float>(width) * static_cast<float>(height));
        qv::dispatch_apply(3, [&](std::size_t task) {
            // scale arrives as a fraction and is passed on in percent. The threshold is a fifth of
            // amount: 0.5 gives h = 0.1. Cb and Cr are separate planes, so they can be filtered in
            // place at the same time.
            if (task == 1) processImage(Cb, scale * 100.0f, amount * 0.2f, q);
            if (task == 2) processImage(Cr, scale * 100.0f, amount * 0.2f, q);
        });
        if (smooth > 0.0f) {
            // Filters in place with a radius of 5 * smooth, which the guided filter truncates to
            // whole pixels: smooth = 1 gives 5, smooth = 0.1 gives 0.
            guided_filter_gray(Cb->data, Cb->data, static_cast<uint64_t>(sw), static_cast<uint64_t>(sh),
                               smooth * 0.25f * 20.0f, 0.07f);
            guided_filter_gray(Cr->data, Cr->data, static_cast<uint64_t>(sw), static_cast<uint64_t>(sh),
                               smooth * 0.25f * 20.0f, 0.07f);
        }
        qv::dispatch_apply(static_cast<std::size_t>(height), [&](std::size_t y) {
            const float v = static_cast<float>(y) / static_cast<float>(height);
            for (std::size_t x = 0; x < w; ++x) {
                const float u = static_cast<float>(x) / static_cast<float>(width);
                const float cb = Cb->getSampleBilinear(u, v), cr = Cr->getSampleBilinear(u, v);
                const std::size_t i = y * w + x;
                const float Yv = Y->data[i];
                // Nothing is clamped, so values outside 0..1 pass through to dst.
                dst[4 * i + 1] = Yv + 1.402f * cr;
                dst[4 * i + 2] = Yv - 0.344f * cb - 0.714f * cr;
                dst[4 * i + 3] = Yv + 1.772f * cb;
            }
        });
    } catch (const std::bad_alloc&) {
        // The function returns nothing, so the log entry is the caller's only sign of the failure.
        QV_LOG_ERROR("fpbd_denoise_color_only: out of memory for %d x %d", width, height);
    }
}

void fpbd_denoise(const float* src, const float* guide, float* dst, int width, int height, float scale, float,
                  float amount) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    try {
        preProcess();
        image_t::init_similarity();
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        // One plane for each colour channel, taken from offsets 1 to 3 of the pixel; alpha at
        // offset 0 is neither read nor written.
        image_ptr channels[3] = {newImage(width, height), newImage(width, height), newImage(width, height)};
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) channels[c]->data[i] = src[4 * i + 1 + c];
        // The three planes share nothing but the read-only tables. Each reports width steps a row,
        // 3 * width * height in all.
        qv::dispatch_apply(3, [&](std::size_t c) { processImage(channels[c], scale * 100.0f, amount * 0.2f, 1.0f); });
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) dst[4 * i + 1 + c] = channels[c]->data[i];
    } catch (const std::bad_alloc&) {
        QV_LOG_ERROR("fpbd_denoise: out of memory for %d x %d", width, height);
    }
}

void fpbd_denoise_gray(const float* src, const float* guide, float* dst, int width, int height, float scale,
                       float smooth, float amount) {
    // Printed before the arguments are checked, so rejected calls show up on the console too.
    std::cout << "fpbd gray:" << "[" << width << "x" << height << "]" << " amount:" << amount << " scale:" << scale
              << " smooth:" << smooth << std::endl;
    if (!src || !dst || width <= 0 || height <= 0) return;
    try {
        preProcess();
        image_t::init_similarity();
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        image_ptr image = newImage(width, height);
        std::memcpy(image->data, src, n * sizeof(float));
        // amount is the threshold itself here, without the factor 0.2 of the colour entries: 0.1
        // accepts mean squared differences up to 0.01.
        processImage(image, scale * 100.0f, amount, 1.0f);
        std::memcpy(dst, image->data, n * sizeof(float));
    } catch (const std::bad_alloc&) {
        QV_LOG_ERROR("fpbd_denoise_gray: out of memory for %d x %d", width, height);
    }
}
