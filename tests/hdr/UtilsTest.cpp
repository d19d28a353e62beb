/*
 * Checks the small helpers of the HDR code against values worked out by hand: histograms, error
 * measures, noise, random numbers, paths, temporary files, operator defaults and gamma. The tests
 * build their own inputs and do not depend on one another. Inside a test the order matters: the
 * generator is seeded just before its outputs are compared, files are closed before they are
 * copied, and later gamma steps reuse buffers changed by earlier ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "HdrTestUtil.h"
#include "hdr/core/HDRUtils.h"
#include "hdr/core/QVHDRTMOSettings.h"
#include "hdr/core/TMOGamma.h"
#include "hdr/core/pfstmo.h"

namespace {

TEST(HDRStatistics, Histograms) {
    const float v[3] = {0.0f, 0.5f, 1.0f};
    // One value falls into each of the three bins, so the running sum climbs in thirds. The
    // comparison is exact and also fixes the rounding.
    EXPECT_EQ(ComputeNormalizedCumulativeHistogram(v, 3, 0.0f, 1.0f, 3), (std::vector<float>{1 / 3.0f, 2 / 3.0f, 1.0f}));
    const float same[4] = {0.2f, 0.2f, 0.2f, 0.2f};
    EXPECT_EQ(ComputeNormalizedHistogram(same, 4, 0.2f, 1.0f, 5), (std::vector<float>{1, 0, 0, 0, 0}));
    // Values outside [min, max] count in the end bins instead of writing outside the table.
    const float wide[4] = {-5.0f, 0.5f, 9.0f, std::numeric_limits<float>::quiet_NaN()};
    // -5 and NaN both count in the first bin, giving 2 of 4; 0.5 lands in the middle and 9 in the
    // last.
    EXPECT_EQ(ComputeNormalizedHistogram(wide, 4, 0.0f, 1.0f, 3), (std::vector<float>{0.5f, 0.25f, 0.25f}));
    // An empty value range leaves the bins at zero instead of dividing by it, and zero bins give
    // an empty table.
    EXPECT_EQ(ComputeNormalizedHistogram(v, 3, 1.0f, 1.0f, 2), (std::vector<float>{0, 0}));
    EXPECT_TRUE(ComputeNormalizedHistogram(v, 3, 0.0f, 1.0f, 0).empty());
}

TEST(HDRStatistics, LuminancePsnrNoiseAndGenerator) {
    std::vector<pfs::Frame*> frames{hdrtest::constantFrame(5, 4, 1.0f)};
    EXPECT_NEAR(GetAverageLuminance_new(frames)[0], 1.0f, 1e-6f);
    PfsFrameClean(frames);

    float psnr = 0, rmse = -1;
    const std::vector<float> a{1, 2, 3};
    // Equal inputs have no error, so the ratio is infinite and the call still returns 0. rmse
    // starts at -1 to show that it really was written. Unequal lengths and empty inputs return 1.
    EXPECT_EQ(computePsnr(a, a, &psnr, &rmse, "same", false), 0);
    EXPECT_EQ(rmse, 0.0f);
    EXPECT_TRUE(std::isinf(psnr));
    EXPECT_EQ(computePsnr(a, {1, 2}, &psnr, &rmse, "", false), 1);
    EXPECT_EQ(computePsnr({}, {}, &psnr, &rmse, "", false), 1);

    std::vector<float> out;
    // With an amount of 0 the values stay as they are except for the limit to 0..255.
    addNoise({-3.0f, 7.0f, 300.0f}, out, 0.0f, false);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 7.0f, 255.0f}));

    // The generator keeps its state between calls, so the two numbers below hold only directly
    // after this seed.
    mt_init_genrand(5489u);
    EXPECT_EQ(genrand_int32(), 3499211612u);  // the published first output for this seed
    EXPECT_EQ(genrand_int32(), 581869302u);
    const double d = mt_genrand_res53();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
}

TEST(HDRFiles, PathsAndPrivateTempFiles) {
    // What follows the last dot counts, without the dot itself.
    EXPECT_EQ(getFileExtension("a.b.tif"), "tif");
    EXPECT_EQ(getFileExtension("noext"), "");
    EXPECT_EQ(stringAddQuotes("x y"), "\"x y\"");
    EXPECT_EQ(getUserDesktopDir(), getHomeDir() + "/Desktop");
    EXPECT_FALSE(getExecutableDir().empty());

    std::string p1, p2;
    FILE* f1 = tempFile(p1);
    FILE* f2 = tempFile(p2);
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    EXPECT_NE(p1, p2);
    const std::string dir = privateTempDirectory();
    EXPECT_EQ(std::filesystem::path(p1).parent_path().string(), dir);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0700 leaves access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::fputs("bytes", f1);
    // Closing flushes the five buffered bytes to disk. Without it the copy below could find an
    // empty file.
    std::fclose(f1);
    std::fclose(f2);
    // p2 already exists from tempFile, so the copy has to replace an existing file.
    EXPECT_TRUE(copyfile(p1, p2));
    EXPECT_EQ(std::filesystem::file_size(p2), 5u);
    EXPECT_FALSE(copyfile(dir + "/missing", p2));
    std::filesystem::remove(p1);
    std::filesystem::remove(p2);
}

TEST(ToneMappingSettings, DefaultRecords) {
    const QVHDRTMOSettings m = QVMantiuk06DefaultTMOSettings();
    EXPECT_EQ(m.tmoOperator, 4);
    EXPECT_FLOAT_EQ(m.mantiuk06.contrastFactor, 2.0f);
    EXPECT_FLOAT_EQ(m.mantiuk06.saturationFactor, 1.0f);
    EXPECT_FLOAT_EQ(m.mantiuk06.detailFactor, 0.85f);
    EXPECT_FALSE(m.mantiuk06.contrastEqualization);
    EXPECT_EQ(m.mantiuk06.pyramidLevels, 0);
    EXPECT_FLOAT_EQ(m.gamma, 1.0f);
    const QVHDRTMOSettings f = QVFattal02DefaultTMOSettings();
    EXPECT_EQ(f.tmoOperator, 6);
    EXPECT_FLOAT_EQ(f.fattal02.saturation, 0.8f);
    EXPECT_EQ(f.fattal02.param6, -1);
    EXPECT_TRUE(f.fattal02.flag10);
    const QVHDRTMOSettings mi = QVMillerDefaultTMOSettings();
    EXPECT_EQ(mi.tmoOperator, 7);
    EXPECT_FLOAT_EQ(mi.miller.colorSaturation, 1.5f);
    // Bytes no operator field covers stay zero (Mantiuk's record is shorter than Fattal's).
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&m);
    for (std::size_t i = sizeof(QVMantiuk06Settings); i < sizeof(QVFattal02Settings); ++i) EXPECT_EQ(bytes[i], 0);
}

TEST(ToneMappingSettings, GammaOperations) {
    pfs::Frame* f = hdrtest::makeFrame(3, 1, [](int x, int, int c) {
        if (x == 0) return 0.25f;
        if (x == 1) return c == 0 ? -2.0f : 0.1f;  // negative luminance
        return -0.5f;
    });
    pfs::Frame* copy = hdrtest::makeFrame(3, 1, [&](int x, int, int c) {
        const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(f));
        // With a single row, x alone is the index into the plane.
        return (c == 0 ? p.r : c == 1 ? p.g : p.b)[x];
    });
    // Gamma 1 has to leave the samples bit for bit as they were, the negative ones included.
    applyGamma(copy, 1.0f);
    EXPECT_EQ(0, std::memcmp(PfsGetRGB(copy).r, PfsGetRGB(f).r, 3 * sizeof(float)));
    // 0.25 to the power 0.5 is 0.5; the negative samples checked below become 0 rather than NaN.
    applyGamma(f, 0.5f);
    const RGBPlanes p = PfsGetRGB(f);
    EXPECT_NEAR(p.r[0], 0.5f, 1e-6f);
    EXPECT_NEAR(p.b[0], 0.5f, 1e-6f);
    EXPECT_EQ(p.r[1], 0.0f);
    EXPECT_EQ(p.g[2], 0.0f);

    pfs::Channel *x, *y, *z;
    copy->getXYZChannels(x, y, z);
    x->getRawData()[0] = 0.5f;
    x->getRawData()[1] = -0.5f;
    x->getRawData()[2] = 0.0f;
    // 0.5 squared times the factor 3 is 0.75, while negative and zero samples end at 0.
    applyGamma(x, 2.0f, 3.0f);
    EXPECT_FLOAT_EQ(x->getRawData()[0], 0.75f);
    EXPECT_EQ(x->getRawData()[1], 0.0f);
    EXPECT_EQ(x->getRawData()[2], 0.0f);
    PfsFrameClean(f);
    PfsFrameClean(copy);

    pfstmo::Array2D a(3, 2), b(3, 2), c(2, 3);
    pfstmo::setArray(&a, 4.0f);
    EXPECT_TRUE(pfstmo::copyArray<float>(&a, &b));
    EXPECT_EQ(b(2, 1), 4.0f);
    // 2 x 3 has as many cells as 3 x 2, yet the copy is refused: the shape has to match, not the
    // count.
    EXPECT_FALSE(pfstmo::copyArray<float>(&a, &c));
}

}  // namespace
