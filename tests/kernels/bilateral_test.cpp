// Bilateral grid, truncated-kernel bilateral filter and detail levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/dt_bilateral.h"
#include "BilateralPlainGrid.h"
#include "kernels/split_image_to_details.h"
#include "kernels/truncated_kernel_bf.h"
#include "kernels/work_plane.h"

namespace {

// Two flat halves with a step between them, plus deterministic noise.
std::vector<float> stepPlane(int w, int h, float lo = 0.2f, float hi = 0.8f, float noise = 0.03f) {
    std::vector<float> p(static_cast<std::size_t>(w) * h);
    unsigned s = 12345u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            float n = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * 2.0f * noise;
            p[static_cast<std::size_t>(y) * w + x] = (x < w / 2 ? lo : hi) + n;
        }
    return p;
}

float meanAbsDiffFrom(const std::vector<float>& p, int w, int x0, int x1, int h, float v) {
    double s = 0;
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = x0; x < x1; ++x, ++n) s += std::fabs(p[static_cast<std::size_t>(y) * w + x] - v);
    return static_cast<float>(s / n);
}

}  // namespace

TEST(DtBilateral, MemoryUseOfTheDocumentedExample) {
    EXPECT_EQ(dt_bilateral_memory_use(1000, 1000, 10.0f, 0.1f), 2081004u);
    EXPECT_EQ(dt_bilateral_singlebuffer_size(1000, 1000, 10.0f, 0.1f), 2081004u);
}

TEST(DtBilateral, GridSizes) {
    struct Case {
        int w, h;
        float ss, sr;
        int cx, cy, cz;
    } cases[] = {
        {1000, 1000, 10.0f, 0.1f, 101, 101, 11},
        {30, 20, 100.0f, 0.01f, 5, 5, 51},   // sigma_s larger than the image, fine range
        {30, 20, 100.0f, 0.001f, 5, 5, 51},
        {100000, 7, 1.0f, 1.0f, 901, 8, 5},  // clamped at both ends
    };
    for (const Case& c : cases) {
        dt_bilateral_t* b = dt_bilateral_init(c.w, c.h, c.ss, c.sr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size_x, c.cx);
        EXPECT_EQ(b->size_y, c.cy);
        EXPECT_EQ(b->size_z, c.cz);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->buf) % 16, 0u);
        dt_bilateral_free(b);
    }
    dt_bilateral_free(nullptr);
}

TEST(DtBilateral, ConstantPlaneStaysConstant) {
    const int w = 37, h = 23;
    for (float v : {0.0f, 0.3f, 0.5f, 1.0f}) {
        std::vector<float> src(w * h, v), dst(w * h, -1.0f);
        dt_bilateral_gray(src.data(), dst.data(), w, h, 8.0f, 0.1f);
        for (float o : dst) EXPECT_NEAR(o, v, 1e-5f);
    }
}

TEST(DtBilateral, SmoothsFlatAreasAndKeepsTheStep) {
    const int w = 64, h = 32;
    auto src = stepPlane(w, h);
    std::vector<float> dst(src.size());
    dt_bilateral_gray(src.data(), dst.data(), w, h, 4.0f, 0.1f);
    // Noise shrinks inside the halves while the two levels stay apart.
    EXPECT_LT(meanAbsDiffFrom(dst, w, 4, w / 2 - 4, h, 0.2f), meanAbsDiffFrom(src, w, 4, w / 2 - 4, h, 0.2f));
    EXPECT_LT(meanAbsDiffFrom(dst, w, w / 2 + 4, w - 4, h, 0.8f), 0.05f);
}

TEST(DtBilateral, InPlaceEqualsSeparateBuffers) {
    const int w = 41, h = 29;
    auto src = stepPlane(w, h);
    std::vector<float> out(src.size()), inplace = src;
    dt_bilateral_gray(src.data(), out.data(), w, h, 5.0f, 0.1f);
    dt_bilateral_gray(inplace.data(), inplace.data(), w, h, 5.0f, 0.1f);
    EXPECT_EQ(0, std::memcmp(out.data(), inplace.data(), out.size() * sizeof(float)));
}

TEST(DtBilateral, OutOfRangeAndNonFiniteInputsStayInsideTheGrid) {
    const int w = 16, h = 8;
    std::vector<float> src(w * h, 0.5f);
    src[3] = -4.0f;
    src[9] = 7.0f;
    src[17] = std::numeric_limits<float>::quiet_NaN();
    src[18] = std::numeric_limits<float>::infinity();
    src[19] = -std::numeric_limits<float>::infinity();
    std::vector<float> dst(src.size(), -1.0f);
    dt_bilateral_gray(src.data(), dst.data(), w, h, 4.0f, 0.1f);
    for (float o : dst) {
        EXPECT_TRUE(std::isfinite(o));
        EXPECT_GE(o, 0.0f);
    }
    // Slicing starts from the clamped value.
    EXPECT_LT(dst[9], 1.1f);
}

