// Behaviour of the classic tone-mapping operators on small generated frames: the properties
// each operator promises, the degenerate inputs that must give defined results, and identical
// bytes whatever the thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TmoTestUtil.h"
#include "foundation/Parallel.h"
#include "hdr/tmo/drago03/tmo_drago03.h"
#include "hdr/tmo/mai11/compression_tmo.h"
#include "hdr/tmo/mantiuk06/contrast_domain.h"
#include "hdr/tmo/miller/miller.h"
#include "hdr/tmo/pattanaik00/tmo_pattanaik00.h"
#include "hdr/tmo/reinhard02/tmo_reinhard02.h"
#include "hdr/tmo/reinhard05/tmo_reinhard05.h"
#include "hdr/tmo/tmo.h"

using tmotest::FramePtr;

namespace {

// A colourful HDR ramp over five decades with a dark corner.
FramePtr hdrRamp(int w = 48, int h = 32) {
    // Column 0 is 10^-2 and the last column 10^3, times a row factor from 1 to just under 1.3; w
    // must be at least 2, since the exponent divides by w - 1. The values depend on nothing but
    // position and size, so two calls give equal frames, which the tests that compare two runs
    // rely on.
    return FramePtr(hdrtest::makeFrame(w, h, [w, h](int x, int y, int c) {
        const float l = std::pow(10.0f, -2.0f + 5.0f * float(x) / float(w - 1)) * (1.0f + 0.3f * float(y) / float(h));
        const float tint[3] = {1.0f, 0.8f + 0.01f * float(y % 7), 0.6f + 0.05f * float(x % 5)};
        return l * tint[c];
    }));
}

std::vector<float> pixels(const pfs::Frame* f) {
    const ConstRGBPlanes p = PfsGetRGB(f);
    const std::size_t n = PfsPixelCount(f);
    std::vector<float> v(p.r, p.r + n);
    v.insert(v.end(), p.g, p.g + n);
    v.insert(v.end(), p.b, p.b + n);
    return v;
}

QVHDRTMOSettings settingsFor(int op) {
    QVHDRTMOSettings s{};
    s.gamma = 1.0f;
    s.tmoOperator = op;
    switch (op) {
        case TMO_REINHARD05: s.reinhard05 = {0.0f, 0.5f, 0.5f}; break;
        case TMO_DRAGO03: s.drago03.bias = 0.85f; break;
        case TMO_REINHARD02: s.reinhard02 = {0.18f, 1.0f, 8, 1, 43, true, false}; break;
        // This replaces the whole record, so the gamma and operator set above give way to whatever
        // the defaults hold; the same goes for Miller.
        case TMO_MANTIUK06: s = QVMantiuk06DefaultTMOSettings(); break;
        case TMO_PATTANAIK00: s.pattanaik00 = {false, true, 1.0f, -1.0f, -1.0f, 0.0f}; break;
        case TMO_MILLER: s = QVMillerDefaultTMOSettings(); break;
        default: break;
    }
    return s;
}

const int kOperators[] = {TMO_REINHARD05, TMO_DRAGO03, TMO_REINHARD02, TMO_MAI11,
                          TMO_MANTIUK06,  TMO_PATTANAIK00, TMO_MILLER};

TEST(TmoDispatcher, SameBytesWithOneThreadAndMany) {
    for (int op : kOperators) {
        SCOPED_TRACE(op);
        FramePtr a = hdrRamp(), b = hdrRamp();
        ASSERT_EQ(tmo(a.get(), settingsFor(op)), a.get());
        {
            qv::ScopedThreadLimit one(1);
            ASSERT_EQ(tmo(b.get(), settingsFor(op)), b.get());
        }
        const std::vector<float> va = pixels(a.get()), vb = pixels(b.get());
        // Compares bits, not values: even 0 against -0, or a last-digit difference from another
        // order of summing, would fail.
        EXPECT_EQ(0, std::memcmp(va.data(), vb.data(), va.size() * sizeof(float)));
    }
}

TEST(TmoDispatcher, GammaIsNotAppliedAndUnknownOperatorsLeaveTheFrame) {
    for (int op : kOperators) {
        FramePtr a = hdrRamp(), b = hdrRamp();
        QVHDRTMOSettings s = settingsFor(op);
        tmo(a.get(), s);
        s.gamma = 2.2f;
        tmo(b.get(), s);
        EXPECT_EQ(pixels(a.get()), pixels(b.get())) << op;
    }
    for (int op : {8, -1}) {
        FramePtr f = hdrRamp();
        const std::vector<float> before = pixels(f.get());
        QVHDRTMOSettings s{};
        s.tmoOperator = op;
        EXPECT_EQ(tmo(f.get(), s), nullptr);
        EXPECT_EQ(pixels(f.get()), before);
    }
}

// Flat, black and single-pixel frames give finite results (no division by a zero range).
TEST(TmoDispatcher, DegenerateFramesGiveFiniteResults) {
    struct Fixture {
        const char* name;
        int w, h;
        float v;
    };
    // Each frame removes something an operator may divide by or take a logarithm of: flat has
    // equal minimum and maximum, black has luminance 0 throughout, and a 1 x 1 picture has no
    // neighbours for gradients or coarser levels.
    for (const Fixture& fx : {Fixture{"flat", 16, 12, 0.7f}, Fixture{"black", 16, 12, 0.0f}, Fixture{"one", 1, 1, 3.0f}}) {
        for (int op : kOperators) {
            SCOPED_TRACE(std::string(fx.name) + " " + std::to_string(op));
            FramePtr f(hdrtest::constantFrame(fx.w, fx.h, fx.v));
            QVHDRTMOSettings s = settingsFor(op);
            ASSERT_EQ(tmo(f.get(), s), f.get());
            for (float v : pixels(f.get())) ASSERT_TRUE(std::isfinite(v)) << v;
        }
    }
}

TEST(TmoDispatcher, NullFrameIsRefused) {
    for (int op : kOperators) EXPECT_EQ(tmo(nullptr, settingsFor(op)), nullptr) << op;
}

TEST(Drago03, BrightestPixelMapsToOneForAnyBias) {
    const std::vector<float> Y = {0.01f, 0.5f, 3.0f, 120.0f, 7.0f, 0.2f};
    float av, mx;
    calculateLuminance(3, 2, Y.data(), av, mx);
    EXPECT_EQ(mx, 120.0f);
    for (float bias : {0.5f, 0.7f, 0.85f, 1.0f}) {
        std::vector<float> L(6);
        ASSERT_TRUE(tmo_drago03(3, 2, Y.data(), L.data(), mx, av, bias));
        // Index 3 is the 120 passed in as mx; the bias may bend the curve in between but must not
        // move this end.
        EXPECT_NEAR(L[3], 1.0f, 1e-5f) << bias;
        EXPECT_LT(L[0], L[1]);
    }
    std::vector<float> L(6);
    EXPECT_FALSE(tmo_drago03(3, 2, Y.data(), L.data(), mx, av, 0.0f));
    EXPECT_FALSE(tmo_drago03(3, 2, nullptr, L.data(), mx, av, 0.85f));
}

TEST(Drago03, GreyStaysGreyAndBlackPixelsStayBlack) {
    // One black pixel at index 0 and greys from 0.1 to 0.8 by column elsewhere, hence the loop
    // below that starts at 1 and covers the rest of the 8 x 4 = 32 pixels.
    FramePtr f(hdrtest::makeFrame(8, 4, [](int x, int y, int) { return x == 0 && y == 0 ? 0.0f : 0.1f * float(x + 1); }));
    QVHDRTMOSettings s = settingsFor(TMO_DRAGO03);
    ASSERT_EQ(tmo_drago03_implement(f.get(), s), f.get());
    const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(f.get()));
    EXPECT_EQ(p.r[0], 0.0f);
    for (int i = 1; i < 32; ++i) {
        EXPECT_NEAR(p.r[i], p.g[i], 1e-5f);
        EXPECT_NEAR(p.b[i], p.g[i], 1e-5f);
    }
}

