// The block-matching DCT denoiser on the CPU: its grid, constants, steps and entry points.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/denoise/dct_matrix.h"
#include "kernels/denoise/qv_denoise.h"
#include "kernels/denoise/qv_denoise_cpu.h"

using namespace qv::denoise;

namespace {

// The wave gives the matcher slowly varying structure and the seeded generator makes a repeat call
// with the same arguments return the same plane. Callers that need independent channels pass
// different seeds, and callers that compare a noisy plane with its source keep base equal.
std::vector<float> noisePlane(int w, int h, unsigned seed, float base = 0.5f, float sigma = 0.1f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    std::vector<float> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = base + 0.3f * std::sin(x * 0.11f) * std::cos(y * 0.07f) + n(rng);
    return p;
}

// Interleaves the planes with A first, so a pixel starts at i * 4 and its R, G and B sit at
// offsets 1 to 3. The loop runs over the length of r, so g and b must be at least as long.
std::vector<float> argbFromPlanes(const std::vector<float>& r, const std::vector<float>& g,
                                  const std::vector<float>& b, float a = 1.0f) {
    std::vector<float> out(r.size() * 4);
    for (size_t i = 0; i < r.size(); ++i) {
        out[i * 4] = a;
        out[i * 4 + 1] = r[i];
        out[i * 4 + 2] = g[i];
        out[i * 4 + 3] = b[i];
    }
    return out;
}

// Sums the power series of the modified Bessel function of order zero, (x/2)^(2k) / (k!)^2, with
// tgamma(k + 1) standing in for k!. For x = 0 the first term is 1 and the next is 0, so the loop
// ends with exactly 1.
double besselI0(double x) {
    double sum = 0, term = 1;
    for (int k = 0; term > 1e-18; ++k) {
        term = std::pow(x / 2, 2 * k) / std::pow(std::tgamma(k + 1.0), 2);
        sum += term;
    }
    return sum;
}

}  // namespace

// The expected count is (length - 25) / 5 + 1 from length 25 upwards: 544 gives 519 / 5 = 103,
// plus 1, which is 104. Length 24 has no room for a single position and must give an empty list
// rather than a wrapped unsigned count.
TEST(DenoisePatchGrid, PositionsAndCounts) {
    struct Case {
        int length;
        unsigned count;
    } cases[] = {{24, 0}, {25, 1}, {29, 1}, {30, 2}, {33, 2}, {544, 104}, {546, 105}};
    for (const Case& c : cases) {
        std::vector<uint32_t> p;
        ind_initialize(p, c.length, 8, 5);
        EXPECT_EQ(ind_size(c.length, 8, 5), c.count) << c.length;
        ASSERT_EQ(p.size(), c.count) << c.length;
        for (size_t k = 0; k < p.size(); ++k) EXPECT_EQ(p[k], 8 + 5 * k);
        if (!p.empty()) {
            // The matcher tries offsets from -8 to +7 and reads 8 pixels from there, so a position
            // p touches p - 8 to p + 14. Starting at 8 and ending at length - 17 or before keeps
            // that whole range inside the plane.
            EXPECT_LE(int(p.back()), c.length - 17);
        }
    }
}

TEST(DenoiseConstants, ThresholdsSwitchAtSigma35) {
    EXPECT_FLOAT_EQ(pixelMatchThreshold(0.349f * 100.0f), 2500.0f / (255.0f * 255.0f));
    // The upper value applies from 35 inclusive. 0.35f lies slightly below 0.35, but in single
    // precision the product with 100 rounds to exactly 35, so a strength scaled this way lands on
    // the upper side.
    EXPECT_FLOAT_EQ(pixelMatchThreshold(0.35f * 100.0f), 5000.0f / (255.0f * 255.0f));
    EXPECT_FLOAT_EQ(patchMatchThreshold(34.9f), 2.460592f);
    EXPECT_FLOAT_EQ(patchMatchThreshold(35.0f), 4.921184f);
    // A patch distance sums 64 squared pixel differences, so the patch limit is 64 times the pixel
    // limit on both sides of the switch: 64 * 2500 / 65025 = 2.460592.
    EXPECT_FLOAT_EQ(patchMatchThreshold(10.0f), 64.0f * pixelMatchThreshold(10.0f));
    EXPECT_FLOAT_EQ(patchMatchThreshold(80.0f), 64.0f * pixelMatchThreshold(80.0f));
    EXPECT_FLOAT_EQ(kLambda, 2.7f / 255.0f);
}