TEST(DtBilateral, UnusableSigmasAreRefusedAndTheImageIsCopied) {
    const int w = 10, h = 6;
    auto src = stepPlane(w, h);
    for (float ss : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(dt_bilateral_init(w, h, ss, 0.1f), nullptr);
        EXPECT_EQ(dt_bilateral_init(w, h, 4.0f, ss), nullptr);
        EXPECT_EQ(dt_bilateral_memory_use(w, h, ss, 0.1f), 0u);
        std::vector<float> dst(src.size(), -1.0f);
        dt_bilateral_gray(src.data(), dst.data(), w, h, ss, 0.1f);
        EXPECT_EQ(dst, src);
    }
    EXPECT_EQ(dt_bilateral_init(0, 5, 4.0f, 0.1f), nullptr);
}

TEST(DtBilateral, SliceToOutputAddsToTheExistingValues) {
    const int w = 20, h = 12;
    auto src = stepPlane(w, h);
    dt_bilateral_t* b = dt_bilateral_init(w, h, 4.0f, 0.1f);
    ASSERT_NE(b, nullptr);
    dt_bilateral_splat(b, src.data());
    dt_bilateral_blur(b);
    std::vector<float> sliced(src.size()), base(src.size(), 0.5f);
    dt_bilateral_slice(b, src.data(), sliced.data(), -1.0f);
    dt_bilateral_slice_to_output(b, src.data(), base.data(), -1.0f);
    for (std::size_t i = 0; i < src.size(); ++i)
        EXPECT_NEAR(base[i] - 0.5f, sliced[i] - src[i], 1e-6f) << i;
    dt_bilateral_free(b);
}

// Leaves a kept block of the grid's size full of an earlier pass's cells, for the next grid of
// these parameters to take while the caller's WorkBlockReuse lives.
bool keepStaleGridBlock(int w, int h, float ss, float sr) {
    dt_bilateral_t* probe = dt_bilateral_init(w, h, ss, sr);
    if (!probe) return false;
    const std::size_t bytes = std::size_t(probe->size_x) * probe->size_y * probe->size_z * sizeof(float);
    dt_bilateral_free(probe);
    std::size_t size = 0;
    auto* stale = static_cast<float*>(qv::kern::allocWorkBlock(bytes, &size));
    if (!stale) return false;
    std::fill(stale, stale + bytes / sizeof(float), 1.0e6f);
    qv::kern::releaseWorkBlock(stale, size);
    return true;
}

TEST(DtBilateral, MatchesThePlainGridBitForBit) {
    struct Case {
        int w, h;
        float ss, sr;
    };
    // Square and tall grids, a fine sigma whose grid reaches the 900-cell limit (so rows past
    // the image's last stay empty), odd sizes and out-of-range values.
    const Case cases[] = {{40, 30, 4.0f, 0.1f}, {23, 61, 3.0f, 0.2f}, {1000, 160, 0.5f, 0.1f}, {7, 5, 1.0f, 0.05f}};
    for (const Case& c : cases) {
        auto src = stepPlane(c.w, c.h, 0.1f, 0.9f, 0.2f);
        src[3] = 1.5f, src[src.size() / 2] = -0.25f;
        const auto expect = plainGridSmoothing(src, c.w, c.h, c.ss, c.sr);
        for (std::size_t threads : {std::size_t(1), std::size_t(4)}) {
            qv::ScopedThreadLimit limit(threads);
            std::vector<float> out(src.size());
            dt_bilateral_gray(src.data(), out.data(), c.w, c.h, c.ss, c.sr);
            EXPECT_EQ(0, std::memcmp(expect.data(), out.data(), out.size() * sizeof(float)))
                << c.w << " x " << c.h << ", " << threads << " threads";
        }
    }
}

// The read-back on the processor's widest vectors gives the bytes of the plain one-pixel form: whole and partial vectors, pixels whose corners lie in a few cells (flat
// halves) or far apart (noise, a step), up to the last cells of a row, values outside 0..1 and
// not finite, results pulled up to zero, a detail that sharpens, the read-back added to an output
// and row by row.
TEST(DtBilateral, ReadBackInVectorsGivesTheBytesOfThePlainForm) {
    struct Case {
        int w, h;
        float ss, sr, detail;
        bool toOutput;
    };
    const Case cases[] = {{53, 21, 2.5f, 0.1f, -1.0f, false}, {48, 9, 0.7f, 0.05f, 3.0f, false}, {37, 17, 4.0f, 0.2f, 1.5f, true}};
    std::ptrdiff_t pulledUp = 0;
    for (const Case& c : cases) {
        auto src = stepPlane(c.w, c.h, 0.05f, 0.95f, 0.3f);
        src[1] = 1.5f, src[18] = -0.25f, src[c.w + 5] = std::numeric_limits<float>::quiet_NaN();
        src[c.w + 20] = std::numeric_limits<float>::infinity(), src[2 * c.w + 33] = -std::numeric_limits<float>::infinity();
        dt_bilateral_t* b = dt_bilateral_build(c.w, c.h, c.ss, c.sr, src.data());
        ASSERT_NE(b, nullptr);
        std::vector<float> out[2], rows[2];
        for (int four = 0; four < 2; ++four) {
            dt_bilateral_use_plain_slice_for_tests(four == 1);
            out[four].assign(src.size(), 0.25f);
            if (c.toOutput)
                dt_bilateral_slice_to_output(b, src.data(), out[four].data(), c.detail);
            else
                dt_bilateral_slice(b, src.data(), out[four].data(), c.detail);
            const dt_bilateral_rows sliced(b, c.detail);
            rows[four] = src;
            for (int y = 0; y < c.h; ++y)
                sliced.slice(y, rows[four].data() + std::size_t(y) * c.w, rows[four].data() + std::size_t(y) * c.w, c.w);
        }
        dt_bilateral_use_plain_slice_for_tests(false);
        dt_bilateral_free(b);
        EXPECT_EQ(0, std::memcmp(out[0].data(), out[1].data(), src.size() * sizeof(float))) << c.w << " x " << c.h;
        EXPECT_EQ(0, std::memcmp(rows[0].data(), rows[1].data(), src.size() * sizeof(float))) << c.w << " x " << c.h;
        if (!c.toOutput) pulledUp += std::count(out[0].begin(), out[0].end(), 0.0f);
    }
    EXPECT_GT(pulledUp, 0);
}