TEST(Reinhard05, NormalisesOntoZeroOneAndKeepsZeroChannels) {
    // Luminance 0 pixel (all channels 0) and a pixel with a zero blue channel.
    std::vector<float> R = {0.0f, 0.5f, 2.0f, 8.0f}, G = {0.0f, 0.4f, 1.0f, 4.0f}, B = {0.0f, 0.0f, 1.5f, 2.0f};
    std::vector<float> Y(4);
    for (int i = 0; i < 4; ++i) Y[i] = 0.2126f * R[i] + 0.7152f * G[i] + 0.0722f * B[i];
    ASSERT_TRUE(tmo_reinhard05(4, 1, R.data(), G.data(), B.data(), Y.data(), 0.0f, 0.0f, 1.0f));
    float lo = 1e9f, hi = -1e9f;
    // Starts at 1 because the pixel with luminance 0 is left out of the range being checked.
    for (int i = 1; i < 4; ++i)
        for (float v : {R[i], G[i], B[i]}) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_FLOAT_EQ(lo, 0.0f);  // the zero blue channel is the smallest written value
    EXPECT_FLOAT_EQ(hi, 1.0f);
    EXPECT_EQ(B[1], 0.0f);
    EXPECT_FALSE(tmo_reinhard05(0, 0, R.data(), G.data(), B.data(), Y.data(), 0.0f, 0.0f, 1.0f));
}