// Rebuilds the 8 x 8 table from a one-dimensional Kaiser window with beta 2 and rounds the product
// to four decimals, as the table holds it. At the corner w[0] = 1 / I0(2), about 0.4387, and its
// square rounds to 0.1924.
TEST(DenoiseConstants, KaiserWindowIsRoundedOuterProduct) {
    double w[8];
    for (int n = 0; n < 8; ++n) {
        // Maps samples 0 to 7 onto -1 to 1. Both ends are hit exactly, so the square root below
        // never gets a negative argument, and the window is symmetric about the gap between
        // samples 3 and 4.
        const double t = 2.0 * n / 7.0 - 1.0;
        w[n] = besselI0(2.0 * std::sqrt(1.0 - t * t)) / besselI0(2.0);
    }
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_FLOAT_EQ(kKaiser[r][c], float(std::round(w[r] * w[c] * 1e4) / 1e4)) << r << "," << c;
    const float firstRow[8] = {0.1924f, 0.2989f, 0.3846f, 0.4325f, 0.4325f, 0.3846f, 0.2989f, 0.1924f};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(kKaiser[0][c], firstRow[c]);
    EXPECT_EQ(kKaiser[3][3], 0.9718f);
    EXPECT_EQ(kKaiser[4][4], 0.9718f);
}

// One pixel over 512 forces a second tile, and the odd pixel goes to the last one. x0 and x1 bound
// the tile without its border, while tileH() includes the border on both sides: 512 + 2 * 16 =
// 544, or 546 with a border of 17.
TEST(DenoiseConstants, TilesOf513SplitAs256And257) {
    const Tiling t = tilingFor(513, 512);
    EXPECT_EQ(t.tilesX, 2);
    EXPECT_EQ(t.tilesY, 1);
    const Tile a = tileAt(t, 0, 0, 513, 512, 16), b = tileAt(t, 1, 0, 513, 512, 16);
    EXPECT_EQ(a.x1 - a.x0, 256);
    EXPECT_EQ(b.x1 - b.x0, 257);
    EXPECT_EQ(b.x1, 513);
    EXPECT_EQ(a.tileH(), 544);
    EXPECT_EQ(ind_size(a.tileH(), 8, 5), 104u);
    EXPECT_EQ(tileAt(t, 0, 0, 513, 512, 17).tileH(), 546);
    const Tiling one = tilingFor(512, 1);
    EXPECT_EQ(one.tilesX, 1);
    EXPECT_EQ(tileAt(one, 0, 0, 512, 1, 16).x1, 512);
}

// Mirroring does not repeat the edge pixel: -1 maps to 1, and 10 in a length of 10 maps to 2 * 9 -
// 10 = 8. Replication stops at the nearest edge instead.
TEST(DenoiseConstants, BorderRules) {
    EXPECT_EQ(mirrorIndex(-1, 10), 1);
    EXPECT_EQ(mirrorIndex(10, 10), 8);
    EXPECT_EQ(mirrorIndex(-3, 1), 0);
    // The result 0 fits a reflection at both ends before the clamp: -30 becomes 30, then 2 * 3 -
    // 30 = -24, which clamps to 0. Clamping straight after the first reflection would give 3.
    EXPECT_EQ(mirrorIndex(-30, 4), 0);  // reflected once, then clamped
    EXPECT_EQ(replicateIndex(-1, 10), 0);
    EXPECT_EQ(replicateIndex(12, 10), 9);
}