// Smooth ramps put long runs of neighbouring pixels into the same eight cells, and cells are
// shared between runs that follow one another along a row and between pixel rows that fall on
// the same grid rows; every cell must still get its terms one by one in the order of the pixels.
TEST(DtBilateral, RunsOfPixelsInTheSameCellsMatchThePlainGridBitForBit) {
    struct Case {
        int w, h;
        float ss, sr;
    };
    const Case cases[] = {{203, 97, 12.0f, 0.1f}, {64, 130, 5.0f, 0.25f}, {333, 41, 30.0f, 0.05f}};
    for (const Case& c : cases) {
        std::vector<float> src(static_cast<std::size_t>(c.w) * c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                src[static_cast<std::size_t>(y) * c.w + x] =
                    0.5f + 0.45f * std::sin(0.021f * static_cast<float>(x)) * std::cos(0.017f * static_cast<float>(y)) +
                    0.001f * static_cast<float>((x * 7 + y * 13) % 5);
        const auto expect = plainGridSmoothing(src, c.w, c.h, c.ss, c.sr);
        for (std::size_t threads : {std::size_t(1), std::size_t(3)}) {
            qv::ScopedThreadLimit limit(threads);
            std::vector<float> out(src.size());
            dt_bilateral_gray(src.data(), out.data(), c.w, c.h, c.ss, c.sr);
            EXPECT_EQ(0, std::memcmp(expect.data(), out.data(), out.size() * sizeof(float)))
                << c.w << " x " << c.h << ", " << threads << " threads";
        }
    }
}

// A grid block kept from an earlier pass holds that pass's cells; every cell the grid reads must
// still start from zero, so the result matches the plain grid bit for bit.
TEST(DtBilateral, GridInAReusedBlockMatchesThePlainGrid) {
    const int w = 1000, h = 160;
    const float ss = 0.5f, sr = 0.1f;
    auto src = stepPlane(w, h, 0.1f, 0.9f, 0.2f);
    const auto expect = plainGridSmoothing(src, w, h, ss, sr);
    qv::kern::WorkBlockReuse reuse;
    ASSERT_TRUE(keepStaleGridBlock(w, h, ss, sr));
    std::vector<float> out(src.size());
    dt_bilateral_gray(src.data(), out.data(), w, h, ss, sr);
    EXPECT_EQ(0, std::memcmp(expect.data(), out.data(), out.size() * sizeof(float)));
}

// A grid filled from rows made on demand and read back a row at a time gives the bytes of the
// whole-plane splat and slice, whatever the threads; rows may be asked for more than once. A grid
// that cannot be made reads back each row unchanged, as dt_bilateral_gray copies the plane.
TEST(DtBilateral, RowsOnDemandMatchTheWholePlane) {
    struct Case {
        int w, h;
        float ss, sr;
    };
    const Case cases[] = {{203, 97, 12.0f, 0.1f}, {1000, 160, 0.5f, 0.1f}, {7, 5, 1.0f, 0.05f}, {40, 30, 0.0f, 0.1f}};
    for (const Case& c : cases) {
        auto src = stepPlane(c.w, c.h, 0.1f, 0.9f, 0.2f);
        src[3] = 1.5f, src[src.size() / 2] = -0.25f;
        std::vector<float> expect(src.size());
        dt_bilateral_gray(src.data(), expect.data(), c.w, c.h, c.ss, c.sr);
        for (std::size_t threads : {std::size_t(1), std::size_t(4)}) {
            qv::ScopedThreadLimit limit(threads);
            dt_bilateral_t* b = dt_bilateral_init(c.w, c.h, c.ss, c.sr);
            if (b) {
                dt_bilateral_splat_rows(b, [&](std::size_t y, float* v) {
                    std::copy(src.begin() + y * c.w, src.begin() + (y + 1) * c.w, v);
                });
                dt_bilateral_blur(b);
            }
            const dt_bilateral_rows rows(b, -1.0f);
            std::vector<float> out(src.size(), -1.0f), inPlace = src;
            for (int y = 0; y < c.h; ++y) {
                rows.slice(y, src.data() + std::size_t(y) * c.w, out.data() + std::size_t(y) * c.w, c.w);
                rows.slice(y, inPlace.data() + std::size_t(y) * c.w, inPlace.data() + std::size_t(y) * c.w, c.w);
            }
            dt_bilateral_free(b);
            EXPECT_EQ(0, std::memcmp(expect.data(), out.data(), out.size() * sizeof(float)))
                << c.w << " x " << c.h << ", " << threads << " threads";
            EXPECT_EQ(0, std::memcmp(expect.data(), inPlace.data(), out.size() * sizeof(float)))
                << c.w << " x " << c.h << ", " << threads << " threads";
        }
    }
}

// A grid built in one step, from a plane or from rows made on demand, in a block that holds an
// earlier pass's cells, is the plain grid: every band clears its own cells and is blurred along x
// only once it holds all its terms, whatever the threads.
TEST(DtBilateral, GridBuiltInOneStepMatchesThePlainGrid) {
    struct Case {
        int w, h;
        float ss, sr;
    };
    // Bands of grid rows that the pixel rows straddle, a grid at the 900-cell limit, one band.
    const Case cases[] = {{203, 97, 3.0f, 0.1f}, {1000, 160, 0.5f, 0.1f}, {9, 7, 2.0f, 0.25f}};
    for (const Case& c : cases) {
        auto src = stepPlane(c.w, c.h, 0.1f, 0.9f, 0.2f);
        src[5] = 1.5f, src[src.size() / 3] = -0.25f;
        const auto expect = plainGridSmoothing(src, c.w, c.h, c.ss, c.sr);
        for (bool fromRows : {false, true})
            for (std::size_t threads : {std::size_t(1), std::size_t(4)}) {
                qv::ScopedThreadLimit limit(threads);
                qv::kern::WorkBlockReuse reuse;
                ASSERT_TRUE(keepStaleGridBlock(c.w, c.h, c.ss, c.sr));
                auto fill = [&](std::size_t y, float* v) {
                    std::copy(src.begin() + y * c.w, src.begin() + (y + 1) * c.w, v);
                };
                dt_bilateral_t* b = fromRows ? dt_bilateral_build(c.w, c.h, c.ss, c.sr, nullptr, fill)
                                             : dt_bilateral_build(c.w, c.h, c.ss, c.sr, src.data());
                ASSERT_NE(b, nullptr);
                std::vector<float> out(src.size());
                dt_bilateral_slice(b, src.data(), out.data(), -1.0f);
                dt_bilateral_free(b);
                EXPECT_EQ(0, std::memcmp(expect.data(), out.data(), out.size() * sizeof(float)))
                    << c.w << " x " << c.h << (fromRows ? ", from rows, " : ", from a plane, ") << threads << " threads";
            }
    }
}

// Cells narrower than a pixel, so that each pixel lies cells on from the one before it along x and
// grid rows lie between the pixel rows' ones without any terms, sixteen value cells, and pictures
// of a few pixels: the grid built in one step is still the plain grid.
TEST(DtBilateral, GridOfCellsNarrowerThanAPixelMatchesThePlainGrid) {
    struct Case {
        int w, h;
        float ss, sr;
        int cz;
    };
    const Case cases[] = {{9, 7, 0.5f, 0.1f, 11}, {20, 37, 0.3f, 0.2f, 6}, {13, 5, 0.8f, 1.0f / 15.0f, 16}, {3, 2, 0.7f, 0.25f, 5}};
    for (const Case& c : cases) {
        auto src = stepPlane(c.w, c.h, 0.05f, 0.95f, 0.3f);
        src[1] = 1.5f, src[src.size() / 2] = -0.25f;
        const auto expect = plainGridSmoothing(src, c.w, c.h, c.ss, c.sr);
        for (std::size_t threads : {std::size_t(1), std::size_t(4)}) {
            qv::ScopedThreadLimit limit(threads);
            qv::kern::WorkBlockReuse reuse;
            ASSERT_TRUE(keepStaleGridBlock(c.w, c.h, c.ss, c.sr));
            dt_bilateral_t* b = dt_bilateral_build(c.w, c.h, c.ss, c.sr, src.data());
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->size_z, c.cz);
            EXPECT_LT(b->sigma_s, 1.0f);
            std::vector<float> out(src.size());
            dt_bilateral_slice(b, src.data(), out.data(), -1.0f);
            dt_bilateral_free(b);
            EXPECT_EQ(0, std::memcmp(expect.data(), out.data(), out.size() * sizeof(float)))
                << c.w << " x " << c.h << ", " << threads << " threads";
        }
    }
}

