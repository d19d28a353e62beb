// Pyramid patch colour denoiser.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/fdenoise_common.h"

namespace {

// The caller's state advances on each call, so equal seeds replay the same sequence, and unsigned
// overflow simply wraps. The top 24 bits divided by 2^24 fit a float exactly, which puts the
// result in -0.5 up to but not including 0.5.
float lcg(unsigned& s) {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
}

// Lays out alpha first, then three colours over a checkerboard of 20-pixel tiles at 0.3 and 0.5.
// Each colour takes its own draw, so the noise shifts hue as well as brightness; with chromaNoise
// 0 the three are equal and the image is pure grey.
std::vector<float> noisyArgb(int w, int h, float chromaNoise, unsigned seed = 3u) {
    std::vector<float> p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            const float base = 0.3f + 0.2f * ((x / 20 + y / 20) % 2);
            px[0] = 0.8f;
            px[1] = base + chromaNoise * lcg(seed);
            px[2] = base + chromaNoise * lcg(seed);
            px[3] = base + chromaNoise * lcg(seed);
        }
    return p;
}

// Root mean square distance from grey. Each row of weights sums to zero (-0.169 - 0.331 + 0.5), so
// the checkerboard's brightness steps add practically nothing and only colour noise counts. An
// empty image would divide by zero.
double chromaSpread(const std::vector<float>& argb) {
    double s = 0;
    const std::size_t n = argb.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        const float R = argb[4 * i + 1], G = argb[4 * i + 2], B = argb[4 * i + 3];
        const double cb = -0.169 * R - 0.331 * G + 0.5 * B, cr = 0.5 * R - 0.419 * G - 0.081 * B;
        s += cb * cb + cr * cr;
    }
    return std::sqrt(s / n);
}

}  // namespace

TEST(FpbdTables, SimilarityAndWindow) {
    // The tables are static and read directly below, so both set-up calls come first.
    image_t::init_similarity();
    preProcess();
    EXPECT_EQ(image_t::similarity[0], 1.0f);
    // i = 655: a = 0.99945..., between T[0] = 1 and T[1] = 0.99
    EXPECT_FLOAT_EQ(image_t::similarity[655], static_cast<float>(1.0 - 0.01 * (655.0 / 65536.0 * 100.0)));
    EXPECT_FLOAT_EQ(image_t::similarity[65535], 1e-4f);
    // Similarity may stay level but never rise with the index.
    for (int i = 1; i < 65536; ++i) ASSERT_LE(image_t::similarity[i], image_t::similarity[i - 1]) << i;
    // The window is 17 x 17 with its centre at row 8, column 8; the next two checks hold it
    // symmetric through the centre and across the diagonal.
    EXPECT_EQ(weightWindow[8 * 17 + 8], 1.0f);
    EXPECT_EQ(weightWindow[0], weightWindow[16 * 17 + 16]);
    EXPECT_EQ(weightWindow[3 * 17 + 5], weightWindow[5 * 17 + 3]);
    // At the corner 8 * 0.125 is 1, so the weight is exp(-2 * 1.903^2), about 0.0007; hence the
    // tight tolerance.
    EXPECT_NEAR(weightWindow[0], std::exp(-2.0 * std::pow(8 * 0.125 * 2.718281828459045 * 0.7, 2)), 1e-6);
}

TEST(FpbdImage, DownsampleAveragesBlocks) {
    // Each pixel holds its own index, 4 * y + x, so the expected sums below can be read as
    // positions.
    image_ptr img(new image_t(4, 4));
    for (int i = 0; i < 16; ++i) img->data[i] = static_cast<float>(i);
    image_ptr half = img->downsample(2, 2);
    EXPECT_FLOAT_EQ(half->at(0, 0), (0 + 1 + 4 + 5) / 4.0f);
    EXPECT_FLOAT_EQ(half->at(1, 1), (10 + 11 + 14 + 15) / 4.0f);
    image_ptr odd = img->downsample(3, 1);  // columns 0,1 | 2 | 3 -> x*3/4 = 0,0,1,2
    // Blocks may differ in size, and each is divided by its own count: two columns of four rows
    // here, one column in the next check.
    EXPECT_FLOAT_EQ(odd->at(0, 0), (0 + 1 + 4 + 5 + 8 + 9 + 12 + 13) / 8.0f);
    EXPECT_FLOAT_EQ(odd->at(2, 0), (3 + 7 + 11 + 15) / 4.0f);
}

