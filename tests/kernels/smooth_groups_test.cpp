// Flat-area mask, NaN check and contrast estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/smooth_groups.h"

namespace {

// Pixels are four interleaved floats with alpha first. Alpha starts at 0.25, which is neither of
// the mask values 0 and 1, and equal colour channels make the luma equal to value(x, y) up to
// rounding.
std::vector<float> grayArgb(int w, int h, float (*value)(int x, int y)) {
    std::vector<float> p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            px[0] = 0.25f;
            px[1] = px[2] = px[3] = value(x, y);
        }
    return p;
}

std::vector<float> alphaOf(const std::vector<float>& argb) {
    std::vector<float> a(argb.size() / 4);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = argb[4 * i];
    return a;
}

// Every 8-neighbour differs by at least 0.1 in luma.
float noTwoAlike(int x, int y) { return static_cast<float>((x % 3) + 3 * (y % 3)) * 0.1f; }

}  // namespace

TEST(SmoothGroup, OneValueIsOneFlatRegion) {
    const int w = 20, h = 15;
    auto src = grayArgb(w, h, [](int, int) { return 0.4f; });
    std::vector<float> dst(src.size(), 7.0f);
    // The single region has 300 pixels and the minimum area is 300, so the limit itself still
    // counts as large. With 301 below, the region is no longer large, and as a patch it exceeds
    // the limit of 10.
    smoothGroup(src.data(), dst.data(), w, h, w * h, 10, 0.001f);
    for (std::size_t i = 0; i < dst.size(); i += 4) {
        EXPECT_EQ(dst[i], 1.0f);
        EXPECT_EQ(dst[i + 1], 7.0f);  // colour untouched
        EXPECT_EQ(dst[i + 3], 7.0f);
    }
    smoothGroup(src.data(), dst.data(), w, h, w * h + 1, 10, 0.001f);  // region too small, set too large
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 0.0f);
}

TEST(SmoothGroup, TextureEverywhereIsFlatOnlyWhenTheWholeImageIsASmallPatch) {
    const int w = 9, h = 6;
    auto src = grayArgb(w, h, noTwoAlike);
    std::vector<float> dst(src.size());
    // No two neighbours are within 0.05, so each pixel is a region of one, below the minimum of 2.
    // Together they form one connected patch of 54 pixels, which a limit of 53 rejects and a limit
    // of 54 accepts.
    smoothGroup(src.data(), dst.data(), w, h, 2, w * h - 1, 0.05f);
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 0.0f);
    smoothGroup(src.data(), dst.data(), w, h, 2, w * h, 0.05f);
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 1.0f);
}

TEST(SmoothGroup, LumaTestIsInclusive) {
    const int w = 8, h = 4;
    std::vector<float> src(w * h * 4, 0.0f), dst(src.size());
    for (int i = 0; i < w * h; ++i)
        if (i % w >= w / 2) src[4 * i + 1] = 1.0f;  // luma 0 on the left, 0.299 on the right
    // Written out as the full luma sum so that it rounds like the luma of a right-hand pixel. The
    // test needs the exact float, not one close to it.
    const float step = 0.299f * 1.0f + 0.587f * 0.0f + 0.114f * 0.0f;
    smoothGroup(src.data(), dst.data(), w, h, w * h, 0, step);
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 1.0f);
    // One float lower, the halves no longer join. Each has 16 pixels, short of the 32 required,
    // and a patch limit of 0 lets neither through.
    smoothGroup(src.data(), dst.data(), w, h, w * h, 0, std::nextafter(step, 0.0f));
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 0.0f);
}