// Compares the matrix version with the double sum of the orthonormal DCT-II. The first index of
// the result is the vertical frequency and the second the horizontal one, so a transposed output
// would fail here even though the round trip still passed.
TEST(DenoiseMatrixDct, ForwardMatchesDefinitionAndInverts) {
    std::vector<float> block = noisePlane(8, 8, 3);
    std::vector<float> orig = block;
    DCT2D8x8(block.data(), 1);
    const double pi = 3.14159265358979323846;
    for (int k1 = 0; k1 < 8; ++k1)
        for (int k2 = 0; k2 < 8; ++k2) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // The factors sqrt(1/8) for frequency 0 and sqrt(2/8) for the others make the
                    // basis orthonormal, so the inverse needs no extra scaling.
                    const double a = k1 ? std::sqrt(0.25) * std::cos((2 * y + 1) * k1 * pi / 16) : std::sqrt(0.125);
                    const double b = k2 ? std::sqrt(0.25) * std::cos((2 * x + 1) * k2 * pi / 16) : std::sqrt(0.125);
                    sum += a * b * orig[y * 8 + x];
                }
            EXPECT_NEAR(block[k1 * 8 + k2], sum, 1e-5);
        }
    DCT2D8x8(block.data(), -1);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(block[i], orig[i], 1e-5);

    std::vector<float> big = noisePlane(16, 16, 4), big0 = big;
    DCT2D16x16(big.data(), 1);
    // For size 16 the frequency-0 factor is sqrt(1/16) in both directions, so the first
    // coefficient is the sum of the block divided by 16, not its mean.
    EXPECT_NEAR(big[0], std::accumulate(big0.begin(), big0.end(), 0.0) / 16.0, 1e-4);
    DCT2D16x16(big.data(), -1);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(big[i], big0[i], 1e-5);
}

// The comparison with orig is exact because a rejected direction must not run even one pass over
// the data. Stdout is captured around the call since the function reports the error there and
// returns nothing to test.
TEST(DenoiseMatrixDct, InvalidDirectionLeavesBlockAndSaysSo) {
    std::vector<float> block = noisePlane(8, 8, 5), orig = block;
    testing::internal::CaptureStdout();
    DCT2D8x8(block.data(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: DCT1D flag should be 1 (forward) or -1 (inverse). "), std::string::npos);
    EXPECT_EQ(block, orig);
}

// Coefficients are stored densely, 64 floats for the patch whose top left pixel is (x, y),
// starting at (y * w + x) * 64. The stack step relies on this layout to look up a match by its
// position alone.
TEST(DenoiseSteps, DctOfEveryPositionIsThePatchTransform) {
    const int w = 30, h = 27;
    const std::vector<float> plane = noisePlane(w, h, 7);
    std::vector<float> coef(size_t(w) * h * 64, -7.0f);
    _dct_CPU(plane.data(), coef.data(), w, h);
    // The samples include both leading edges and patches close to the far ones: at h - 9 = 18 a
    // patch covers rows 18 to 25 of the 27.
    for (int y : {0, 5, h - 9})
        for (int x : {0, 11, w - 9}) {
            float block[64];
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) block[v * 8 + u] = plane[size_t(y + v) * w + x + u];
            DCT2D8x8(block, 1);
            for (int k = 0; k < 64; ++k)
                EXPECT_NEAR(coef[(size_t(y) * w + x) * 64 + k], block[k], 2e-6) << x << "," << y << "," << k;
        }
    // The first 256 floats are the patches at x = 0 to 3 of row 0, lying back to back, so they can
    // be passed to the inverse as a run of four blocks.
    std::vector<float> blocks(coef.begin(), coef.begin() + 64 * 4);
    _idct_CPU(blocks.data(), 4, 1);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) EXPECT_NEAR(blocks[v * 8 + u], plane[size_t(v) * w + u], 2e-6);
}