TEST(FpbdImage, BilinearSamplesExtrapolateAtTheBorders) {
    image_ptr img(new image_t(3, 2));
    const float v[6] = {1, 2, 4, 10, 20, 40};
    for (int i = 0; i < 6; ++i) img->data[i] = v[i];
    // u = 0 reads x = -0.5: 1.5 x first - 0.5 x second (on row y = -0.5 likewise).
    const float top = 1.5f * 1 - 0.5f * 2, bottom = 1.5f * 10 - 0.5f * 20;
    // Here top is 0.5 and bottom is 5, giving 0.75 - 2.5 = -1.75, below every pixel; clamping to
    // the border would give 1 instead.
    EXPECT_FLOAT_EQ(img->getSampleBilinear(0.0f, 0.0f), 1.5f * top - 0.5f * bottom);
    EXPECT_FLOAT_EQ(img->getSampleBilinear(0.5f / 3.0f, 0.25f), 1.0f);  // centre of pixel (0, 0)
    image_ptr line(new image_t(1, 1));
    line->data[0] = 0.7f;
    // A single pixel has no neighbour to extrapolate from, so every position must return its
    // value.
    EXPECT_FLOAT_EQ(line->getSampleBilinear(0.3f, 0.9f), 0.7f);
}

// With h = 0 only an exactly matching coarser patch could be taken, so the plane keeps its values;
// so does a plane too small for a second level.
TEST(FpbdDenoise, AmountZeroAndTinyPlanesComeBackUnchanged) {
    // One plane is roomy, one is narrow in a single direction, and one is smaller than the 17-wide
    // window both ways.
    const int sizes[][2] = {{80, 70}, {31, 100}, {5, 5}};
    for (auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        std::vector<float> src(static_cast<std::size_t>(w) * h), dst(src.size());
        unsigned s = 11u;
        for (float& v : src) v = 0.5f + 0.3f * lcg(s);
        fpbd_denoise_gray(src.data(), nullptr, dst.data(), w, h, 0.75f, 0.0f, 0.0f);
        for (std::size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(dst[i], src[i], 1e-6f) << w << "x" << h;
    }
}

TEST(FpbdDenoise, ColourOnlyReducesChromaNoiseAndKeepsAlpha) {
    const int w = 120, h = 90;
    auto src = noisyArgb(w, h, 0.2f);
    // No source value comes near -3, so a channel that was never written shows up.
    std::vector<float> dst(src.size(), -3.0f);
    fpbd_denoise_color_only(src.data(), src.data(), dst.data(), w, h, 0.75f, 0.5f, 0, 0, 0, 1.0f, 0.3f);
    // The source is grey apart from its noise, so the whole spread is noise and at least half of
    // it must go.
    EXPECT_LT(chromaSpread(dst), 0.5 * chromaSpread(src));
    for (std::size_t i = 0; i < dst.size(); i += 4) {
        ASSERT_EQ(dst[i], -3.0f);  // alpha not written
        ASSERT_NEAR(kt::luma(&dst[i]), kt::luma(&src[i]), 0.01f);  // luma kept
    }
}

TEST(FpbdDenoise, GrayImageStaysGray) {
    const int w = 40, h = 30;
    auto src = noisyArgb(w, h, 0.0f);
    std::vector<float> dst(src.size());
    // With no chroma to begin with, filtering must not invent any; the tolerance leaves room for
    // rounding.
    fpbd_denoise_color_only(src.data(), src.data(), dst.data(), w, h, 0.75f, 1.0f, 0, 0, 0, 1.0f, 0.3f);
    for (std::size_t i = 0; i < dst.size(); i += 4)
        for (int c = 1; c < 4; ++c) ASSERT_NEAR(dst[i + c], src[i + c], 1e-5f);
}

// Images too small for two reduced chroma samples a direction are still processed, without
// reading outside the reduced planes.
TEST(FpbdDenoise, TinyImagesAreHandled) {
    const int sizes[][2] = {{1, 1}, {6, 3}, {2, 9}};
    for (auto& sz : sizes) {
        auto src = noisyArgb(sz[0], sz[1], 0.0f);
        std::vector<float> dst(src.size());
        fpbd_denoise_color_only(src.data(), src.data(), dst.data(), sz[0], sz[1], 0.75f, 0.0f, 0, 0, 0, 1.0f, 0.3f);
        for (std::size_t i = 0; i < dst.size(); i += 4)
            for (int c = 1; c < 4; ++c) ASSERT_NEAR(dst[i + c], src[i + c], 1e-5f) << sz[0] << "x" << sz[1];
    }
}

TEST(FpbdDenoise, FullColourFilterSmoothsEachChannel) {
    const int w = 64, h = 64;
    auto src = noisyArgb(w, h, 0.1f);
    std::vector<float> dst(src.size(), -3.0f);
    fpbd_denoise(src.data(), nullptr, dst.data(), w, h, 0.75f, 0.0f, 1.0f);
    EXPECT_LT(chromaSpread(dst), chromaSpread(src));
    // Alpha stays unwritten by this entry point too.
    EXPECT_EQ(dst[0], -3.0f);
    image_ptr none;
    processImage(none, 75.0f, 0.2f, 1.0f);  // a null handle is ignored
}