TEST(Reinhard02, GlobalModeMapsTheBrightestPixelToOne) {
    const std::vector<float> Y = {0.01f, 0.3f, 5.0f, 40.0f};
    std::vector<float> L(4);
    ASSERT_TRUE(tmo_reinhard02(4, 1, Y.data(), L.data(), false, 0.18f, 1.0f, 8, 1, 43, false));
    // The largest scaled luminance serves as the white point. The log average is (0.01 x 0.3 x 5 x
    // 40)^(1/4) = 0.88, so the brightest pixel scales to v = 40 x 0.18 / 0.88 = 8.2, and v (1 + v
    // / v^2) / (1 + v) = 1.
    EXPECT_NEAR(L[3], 1.0f, 1e-6f);
    for (int i = 0; i < 3; ++i) EXPECT_LT(L[i], 1.0f);
}

TEST(Reinhard02, RangeOneUsesTheFinestScaleOnly) {
    const std::vector<float> Y = {0.01f, 0.3f, 5.0f, 40.0f, 2.0f, 1.0f};
    std::vector<float> local(6), global(6);
    ASSERT_TRUE(tmo_reinhard02(3, 2, Y.data(), local.data(), true, 0.18f, 1.0f, 1, 1, 43, false));
    const double logAvg = std::exp((std::log(0.01 + 1e-5) + std::log(0.3 + 1e-5) + std::log(5.0 + 1e-5) +
                                    std::log(40.0 + 1e-5) + std::log(2.0 + 1e-5) + std::log(1.0 + 1e-5)) / 6.0);
    for (int i = 0; i < 6; ++i) {
        // With a single scale the local average is the pixel itself, so the result is v / (1 + v)
        // with no white point: 40 scales to about 6.98 and maps to 0.875, not to 1. The 1e-5 in
        // the average above keeps the logarithm finite for black pixels.
        const double v = Y[i] * 0.18 / logAvg;
        EXPECT_NEAR(local[i], v / (1.0 + v), 1e-6) << i;
    }
    EXPECT_FALSE(tmo_reinhard02(3, 2, Y.data(), local.data(), true, 0.18f, 1.0f, 0, 1, 43, false));
}

TEST(Reinhard02, PyramidLevelsFollowTheLargerSide) {
    std::vector<double> lum(1000 * 3, 1.0);
    Reinhard02Pyramid p;
    ASSERT_TRUE(p.build_pyramid(lum.data(), 1000, 3));
    // The short side of 3 does not limit the depth: 512 is the largest power of two below 1000,
    // and halving it down to 1 gives ten levels.
    EXPECT_EQ(p.height(), 10);  // 512, 256, ... 1
    EXPECT_FALSE(p.build_pyramid(lum.data(), 1, 1));
}