// Rows made on demand by work that builds grids of its own on the same worker (here each row is
// first smoothed through a grid of its own): both grids must keep their own cells.
TEST(DtBilateral, RowsMadeThroughGridsOfTheirOwnGiveThePlainGrid) {
    const int w = 300, h = 200;
    const float ss = 1.5f, sr = 0.1f;
    const auto src = stepPlane(w, h, 0.05f, 0.95f, 0.3f);
    auto smoothRow = [&](std::size_t y, float* v) {
        const float* row = src.data() + y * w;
        dt_bilateral_t* g = dt_bilateral_build(w, 1, 3.0f, 0.2f, nullptr,
                                               [&](std::size_t, float* values) { std::copy(row, row + w, values); });
        dt_bilateral_slice(g, row, v, -1.0f);
        dt_bilateral_free(g);
    };
    std::vector<float> rows(src.size());
    for (int y = 0; y < h; ++y) smoothRow(static_cast<std::size_t>(y), rows.data() + std::size_t(y) * w);
    const auto expect = plainGridSmoothing(rows, w, h, ss, sr);
    for (std::size_t threads : {std::size_t(1), std::size_t(4)}) {
        qv::ScopedThreadLimit limit(threads);
        dt_bilateral_t* b = dt_bilateral_build(w, h, ss, sr, nullptr, smoothRow);
        ASSERT_NE(b, nullptr);
        std::vector<float> out(src.size());
        dt_bilateral_slice(b, rows.data(), out.data(), -1.0f);
        dt_bilateral_free(b);
        EXPECT_EQ(0, std::memcmp(expect.data(), out.data(), out.size() * sizeof(float))) << threads << " threads";
    }
}