// A patch of texture enclosed in a flat area counts as flat when it is small enough.
TEST(SmoothGroup, SmallEnclosedPatchesJoinTheFlatArea) {
    const int w = 16, h = 12;
    // The 2 by 2 patch holds 0.9, 0.7, 0.5 and 0.3, so its pixels join neither each other nor the
    // surrounding 0.1. The other 188 pixels form one region, well above the minimum of 50.
    auto src = grayArgb(w, h, [](int x, int y) {
        if (x >= 6 && x < 8 && y >= 5 && y < 7) return 0.9f - 0.2f * static_cast<float>((x - 6) + 2 * (y - 5));
        return 0.1f;
    });
    std::vector<float> dst(src.size());
    smoothGroup(src.data(), dst.data(), w, h, 50, 4, 0.01f);
    for (float a : alphaOf(dst)) EXPECT_EQ(a, 1.0f);
    // The patch has 4 pixels, so lowering the limit from 4 to 3 leaves it as texture while the
    // surroundings stay flat.
    smoothGroup(src.data(), dst.data(), w, h, 50, 3, 0.01f);
    auto alpha = alphaOf(dst);
    EXPECT_EQ(alpha[5 * w + 6], 0.0f);
    EXPECT_EQ(alpha[6 * w + 7], 0.0f);
    EXPECT_EQ(alpha[0], 1.0f);
}

TEST(SmoothGroup, WorksInPlace) {
    const int w = 10, h = 10;
    auto src = grayArgb(w, h, [](int x, int) { return x < 5 ? 0.2f : 0.21f; });
    std::vector<float> out(src.size()), inplace = src;
    smoothGroup(src.data(), out.data(), w, h, 30, 5, 0.005f);
    smoothGroup(inplace.data(), inplace.data(), w, h, 30, 5, 0.005f);
    // Only alpha is compared, because the colours of out are still the zeros it was created with.
    EXPECT_EQ(alphaOf(out), alphaOf(inplace));
}

namespace {

// The flat mask by plain region growing, one region at a time from raster-order seeds.
std::vector<float> grownMask(const std::vector<float>& src, int w, int h, int minArea, int maxPatch, float threshold) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> luma(n);
    for (std::size_t i = 0; i < n; ++i)
        luma[i] = 0.299f * src[4 * i + 1] + 0.587f * src[4 * i + 2] + 0.114f * src[4 * i + 3];
    // label holds a region number per pixel, with -1 for not yet assigned, and size holds the
    // pixel count of each region number.
    std::vector<int> label(n, -1), size;
    // Flood fill over 8-neighbours. inSet says which pixels take part and joins whether two
    // neighbours connect. It restarts the sizes but not the labels, so label must be all -1 before
    // each call.
    auto grow = [&](auto joins, auto inSet) {
        size.clear();
        for (std::size_t seed = 0; seed < n; ++seed) {
            if (label[seed] != -1 || !inSet(seed)) continue;
            const int id = static_cast<int>(size.size());
            std::vector<std::size_t> stack{seed};
            // Pixels are labelled when pushed, not when popped. Otherwise several neighbours could
            // push the same pixel and it would be counted more than once.
            label[seed] = id;
            int count = 0;
            while (!stack.empty()) {
                const std::size_t p = stack.back();
                stack.pop_back();
                ++count;
                const int px = static_cast<int>(p % w), py = static_cast<int>(p / w);
                // The 3 by 3 block includes the pixel itself, which is skipped because it already
                // has a label.
                for (int ny = py - 1; ny <= py + 1; ++ny)
                    for (int nx = px - 1; nx <= px + 1; ++nx) {
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        const std::size_t q = static_cast<std::size_t>(ny) * w + nx;
                        // joins compares direct neighbours, not the seed, so a region may drift:
                        // with a threshold of 0.05, lumas 0, 0.04 and 0.08 in a row all end up
                        // together.
                        if (label[q] != -1 || !inSet(q) || !joins(p, q)) continue;
                        label[q] = id;
                        stack.push_back(q);
                    }
            }
            size.push_back(count);
        }
    };
    // Comparing squares avoids the sign of the difference. A luma that is NaN fails the comparison
    // with every neighbour, so such a pixel stays a region of its own.
    const float t2 = threshold * threshold;
    grow([&](std::size_t a, std::size_t b) { return (luma[a] - luma[b]) * (luma[a] - luma[b]) <= t2; },
         [](std::size_t) { return true; });
    // Must be stored before the second pass, which overwrites both label and size.
    std::vector<bool> large(n);
    for (std::size_t i = 0; i < n; ++i) large[i] = size[label[i]] >= minArea;
    std::fill(label.begin(), label.end(), -1);
    // The second pass joins all neighbouring pixels outside large regions, whatever their luma, so
    // a patch may consist of many small regions.
    grow([](std::size_t, std::size_t) { return true; }, [&](std::size_t i) { return !large[i]; });
    std::vector<float> mask(n);
    // large[i] has to be tested first. Pixels of large regions keep label -1 in the second pass,
    // and looking up their size would index outside the vector.
    for (std::size_t i = 0; i < n; ++i) mask[i] = large[i] || size[label[i]] <= maxPatch ? 1.0f : 0.0f;
    return mask;
}