TEST(Reinhard02, TemporalStateBelongsToTheCaller) {
    const std::vector<float> dark(16, 1.0f), bright(16, 2.0f);
    std::vector<float> L(16);
    Reinhard02TemporalState state;
    ASSERT_TRUE(tmo_reinhard02(4, 4, dark.data(), L.data(), false, 0.18f, 1.0f, 8, 1, 43, true, &state));
    const double a = state.avg_luminance;
    EXPECT_NEAR(a, 1.0, 1e-4);
    ASSERT_TRUE(tmo_reinhard02(4, 4, bright.data(), L.data(), false, 0.18f, 1.0f, 8, 1, 43, true, &state));
    // The first call took its own average, a = 1; this one moves it to 1 + 0.005 x (2 + 1) = 1.015
    // rather than to the new image's 2.
    EXPECT_NEAR(state.avg_luminance, a + 0.005 * (2.0 + a), 1e-4);
    // Without a state every call starts afresh: the same image gives the same result.
    std::vector<float> L1(16), L2(16);
    tmo_reinhard02(4, 4, bright.data(), L1.data(), false, 0.18f, 1.0f, 8, 1, 43, true);
    tmo_reinhard02(4, 4, dark.data(), L2.data(), false, 0.18f, 1.0f, 8, 1, 43, true);
    // Overwrites the dark result in L2. Had the dark image left an average behind, this would
    // differ from L1.
    tmo_reinhard02(4, 4, bright.data(), L2.data(), false, 0.18f, 1.0f, 8, 1, 43, true);
    EXPECT_EQ(L1, L2);
}

TEST(Reinhard02, DispatcherCarriesTheTemporalStatisticsFromCallToCall) {
    // The dispatcher's statistics outlive a call, so whatever an earlier call left has to be
    // cleared before the first frame.
    tmo_reset_temporal_state();
    QVHDRTMOSettings s = settingsFor(TMO_REINHARD02);
    s.reinhard02 = {0.18f, 1.0f, 8, 1, 43, false, true};
    FramePtr dark(hdrtest::constantFrame(4, 4, 1.0f)), bright(hdrtest::constantFrame(4, 4, 2.0f));
    ASSERT_EQ(tmo(dark.get(), s), dark.get());
    ASSERT_EQ(tmo(bright.get(), s), bright.get());
    // First call: its own statistics. Second: log-average and white point each move by at most
    // half a percent of the sum of old and new.
    const double avg1 = 1.0 + 1e-5, lmax1 = 0.18 / avg1;
    // About 1.015, which makes v = 0.355, while the white point has only crept from 0.18 to 0.183.
    // The bright frame therefore lands well above 1, at about 3.04, where a run that starts afresh
    // gives 1.
    const double avg2 = avg1 + (2.0 + 1e-5 + avg1) * 0.005;
    const double v = 2.0 * 0.18 / avg2;
    const double lmax2 = lmax1 + (v + lmax1) * 0.005;
    const double expected = v * (1.0 + v / (lmax2 * lmax2)) / (1.0 + v);
    EXPECT_NEAR(PfsGetRGB(bright.get()).g[5], expected, 2e-4);
    // A new sequence starts from the image itself: a grey image's white point maps to 1.
    tmo_reset_temporal_state();
    FramePtr again(hdrtest::constantFrame(4, 4, 2.0f));
    ASSERT_EQ(tmo(again.get(), s), again.get());
    EXPECT_NEAR(PfsGetRGB(again.get()).g[5], 1.0, 2e-4);
}