// A grid holds only the cell rows its pixels reach: the last pixel row's cell and the one after
// it, counted from zero. Where the cells along y are capped or the picture is wide, that is far
// fewer than the grid has; the read-back stays that of the plain grid (see above).
TEST(DtBilateral, HoldsOnlyTheRowsItsPixelsReach) {
    struct Case {
        int w, h;
        float ss, sr;
        int cy, rows;
    } cases[] = {
        {1000, 160, 0.5f, 0.1f, 321, 145},   // sigma_s becomes 1000 / 900: row 159 falls in cell 143
        {30, 20, 100.0f, 0.01f, 5, 4},       // sigma_s 7.5: row 19 in cell 2
        {100000, 7, 1.0f, 1.0f, 8, 2},       // sigma_s 100000 / 900: every row in cell 0
        {40, 30, 4.0f, 0.1f, 9, 9},          // row 29 in cell 7, the last but one
    };
    for (const Case& c : cases) {
        dt_bilateral_t* b = dt_bilateral_init(c.w, c.h, c.ss, c.sr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size_y, c.cy) << c.w << " x " << c.h;
        EXPECT_EQ(b->rows, c.rows) << c.w << " x " << c.h;
        dt_bilateral_free(b);
    }
}

// A grid of a few MiB built after a much larger block was given back (a small region's coarsest
// grid after the whole picture's fine ones) takes that block's touched pages, not fresh ones.
TEST(DtBilateral, ASmallGridReusesTheTouchedPagesOfALargerKeptBlock) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    qv::kern::releaseHeldWorkBlocks();
    qv::kern::WorkBlockReuse scope;
    {
        qv::kern::WorkBytes large = qv::kern::allocWorkBytes(24 * kMiB);
        ASSERT_TRUE(large);
        std::memset(large.get(), 1, 24 * kMiB);
    }
    const std::size_t fresh0 = qv::kern::freshWorkBlockBytes();
    // 352 x 236 cells x 11 values: 3.5 MiB.
    dt_bilateral_t* b = dt_bilateral_init(1732, 1155, 4.93f, 0.1f);
    ASSERT_NE(b, nullptr);
    const std::size_t bytes = static_cast<std::size_t>(b->size_x) * b->rows * b->size_z * sizeof(float);
    EXPECT_GT(bytes, 2 * kMiB);
    EXPECT_LT(bytes, 4 * kMiB);
    EXPECT_EQ(qv::kern::freshWorkBlockBytes(), fresh0);
    dt_bilateral_free(b);
}

TEST(FilterHistogram, RunningMedian) {
    std::vector<int32_t> h = {5, 1, 9, 2, 8, 3};
    filter_histogram(h.data(), 6, 0.2f);  // r = ceil(1.2) = 2: windows [i-2, i+2)
    // i=0: {5,1} -> sorted {1,5} -> upper middle 5; i=1: {5,1,9}->5; i=2: {5,1,9,2}->5;
    // i=3: {1,9,2,8}->8; i=4: {9,2,8,3}->8; i=5: {2,8,3}->3
    EXPECT_EQ(h, (std::vector<int32_t>{5, 5, 5, 8, 8, 3}));
}

TEST(FilterHistogram, ZeroFractionStillUsesOneBinEachSide) {
    std::vector<int32_t> h = {4, 0, 4, 0};
    filter_histogram(h.data(), 4, 0.0f);  // windows [i-1, i+1)
    EXPECT_EQ(h, (std::vector<int32_t>{4, 4, 4, 4}));
}

TEST(VLMultiplyVectorF, ScalesEveryElement) {
    std::vector<float> v = {1, 2, 3, 4, 5, 6, 7};
    VL_MultiplyVectorF(v.data(), v.size(), 0.5f);
    EXPECT_EQ(v, (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f}));
}

TEST(TruncatedKernelBF, ConstantPlaneStaysConstant) {
    const int w = 33, h = 17;
    for (float v : {0.0f, 0.25f, 1.0f}) {
        std::vector<float> src(w * h, v), dst(w * h, -1.0f);
        truncated_kernel_bf_gray(src.data(), dst.data(), w, h, 4.0f, 0.1f);
        for (float o : dst) EXPECT_NEAR(o, v, 1e-6f);
    }
}