// The matcher against a plain statement of its rule: the 15 nearest by distance, visiting
// order breaking ties, after the reference itself.
TEST(DenoiseSteps, BlockMatchingKeepsTheNearestInVisitingOrder) {
    const int w = 45, h = 40;
    std::vector<float> plane = noisePlane(w, h, 11);
    // Quantised values make many exact ties.
    for (float& v : plane) v = std::round(v * 8.0f) / 8.0f;
    std::vector<uint32_t> xs, ys;
    ind_initialize(xs, w, 8, 5);
    ind_initialize(ys, h, 8, 5);
    // A group takes 16 entries: the reference position, then its 15 matches. Entries are flat
    // pixel indices, y * w + x, in the plane.
    std::vector<uint32_t> matches(xs.size() * ys.size() * 16);
    _denoise_BM_CPU(xs.data(), ys.data(), int(xs.size()), int(ys.size()), plane.data(), w, h, 2.46f,
                    matches.data());
    for (size_t j = 0; j < ys.size(); ++j)
        for (size_t i = 0; i < xs.size(); ++i) {
            const int x = xs[i], y = ys[j];
            struct Cand {
                float d;
                int order;
                uint32_t pos;
            };
            std::vector<Cand> cands;
            // This nesting is the visiting order under test: bands of four rows, then columns,
            // then the rows within the band. Reordering the loops would change which candidate
            // wins a tie.
            for (int rb = 0; rb < 16; rb += 4)
                for (int c = 0; c < 16; ++c)
                    for (int r = rb; r < rb + 4; ++r) {
                        float d = 0;
                        for (int v = 0; v < 8; ++v)
                            for (int u = 0; u < 8; ++u) {
                                const float e = plane[size_t(y + r - 8 + v) * w + x + c - 8 + u] -
                                                plane[size_t(y + v) * w + x + u];
                                // Plane values are multiples of 1/8, so these squares are
                                // multiples of 1/64 and their sums are exact in float. Equal
                                // distances therefore compare equal whatever order the matcher
                                // adds them in.
                                d = d + e * e;
                            }
                        cands.push_back({d, int(cands.size()), uint32_t((y + r - 8) * w + x + c - 8)});
                    }
            // A stable sort keeps equal distances in the order they were pushed. The reference is
            // itself a candidate at row 8, column 8 with distance 0, so it can appear among the 15
            // matches as well as in entry 0.
            std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.d < b.d; });
            const uint32_t* list = &matches[(j * xs.size() + i) * 16];
            ASSERT_EQ(list[0], uint32_t(y * w + x));
            for (int k = 0; k < 15; ++k) ASSERT_EQ(list[1 + k], cands[k].pos) << i << "," << j << "," << k;
        }
}

// With all distances equal to 0, visiting order alone decides. Match k = 5 is column 1, row 1,
// hence position (6, 6) and index 6 * 40 + 6 = 246. The reference is the 161st candidate visited,
// far too late to be picked.
TEST(DenoiseSteps, FlatRegionTakesTheFirst15Visited) {
    const int w = 40, h = 40;
    std::vector<float> plane(size_t(w) * h, 0.25f);
    std::vector<uint32_t> xs{13}, ys{13}, list(16);
    _denoise_BM_CPU(xs.data(), ys.data(), 1, 1, plane.data(), w, h, 2.46f, list.data());
    EXPECT_EQ(list[0], uint32_t(13 * w + 13));
    // Row block 0, columns 0..3, four rows each; the reference (row 8, column 8) is not among them.
    for (int k = 0; k < 15; ++k) {
        const int c = k / 4, r = k % 4;
        EXPECT_EQ(list[1 + k], uint32_t((13 + r - 8) * w + 13 + c - 8)) << k;
    }
}

TEST(DenoiseSteps, StackZeroesSmallWalshHadamardOutputs) {
    // One group whose 16 patches are one position: only the first transform output is non-zero
    // (16 times each coefficient), so a threshold below it returns the coefficients and one
    // above it returns zeros.
    const int w = 30, h = 30;
    std::vector<float> coef(size_t(w) * h * 64, 0.0f);
    const uint32_t pos = 9 * w + 9;
    // The coefficients run from 0.01 to 0.64 so that the threshold falls between two of them: 16 *
    // 0.02 = 0.32 is zeroed, while 16 * 0.03 = 0.48 survives and comes back as 0.03.
    for (int k = 0; k < 64; ++k) coef[size_t(pos) * 64 + k] = 0.01f * (k + 1);
    std::vector<uint32_t> list(16, pos), xs{9}, ys{9};
    std::vector<float> factor(size_t(w) * h, 1.0f), stack(1024);
    const float sigma = 10.0f;
    const float t = kLambda * sigma * 4.0f;  // 0.4235: kills 16 * c for c below 0.0265
    _denoise_stack_CPU(xs.data(), ys.data(), 1, 1, list.data(), stack.data(), coef.data(), factor.data(), w, h,
                       kLambda, sigma);
    for (int s = 0; s < 16; ++s)
        for (int k = 0; k < 64; ++k) {
            const float c = 0.01f * (k + 1);
            EXPECT_FLOAT_EQ(stack[s * 64 + k], 16.0f * c > t ? c : 0.0f) << s << "," << k;
        }
    // The factor plane at the reference scales the threshold.
    factor[pos] = 0.0f;
    _denoise_stack_CPU(xs.data(), ys.data(), 1, 1, list.data(), stack.data(), coef.data(), factor.data(), w, h,
                       kLambda, sigma);
    // With a factor of 0 the threshold is 0 too, so 16 * 0.01 = 0.16 survives. The first call left
    // 0 in this slot, so the value also shows that the second call rewrote the stack.
    EXPECT_FLOAT_EQ(stack[0], 0.01f);
}