TEST(Reinhard02, DiagnosticsAndWorkingImageHelpers) {
    EXPECT_NEAR(compute_bessel(), 87.1085106533908, 1e-6);  // I0(2 pi)
    std::vector<double> image = {2.0, 0.5, -1.0, 0.3, 7.0, 9.0};
    // Counts are in pixels of three values. The maximum ignores the 7 and 9 in the second pixel,
    // whereas clamping reaches all six entries; it caps them at 1 but leaves -1 alone.
    EXPECT_EQ(get_maxvalue(image.data(), 2), 2.0);
    clamp_image(image.data(), 2);
    EXPECT_EQ(image, (std::vector<double>{1.0, 0.5, -1.0, 0.3, 1.0, 1.0}));
    const std::vector<double> negative = {-2.0, 5.0, 5.0};
    EXPECT_EQ(get_maxvalue(negative.data(), 1), 0.0);

    // The zero does not count as the smallest value, or the dynamic range would divide by 0: the
    // text below gives 4 / 0.5 = 8. Its scale spacing is (43 / 1)^(1 / 8) = 1.600234.
    const std::vector<double> luminance = {0.0, 0.5, 4.0};
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    print_parameter_settings({0.18f, 1.0f, 8, 1, 43, true, false}, 3, 1, luminance.data(), f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(char(c));
    std::fclose(f);
    EXPECT_EQ(text,
              "\tImage size       = 3 1\n"
              "\tLowest scale     = 1 pixels\t\t(-low <integer>)\n"
              "\tHighest scale    = 43 pixels\t\t(-high <integer>)\n"
              "\tNumber of scales = 8\t\t\t(-num <integer>)\n"
              "\tScale spacing    = 1.600234\n"
              "\tKey value        = 0.180000\t\t(-key <float>)\n"
              "\tWhite value      = 100000000000000000000.000000\t\t(-white <float>)\n"
              "\tPhi              = 1.000000\t\t(-phi <float>)\n"
              "\tThreshold        = 0.050000\t\t(-threshold <float>)\n"
              "\tRange of values  = 0.50000000 - 4.00000000\n"
              "\tDynamic range    = 8:1\n");
}

TEST(Pattanaik00, ModelDefaultsAndAdaptation) {
    VisualAdaptationModel m;
    EXPECT_NEAR(m.coneBleach, 2e6 / (60.0 + 2e6), 1e-6);
    EXPECT_NEAR(m.rodBleach, 0.04 / 60.04, 1e-7);
    const VisualAdaptationModel before = m;
    // The third argument is the time that passes: 0 leaves the state alone, while 10000 below is
    // long enough to settle on the targets, 100 for cones and 50 for rods.
    m.calculateAdaptation(100.0f, 50.0f, 0.0f);
    EXPECT_EQ(m.coneAdaptation, before.coneAdaptation);
    EXPECT_EQ(m.rodBleach, before.rodBleach);
    m.calculateAdaptation(100.0f, 50.0f, 1e4f);
    EXPECT_NEAR(m.coneAdaptation, 100.0f, 1e-3f);
    EXPECT_NEAR(m.rodAdaptation, 50.0f, 1e-3f);
}

TEST(Pattanaik00, OutputInUnitRangeAndBlackStaysBlack) {
    for (bool local : {false, true}) {
        FramePtr f = hdrRamp(24, 16);
        // These pointers refer to the frame's own storage, so after the in-place call p.r[5] is
        // the result, not the input.
        RGBPlanes p = PfsGetRGB(f.get());
        p.r[5] = p.g[5] = p.b[5] = 0.0f;
        QVHDRTMOSettings s = settingsFor(TMO_PATTANAIK00);
        s.pattanaik00.localAdaptation = local;
        ASSERT_EQ(tmo_pattanaik00_implement(f.get(), s), f.get());
        EXPECT_EQ(p.r[5], 0.0f);
        for (float v : pixels(f.get())) {
            EXPECT_GE(v, -1e-6f);  // back through XYZ, a clamped 0 may round below it
            EXPECT_LE(v, 1.0f + 1e-5f);
        }
    }
}

TEST(Mantiuk06Pyramid, LevelSizesAndLimits) {
    PyramidT p(480, 640);
    // The constructor takes rows first. Sides halve with rounding down, so 640 x 480 reaches 5 x 3
    // after seven steps. The next level would be 2 x 1, and 2 rows are already too few, as the
    // last check shows.
    ASSERT_EQ(p.numLevels(), 8u);
    EXPECT_EQ(p.level(7).getCols(), 5u);
    EXPECT_EQ(p.level(7).getRows(), 3u);
    EXPECT_EQ(PyramidT(480, 640, 3).numLevels(), 3u);
    EXPECT_EQ(PyramidT(2, 640).numLevels(), 0u);
}

TEST(Mantiuk06Pyramid, TransducerRoundTripAndScaleFactors) {
    // The published transducer: W = 10^(d |G|) - 1 and its inverse, so a round trip returns G.
    for (float d : {0.5f, 1.0f}) {
        EXPECT_NEAR(TransformToG(d)(TransformToR(d)(0.01f)), 0.01f, 1e-4f);
        EXPECT_NEAR(TransformToG(d)(TransformToR(d)(-0.3f)), -0.3f, 1e-3f);
    }
    EXPECT_EQ(TransformToR(1.0f)(0.0f), 0.0f);
    EXPECT_EQ(TransformToG(1.0f)(0.0f), 0.0f);
    // A zero gradient counts as 0.001, so the factor is about 1060 instead of the result of a
    // division by zero.
    EXPECT_NEAR(calculateScaleFactor(0.0f), 1.0f / (0.038737f * std::pow(0.001f, 0.537756f)), 1e-2f);
}

TEST(Mantiuk06Pyramid, UpsamplingReplicatesOrWeighsAreas) {
    const float in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    float out6[36];
    matrixUpsample(6, 6, in, out6);
    // At twice the size each input cell becomes a 2 x 2 block, so index 7 (row 1, column 1) is
    // still 1 and index 2 is already 2.
    EXPECT_EQ(out6[0], 1.0f);
    EXPECT_EQ(out6[7], 1.0f);
    EXPECT_EQ(out6[2], 2.0f);
    EXPECT_EQ(out6[35], 9.0f);
    float out7[49];
    matrixUpsample(7, 7, in, out7);
    for (float v : out7) EXPECT_TRUE(std::isfinite(v));
}

TEST(Mantiuk06, DifferenceWeighsSquaredGradientErrors) {
    // A 4 x 4 ramp: forward differences 0.1 across and 0.2 down, none in the last row or for
    // the last column's horizontal gradient.
    libpfstmo::Array2Df Y(4, 4);
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 4; ++x) Y(x, y) = 0.1f * float(x) + 0.2f * float(y);
    PyramidT zero(4, 4), C(4, 4);
    ASSERT_EQ(C.numLevels(), 1u);
    // Weight 2 for horizontal errors and 1 for vertical ones, unequal so that swapping them would
    // change the sum: 3 x (0.06 + 0.16) = 0.66.
    for (std::size_t i = 0; i < C.level(0).size(); ++i) C.level(0)(i) = XYGradient{2.0f, 1.0f};
    // 3 rows x (3 x 2 x 0.01 + 4 x 1 x 0.04)
    EXPECT_NEAR(difference(zero, Y, C, 0), 0.66, 1e-5);
    PyramidT same(4, 4);
    same.computeGradients(Y);
    EXPECT_NEAR(difference(same, Y, C, 0), 0.0, 1e-9);
}