TEST(TruncatedKernelBF, ExtentsFollowTheValueRange) {
    auto src = stepPlane(40, 10, 0.0f, 1.0f, 0.0f);
    std::vector<float> dst(src.size());
    Image_filter_truncated f(src.data(), src.data(), 40, 10, 10.0f, 0.1f, dst.data());
    EXPECT_EQ(f.extent_x(), 8u);   // trunc(39 / 10) + 5
    EXPECT_EQ(f.extent_y(), 5u);   // trunc(9 / 10) + 5
    EXPECT_EQ(f.extent_z(), 15u);  // trunc(1 / 0.1) + 5
    Image_filter_truncated one(src.data(), src.data(), 1, 1, 10.0f, 0.1f, dst.data());
    EXPECT_EQ(one.extent_x(), 5u);
    EXPECT_EQ(one.extent_y(), 5u);
    EXPECT_EQ(one.extent_z(), 5u);
}

TEST(TruncatedKernelBF, ClampsResultsToTheUnitRange) {
    const int w = 20, h = 10;
    auto src = stepPlane(w, h, 2.0f, 3.0f, 0.1f);
    std::vector<float> dst(src.size());
    truncated_kernel_bf_gray(src.data(), dst.data(), w, h, 3.0f, 0.2f);
    for (float o : dst) EXPECT_EQ(o, 1.0f);
    auto neg = stepPlane(w, h, -2.0f, -1.0f, 0.1f);
    truncated_kernel_bf_gray(neg.data(), dst.data(), w, h, 3.0f, 0.2f);
    for (float o : dst) EXPECT_EQ(o, 0.0f);
}

TEST(TruncatedKernelBF, SmoothsAndKeepsTheStepAndWorksInPlace) {
    const int w = 64, h = 32;
    auto src = stepPlane(w, h);
    std::vector<float> dst(src.size()), inplace = src;
    truncated_kernel_bf_gray(src.data(), dst.data(), w, h, 4.0f, 0.2f);
    truncated_kernel_bf_gray(inplace.data(), inplace.data(), w, h, 4.0f, 0.2f);
    EXPECT_EQ(dst, inplace);
    EXPECT_LT(meanAbsDiffFrom(dst, w, 4, w / 2 - 4, h, 0.2f), 0.5f * meanAbsDiffFrom(src, w, 4, w / 2 - 4, h, 0.2f));
    EXPECT_LT(meanAbsDiffFrom(dst, w, w / 2 + 4, w - 4, h, 0.8f), 0.02f);
}

// A NaN, an infinity or a value range that would need gigabytes of grid is refused: the image is
// passed through instead of allocating without bound.
TEST(TruncatedKernelBF, RefusesNonFiniteValuesAndUnboundedGrids) {
    const int w = 12, h = 8;
    struct Case {
        float bad;
        float ss, sr;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 4.0f, 0.1f},
        {std::numeric_limits<float>::infinity(), 4.0f, 0.1f},
        {1e30f, 4.0f, 0.1f},     // huge range
        {0.9f, 4.0f, 1e-12f},    // tiny sigma_r
        {0.9f, 1e-12f, 0.1f},    // tiny sigma_s
        {0.9f, 0.0f, 0.1f},
        {0.9f, 4.0f, -1.0f},
    };
    for (const Case& c : cases) {
        auto src = stepPlane(w, h);
        src[5] = c.bad;
        std::vector<float> dst(src.size(), -1.0f);
        Image_filter_truncated f(src.data(), src.data(), w, h, c.ss, c.sr, dst.data());
        EXPECT_FALSE(f.fast_LBF());
        truncated_kernel_bf_gray(src.data(), dst.data(), w, h, c.ss, c.sr);
        EXPECT_EQ(0, std::memcmp(dst.data(), src.data(), src.size() * sizeof(float)));
    }
}