// As each stacked patch equals the plane at its own position, the contributions to a pixel agree,
// and a normalised weighted mean returns that pixel whatever the weights or number of overlaps.
TEST(DenoiseSteps, AggregationOfIdentityStackGivesThePlane) {
    // Stacks that hold the patches themselves aggregate back to the plane.
    const int w = 41, h = 37;
    const std::vector<float> plane = noisePlane(w, h, 21);
    std::vector<uint32_t> xs, ys;
    ind_initialize(xs, w, 8, 5);
    ind_initialize(ys, h, 8, 5);
    const int nX = int(xs.size()), nY = int(ys.size());
    std::vector<uint32_t> matches(size_t(nX) * nY * 16);
    _denoise_BM_CPU(xs.data(), ys.data(), nX, nY, plane.data(), w, h, 2.46f, matches.data());
    std::vector<float> stack(size_t(nX) * nY * 1024), acc(size_t(w) * h * 2, 0.0f), out(size_t(w) * h, 0.0f);
    for (int g = 0; g < nX * nY; ++g)
        for (int s = 0; s < 16; ++s)
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    stack[size_t(g) * 1024 + s * 64 + v * 8 + u] = plane[matches[g * 16 + s] + v * w + u];
    // The groups are applied in 25 passes, one for each pair of offsets from 0 to 4, all adding
    // into the same acc. That buffer holds two floats per pixel and has to be zero before the
    // first pass.
    for (int oy = 0; oy < 5; ++oy)
        for (int ox = 0; ox < 5; ++ox)
            _apply_stack_CPU(ox, oy, nX, nY, matches.data(), stack.data(), nullptr, w, h, acc.data());
    _aggregate_CPU(acc.data(), out.data(), w, h);
    // The reference patches at columns 8, 13, 18 and 23 overlap and cover columns 8 to 30, and
    // their rows cover 8 to 25. The pixels checked, columns 16 to 24 and rows 16 to 20, thus have
    // at least one contribution.
    for (int y = 16; y < h - 16; ++y)
        for (int x = 16; x < w - 16; ++x) EXPECT_NEAR(out[size_t(y) * w + x], plane[size_t(y) * w + x], 1e-5);
}

TEST(DenoiseEntry, StrengthZeroIsTheIdentity) {
    const int w = 70, h = 53;
    const std::vector<float> r = noisePlane(w, h, 1), g = noisePlane(w, h, 2), b = noisePlane(w, h, 3);
    {
        std::vector<float> dst(r.size(), -1.0f);
        // The guide is a different picture from the source, so the check also fails if guide
        // values leak into the output. The grey path is compared with r unclamped.
        denoise_gray_cpu(r.data(), g.data(), dst.data(), w, h, 0.0f);
        for (size_t i = 0; i < r.size(); ++i) ASSERT_NEAR(dst[i], r[i], 2e-6) << i;
    }
    {
        std::vector<float> src = argbFromPlanes(r, g, b, 0.3f), guide = src, dst(src.size(), -1.0f);
        denoise_cpu(src.data(), guide.data(), dst.data(), w, h, 0.0f);
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(src[i * 4], 1.0f);   // the CPU port writes the threshold factor into src
            EXPECT_EQ(dst[i * 4], -1.0f);  // A of dst is not written
            for (int c = 1; c <= 3; ++c)
                ASSERT_NEAR(dst[i * 4 + c], std::clamp(src[i * 4 + c], 0.0f, 1.0f), 2e-6) << i;
        }
    }
    {
        std::vector<float> src = argbFromPlanes(r, g, b), dst(src.size(), -1.0f);
        denoise_luma_cpu(src.data(), dst.data(), w, h, 0.0f);
        for (size_t i = 0; i < r.size(); ++i) {
            const float* s = &src[i * 4];
            // Luma is clamped before recombination but chroma is not, so the expected channels may
            // leave 0 to 1. They are recomputed rather than compared with src because the rounded
            // matrices are not exact inverses: R returns with about -0.0004 of G and +0.0004 of B.
            const float y = std::clamp(0.299f * s[1] + 0.587f * s[2] + 0.114f * s[3], 0.0f, 1.0f);
            const float cr = 0.5f * s[1] - 0.419f * s[2] - 0.081f * s[3];
            const float cb = -0.169f * s[1] - 0.331f * s[2] + 0.5f * s[3];
            ASSERT_NEAR(dst[i * 4 + 1], y + 1.402f * cr, 1e-5);
            ASSERT_NEAR(dst[i * 4 + 2], y - 0.344f * cb - 0.714f * cr, 1e-5);
            ASSERT_NEAR(dst[i * 4 + 3], y + 1.772f * cb, 1e-5);
        }
    }
}