// Gentle ramps that make wide regions winding across many rows, rings of sharper steps, a noisy
// corner, a checkerboard, two diagonal lines and a few pixels that are not numbers.
std::vector<float> mixedPicture(int w, int h) {
    std::vector<float> p(static_cast<std::size_t>(w) * h * 4);
    // A fixed start value and unsigned 32-bit wraparound give the same picture on every run.
    std::uint32_t state = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 fit a float exactly and give a value from 0 up to
            // but not including 1.
            const float noise = static_cast<float>(state >> 8) / 16777216.0f;
            const float ring = std::sin(0.0006f * static_cast<float>((x - 40) * (x - 40) + (y - 30) * (y - 30)));
            // The ramp rises by 0.002 per column. With the channel factors below, luma is about
            // 0.953 * v, so neighbouring columns differ by about 0.0019. The rings add jumps of
            // 0.1, which cut the ramp into regions.
            float v = 0.3f + 0.002f * static_cast<float>(x) + 0.1f * std::floor(ring * 3.0f);
            if (x > 2 * w / 3 && y > 2 * h / 3) v += 0.05f * noise;
            // A checkerboard: its squares of one colour touch only at their corners.
            if (x < w / 4 && y >= h / 2 && y < h / 2 + 40) v = 0.7f + 0.2f * static_cast<float>((x + y) & 1);
            // Two bright lines, one pixel wide, falling to the right and to the left.
            if ((x - y == 40 || x + y == 290) && y >= 20 && y < 120) v = 0.95f;
            float* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            // Alpha gets noise that must not influence the mask, and the three colours differ so
            // that mixed-up luma weights would show.
            px[0] = noise;
            px[1] = v;
            px[2] = v * 0.9f;
            px[3] = v * 1.1f;
        }
    // Green of pixel (7, 5); the next line hits red of the first pixel in the last row. Either one
    // makes that pixel's luma NaN.
    p[(5 * w + 7) * 4 + 2] = std::numeric_limits<float>::quiet_NaN();
    p[(h - 1) * w * 4 + 1] = std::numeric_limits<float>::quiet_NaN();
    return p;
}

}  // namespace