// The filter written out plainly from its description: nearest-cell splat, six binomial passes
// (two per axis, x then y then z) from one grid into a second one over interior cells only,
// trilinear read-back clamped to [0, 1].
std::vector<float> referenceBilateral(const std::vector<float>& src, int w, int h, float ss, float sr) {
    const auto [mnIt, mxIt] = std::minmax_element(src.begin(), src.end());
    const float mn = *mnIt, is = 1.0f / ss, ir = 1.0f / sr;
    const std::size_t nx = std::size_t(std::trunc(float(w - 1) / ss)) + 5, ny = std::size_t(std::trunc(float(h - 1) / ss)) + 5,
                      nz = std::size_t(std::trunc((*mxIt - mn) / sr)) + 5;
    std::vector<Mixed_vector> a(nx * ny * nz), b(nx * ny * nz);
    auto at = [&](std::vector<Mixed_vector>& g, std::size_t x, std::size_t y, std::size_t z) -> Mixed_vector& {
        return g[(x * ny + y) * nz + z];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float e = src[std::size_t(y) * w + x];
            Mixed_vector& c = at(a, std::size_t(float(x) * is + 0.5f) + 2, std::size_t(float(y) * is + 0.5f) + 2,
                                 std::size_t((e - mn) * ir + 0.5f) + 2);
            c.value += e;
            c.weight += 1.0f;
        }
    std::vector<Mixed_vector>* cur = &a;
    std::vector<Mixed_vector>* next = &b;
    for (int pass = 0; pass < 6; ++pass) {
        const int axis = pass / 2;
        for (std::size_t x = 1; x + 1 < nx; ++x)
            for (std::size_t y = 1; y + 1 < ny; ++y)
                for (std::size_t z = 1; z + 1 < nz; ++z) {
                    const std::size_t dx = axis == 0, dy = axis == 1, dz = axis == 2;
                    const Mixed_vector& p = at(*cur, x - dx, y - dy, z - dz);
                    const Mixed_vector& c = at(*cur, x, y, z);
                    const Mixed_vector& n = at(*cur, x + dx, y + dy, z + dz);
                    at(*next, x, y, z) = {(p.value + 2.0f * c.value + n.value) / 4.0f,
                                          (p.weight + 2.0f * c.weight + n.weight) / 4.0f};
                }
        std::swap(cur, next);
    }
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float e = src[std::size_t(y) * w + x];
            const float g[3] = {float(x) * is + 2.0f, float(y) * is + 2.0f, std::max(0.0f, (e - mn) * ir + 2.0f)};
            const std::size_t n[3] = {nx, ny, nz};
            std::size_t lo[3], hi[3];
            float f[3];
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(n[k] - 1, std::size_t(g[k]));
                hi[k] = std::min(n[k] - 1, lo[k] + 1);
                f[k] = g[k] - float(lo[k]);
            }
            float value = 0, weight = 0;
            for (int i = 0; i < 8; ++i) {
                const float wgt = ((i & 1) ? f[0] : 1 - f[0]) * ((i & 2) ? f[1] : 1 - f[1]) * ((i & 4) ? f[2] : 1 - f[2]);
                const Mixed_vector& m = at(*cur, (i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]);
                value += wgt * m.value;
                weight += wgt * m.weight;
            }
            const float o = weight > 0 ? value / weight : e;
            out[std::size_t(y) * w + x] = std::clamp(o, 0.0f, 1.0f);
        }
    return out;
}

TEST(TruncatedKernelBF, MatchesThePlainTwoGridFilter) {
    const int w = 53, h = 29;
    for (const float ss : {2.0f, 5.0f}) {
        const auto src = stepPlane(w, h, 0.1f, 0.9f, 0.08f);
        std::vector<float> dst(src.size());
        ASSERT_TRUE(truncated_kernel_bf_gray(src.data(), dst.data(), w, h, ss, 0.1f));
        const auto expected = referenceBilateral(src, w, h, ss, 0.1f);
        for (std::size_t i = 0; i < dst.size(); ++i) ASSERT_NEAR(dst[i], expected[i], 1e-6f) << ss << " " << i;
    }
}

// A 24-megapixel photograph with a fine spatial sigma gets its grid; only a grid beyond a
// gibibyte is refused.
TEST(TruncatedKernelBF, TwentyFourMegapixelsWithAFineSigmaGetTheirGrid) {
    const std::size_t w = 6000, h = 4000;
    std::vector<float> plane(w * h, 0.5f);
    plane[0] = 0.0f;
    plane[1] = 1.0f;
    Image_filter_truncated f(plane.data(), plane.data(), w, h, 2.0f, 0.1f, plane.data());
    EXPECT_TRUE(f.valid());
    EXPECT_EQ(f.extent_x() * f.extent_y() * f.extent_z(), 3004u * 2004u * 15u);
    Image_filter_truncated wide(plane.data(), plane.data(), w, h, 2.0f, 0.01f, plane.data());
    EXPECT_FALSE(wide.valid());
    EXPECT_TRUE(wide.too_large());
}

// Refused for its size, the filter says so, and the detail levels it was to make are missing
// rather than unfiltered copies.
TEST(TruncatedKernelBF, AGridTooLargeIsAFailure) {
    const int w = 64, h = 48;
    auto src = stepPlane(w, h, 0.0f, 1.0f, 0.0f);
    std::vector<float> dst(src.size());
    EXPECT_FALSE(truncated_kernel_bf_gray(src.data(), dst.data(), w, h, 1e-3f, 1e-3f));
    EXPECT_TRUE(truncated_kernel_bf_gray(src.data(), dst.data(), w, h, 4.0f, 0.1f));
    std::vector<std::uint8_t> argb(std::size_t(w) * h * 4, 200);
    float* levels[2] = {nullptr, nullptr};
    const float ss[2] = {1.0f, 1e-3f}, sr[2] = {1.0f, 1e-3f};
    split_color_image_to_gray_details(argb.data(), levels, ss, sr, 2, w, h, 0);
    EXPECT_NE(levels[0], nullptr);
    EXPECT_EQ(levels[1], nullptr);
    std::free(levels[0]);
}