TEST(DenoiseEntry, ReducesNoiseOfASmoothPicture) {
    const int w = 96, h = 80;
    const std::vector<float> clean = noisePlane(w, h, 9, 0.5f, 0.0f);
    const std::vector<float> noisy = noisePlane(w, h, 9, 0.5f, 0.06f);
    std::vector<float> dst(clean.size());
    denoise_gray_cpu(noisy.data(), noisy.data(), dst.data(), w, h, 0.2f);
    double before = 0, after = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        before += (noisy[i] - clean[i]) * (noisy[i] - clean[i]);
        after += (dst[i] - clean[i]) * (dst[i] - clean[i]);
    }
    // The sums hold squared errors, so a factor of 0.4 asks for the RMS error to drop below about
    // 0.63 of what it was.
    EXPECT_LT(after, before * 0.4);
}

// These sizes depend on the border to fit a patch grid at all: one pixel with a border of 16 on
// both sides gives 33, which holds two positions, 8 and 13, and the patch at 13 covers the pixel
// at 16.
TEST(DenoiseEntry, OnePixelWideAndTinyImagesWork) {
    for (auto [w, h] : {std::pair{1, 37}, std::pair{37, 1}, std::pair{1, 1}, std::pair{3, 2}}) {
        const std::vector<float> src = noisePlane(w, h, 13);
        std::vector<float> dst(src.size(), -5.0f);
        denoise_gray_cpu(src.data(), src.data(), dst.data(), w, h, 0.3f);
        // The range is loose on purpose of scope: it rejects the -5 fill, so an unwritten pixel
        // fails, along with infinities and NaN, without pinning the filtered values.
        for (float v : dst) EXPECT_TRUE(std::isfinite(v) && v > -1.0f && v < 2.0f);
    }
}

// Covers a zero width, a null guide and a null source. Sixteen floats serve both layouts, as a 4 x
// 4 grey plane or a 2 x 2 ARGB picture, and the -1 fill reveals any write.
TEST(DenoiseEntry, InvalidArgumentsLeaveDestinationAlone) {
    std::vector<float> src(16, 0.5f), dst(16, -1.0f);
    denoise_gray_cpu(src.data(), src.data(), dst.data(), 0, 4, 0.5f);
    denoise_gray_cpu(src.data(), nullptr, dst.data(), 4, 4, 0.5f);
    denoise_luma_cpu(nullptr, dst.data(), 2, 2, 0.5f);
    for (float v : dst) EXPECT_EQ(v, -1.0f);
    int64_t counter = 42;
    qv_denoiseCalcProgress(100, 100, 0.5f, &counter);
    EXPECT_EQ(counter, 42);
}

// At 600 pixels wide the picture splits into two tiles, so the result must not depend on which
// tile finishes first or on how work is shared out.
TEST(DenoiseEntry, SameBytesWithOneThreadAndMany) {
    const int w = 600, h = 90;  // two tiles across
    const std::vector<float> r = noisePlane(w, h, 31), g = noisePlane(w, h, 32), b = noisePlane(w, h, 33);
    std::vector<float> src = argbFromPlanes(r, g, b), guide = src;
    // A of the output is not written by denoise_cpu, so both buffers need the same starting value
    // for the byte comparison below to hold.
    std::vector<float> many(src.size(), 0.0f), one(src.size(), 0.0f);
    denoise_cpu(src.data(), guide.data(), many.data(), w, h, 0.35f);
    {
        qv::ScopedThreadLimit limit(1);
        // src is not refilled between the calls, so this run starts from the A channel as the
        // first one left it. The thread limit lasts until the enclosing block ends.
        denoise_cpu(src.data(), guide.data(), one.data(), w, h, 0.35f);
    }
    EXPECT_EQ(std::memcmp(many.data(), one.data(), many.size() * sizeof(float)), 0);
}