TEST(Mantiuk06, AlternativeSolverRecoversTheLuminanceUpToAnOffset) {
    const std::size_t w = 6, h = 5;
    libpfstmo::Array2Df truth(w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) truth(x, y) = 0.05f * float(x) - 0.03f * float(y) + (x == 2 && y == 2 ? 0.1f : 0.0f);
    // Rows come first here but columns first in Array2Df; the unequal sides would expose a mix-up.
    PyramidT G(h, w, 1);
    G.computeGradients(truth);
    libpfstmo::Array2Df Y(w, h);
    // A start far from the truth, which lies between -0.12 and 0.25. Returned unchanged, it would
    // give a spread of 0.37 below and fail.
    Y.fill(5.0f);
    transformToLuminanceNew(G, Y, 1);
    float lo = 1e9f, hi = -1e9f;
    // Gradients do not fix a constant, so the spread of the difference is measured: a uniform
    // offset gives hi - lo = 0.
    for (std::size_t i = 0; i < Y.size(); ++i) {
        lo = std::min(lo, Y(i) - truth(i));
        hi = std::max(hi, Y(i) - truth(i));
    }
    EXPECT_LT(hi - lo, 0.01f);
}

TEST(Mantiuk06, GreyStaysGreyAndEqualisationOfEqualGradientsIsDefined) {
    for (bool equalise : {false, true}) {
        // All rows are alike, so every vertical gradient is 0: these are the equal gradients that
        // equalisation has to rank.
        FramePtr f(hdrtest::makeFrame(32, 24, [](int x, int, int) { return 0.01f * float(x + 1); }));
        QVHDRTMOSettings s = settingsFor(TMO_MANTIUK06);
        s.mantiuk06.contrastEqualization = equalise;
        ASSERT_EQ(tmo_mantiuk06_implement(f.get(), s), f.get());
        const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(f.get()));
        for (std::size_t i = 0; i < 32 * 24; ++i) {
            ASSERT_TRUE(std::isfinite(p.r[i]));
            EXPECT_NEAR(p.r[i], p.g[i], 1e-5f);
            EXPECT_NEAR(p.b[i], p.g[i], 1e-5f);
        }
    }
}