TEST(DetailLevels, MakesLumaAndSmoothedLevels) {
    const int w = 24, h = 16;
    std::vector<float> argb(static_cast<std::size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        argb[4 * i + 0] = 1.0f;
        argb[4 * i + 1] = 0.5f;
        argb[4 * i + 2] = 0.25f;
        argb[4 * i + 3] = (i % w) < w / 2 ? 0.0f : 1.0f;
    }
    const float ss[3] = {0, 4.0f, 8.0f}, sr[3] = {0, 0.1f, 0.1f};
    for (int flag : {0, 1}) {
        float* levels[3] = {nullptr, nullptr, nullptr};
        split_color_image_to_gray_details_f(argb.data(), levels, ss, sr, 3, w, h, flag);
        ASSERT_TRUE(levels[0] && levels[1] && levels[2]);
        EXPECT_FLOAT_EQ(levels[0][0], 0.299f * 0.5f + 0.587f * 0.25f);
        EXPECT_FLOAT_EQ(levels[0][w - 1], 0.299f * 0.5f + 0.587f * 0.25f + 0.114f);
        std::vector<float> expect(w * h);
        if (flag)
            dt_bilateral_gray(levels[1], expect.data(), w, h, 8.0f, 0.1f);
        else
            truncated_kernel_bf_gray(levels[1], expect.data(), w, h, 8.0f, 0.1f);
        EXPECT_EQ(0, std::memcmp(expect.data(), levels[2], expect.size() * sizeof(float)));
        for (float* l : levels) std::free(l);
    }
}

TEST(DetailLevels, PresentLevelsAreReused) {
    const int w = 8, h = 8;
    const float ss[2] = {0, 4.0f}, sr[2] = {0, 0.1f};
    // Level 0 present, level 1 missing: level 1 comes from the given level 0, not the image.
    auto l0 = static_cast<float*>(std::malloc(w * h * sizeof(float)));
    for (int i = 0; i < w * h; ++i) l0[i] = 0.75f;
    float* levels[2] = {l0, nullptr};
    split_color_image_to_gray_details_f(nullptr, levels, ss, sr, 2, w, h, 1);
    ASSERT_NE(levels[1], nullptr);
    for (int i = 0; i < w * h; ++i) EXPECT_NEAR(levels[1][i], 0.75f, 1e-5f);
    // A full stack is returned untouched and the image is not read (null here).
    levels[1][0] = 42.0f;
    split_color_image_to_gray_details_f(nullptr, levels, ss, sr, 2, w, h, 1);
    EXPECT_EQ(levels[1][0], 42.0f);
    // n of 1 makes only the luma.
    std::vector<float> argb(w * h * 4, 1.0f);
    float* one[2] = {nullptr, nullptr};
    split_color_image_to_gray_details_f(argb.data(), one, ss, sr, 1, w, h, 1);
    EXPECT_NE(one[0], nullptr);
    EXPECT_EQ(one[1], nullptr);
    std::free(one[0]);
    std::free(levels[0]);
    std::free(levels[1]);
}

TEST(DetailLevels, ByteImageRecomputesUpperLevels) {
    const int w = 8, h = 4;
    std::vector<uint8_t> argb(w * h * 4, 255);
    const float ss[2] = {0, 4.0f}, sr[2] = {0, 0.1f};
    float* levels[2] = {nullptr, static_cast<float*>(std::malloc(w * h * sizeof(float)))};
    levels[1][0] = 42.0f;
    split_color_image_to_gray_details(argb.data(), levels, ss, sr, 2, w, h, 0);
    EXPECT_NEAR(levels[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(levels[1][0], 1.0f, 1e-6f);
    std::free(levels[0]);
    std::free(levels[1]);
}

TEST(DetailLevels, WorkPlaneLevelsAreThoseOfTheFreedFormAndGoBackToThePool) {
    // Planes of 4 MiB: large enough for the pool to keep them.
    const int w = 1024, h = 1024;
    std::vector<float> argb(static_cast<std::size_t>(w) * h * 4);
    const std::vector<float> step = stepPlane(w, h);
    for (std::size_t i = 0; i < step.size(); ++i) {
        argb[4 * i] = 1.0f;
        argb[4 * i + 1] = step[i];
        argb[4 * i + 2] = 1.0f - step[i];
        argb[4 * i + 3] = 0.5f * step[i];
    }
    const float ss[2] = {0, 6.0f}, sr[2] = {0, 0.1f};
    const std::size_t bytes = argb.size() / 4 * sizeof(float);
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    for (int flag : {0, 1}) {
        float* freed[2] = {nullptr, nullptr};
        split_color_image_to_gray_details_f(argb.data(), freed, ss, sr, 2, w, h, flag);
        ASSERT_TRUE(freed[0] && freed[1]);
        {
            qv::kern::WorkBlockReuse scope;
            {
                qv::kern::WorkPlane levels[2];
                ASSERT_TRUE(split_color_image_to_gray_detail_planes(argb.data(), levels, ss, sr, 2, w, h, flag));
                for (int k = 0; k < 2; ++k)
                    EXPECT_EQ(0, std::memcmp(levels[k].get(), freed[k], bytes)) << "flag " << flag << " level " << k;
            }
            EXPECT_GE(qv::kern::keptWorkBlockBytes(), 2 * bytes) << "flag " << flag;
        }
        for (float* l : freed) std::free(l);
    }
    // A missing level that cannot be made is reported, and no level stands in for it.
    qv::kern::WorkPlane none[2];
    EXPECT_FALSE(split_color_image_to_gray_detail_planes(nullptr, none, ss, sr, 2, w, h, 0));
    EXPECT_FALSE(none[0] || none[1]);
}
