/*
 * Checks the white-balance kernels: the black-body colour table, the ARGB float filter that
 * multiplies R, G and B by gains from that table, the conversions between RGB and temperature with
 * tint, and the warmth, curve and camera multiplier helpers. The table comes first because the
 * filter tests take their expected gains from it. Pixels are four floats with A at index 0, so i %
 * 4 == 0 picks out alpha throughout. Where results must match exactly, bytes are compared, which
 * also tells -0 from 0 and lets NaN equal itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/ColorTemperature.h"

namespace {

TEST(BlackBodyTable, PassesThroughTheReferenceRows) {
    struct Row { float T, r, g, b; };
    const Row rows[] = {{2000, 1.0000f, 0.2647f, 0.0100f}, {3000, 1.0000f, 0.4870f, 0.1411f},
                        {4000, 1.0000f, 0.6636f, 0.3583f}, {5000, 1.0000f, 0.7992f, 0.6045f},
                        {5400, 1.0000f, 0.8437f, 0.7032f}, {6500, 1.0000f, 0.9436f, 0.9621f},
                        {6600, 1.0000f, 0.9513f, 0.9844f}, {6700, 0.9937f, 0.9526f, 1.0000f},
                        {7000, 0.9337f, 0.9150f, 1.0000f}, {10000, 0.6268f, 0.7039f, 1.0000f},
                        {20000, 0.4196f, 0.5339f, 1.0000f}, {40000, 0.3563f, 0.4745f, 1.0000f}};
    for (const auto& row : rows) {
        float r, g, b;
        getBlackBodyColorR(row.T, &r, &g, &b);
        // The reference values have four decimals, so 5e-5 is half a unit of their last digit.
        EXPECT_NEAR(r, row.r, 5e-5) << row.T;
        EXPECT_NEAR(g, row.g, 5e-5) << row.T;
        EXPECT_NEAR(b, row.b, 5e-5) << row.T;
    }
}

TEST(BlackBodyTable, ShapeOfTheWholeTable) {
    // Start values that the first row passes whatever it holds: red may only fall from 2, green
    // and blue may only rise from 0.
    float pr = 2, pg = 0, pb = 0;
    for (int i = 0; i < kBlackBodyRows; ++i) {
        float T = 2000.0f + 100.0f * float(i), r, g, b;
        getBlackBodyColorR(T, &r, &g, &b);
        // Each row is scaled so that its largest channel is 1: red up to 6600, blue from 6700.
        EXPECT_FLOAT_EQ(std::max({r, g, b}), 1.0f) << T;
        if (T <= 6600) {
            EXPECT_EQ(r, 1.0f) << T;
        }
        if (T >= 6700) {
            EXPECT_EQ(b, 1.0f) << T;
        }
        // Warm to cold: red falls (once it leaves 1) and blue rises (until it reaches 1).
        EXPECT_LE(r, pr + 1e-6f) << T;
        // Green is followed only this far because it turns just after: 0.9513 at 6600, 0.9526 at
        // 6700, then 0.9150 at 7000.
        if (T <= 6600) {
            EXPECT_GE(g, pg - 1e-6f) << T;
            EXPECT_GE(b, pb - 1e-6f) << T;
        }
        pr = r;
        pg = g;
        pb = b;
    }
}

// Rows between the reference rows, as the whole table made at once gave them (Planck's law
// integrated over the observer, calibrated through the reference rows on either side).
TEST(BlackBodyTable, RowsBetweenTheReferenceRowsKeepTheirBytes) {
    struct Row { float T, r, g, b; };
    // Hexadecimal floats spell out every bit, so the comparisons below can be exact.
    const Row rows[] = {{2150, 0x1p+0f, 0x1.27d9f2p-2f, 0x1.556dccp-6f},       {3250, 0x1p+0f, 0x1.0d38a6p-1f, 0x1.6ff326p-3f},
                        {4420, 0x1p+0f, 0x1.71b548p-1f, 0x1.d23f3cp-2f},       {5950, 0x1p+0f, 0x1.c909f4p-1f, 0x1.a5a59ap-1f},
                        {6650, 0x1p+0f, 0x1.e710ccp-1f, 0x1.f80346p-1f},       {6850, 0x1.f1fdc6p-1f, 0x1.e1065ep-1f, 0x1p+0f},
                        {7727.5f, 0x1.a658cap-1f, 0x1.b004b6p-1f, 0x1p+0f},    {12345, 0x1.11b496p-1f, 0x1.43745p-1f, 0x1p+0f},
                        {33300, 0x1.783ac4p-2f, 0x1.f0e79ap-2f, 0x1p+0f},      {39999, 0x1.6cfcfcp-2f, 0x1.e60588p-2f, 0x1p+0f}};
    for (const auto& row : rows) {
        float r, g, b;
        getBlackBodyColorR(row.T, &r, &g, &b);
        EXPECT_EQ(r, row.r) << row.T;
        EXPECT_EQ(g, row.g) << row.T;
        EXPECT_EQ(b, row.b) << row.T;
    }
}

TEST(BlackBodyTable, TemperaturesOutsideUseTheEndRows) {
    float a[3], b[3];
    getBlackBodyColorR(500.0f, &a[0], &a[1], &a[2]);
    getBlackBodyColorR(2000.0f, &b[0], &b[1], &b[2]);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    getBlackBodyColorR(90000.0f, &a[0], &a[1], &a[2]);
    getBlackBodyColorR(40000.0f, &b[0], &b[1], &b[2]);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    // A temperature between rows takes the row below, without blending or rounding to the nearest:
    // 2099 gives the bytes of 2000, not of 2100.
    getBlackBodyColorR(2099.0f, &a[0], &a[1], &a[2]);
    getBlackBodyColorR(2000.0f, &b[0], &b[1], &b[2]);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

TEST(ColorTemperatureF, NeutralPointCopiesWithClampAndOpaqueAlpha) {
    const float src[8] = {0.3f, 0.2f, 0.5f, 1.4f, 0.0f, -0.2f, 0.7f, 0.9f};
    float dst[8];
    // At 5400 with tint 1 the gains are 1 within rounding, so what remains is the clamp (1.4 to 1,
    // -0.2 to 0) and A set to 1 whatever the source held.
    VLFX_ColorTemperatureF(dst, src, 2, 1, 5400.0f, 1.0f);
    const float want[8] = {1.0f, 0.2f, 0.5f, 1.0f, 1.0f, 0.0f, 0.7f, 0.9f};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(dst[i], want[i], 1e-6) << i;
}

TEST(ColorTemperatureF, SameResultWithOneAndManyThreads) {
    const int w = 37, h = 29;
    std::vector<float> src(std::size_t(w) * h * 4), a(src.size()), b(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = float((i * 37) % 101) / 100.0f;
    {
        // The limit lasts until the end of this block, so the second call runs without it.
        qv::ScopedThreadLimit one(1);
        VLFX_ColorTemperatureF(a.data(), src.data(), w, h, 3200.0f, 1.1f);
    }
    VLFX_ColorTemperatureF(b.data(), src.data(), w, h, 3200.0f, 1.1f);
    // The vector's size already counts all four channels; the 4 here is the bytes in a float.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
}

// The alpha-keeping form gives the colours of the plain form and the source's A, also in place.
TEST(ColorTemperatureF, KeepAlphaFormDiffersFromThePlainOneOnlyInA) {
    const int w = 13, h = 7;
    std::vector<float> src(std::size_t(w) * h * 4), plain(src.size()), kept(src.size());
    // The values run from -0.2 to 1.4, so both ends of the clamp are used.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = float((i * 53) % 97) / 60.0f - 0.2f;
    for (float T : {3200.0f, 5400.0f, 9000.0f}) {
        VLFX_ColorTemperatureF(plain.data(), src.data(), w, h, T, 1.1f);
        VLFX_ColorTemperatureKeepAlphaF(kept.data(), src.data(), w, h, T, 1.1f);
        std::vector<float> inPlace = src;
        // Source and destination are the same buffer here, so each pixel must be read before it is
        // written.
        VLFX_ColorTemperatureKeepAlphaF(inPlace.data(), inPlace.data(), w, h, T, 1.1f);
        for (std::size_t i = 0; i < src.size(); ++i) {
            EXPECT_EQ(kept[i], i % 4 == 0 ? src[i] : plain[i]) << T << " " << i;
            EXPECT_EQ(inPlace[i], kept[i]) << T << " " << i;
        }
    }
}

// Every channel is the one-value form's: the colour times its black-body gain, clamped to 0..1
// (NaN to 0, -0 kept), and A the source's or 1; also for values beyond 0..1 and not numbers.
TEST(ColorTemperatureF, ChannelsAreTheClampedProductsOfTheGains) {
    const float nan = std::nanf(""), inf = INFINITY;
    // The specials sit in different channels: NaN, inf and -inf are the R, G and B of the third
    // pixel, while the fourth has NaN as its A and -0 as its R.
    const std::vector<float> src = {0.3f, 0.2f, 0.5f, 1.4f,   -0.5f, -0.2f, 0.7f, 0.9f, 2.0f, nan,  inf,   -inf,
                                    nan,  -0.0f, 1.0f, 0.999f, 1.5f, 0.05f, 1e-30f, 3.0f, 0.6f, 0.8f, 0.95f, 0.0f};
    const int w = 3, h = 2;
    for (float T : {2500.0f, 5400.0f, 9000.0f})
        for (float tint : {0.7f, 1.0f, 1.6f}) {
            float r, g, b;
            getBlackBodyColorR(T, &r, &g, &b);
            // The divisors are the table's green and blue at 5400, which makes that temperature
            // neutral; red needs none because it is 1 there. Tint scales green alone.
            const float gain[3] = {r, tint * g / 0.8437f, b / 0.7032f};
            std::vector<float> plain(src.size()), kept(src.size());
            VLFX_ColorTemperatureF(plain.data(), src.data(), w, h, T, tint);
            VLFX_ColorTemperatureKeepAlphaF(kept.data(), src.data(), w, h, T, tint);
            for (std::size_t i = 0; i < src.size(); ++i) {
                float want = i % 4 == 0 ? 1.0f : src[i] * gain[i % 4 - 1];
                // The order of the comparisons matters: NaN >= 0 is false, so NaN becomes 0, while
                // -0 >= 0 is true, so -0 passes through with its sign.
                if (i % 4 != 0) want = want >= 0.0f ? (want <= 1.0f ? want : 1.0f) : 0.0f;
                EXPECT_EQ(std::memcmp(&plain[i], &want, 4), 0) << T << " " << tint << " " << i << ": " << plain[i];
                if (i % 4 == 0) want = src[i];
                // A plain == would fail for the NaN that the alpha-keeping form copies, and would
                // let 0 pass for -0.
                EXPECT_EQ(std::memcmp(&kept[i], &want, 4), 0) << T << " " << tint << " " << i << ": " << kept[i];
            }
        }
}

TEST(TemperatureToRGB, NeutralWhiteIsAbout6503) {
    const double white[3] = {1, 1, 1};
    double T = 0, tint = 0;
    RGB_to_Temperature(white, &T, &tint);
    EXPECT_NEAR(T, 6503, 5);
    EXPECT_NEAR(tint, 1.001, 0.002);
    // Round trip through the daylight locus.
    for (double t : {3000.0, 4500.0, 8000.0, 12000.0}) {
        double rgb[3];
        Temperature_to_RGB(rgb, t);
        // The colour is scaled to a largest channel of 1; the way back must recover the
        // temperature within 1 K and a tint near 1.
        EXPECT_FLOAT_EQ(float(std::max({rgb[0], rgb[1], rgb[2]})), 1.0f);
        RGB_to_Temperature(rgb, &T, &tint);
        EXPECT_NEAR(T, t, 1.0) << t;
        EXPECT_NEAR(tint, 1.0, 1e-3) << t;
    }
}

TEST(TemperatureToRGB, TintStaysInRangeAndBadInputIsNeutral) {
    // Green far too strong, nearly absent and absent, then red at zero and below zero: inputs
    // where a ratio of channels is extreme or undefined.
    const double inputs[][3] = {{1, 50, 1}, {1, 0.001, 1}, {1, 0, 1}, {0, 1, 1}, {-1, 1, 1}};
    for (const auto& in : inputs) {
        double T = 0, tint = 0;
        RGB_to_Temperature(in, &T, &tint);
        EXPECT_GE(tint, 0.2);
        EXPECT_LE(tint, 2.5);
        EXPECT_TRUE(std::isfinite(T));
    }
}

TEST(Warmth, ZeroIsNeutral) {
    double c[3];
    VLFX_WarmthToRGBTransformCoeff(c, 0.0f);
    EXPECT_NEAR(c[0], 1.0, 1e-12);
    // Green is exactly 1, as the fixed point that the red and blue coefficients are measured
    // against.
    EXPECT_EQ(c[1], 1.0);
    EXPECT_NEAR(c[2], 1.0, 1e-12);
    VLFX_WarmthToRGBTransformCoeff(c, -1.0f);  // 2000 K against 5000 K
    EXPECT_LT(c[0], 1.0);
    EXPECT_GT(c[2], 1.0);
}

TEST(EVGammaCurve, IdentityAndExposure) {
    std::vector<std::uint16_t> curve(65536);
    // With a white level of 65536 and a linear end of 1 the whole curve is linear, so the gamma of
    // 0.5 has no effect.
    BuildEVGammaCurve(65536, curve.data(), 1.0f, 0.5f);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(curve[i], i);
    // A white level above 16 bits compresses: monotone, ends at the top.
    BuildEVGammaCurve(4 * 65536, curve.data(), 1.0f, 0.5f);
    EXPECT_EQ(curve[0], 0);
    EXPECT_GE(curve[65535], 65534);
    for (int i = 1; i < 65536; ++i) ASSERT_GE(curve[i], curve[i - 1]);
    // Squeezing four times the range into 16 bits must still lift this entry above the identity.
    EXPECT_GT(curve[16384], 16384);
    // Gamma with a linear start, and a pure gamma (linear end 0) that must not divide by zero.
    BuildEVGammaCurve(65536, curve.data(), 0.1f, 0.45f);
    for (int i = 1; i < 65536; ++i) ASSERT_GE(curve[i], curve[i - 1]);
    BuildEVGammaCurve(65536, curve.data(), 0.0f, 0.5f);
    // A pure gamma of 0.5 is a square root: 16384 / 65536 = 0.25 gives 0.5, so 32768 of 65536.
    EXPECT_NEAR(curve[16384], 32768, 2);
}

TEST(CameraMultipliers, DefaultCameraAt6500) {
    // The braces zero the whole struct, so the loop need only set the diagonal to make cam_rgb an
    // identity matrix.
    QVCamData cam{};
    cam.rgbMax = 65535;
    for (int i = 0; i < 3; ++i) {
        cam.pre_mul[i] = 1.0f;
        cam.cam_rgb[i][i] = 1.0;
    }
    std::int64_t m[3], scale = 0;
    GetWBFromTemp(m, &scale, 6500.0f, 1.0f, cam);
    for (std::int64_t v : m) EXPECT_GT(v, 0);
    // The multipliers are scaled so that the largest equals the camera's white level.
    EXPECT_EQ(std::max({m[0], m[1], m[2]}), 65535);
    // A camera without a white level or pre-multipliers gives finite multipliers.
    QVCamData bad{};
    // Everything is zero here, including the white level and the matrix, so a division without a
    // guard would put infinity or NaN into an integer.
    GetWBFromTemp(m, &scale, 5000.0f, 1.0f, bad);
    for (std::int64_t v : m) EXPECT_GE(v, 0);
}

}  // namespace
