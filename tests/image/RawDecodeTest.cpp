/*
 * Covers RAW decoding from a synthetic DNG to the white balance filter, along with the white level
 * and matrix arithmetic used for it. The decoding test goes full circle: it derives a neutral from
 * a known temperature, writes it into a file and expects the loader to recover that temperature.
 * The filter tests use one- or two-pixel images, so expected channels can be computed by hand.
 * Pixels are four floats with alpha first, then red, green and blue. The filter's tone table has
 * to be built with calculateRAWScale before the gamma step can use it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Fixtures.h"
#include "image/QVEVWBFilter.h"
#include "image/QVImage.h"
#include "image/RawLoader.h"
#include "kernels/ColorTemperature.h"

namespace {

TEST(RawDecode, DngOpensWithItsAsShotWhiteBalance) {
    // A grey scene under 4000 K light, seen by a camera whose colour matrix is the sRGB one:
    // the as-shot neutral is the sRGB colour of 4000 K.
    double t[3];
    Temperature_to_RGB(t, 4000.0);
    // Dividing by green fixes it at 1 and leaves only the ratios, so the overall brightness of the
    // computed colour doesn't matter.
    const float neutral[3] = {float(t[0] / t[1]), 1.0f, float(t[2] / t[1])};
    std::string path = fixtures::tempPath("asshot.dng");
    fixtures::writeDNG(path, 32, 24, neutral);

    std::string error;
    auto img = QVImage::withPath(path, &error);
    ASSERT_TRUE(img) << error;
    EXPECT_TRUE(img->isRawImage());
    EXPECT_TRUE(img->type().empty());
    EXPECT_EQ(img->originalColorSpace(), nullptr);
    EXPECT_EQ(img->originalBitsPerComponent(), 16);
    EXPECT_EQ(img->exportDepth(), 16);
    EXPECT_GT(img->imageWidth(), 0u);
    QVCamData cam = img->camData();
    EXPECT_FALSE(QVCamDataIsDefault(cam));
    // The temperature is recovered from the stored neutral by way of the decoder, so it is
    // compared with a tolerance rather than exactly.
    EXPECT_NEAR(cam.default_temperature, 4000.0f, 60.0f);
    EXPECT_NEAR(cam.default_green, 1.0f, 0.03f);
    EXPECT_EQ(cam.rgbMax, 65535);
    EXPECT_EQ(cam.colors, 3);
    // The grey scene comes out neutral at its as-shot white balance; alpha is exactly 1.
    const std::size_t n = img->imageWidth() * img->imageHeight();
    // With an even height, n / 2 is the start of the middle row and half a width more reaches its
    // centre, away from the borders.
    const float* c = img->data() + (n / 2 + img->imageWidth() / 2) * 4;
    // Green is the divisor of both ratios below, so a black pixel has to be ruled out first.
    EXPECT_GT(c[2], 0.05f);
    EXPECT_NEAR(c[1] / c[2], 1.0f, 0.05f);
    EXPECT_NEAR(c[3] / c[2], 1.0f, 0.05f);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(img->data()[i * 4], 1.0f);
    // Also from memory.
    auto fromData = QVImage::withData(fixtures::readFile(path), &error);
    ASSERT_TRUE(fromData) << error;
    EXPECT_TRUE(fromData->isRawImage());
    EXPECT_FLOAT_EQ(fromData->camData().default_temperature, cam.default_temperature);
}

TEST(RawDecode, WhiteLevelScaling) {
    struct Case { std::int64_t level; bool ok; std::int32_t scaled; };
    // The level is doubled as long as it still fits in 16 bits: 4095 * 16 = 65520, 16383 * 4 =
    // 65532, and 1 stops at 32768 because 65536 would be too large. Zero and negative levels are
    // refused.
    const Case cases[] = {{4095, true, 65520}, {16383, true, 65532}, {65535, true, 65535},
                          {1, true, 32768},    {0, false, 0},        {-4, false, 0}};
    for (const auto& c : cases) {
        std::int32_t out = 0;
        EXPECT_EQ(qv::scaleRawWhiteLevel(c.level, &out), c.ok) << c.level;
        // The output is compared only on success; a refused level promises nothing about it here.
        if (c.ok) {
            EXPECT_EQ(out, c.scaled) << c.level;
        }
    }
}

TEST(RawDecode, CameraMatrixInverseNeedsPivoting) {
    // A zero on the diagonal: elimination without row exchanges divides by zero.
    const float swapRG[3][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
    // The input has three rows of four and the inverse four rows of three. The checks read only
    // the upper 3 x 3 part, matching the zero fourth column of the inputs.
    double out[4][3] = {};
    // Exchanging two axes twice restores them, so this matrix is its own inverse and the result
    // can be compared with the input.
    ASSERT_TRUE(qv::invertCameraMatrix(swapRG, out));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[i][j], swapRG[i][j], 1e-12);
    const float m[3][4] = {{1.8f, -0.6f, -0.2f, 0}, {-0.3f, 1.6f, -0.3f, 0}, {0.05f, -0.45f, 1.4f, 0}};
    ASSERT_TRUE(qv::invertCameraMatrix(m, out));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Multiplies the matrix by its inverse, which must give the identity, so no inverse
            // has to be written out by hand.
            double s = 0;
            for (int k = 0; k < 3; ++k) s += double(m[i][k]) * out[k][j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-6);
        }
    // The second row is twice the first, so no row exchange can supply a usable pivot.
    const float singular[3][4] = {{1, 2, 3, 0}, {2, 4, 6, 0}, {0, 0, 1, 0}};
    EXPECT_FALSE(qv::invertCameraMatrix(singular, out));
}

QVCamData rawRecord() {
    QVCamData cam = QVDefaultCamData();
    cam.pre_mul[0] = 2.0f;
    cam.pre_mul[2] = 1.5f;
    return cam;
}

TEST(QVEVWBFilterTest, ZeroPreMultipliersStayFinite) {
    QVCamData cam = rawRecord();
    // A zero green multiplier would turn any division by it into infinity or NaN. Both the float
    // and the integer variant are run on the same record.
    cam.pre_mul[1] = 0.0f;
    float m[3], s = 0;
    QVEVWBFilter::GetWBFromTemp(m, &s, 5000.0f, 1.0f, cam);
    for (float v : m) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(s));
    std::int64_t mi[3], si = 0;
    GetWBFromTemp(mi, &si, 5000.0f, 1.0f, cam);
    EXPECT_GT(si, 0);
}

TEST(QVEVWBFilterTest, ToneCurveEnds) {
    QVEVWBFilter f;
    // Before the table is built its last entry is still 0, which is why the call below must come
    // first.
    EXPECT_EQ(f.gammaCurve()[65535], 0);
    f.calculateRAWScale();
    const auto& T = f.gammaCurve();
    EXPECT_EQ(T[0], 0);
    EXPECT_EQ(T[65535], 65535);
    // The index is int(2650.9) = 2650. Its neighbour must lie within 8 steps, so the curve has no
    // jump here, and its height must be near 0.19004 * 65535, about 12454.
    int knee = int(0.04045 * 65535);
    EXPECT_NEAR(T[knee], T[knee + 1], 8);
    EXPECT_NEAR(T[knee], 0.19004 * 65535, 20);
    // The curve may stay level but must never fall, or a brighter input could come out darker.
    for (int i = 1; i < 65536; ++i) ASSERT_GE(T[i], T[i - 1]);
}

TEST(QVEVWBFilterTest, RollOffScalesTheBrightestChannel) {
    // Identity camera at its own 6500 K white: the multipliers cancel and the matrix decides.
    QVCamData cam = QVDefaultCamData();
    cam.rgb_cam[0][0] = 3.0;  // red comes out three times brighter
    auto* buf = static_cast<float*>(qv::allocPixels(16));
    buf[0] = buf[1] = buf[2] = buf[3] = 1.0f;
    auto img = fixtures::withRecord(QVImage::withBuffer(buf, 1, 1), cam);
    ASSERT_TRUE(img);
    QVEVWBFilter f;
    f.calculateRAWScale();
    f.processRawImage(img.get(), img.get(), 6500.0f, 1.0f);
    // (3, 1, 1) has its largest channel 3: scaled by 1.5 / 3, then clamped.
    EXPECT_EQ(img->data()[0], 0.0f);
    EXPECT_NEAR(img->data()[1], 1.0f, 1e-6);
    EXPECT_NEAR(img->data()[2], 0.5f, 1e-5);
    EXPECT_NEAR(img->data()[3], 0.5f, 1e-5);
    f.applyRawGamma(img.get(), img.get());
    EXPECT_EQ(img->data()[0], 1.0f);
    EXPECT_EQ(img->data()[1], 1.0f);
}

TEST(QVEVWBFilterTest, NormalImagesAtTheNeutralPointAreCopied) {
    auto* a = static_cast<float*>(qv::allocPixels(2 * 16));
    auto* b = static_cast<float*>(qv::allocPixels(2 * 16));
    // 1.3 and -0.1 lie outside 0 to 1 on purpose: a true copy keeps them, while a pass through the
    // kernel would clamp them.
    const float px[8] = {0.5f, 0.2f, 0.4f, 1.3f, 1.0f, -0.1f, 0.6f, 0.8f};
    std::memcpy(a, px, sizeof px);
    // Filling the output with 9 makes a filter that writes nothing fail the comparison.
    for (int i = 0; i < 8; ++i) b[i] = 9.0f;
    auto in = QVImage::withBuffer(a, 2, 1), out = QVImage::withBuffer(b, 2, 1);
    QVEVWBFilter f;
    f.filterNormalImage(in.get(), out.get(), 5400.0f, 1.0f, 1.0f);
    EXPECT_EQ(std::memcmp(out->data(), px, sizeof px), 0);
    // No jump at 6500 K: the kernel runs there like anywhere else.
    f.filterNormalImage(in.get(), out.get(), 6500.0f, 1.0f, 1.0f);
    float r, g, bb;
    getBlackBodyColorR(6500.0f, &r, &g, &bb);
    // Red of the first pixel is 0.2, so the kernel's result is that value times the black body's
    // red factor, clamped.
    EXPECT_FLOAT_EQ(out->data()[1], std::clamp(0.2f * r, 0.0f, 1.0f));
    EXPECT_EQ(out->data()[0], 1.0f);
}

}  // namespace