TEST(Mai11, CurveSpansZeroToOneAndOutOfRangeLuminanceIsWhite) {
    FramePtr f = hdrRamp();
    ASSERT_EQ(tmo_mai11_implement(f.get(), settingsFor(TMO_MAI11)), f.get());
    float lo = 1e9f, hi = -1e9f;
    for (float v : pixels(f.get())) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f + 1e-6f);

    const float huge[4] = {2e9f, 3e9f, 5e9f, 1e10f};
    float out[4];
    CompressionTMO tmo;
    // One plane serves as red, green, blue and luminance, and one buffer takes all three outputs,
    // which the test can afford because the channels are equal.
    ASSERT_TRUE(tmo.tonemap(huge, huge, huge, 2, 2, out, out, out, huge));
    for (float v : out) EXPECT_EQ(v, 1.0f);
}

TEST(Mai11, LookupTableEnds) {
    // Starts at 0 with 3 entries, 1 apart. Position 0.5 falls halfway between the values 0 and 2,
    // giving 1; positions outside 0 to 2 take the nearest end value.
    UniformArrayLUT lut(0.0, 3, 1.0);
    lut.values[0] = 0.0;
    lut.values[1] = 2.0;
    lut.values[2] = 3.0;
    EXPECT_EQ(lut.interp(-1.0), 0.0);
    EXPECT_EQ(lut.interp(0.5), 1.0);
    EXPECT_EQ(lut.interp(1.0), 2.0);
    EXPECT_EQ(lut.interp(7.0), 3.0);
}

TEST(Miller, StretchesOntoZeroOneKeepsGreyAndFlatIsMidGrey) {
    EXPECT_FLOAT_EQ(brightness(0.0f), 6.1f);
    for (float x = -8.0f; x < 3.0f; x += 0.25f) EXPECT_LT(brightness(x), brightness(x + 0.25f));

    FramePtr f = hdrRamp();
    RGBPlanes p = PfsGetRGB(f.get());
    // Puts one neutral pixel into the tinted ramp; p still points into the frame, so the checks
    // after the call read its mapped values.
    p.r[10] = p.g[10] = p.b[10] = 2.0f;
    // Success is 0 here, not the frame pointer that the dispatcher returns.
    ASSERT_EQ(tmo_miller(f.get(), 30.0f, 0.6f, 0.8f, 2.0f, 1.5f), 0);
    float lo = 1e9f, hi = -1e9f;
    for (float v : pixels(f.get())) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_FLOAT_EQ(lo, 0.0f);
    EXPECT_FLOAT_EQ(hi, 1.0f);
    EXPECT_NEAR(p.r[10], p.g[10], 1e-5f);
    EXPECT_NEAR(p.b[10], p.g[10], 1e-5f);

    FramePtr flat(hdrtest::constantFrame(5, 4, 0.3f));
    ASSERT_EQ(tmo_miller(flat.get(), 30.0f, 0.6f, 0.8f, 2.0f, 1.5f), 0);
    // Minimum and maximum coincide, so there is no range to stretch; mid grey is the defined
    // answer, whatever the input level.
    for (float v : pixels(flat.get())) EXPECT_EQ(v, 0.5f);
}

}  // namespace