// The mask is the one plain region growing gives, whatever way the regions are found.
TEST(SmoothGroup, SameMaskAsPlainRegionGrowing) {
    const int w = 157, h = 251;
    const auto src = mixedPicture(w, h);
    // The first three thresholds lie just above the ramp's luma step of about 0.0019, so columns
    // join. With threshold 0 only equal lumas do.
    struct Case {
        int minArea, maxPatch;
        float threshold;
    };
    for (const Case& c : {Case{300, 40, 0.0025f}, Case{50, 5, 0.0021f}, Case{2000, 2000, 0.00195f}, Case{1, 0, 0.0f}}) {
        SCOPED_TRACE(c.minArea);
        // 0.5 is not a mask value, so an alpha that was left unwritten makes the comparison fail.
        std::vector<float> dst(src.size(), 0.5f);
        smoothGroup(src.data(), dst.data(), w, h, c.minArea, c.maxPatch, c.threshold);
        const auto expected = grownMask(src, w, h, c.minArea, c.maxPatch, c.threshold);
        const auto got = alphaOf(dst);
        ASSERT_EQ(got, expected);
        // With a minimum area of 1 every region is large and the mask is all 1, so there is no
        // texture to look for.
        if (c.minArea > 1) {
            EXPECT_NE(std::count(got.begin(), got.end(), 1.0f), 0) << "no flat area to compare";
            EXPECT_NE(std::count(got.begin(), got.end(), 0.0f), 0) << "no texture to compare";
        }
    }
}

TEST(ValidatePixels, NaNOnlyCountsInColour) {
    std::vector<float> p(4 * 6, 0.5f);
    EXPECT_EQ(validatePixelsARGBFFFF(p.data(), 3, 2), 1);
    p[0] = std::numeric_limits<float>::quiet_NaN();  // alpha
    EXPECT_EQ(validatePixelsARGBFFFF(p.data(), 3, 2), 1);
    // Using the last pixel also shows that the check runs to the end of the data.
    p[4 * 5 + 2] = std::numeric_limits<float>::quiet_NaN();  // green of the last pixel
    EXPECT_EQ(validatePixelsARGBFFFF(p.data(), 3, 2), 0);
}

TEST(ContrastEstimate, LeastSquaresOfALine) {
    double v[256];
    for (int i = 0; i < 256; ++i) v[i] = 0.5 + 0.01 * i;
    double a = 0, b = 0;
    // The points lie exactly on a line, so the fit must return its intercept in a and its slope in
    // b, and leave no residual.
    LinearLeastSquares(v, &a, &b);
    EXPECT_NEAR(a, 0.5, 1e-12);
    EXPECT_NEAR(b, 0.01, 1e-12);
    EXPECT_NEAR(RootMeanSquare(v, a, b), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(HistogramPredicted(a, b, 10.0), a + b * 10.0);
}

TEST(ContrastEstimate, CumulativeHistogramClampsLevels) {
    int levels[4] = {-5, 0, 255, 1000};
    PGMdata pgm{2, 2, levels};
    double h[256];
    CumulativeHistogram(pgm, h);
    // -5 counts as level 0 and 1000 as level 255. Two of four pixels are thus at level 0, the
    // share stays at 0.5 up to level 254 and reaches 1 at 255.
    EXPECT_DOUBLE_EQ(h[0], 0.5);
    EXPECT_DOUBLE_EQ(h[254], 0.5);
    EXPECT_DOUBLE_EQ(h[255], 1.0);
}

TEST(ContrastEstimate, EvenlySpreadLevelsBeatTwoLevels) {
    const int w = 256, h = 4;
    // 256 evenly spaced values with 4 pixels each make the cumulative histogram almost a straight
    // line. The two-value picture makes it jump to one half, stay there and jump again, which no
    // line fits well.
    auto ramp = grayArgb(w, h, [](int x, int) { return (static_cast<float>(x) + 0.5f) / 256.0f; });
    auto two = grayArgb(w, h, [](int x, int) { return x < 128 ? 0.1f : 0.9f; });
    const float even = _estimate_image_contrast_argb(ramp.data(), w, h);
    const float split = _estimate_image_contrast_argb(two.data(), w, h);
    EXPECT_LE(even, 0.01f);
    EXPECT_GT(split, 0.01f);
    // NaN colour values count as level 0 instead of indexing outside the histogram.
    ramp[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isfinite(_estimate_image_contrast_argb(ramp.data(), w, h)));
    EXPECT_TRUE(std::isfinite(estimate_image_contrast_argb(two.data(), w, h)));
}
