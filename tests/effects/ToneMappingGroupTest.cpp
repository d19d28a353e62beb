// The Tone Mapping group: its operator's controls and roll-off, the rule that a switched-off group
// renders with default values, and the denoise chain it holds.

#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "../kernels/KernelTestUtil.h"
#include "LayerGroupsTestUtil.h"
#include "effects/QVClassRegistry.h"
#include "layergroups/QVDeJPEGGroup/QVDeJPEGEffect.h"
#include "kernels/BlurEngine.h"
#include "kernels/VL_Effects.h"
#include "kernels/denoise/qv_denoise.h"
#include "kernels/fdenoise_common.h"
#include "kernels/guided_filter.h"
#include "kernels/smooth_groups.h"
#include "foundation/UndoManager.h"

namespace {

using Controls = QVNewHDRCompressionEffect::Controls;

class ToneMappingGroup : public ::testing::Test {
protected:
    void SetUp() override { QVRegisterLayerGroupClasses(); }
};

TEST_F(ToneMappingGroup, DefaultControlsAtWidth1000) {
    const Controls k = QVNewHDRCompressionEffect::controls(0, 0, 0, 1000, 1.0f);
    EXPECT_FLOAT_EQ(k.a, 0.285f);
    EXPECT_FLOAT_EQ(k.s, 3.12f);
    EXPECT_FLOAT_EQ(k.N, 0.5f);
    EXPECT_NEAR(k.p, 0.81475f, 1e-6f);
    EXPECT_NEAR(k.R0, 70.2f, 1e-4f);
    EXPECT_EQ(k.maskRadius, 97);
    // The passes grow from N * R0 to R0.
    EXPECT_NEAR(QVNewHDRCompressionEffect::passRadius(k, 0), 35.1f, 1e-4f);
    EXPECT_NEAR(QVNewHDRCompressionEffect::passRadius(k, 6), 70.2f, 1e-4f);
}

TEST_F(ToneMappingGroup, SliderEndsReachTheControlEnds) {
    struct Case {
        float c, r, v, a, s, N;
    };
    const Case cases[] = {
        {-100, 0, 0, 0.15f, 3.12f, 0.5f}, {100, 0, 0, 0.4f, 3.12f, 0.5f},  {0, -100, 0, 0.285f, 6.5f, 0.5f},
        {0, 100, 0, 0.285f, 0.7f, 0.5f},  {0, 0, -100, 0.285f, 3.12f, 0}, {0, 0, 100, 0.285f, 3.12f, 1},
    };
    for (const Case& c : cases) {
        const Controls k = QVNewHDRCompressionEffect::controls(c.c, c.r, c.v, 1000, 1.0f);
        EXPECT_NEAR(k.a, c.a, 1e-6f);
        EXPECT_NEAR(k.s, c.s, 1e-6f);
        EXPECT_NEAR(k.N, c.N, 1e-6f);
    }
    // N = 1: every pass uses R0.
    const Controls k = QVNewHDRCompressionEffect::controls(0, 0, 100, 1000, 1.0f);
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(QVNewHDRCompressionEffect::passRadius(k, i), k.R0);
}

TEST_F(ToneMappingGroup, HalfWidthCropKeepsTheRadiiOfTheUncroppedImage) {
    const Controls whole = QVNewHDRCompressionEffect::controls(0, 0, 0, 1000, 1.0f);
    const Controls half = QVNewHDRCompressionEffect::controls(0, 0, 0, 500, 2.0f);
    EXPECT_FLOAT_EQ(half.R0, whole.R0);
    EXPECT_EQ(half.maskRadius, whole.maskRadius);
}

TEST_F(ToneMappingGroup, RollOffCompressesBeyondOne) {
    struct Case {
        float in, out;
    };
    for (const Case& c : {Case{4.0f, 2.0f}, Case{-4.0f, -2.0f}, Case{1.0f, 1.0f}, Case{0.5f, 0.5f}, Case{-0.99f, -0.99f}})
        EXPECT_FLOAT_EQ(QVNewHDRCompressionEffect::compressChannel(c.in), c.out) << c.in;

    // A grey pixel of 4.0 under a full mask keeps its value, then becomes 2.0.
    float grey[3] = {4.0f, 4.0f, 4.0f};
    QVNewHDRCompressionEffect::rollOff(grey, 1.0f, 1.0f);
    for (float v : grey) EXPECT_FLOAT_EQ(v, 2.0f);

    // Mask 0 (clipped): the value becomes A (1.0) and the saturation stays.
    float clipped[3] = {3.0f, 1.5f, 0.75f};
    QVNewHDRCompressionEffect::rollOff(clipped, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(clipped[0], 1.0f);
    EXPECT_NEAR(clipped[2] / clipped[0], 0.25f, 1e-6f);  // S = 0.75 kept

    // Dark pixels lose saturation: S' = S (1 + 0.36 (V - 1)).
    float dark[3] = {0.2f, 0.1f, 0.1f};
    QVNewHDRCompressionEffect::rollOff(dark, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(dark[0], 0.2f);
    EXPECT_NEAR(1.0f - dark[1] / dark[0], 0.5f * (1.0f + 0.36f * (0.2f - 1.0f)), 1e-6f);

    // A pixel that is not a number keeps its (broken) values: the final clamp deals with it.
    float broken[3] = {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f};
    QVNewHDRCompressionEffect::rollOff(broken, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(broken[1], 0.5f);
}

// A pass's gains four pixels at a time against powf pixel by pixel, with every awkward luma in each
// of the four places: lumas that drive no gain (zero, negative, below the smallest normal, NaN)
// and those whose four fall back to powf (infinite, a gain that overflows) come out the same
// bytes; the rest within 1e-5 relative (the polynomial power is a few float steps from powf).
TEST_F(ToneMappingGroup, PassGainsFollowPowfPixelByPixel) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> awkward = {0.0f, -0.5f, 1e-39f, nan, inf, 900.0f, 1.0f, 1.17549435e-38f, 3e-30f, 7.5f};
    std::vector<float> F;
    for (std::size_t lead = 0; lead < 4; ++lead) {
        for (std::size_t i = 0; i < lead; ++i) F.push_back(0.3f + 0.1f * float(i));
        F.insert(F.end(), awkward.begin(), awkward.end());
    }
    for (int i = 0; i < 203; ++i) F.push_back(std::pow(10.0f, -4.0f + 5.0f * float(i) / 202.0f));
    for (float scale : {0.0975f, 0.26f}) {
        std::vector<float> L(F.size()), gain(F.size());
        for (std::size_t i = 0; i < F.size(); ++i) L[i] = 0.2f + 0.001f * float(i), gain[i] = 1.5f;
        std::vector<float> wantL = L, wantGain = gain;
        for (std::size_t i = 0; i < F.size(); ++i) {
            if (!(F[i] > 1.17549435e-38f)) continue;
            const float g = std::pow(F[i], scale * (F[i] - 1.0f));
            wantL[i] *= g;
            wantGain[i] *= g;
        }
        QVNewHDRCompressionEffect::applyPassGains(F.data(), L.data(), gain.data(), F.size(), scale);
        for (std::size_t i = 0; i < F.size(); ++i) {
            const bool plain = !(F[i] > 1.17549435e-38f) || !(F[i] <= 100.0f);
            for (auto [got, want] : {std::pair{L[i], wantL[i]}, std::pair{gain[i], wantGain[i]}}) {
                if (plain) EXPECT_EQ(std::memcmp(&got, &want, sizeof(float)), 0) << "luma " << F[i] << " at " << i;
                else EXPECT_NEAR(got, want, 1e-5f * want) << "luma " << F[i] << " at " << i;
            }
        }
    }
}

// A row's gains are worked out in long runs of lanes for speed; each lane's value is the one it
// gets in a run of sixteen (the row's plain form, taken sixteen pixels at a time and the rest
// alone). Rows of several lengths, with lumas beyond the polynomial's range in some places.
TEST_F(ToneMappingGroup, PassGainsOfARowAreThoseOfItsRunsOfSixteen) {
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t count : {std::size_t(15), std::size_t(64), std::size_t(111), std::size_t(200), std::size_t(389)}) {
        std::vector<float> F(count);
        for (std::size_t i = 0; i < count; ++i) F[i] = std::pow(10.0f, -3.0f + 4.5f * float((i * 37) % 101) / 100.0f);
        for (std::size_t at : {std::size_t(3), std::size_t(70), std::size_t(150), std::size_t(333)})
            if (at < count) F[at] = at % 2 ? inf : 0.0f;
        std::vector<float> L(count), gain(count, 1.25f);
        for (std::size_t i = 0; i < count; ++i) L[i] = 0.1f + 0.003f * float(i);
        std::vector<float> wantL = L, wantGain = gain;
        for (std::size_t x = 0; x < count; x += 16) {
            const std::size_t run = std::min<std::size_t>(16, count - x);
            QVNewHDRCompressionEffect::applyPassGains(F.data() + x, wantL.data() + x, wantGain.data() + x, run, 0.26f);
        }
        QVNewHDRCompressionEffect::applyPassGains(F.data(), L.data(), gain.data(), count, 0.26f);
        EXPECT_TRUE(kt::sameBytes(L, wantL)) << count;
        EXPECT_TRUE(kt::sameBytes(gain, wantGain)) << count;
    }
}

// Where the processor has 512-bit vectors, the pass gains of a row are the bytes of the eight-lane
// form: rows with runs of 128, of 16 and a last part under 16, and values beyond the polynomials'
// range (an infinite luma, a gain near overflow) in either half of a sixteen.
TEST_F(ToneMappingGroup, PassGainsSixteenLanesGiveTheBytesOfEight) {
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t count : {std::size_t(15), std::size_t(16), std::size_t(150), std::size_t(389)}) {
        std::vector<float> F(count);
        for (std::size_t i = 0; i < count; ++i) F[i] = std::pow(10.0f, -3.0f + 4.5f * float((i * 53) % 97) / 96.0f);
        const std::pair<std::size_t, float> odd[] = {{3, inf}, {21, 0.0f}, {70, 2.0e5f}, {141, inf}, {333, -1.0f}};
        for (auto [at, value] : odd)
            if (at < count) F[at] = value;
        for (float exponentScale : {0.26f, 0.9f}) {
            std::vector<float> L(count), gain(count, 1.25f);
            for (std::size_t i = 0; i < count; ++i) L[i] = 0.1f + 0.003f * float(i);
            std::vector<float> wantL = L, wantGain = gain;
            QVNewHDRCompressionEffect::useEightLanePassGainsForTests(true);
            QVNewHDRCompressionEffect::applyPassGains(F.data(), wantL.data(), wantGain.data(), count, exponentScale);
            QVNewHDRCompressionEffect::useEightLanePassGainsForTests(false);
            QVNewHDRCompressionEffect::applyPassGains(F.data(), L.data(), gain.data(), count, exponentScale);
            EXPECT_TRUE(kt::sameBytes(L, wantL)) << count << " " << exponentScale;
            EXPECT_TRUE(kt::sameBytes(gain, wantGain)) << count << " " << exponentScale;
        }
    }
}

// The row forms of the last steps against the pixel forms, every pixel in each of the four places
// and once alone: greys, ties between channels, hues either side of red, values beyond +-1 (the
// square-root ends), channels that are not numbers or infinite, and masks 0, 1 and between; the
// same bytes.
TEST_F(ToneMappingGroup, RowFormsGiveThePixelsOfThePixelForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<std::array<float, 4>> pixels = {
        {1.0f, 0.8f, 0.4f, 0.2f},   {0.5f, 0.1f, 0.5f, 0.3f},   {1.0f, 4.0f, 4.0f, 4.0f},  {1.0f, 3.0f, 1.5f, 0.75f},
        {1.0f, 0.2f, 0.1f, 0.1f},   {1.0f, nan, 0.5f, 0.5f},    {1.0f, 0.5f, nan, 0.2f},   {1.0f, 0.5f, 0.2f, nan},
        {1.0f, inf, 0.1f, 0.1f},    {1.0f, -0.0f, 0.0f, 0.0f},  {0.8f, 0.3f, 0.2f, 0.9f},  {1.0f, 1.4f, 0.2f, -0.1f},
        {1.0f, -2.5f, -0.1f, -0.3f}, {1.0f, 0.6f, 0.6f, 0.1f},  {1.0f, 0.2f, 0.7f, 0.7f},  {2.0f, 5.0f, 0.3f, 0.3000001f},
        {1.0f, 0.910144091f, 0.247949213f, 0.247898087f}, {0.2f, 0.9f, 0.85f, 0.95f}, {1.0f, -inf, 0.2f, 0.3f}};
    const float masks[] = {1.0f, 0.0f, 0.35f, 0.9f};
    const kt::PixelsInEveryLane lanes(pixels);
    const std::size_t N = lanes.rows, W5 = kt::PixelsInEveryLane::kWidth;
    for (float mask : masks)
        for (float gainValue : {1.0f, 1.7f}) {
            SCOPED_TRACE(testing::Message() << "mask " << mask << " gain " << gainValue);
            std::vector<float> gained(lanes.argb.size()), rolled(lanes.argb.size());
            std::vector<float> clip(N * W5, gainValue);
            for (std::size_t y = 0; y < N; ++y)
                QVNewHDRCompressionEffect::gainAndClipRow(lanes.argb.data() + y * W5 * 4, clip.data() + y * W5,
                                                          gained.data() + y * W5 * 4, W5);
            const std::vector<float> maskPlane(N * W5, mask);
            for (std::size_t y = 0; y < N; ++y)
                QVNewHDRCompressionEffect::rollOffRow(gained.data() + y * W5 * 4, maskPlane.data() + y * W5,
                                                      rolled.data() + y * W5 * 4, W5);
            std::vector<float> inPlace = gained;
            for (std::size_t y = 0; y < N; ++y)
                QVNewHDRCompressionEffect::rollOffRow(inPlace.data() + y * W5 * 4, maskPlane.data() + y * W5,
                                                      inPlace.data() + y * W5 * 4, W5);
            EXPECT_TRUE(kt::sameBytes(inPlace, rolled));
            for (std::size_t p = 0; p < N; ++p) {
                const auto& px = pixels[p];
                const float want[4] = {px[0], px[1] * gainValue, px[2] * gainValue, px[3] * gainValue};
                const float wantClip = std::max(want[1], std::max(want[2], want[3])) < want[0] ? 1.0f : 0.0f;
                float rgb[3] = {want[1], want[2], want[3]};
                QVNewHDRCompressionEffect::rollOff(rgb, want[0], mask);
                const float wantRolled[4] = {want[0], rgb[0], rgb[1], rgb[2]};
                for (std::size_t j = 0; j < 5; ++j) {
                    const std::size_t at = j < 4 ? lanes.inLane(gained, p, j) - gained.data() : lanes.alone(gained, p) - gained.data();
                    EXPECT_EQ(std::memcmp(gained.data() + at, want, sizeof want), 0) << "pixel " << p << " place " << j;
                    EXPECT_EQ(clip[at / 4], wantClip) << "pixel " << p << " place " << j;
                    EXPECT_EQ(std::memcmp(rolled.data() + at, wantRolled, sizeof wantRolled), 0)
                        << "pixel " << p << " place " << j << ": " << rolled[at + 1] << " " << rolled[at + 2] << " "
                        << rolled[at + 3] << " want " << rgb[0] << " " << rgb[1] << " " << rgb[2];
                }
            }
        }
}

// The roll-off's row form where it takes eight pixels at a time, against the pixel form with
// every pixel in each of the eight places and once alone: greys, ties, hues either side of red,
// values beyond +-1, channels that are not numbers or infinite, masks 0, 1 and between.
TEST_F(ToneMappingGroup, RollOffRowEightAtATimeGivesThePixelForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<std::array<float, 4>> pixels = {
        {1.0f, 0.8f, 0.4f, 0.2f},  {0.5f, 0.1f, 0.5f, 0.3f},   {1.0f, 4.0f, 4.0f, 4.0f},    {1.0f, 3.0f, 1.5f, 0.75f},
        {1.0f, nan, 0.5f, 0.5f},   {1.0f, 0.5f, 0.2f, nan},    {1.0f, inf, 0.1f, 0.1f},     {1.0f, 1.4f, 0.2f, -0.1f},
        {1.0f, -2.5f, -0.1f, -0.3f}, {1.0f, 0.2f, 0.7f, 0.7f}, {0.8f, 0.3f, 0.2f, 0.9f},    {1.0f, 0.2f, 0.1f, 0.1f}};
    const kt::PixelsInEveryLane lanes(pixels, 8);
    const std::size_t N = lanes.rows, W = lanes.width();
    for (float mask : {1.0f, 0.0f, 0.35f}) {
        SCOPED_TRACE(testing::Message() << "mask " << mask);
        const std::vector<float> maskPlane(N * W, mask);
        std::vector<float> rolled(lanes.argb.size()), inPlace = lanes.argb;
        for (std::size_t y = 0; y < N; ++y) {
            QVNewHDRCompressionEffect::rollOffRow(lanes.argb.data() + y * W * 4, maskPlane.data() + y * W,
                                                  rolled.data() + y * W * 4, W);
            QVNewHDRCompressionEffect::rollOffRow(inPlace.data() + y * W * 4, maskPlane.data() + y * W,
                                                  inPlace.data() + y * W * 4, W);
        }
        EXPECT_TRUE(kt::sameBytes(inPlace, rolled));
        for (std::size_t p = 0; p < N; ++p) {
            float rgb[3] = {pixels[p][1], pixels[p][2], pixels[p][3]};
            QVNewHDRCompressionEffect::rollOff(rgb, pixels[p][0], mask);
            const float want[4] = {pixels[p][0], rgb[0], rgb[1], rgb[2]};
            for (std::size_t j = 0; j <= 8; ++j) {
                const float* got = j < 8 ? lanes.inLane(rolled, p, j) : lanes.alone(rolled, p);
                EXPECT_EQ(std::memcmp(got, want, sizeof want), 0) << "pixel " << p << " place " << j;
            }
        }
    }
}

// The whole operator against its plain form on a scene: seven passes of the fast guided filter
// with powf gains on the luma, the clip mask blurred as a Gaussian, rollOff pixel by pixel. Within
// 1e-4 (the polynomial power is a few float steps from powf in each pass).
TEST_F(ToneMappingGroup, OperatorFollowsItsPlainForm) {
    const std::size_t W = 96, H = 64, n = W * H;
    const QVImage::Ref scene = lgtest::makeScene(W, H);
    auto group = std::make_shared<QVNewHDRCompressionGroup>();
    auto effect = group->effects()[0];
    effect->parameterForKey("Compression")->setValue(40);
    effect->parameterForKey("Radius")->setValue(-70);
    effect->parameterForKey("RadiusVariation")->setValue(20);
    const QVImage::Ref out = lgtest::render({group}, scene);

    const Controls k = QVNewHDRCompressionEffect::controls(40, -70, 20, W, 1.0f);
    const float* in = scene->data();
    std::vector<float> L(n), gain(n, 1.0f), F(n), M(n), blurred(n);
    for (std::size_t i = 0; i < n; ++i) L[i] = 0.299f * in[i * 4 + 1] + 0.587f * in[i * 4 + 2] + 0.114f * in[i * 4 + 3];
    for (int pass = 0; pass < 7; ++pass) {
        guided_filter_gray_fast(L.data(), F.data(), W, H, QVNewHDRCompressionEffect::passRadius(k, pass), 0.1156f);
        for (std::size_t i = 0; i < n; ++i) {
            if (!(F[i] > 1.17549435e-38f)) continue;
            const float g = std::pow(F[i], (1.0f - k.p) * (F[i] - 1.0f));
            L[i] *= g;
            gain[i] *= g;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float* s = in + i * 4;
        M[i] = std::max(s[1] * gain[i], std::max(s[2] * gain[i], s[3] * gain[i])) < s[0] ? 1.0f : 0.0f;
    }
    VLFX_FastGaussianBlurPlanarF(blurred.data(), M.data(), int(W), int(H), k.maskRadius);
    float worst = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float* s = in + i * 4;
        float rgb[3] = {s[1] * gain[i], s[2] * gain[i], s[3] * gain[i]};
        QVNewHDRCompressionEffect::rollOff(rgb, s[0], blurred[i]);
        ASSERT_EQ(out->data()[i * 4], s[0]);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(out->data()[i * 4 + 1 + c] - rgb[c]));
    }
    EXPECT_LT(worst, 1e-4f);
}

// The whole operator against its stages one after the other over whole planes, each through the
// row functions pinned above: seven passes of the fast guided filter into a plane of filtered
// lumas with their gains, the gained picture with its clip mask, the mask blurred as a Gaussian,
// the roll-off. The same bytes, into a separate output and in place, at widths that leave a
// partial vector and at a height too small for the reduced filter.
TEST_F(ToneMappingGroup, OperatorGivesTheBytesOfItsStagesOverWholePlanes) {
    struct Case {
        std::size_t w, h;
        float compression, radius, variation;
    };
    const Case cases[] = {{97, 61, 40, -70, 20}, {64, 48, -55, 35, -80}, {38, 3, 10, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const std::size_t W = c.w, H = c.h, n = W * H;
        const QVImage::Ref scene = lgtest::makeScene(W, H);
        const Controls k = QVNewHDRCompressionEffect::controls(c.compression, c.radius, c.variation, W, 1.0f);
        std::vector<float> L(n), gain(n, 1.0f), F(n), blurred(n), want(n * 4);
        const float* in = scene->data();
        for (std::size_t i = 0; i < n; ++i) L[i] = 0.299f * in[i * 4 + 1] + 0.587f * in[i * 4 + 2] + 0.114f * in[i * 4 + 3];
        for (int pass = 0; pass < 7; ++pass) {
            guided_filter_gray_fast(L.data(), F.data(), W, H, QVNewHDRCompressionEffect::passRadius(k, pass), 0.1156f);
            // ToneMappingGroupRow by row: a run of lanes that holds one beyond the polynomial's range takes powf.
            for (std::size_t y = 0; y < H; ++y)
                QVNewHDRCompressionEffect::applyPassGains(F.data() + y * W, L.data() + y * W, gain.data() + y * W, W,
                                                          1.0f - k.p);
        }
        QVNewHDRCompressionEffect::gainAndClipRow(in, gain.data(), want.data(), n);
        VLFX_FastGaussianBlurPlanarF(blurred.data(), gain.data(), int(W), int(H), k.maskRadius);
        QVNewHDRCompressionEffect::rollOffRow(want.data(), blurred.data(), want.data(), n);

        auto group = std::make_shared<QVNewHDRCompressionGroup>();
        const QVEffect::Ref effect = group->effects()[0];
        ASSERT_TRUE(std::dynamic_pointer_cast<QVNewHDRCompressionEffect>(effect));
        for (auto [key, value] : {std::pair{"Compression", c.compression}, std::pair{"Radius", c.radius},
                                  std::pair{"RadiusVariation", c.variation}})
            effect->parameterForKey(key)->setValue(value);
        for (bool inPlace : {false, true}) {
            QVImage::Ref input = scene->copy(), out = inPlace ? input : scene->copy();
            if (!inPlace) std::fill(out->data(), out->data() + n * 4, -3.0f);
            QVPreprocessor pre;
            lgtest::preparePass(pre, out);
            ASSERT_TRUE(effect->processImage(input, out, nullptr, pre));
            const std::vector<float> got(out->data(), out->data() + n * 4);
            EXPECT_TRUE(kt::sameBytes(got, want)) << (inPlace ? "in place" : "separate output");
        }
    }
}

// The clip mask's box mean over whole rows and columns gives the box engine's bytes, whatever
// tiles the engine restarts its sums on: windows narrower and wider than the picture, masks of
// ones only, of scattered ones and of long runs, one column and one row; into the mask's own place
// too. A radius it cannot take exactly is refused with nothing written.
TEST_F(ToneMappingGroup, ClipMaskBoxMeanGivesTheBoxEnginesBytes) {
    struct Case {
        int w, h, r;
        int pattern;  // 0 ones only, 1 scattered, 2 runs
    };
    const Case cases[] = {{1300, 37, 228, 1}, {611, 700, 60, 2}, {97, 61, 3, 1},  {61, 43, 90, 2},
                          {200, 9, 5, 0},     {1, 50, 7, 1},     {73, 1, 20, 2}, {530, 260, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " radius " << c.r);
        const std::size_t n = std::size_t(c.w) * c.h;
        std::vector<float> mask(n);
        unsigned seed = 12345u;
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const std::size_t x = i % std::size_t(c.w), y = i / std::size_t(c.w);
            mask[i] = c.pattern == 0 ? 1.0f
                      : c.pattern == 1 ? ((seed >> 28) < 5 ? 1.0f : 0.0f)
                                       : (((x / 37 + y / 23) % 3 == 0) != ((seed >> 30) == 0) ? 1.0f : 0.0f);
        }
        std::vector<float> want(n), across(n, -1.0f), got(n, -2.0f), inPlace = mask;
        ASSERT_TRUE(qv::kern::boxMean(want.data(), mask.data(), c.w, c.h, 1, c.r));
        ASSERT_TRUE(QVNewHDRCompressionEffect::clipMaskBoxMean(mask.data(), across.data(), got.data(), c.w, c.h, c.r));
        EXPECT_TRUE(kt::sameBytes(got, want));
        ASSERT_TRUE(QVNewHDRCompressionEffect::clipMaskBoxMean(inPlace.data(), across.data(), inPlace.data(), c.w, c.h,
                                                               c.r));
        EXPECT_TRUE(kt::sameBytes(inPlace, want));
    }
    std::vector<float> mask(64, 1.0f), across(64, -1.0f), dst(64, -2.0f);
    for (int r : {0, 8192}) {
        EXPECT_FALSE(QVNewHDRCompressionEffect::clipMaskBoxMean(mask.data(), across.data(), dst.data(), 8, 8, r)) << r;
        EXPECT_EQ(std::count(across.begin(), across.end(), -1.0f), 64);
        EXPECT_EQ(std::count(dst.begin(), dst.end(), -2.0f), 64);
    }
}

// A clip-mask blur that cannot get its memory fails the operator, instead of it reporting success
// after rolling off through a mask never blurred. The box means of the reduced picture the passes
// filter (a quarter as wide) still get theirs.
TEST_F(ToneMappingGroup, MaskBlurWithoutMemoryFailsTheOperator) {
    const std::size_t W = 64, H = 48, n = W * H;
    const QVImage::Ref scene = lgtest::makeScene(W, H);
    auto group = std::make_shared<QVNewHDRCompressionGroup>();
    const QVEffect::Ref effect = group->effects()[0];
    effect->parameterForKey("Compression")->setValue(40);
    ASSERT_GT(int(QVNewHDRCompressionEffect::controls(40, 0, 0, W, 1.0f).maskRadius * 0.39f), 0);
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "separate output");
        QVImage::Ref input = scene->copy(), out = inPlace ? input : scene->copy();
        qv::kern::refuseBoxMemoryFromWidthForTests(int(W));
        QVPreprocessor pre;
        lgtest::preparePass(pre, out);
        const bool ran = effect->processImage(input, out, nullptr, pre);
        qv::kern::refuseBoxMemoryFromWidthForTests(0);
        EXPECT_FALSE(ran);
        // With the memory back, the same call renders.
        QVImage::Ref again = scene->copy();
        EXPECT_TRUE(effect->processImage(again, again, nullptr, pre));
        EXPECT_FALSE(kt::sameBytes(std::vector<float>(again->data(), again->data() + n * 4),
                                   std::vector<float>(scene->data(), scene->data() + n * 4)));
    }
}

// The operator on flat grey of value v with merge alpha A, where every pass's guided filter
// returns the luma plane itself: seven gains g = L^((1 - p) (L - 1)) with p = 1 - 0.65 a and
// a = 0.285 + c / 100 * (0.135 for c < 0, else 0.115); the clip mask is 1 while v times the
// gain stays below A, and the rolled-off value is v * gain under the mask, A outside it.
double expectedFlatToneMapping(double v, double alpha, double compression) {
    const double a = 0.285 + compression / 100.0 * (compression < 0 ? 0.135 : 0.115);
    const double exponentScale = 0.65 * a;
    double L = v, gain = 1.0;
    for (int pass = 0; pass < 7; ++pass) {
        const double g = std::pow(L, exponentScale * (L - 1.0));
        L *= g;
        gain *= g;
    }
    const double mask = v * gain < alpha ? 1.0 : 0.0;
    const double value = (v * gain - alpha) * mask + alpha;
    return value <= 1.0 ? value : QVNewHDRCompressionEffect::compressChannel(float(value));
}

TEST_F(ToneMappingGroup, FlatGreyFollowsTheGainsAndTheClipMask) {
    struct Case {
        float v, alpha, compression, radius;
    };
    // Unclipped dark and mid greys, and greys whose gain takes them past A (mask 0, value A).
    const Case cases[] = {{0.2f, 1.0f, 40, 0}, {0.6f, 1.0f, -60, 30}, {0.9f, 0.5f, 40, 0}, {1.8f, 1.0f, -60, 30}};
    for (const Case& c : cases) {
        const std::size_t w = 24, h = 16;
        auto* buf = static_cast<float*>(std::malloc(w * h * 16));
        for (std::size_t i = 0; i < w * h; ++i) buf[i * 4] = c.alpha, buf[i * 4 + 1] = buf[i * 4 + 2] = buf[i * 4 + 3] = c.v;
        QVImage::Ref in = QVImage::withBuffer(buf, w, h);
        // Inside its (enabled) group the operator reads the sliders, not their defaults.
        auto group = std::make_shared<QVNewHDRCompressionGroup>();
        QVEffect::Ref effect;
        for (const auto& e : group->effects())
            if (std::dynamic_pointer_cast<QVNewHDRCompressionEffect>(e)) effect = e;
        ASSERT_TRUE(effect);
        effect->parameterForKey("Compression")->setValue(c.compression);
        effect->parameterForKey("Radius")->setValue(c.radius);
        QVImage::Ref out = in->copy();
        QVPreprocessor pre;
        lgtest::preparePass(pre, out);
        ASSERT_TRUE(effect->processImage(in, out, nullptr, pre));
        const double want = expectedFlatToneMapping(c.v, c.alpha, c.compression);
        for (int k = 1; k < 4; ++k) EXPECT_NEAR(out->data()[(7 * w + 11) * 4 + k], want, 2e-4) << c.v << " " << c.alpha;
        EXPECT_EQ(out->data()[(7 * w + 11) * 4], c.alpha);
    }
}

TEST_F(ToneMappingGroup, SwitchedOffGroupRendersWithDefaultValues) {
    const QVImage::Ref scene = lgtest::makeScene(96, 64);
    auto reference = std::make_shared<QVNewHDRCompressionGroup>();
    const QVImage::Ref atDefaults = lgtest::render({reference}, scene);

    auto group = std::make_shared<QVNewHDRCompressionGroup>();
    auto effect = group->effects()[0];
    effect->parameterForKey("Compression")->setValue(80);
    effect->parameterForKey("Radius")->setValue(-60);
    effect->parameterForKey("RadiusVariation")->setValue(40);
    const QVImage::Ref changed = lgtest::render({group}, scene);
    EXPECT_GT(lgtest::meanAbsDifference(changed, atDefaults), 1e-3f);

    group->setEnabled(false);
    EXPECT_TRUE(group->needsProcessingForData(QVDefaultCamData()));  // still processed
    EXPECT_TRUE(lgtest::bitIdentical(lgtest::render({group}, scene), atDefaults));
    EXPECT_FLOAT_EQ(effect->parameterForKey("Compression")->value(), 80);  // the values stay

    // An effect outside any group (one-shot filters) counts as disabled.
    auto loose = std::make_shared<QVNewHDRCompressionEffect>();
    loose->parameterForKey("Compression")->setValue(80);
    QVImage::Ref out = scene->copy();
    QVPreprocessor pre;
    lgtest::preparePass(pre, out);
    ASSERT_TRUE(loose->processImage(out, out, nullptr, pre));
    EXPECT_TRUE(lgtest::bitIdentical(out, atDefaults));
}

TEST_F(ToneMappingGroup, SwitchingOffEmptiesEveryCache) {
    auto group = std::make_shared<QVNewHDRCompressionGroup>();
    const QVImage::Ref img = lgtest::makeScene(8, 8);
    for (const auto& e : group->effects()) e->setCachedImage(img);
    group->setEnabled(true);
    for (const auto& e : group->effects()) EXPECT_TRUE(e->cachedImage());
    group->setEnabled(false);
    for (const auto& e : group->effects()) EXPECT_FALSE(e->cachedImage()) << e->archiveClassName();
}

TEST_F(ToneMappingGroup, OperatorAlwaysRunsAndLiftsShadows) {
    auto group = std::make_shared<QVNewHDRCompressionGroup>();
    auto op = group->effects()[0];
    EXPECT_FALSE(op->bypassOnDefaultParametersForCamData(QVDefaultCamData()));
    EXPECT_TRUE(op->alwaysCacheImage());
    EXPECT_TRUE(group->skipForNonOriginalImage());
    const QVImage::Ref scene = lgtest::makeScene(96, 64);
    const QVImage::Ref out = lgtest::render({group}, scene);
    // Bottom-left corner: the dark interior, lifted well above its merged value.
    const std::size_t i = (60 * 96 + 4) * 4;
    EXPECT_GT(out->data()[i + 2], 4.0f * scene->data()[i + 2]);
    // A passes through.
    for (std::size_t p = 0; p < 96 * 64; ++p) ASSERT_EQ(out->data()[p * 4], scene->data()[p * 4]);
}

// ---- the denoise chain ----------------------------------------------------------------------------

TEST_F(ToneMappingGroup, ZoomFadeOfTheLuminanceDenoise) {
    struct Case {
        std::uint64_t width;
        double cropWidth;
        float fade;
    };
    const Case cases[] = {{900, 1000, 0.0630957f}, {901, 1000, 0.0f},  {1000, 1000, 0.0f}, {500, 1000, 0.4352753f},
                          {250, 1000, 0.7080656f}, {250, 0, 0.0f}, {250, std::nan(""), 0.0f}};
    for (const Case& c : cases) EXPECT_NEAR(QVDenoiseZoomFade(c.width, c.cropWidth), c.fade, 1e-5f) << c.width;
}

TEST_F(ToneMappingGroup, DenoiseAmountsFollowTheirSliders) {
    QVDenoiseEffect fine;
    EXPECT_FLOAT_EQ(fine.amount(), 0.0f);
    fine.parameterForKey("Amount")->setValue(50);
    EXPECT_NEAR(fine.amount(), 0.3536f, 1e-4f);
    fine.parameterForKey("Amount")->setValue(100);
    EXPECT_FLOAT_EQ(fine.amount(), 1.0f);
    QVRawDenoiseColorEffect color;
    color.parameterForKey("AmountColor")->setValue(40);
    color.parameterForKey("Smooth")->setValue(40);
    EXPECT_FLOAT_EQ(color.amountColor(), 0.4f);
    EXPECT_FLOAT_EQ(color.amountSmooth(), 0.8f);
    EXPECT_FLOAT_EQ(QVSmoothAreaEffect::strengthFactor(0), 0.1f);
    EXPECT_FLOAT_EQ(QVSmoothAreaEffect::strengthFactor(50), 1.0f);
    EXPECT_FLOAT_EQ(QVSmoothAreaEffect::strengthFactor(100), 3.0f);
}

// A noisy display-range picture for the denoisers.
QVImage::Ref noisyPicture(std::size_t w, std::size_t h) {
    QVImage::Ref img = lgtest::makeDisplayImage(w, h);
    unsigned state = 7;
    for (std::size_t i = 0; i < w * h; ++i)
        for (int c = 1; c < 4; ++c) {
            state = state * 1664525u + 1013904223u;
            float& v = img->data()[i * 4 + c];
            v = std::min(1.0f, std::max(0.0f, v + 0.08f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f)));
        }
    return img;
}

TEST_F(ToneMappingGroup, DenoiseEffectsPassTheThumbnailTwinThrough) {
    auto group = std::make_shared<QVNewHDRCompressionGroup>();
    group->effects()[1]->parameterForKey("AmountColor")->setValue(60);
    group->effects()[2]->parameterForKey("Amount")->setValue(60);
    group->effects()[3]->parameterForKey("Amount")->setValue(60);
    group->effects()[4]->parameterForKey("Amount")->setValue(60);
    const QVImage::Ref twin = noisyPicture(40, 30);
    for (std::size_t e = 1; e <= 4; ++e) {
        QVImage::Ref in = twin->copy(), out = twin->copy();
        std::fill(out->data(), out->data() + 40 * 30 * 4, -7.0f);
        QVPreprocessor pre;
        lgtest::preparePass(pre, in);
        ASSERT_TRUE(group->effects()[e]->processImage(in, out, in, pre));
        EXPECT_TRUE(lgtest::bitIdentical(out, twin)) << group->effects()[e]->archiveClassName();
        EXPECT_FALSE(pre.cachedImageForKey(QVDenoisedColorPixelsKey, false));  // no snapshot on the twin
    }
}

// The full-size pass of a preview carries the twin's picture of the same stage as thumbnail: a
// smaller image of its own, not the input. Only the twin's own run passes through; the preview's
// picture is denoised exactly as the export's pass without a thumbnail.
TEST_F(ToneMappingGroup, DenoiseEffectsWorkOnThePreviewsFullSizePicture) {
    auto group = std::make_shared<QVNewHDRCompressionGroup>();
    group->effects()[1]->parameterForKey("AmountColor")->setValue(60);
    group->effects()[2]->parameterForKey("Amount")->setValue(60);
    group->effects()[3]->parameterForKey("Amount")->setValue(60);
    group->effects()[4]->parameterForKey("Amount")->setValue(60);
    const QVImage::Ref picture = noisyPicture(40, 30);
    const QVImage::Ref twin = noisyPicture(20, 15);
    for (std::size_t e = 1; e <= 4; ++e) {
        const QVEffect::Ref& effect = group->effects()[e];
        auto run = [&](const QVImage::Ref& thumbnail) {
            QVImage::Ref in = picture->copy(), out = picture->copy();
            QVPreprocessor pre;
            pre.setImage(in, nullptr, qv::Size{40, 30}, qv::Rect{0, 0, 40, 30}, QVDefaultCamData());
            EXPECT_TRUE(effect->processImage(in, out, thumbnail, pre));
            return out;
        };
        const QVImage::Ref exported = run(nullptr);
        float moved = 0;
        for (std::size_t i = 0; i < 40 * 30 * 4; ++i) moved = std::max(moved, std::fabs(exported->data()[i] - picture->data()[i]));
        EXPECT_GT(moved, 0.005f) << effect->archiveClassName();
        EXPECT_TRUE(lgtest::bitIdentical(run(twin), exported)) << effect->archiveClassName();
    }
}

// Fine and Coarse on a half-size preview (40 pixels showing 80 of the source: fade (1 - 0.5)^1.2),
// against their stages written out: Fine denoises the opaque copy with its guided pre-filter
// (radius 10, eps 0.14); Coarse denoises the detail against a base smoothed by that filter and
// four box blurs of radius 1, lifted to 0.5, and adds the base back; both then fade towards the
// opaque copy.
TEST_F(ToneMappingGroup, LuminanceDenoiseStagesWrittenOut) {
    constexpr int W = 40, H = 30;
    constexpr std::size_t n = std::size_t(W) * H * 4;
    const QVImage::Ref picture = noisyPicture(W, H);
    const float fade = std::pow(0.5f, 1.2f);
    const float strength = std::pow(0.5f, 1.5f);  // slider 50
    std::vector<float> B(picture->data(), picture->data() + n);
    for (std::size_t i = 0; i < n; i += 4) B[i] = 1.0f;
    auto run = [&](const char* name) {
        QVEffect::Ref effect = QVMakeEffect(name);
        effect->parameterForKey("Amount")->setValue(50);
        QVImage::Ref out = picture->copy();
        QVPreprocessor pre;
        pre.setImage(picture, nullptr, qv::Size{160, 120}, qv::Rect{20, 10, 80, 60}, QVDefaultCamData());
        EXPECT_TRUE(effect->processImage(picture, out, nullptr, pre));
        return out;
    };
    // A as Fine's denoiser leaves it is the denoiser's own; Coarse writes 1.
    auto expectFadedTowardsB = [&](const QVImage::Ref& got, std::vector<float> D, bool alpha, const char* name) {
        for (std::size_t i = 0; i < n; i += 4)
            for (int c = 1; c < 4; ++c) D[i + c] += fade * (B[i + c] - D[i + c]);
        float worst = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (alpha || i % 4) worst = std::max(worst, std::fabs(got->data()[i] - D[i]));
        EXPECT_LT(worst, 2e-6f) << name;
    };

    std::vector<float> src = B, P(n), fine(n, 0.0f);
    guided_filter_argb(src.data(), P.data(), W, H, 10.0f, 0.14f);
    qv_denoise(src.data(), P.data(), fine.data(), W, H, strength);
    expectFadedTowardsB(run("QVDenoiseEffect"), fine, false, "fine");

    std::vector<float> G(n), T(n), coarse(n, 0.0f);
    guided_filter_argb(B.data(), G.data(), W, H, 10.0f, 0.14f);
    for (int k = 0; k < 2; ++k) {
        VLFX_FastBlurARGBFFFF(T.data(), G.data(), W, H, 1);
        VLFX_FastBlurARGBFFFF(G.data(), T.data(), W, H, 1);
    }
    for (std::size_t i = 0; i < n; i += 4) {
        T[i] = 1.0f;
        for (int c = 1; c < 4; ++c) T[i + c] = std::clamp(B[i + c] - G[i + c] + 0.5f, 0.0f, 1.0f);
    }
    qv_denoise_luma(T.data(), coarse.data(), W, H, strength);
    for (std::size_t i = 0; i < n; i += 4) {
        coarse[i] = 1.0f;
        for (int c = 1; c < 4; ++c) coarse[i + c] = std::clamp(coarse[i + c] - 0.5f + G[i + c], 0.0f, 1.0f);
    }
    expectFadedTowardsB(run("QVDenoiseCoarseEffect"), coarse, true, "coarse");
}

TEST_F(ToneMappingGroup, FullSizeDenoiseReducesNoise) {
    // A smooth picture and the same with grain.
    const std::size_t w = 64, h = 48;
    QVImage::Ref clean = lgtest::makeDisplayImage(w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (int c = 1; c < 4; ++c)
                clean->data()[(y * w + x) * 4 + c] = 0.2f + 0.5f * static_cast<float>(x + c * y) / static_cast<float>(w + 3 * h);
    QVImage::Ref noisy = clean->copy();
    unsigned state = 3;
    for (std::size_t i = 0; i < w * h; ++i)
        for (int c = 1; c < 4; ++c) {
            state = state * 1664525u + 1013904223u;
            noisy->data()[i * 4 + c] += 0.1f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
        }
    for (const char* name : {"QVDenoiseEffect", "QVDenoiseCoarseEffect"}) {
        auto effect = QVMakeEffect(name);
        effect->parameterForKey("Amount")->setValue(100);
        QVImage::Ref out = noisy->copy();
        QVPreprocessor pre;
        lgtest::preparePass(pre, out);
        ASSERT_TRUE(effect->processImage(noisy, out, nullptr, pre));
        EXPECT_LT(lgtest::meanAbsDifference(out, clean), lgtest::meanAbsDifference(noisy, clean)) << name;
    }
}

TEST_F(ToneMappingGroup, ColourDenoiseLeavesASnapshotThatTheZoneFilterUses) {
    const QVImage::Ref noisy = noisyPicture(48, 32);
    QVRawDenoiseColorEffect color;
    QVPreprocessor pre;
    QVImage::Ref work = noisy->copy();
    lgtest::preparePass(pre, work);

    // Sliders at 0: the input, and no snapshot.
    QVImage::Ref out = noisy->copy();
    ASSERT_TRUE(color.processImage(work, out, nullptr, pre));
    EXPECT_TRUE(lgtest::bitIdentical(out, noisy));
    EXPECT_FALSE(pre.cachedImageForKey(QVDenoisedColorPixelsKey, false));

    color.parameterForKey("AmountColor")->setValue(80);
    ASSERT_TRUE(color.processImage(work, out, nullptr, pre));
    QVImage::Ref snapshot = pre.cachedImageForKey(QVDenoisedColorPixelsKey, false);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(lgtest::bitIdentical(snapshot, out));
    for (std::size_t i = 0; i < 48 * 32; ++i) ASSERT_EQ(out->data()[i * 4], noisy->data()[i * 4]);  // A kept

    // Zone filter at its defaults: the input. All zones at 0: the snapshot, clamped.
    QVHMSFilterEffect zones;
    QVImage::Ref current = lgtest::makeDisplayImage(48, 32, 0.3f), filtered = current->copy();
    ASSERT_TRUE(zones.processImage(current, filtered, nullptr, pre));
    EXPECT_TRUE(lgtest::bitIdentical(filtered, current));
    for (const char* key : {"Higlights", "Midtones", "Shadows"}) zones.parameterForKey(key)->setValue(0);
    ASSERT_TRUE(zones.processImage(current, filtered, nullptr, pre));
    for (std::size_t i = 0; i < 48 * 32 * 4; ++i) {
        if (i % 4 == 0) continue;
        ASSERT_NEAR(filtered->data()[i], std::min(1.0f, std::max(0.0f, snapshot->data()[i])), 1e-6f);
    }

    // Without a snapshot the pass's blend image stands in.
    QVPreprocessor other;
    QVImage::Ref below = lgtest::makeDisplayImage(48, 32, 1.0f);
    other.setImage(current, below, qv::Size{48, 32}, qv::Rect{0, 0, 48, 32}, QVDefaultCamData());
    ASSERT_TRUE(zones.processImage(current, filtered, nullptr, other));
    for (std::size_t i = 0; i < 48 * 32; ++i) ASSERT_NEAR(filtered->data()[i * 4 + 2], below->data()[i * 4 + 2], 1e-6f);
}

// The colour denoise and the zone filter at settings where every constant shows, against their
// steps written out: the colour-only denoiser of the opaque copy with edges (gradient map of
// radius 8 times 30) handed back; then each zone's own share of the current picture over the
// snapshot, weighted by the zone bells of the snapshot's luma, and edges of the current picture
// (radius 7) pulled back to the snapshot by "Details".
TEST_F(ToneMappingGroup, ColourDenoiseAndZoneFilterWrittenOut) {
    constexpr unsigned W = 48, H = 32;
    constexpr std::size_t n = std::size_t(W) * H;
    // Two flat halves with colour noise that leaves the grey nearly alone, so the edge map stays
    // low (a partial hand-back) over most of the picture, and a hard step down the middle.
    const QVImage::Ref noisy = lgtest::makeDisplayImage(W, H);
    unsigned state = 11;
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x) {
            float* p = noisy->data() + (y * W + x) * 4;
            state = state * 1664525u + 1013904223u;
            const float a = 0.06f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
            const float base = x >= W / 2 ? 0.65f : 0.35f;
            p[1] = base + a, p[2] = base - a, p[3] = base;
        }
    QVRawDenoiseColorEffect color;
    color.parameterForKey("AmountColor")->setValue(70);
    color.parameterForKey("Smooth")->setValue(30);
    QVPreprocessor pre;
    lgtest::preparePass(pre, noisy);
    QVImage::Ref denoised = noisy->copy();
    ASSERT_TRUE(color.processImage(noisy, denoised, nullptr, pre));

    std::vector<float> B(noisy->data(), noisy->data() + n * 4), M(n), D(n * 4, 0.0f);
    for (std::size_t i = 0; i < n; ++i) B[i * 4] = 1.0f;
    VLFX_GradientMapARGBtoF(B.data(), M.data(), W, H, 8);
    fpbd_denoise_color_only(B.data(), B.data(), D.data(), W, H, 0.75f, 30 * 0.02f, 0.0f, 0.01f, 0.28f, 0.7f, 0.3f);
    float worst = 0;
    int kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float k = 1.0f - std::clamp(30.0f * M[i], 0.0f, 1.0f);
        kept += k == 0.0f;
        for (int c = 1; c < 4; ++c)
            worst = std::max(worst, std::fabs(denoised->data()[i * 4 + c] - (B[i * 4 + c] + k * (D[i * 4 + c] - B[i * 4 + c]))));
    }
    EXPECT_LT(worst, 2e-6f);
    EXPECT_GT(kept, 0);           // some edges come back in full
    EXPECT_LT(kept, int(n) - 50);  // and most of the picture is denoised

    const QVImage::Ref snapshot = pre.cachedImageForKey(QVDenoisedColorPixelsKey, false);
    ASSERT_TRUE(snapshot);
    const QVImage::Ref current = lgtest::makeDisplayImage(W, H, 0.3f);
    QVHMSFilterEffect zones;
    const float h = 0.2f, m = 0.7f, sh = 0.4f;
    zones.parameterForKey("Higlights")->setValue(20);
    zones.parameterForKey("Midtones")->setValue(70);
    zones.parameterForKey("Shadows")->setValue(40);
    for (const float d : {0.0f, 0.5f}) {
        zones.parameterForKey("Details")->setValue(d * 100);
        QVImage::Ref out = current->copy();
        ASSERT_TRUE(zones.processImage(current, out, nullptr, pre));
        std::vector<float> G(n, 0.0f);
        VLFX_GradientMapARGBtoF(current->data(), G.data(), W, H, 7);
        const double e = 2.718281828459045;
        worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float* Dp = snapshot->data() + i * 4;
            const float* O = current->data() + i * 4;
            const float Y = 0.299f * Dp[1] + 0.587f * Dp[2] + 0.114f * Dp[3];
            const float wS = std::clamp(std::exp(-std::pow(float(Y * e), 2.0f)), 0.0f, 1.0f);
            const float wM = std::clamp(std::exp(-std::pow(float(2 * (Y - 0.5) * e), 2.0f)), 0.0f, 1.0f);
            const float wH = std::clamp(std::exp(-std::pow(float((Y - 1) * e), 2.0f)), 0.0f, 1.0f);
            const float l = d == 0.0f ? 0.0f : std::clamp(30 * d * G[i], 0.0f, 1.0f);
            for (int c = 1; c < 4; ++c) {
                const float v = (wH * (Dp[c] + h * (O[c] - Dp[c])) + wM * (Dp[c] + m * (O[c] - Dp[c])) +
                                 wS * (Dp[c] + sh * (O[c] - Dp[c]))) /
                                (wH + wM + wS);
                worst = std::max(worst, std::fabs(out->data()[i * 4 + c] - std::clamp(v + l * (Dp[c] - v), 0.0f, 1.0f)));
            }
        }
        EXPECT_LT(worst, 1e-5f) << "details " << d;
    }
}

TEST_F(ToneMappingGroup, ZoneWeightsAtMidGrey) {
    float s, m, h;
    QVHMSFilterEffect::zoneWeights(0.5f, &s, &m, &h);
    EXPECT_FLOAT_EQ(m, 1.0f);
    EXPECT_NEAR(s, 0.158f, 1e-3f);
    EXPECT_NEAR(h, 0.158f, 1e-3f);
}

TEST_F(ToneMappingGroup, SmoothAreaWithAreaZeroChangesNothing) {
    QVSmoothAreaEffect smooth;
    smooth.parameterForKey("Strength")->setValue(90);
    const QVImage::Ref in = noisyPicture(48, 32);
    QVImage::Ref out = in->copy();
    QVPreprocessor pre;
    lgtest::preparePass(pre, out);
    ASSERT_TRUE(smooth.processImage(in, out, nullptr, pre));
    EXPECT_TRUE(lgtest::bitIdentical(out, in));
    // With an area the flat parts get smoother and A holds the region mask.
    smooth.parameterForKey("Amount")->setValue(100);
    ASSERT_TRUE(smooth.processImage(in, out, nullptr, pre));
    for (std::size_t i = 0; i < 48 * 32; ++i) {
        const float a = out->data()[i * 4];
        ASSERT_TRUE(a == 0.0f || a == 1.0f) << a;
    }
}

TEST_F(ToneMappingGroup, DeJPEGSmoothsExactlyLikeSmoothAreasWithVisibleSliders) {
    auto dejpeg = std::dynamic_pointer_cast<QVDeJPEGEffect>(QVClassRegistry::shared().makeEffect("QVDeJPEGEffect"));
    ASSERT_TRUE(dejpeg);
    struct ToneMappingGroupRow {
        const char *key, *name, *identifier;
        float def;
    };
    const ToneMappingGroupRow rows[] = {{"Amount", "Area", "QVDeJPEGEffect_Amount", 0}, {"Strength", "Strength", "QVDeJPEGEffect_Strength", 50}};
    for (const ToneMappingGroupRow& r : rows) {
        const QVParameter::Ref p = dejpeg->parameterForKey(r.key);
        ASSERT_TRUE(p) << r.key;
        EXPECT_EQ(p->name(), r.name);
        EXPECT_EQ(p->identifier(), r.identifier);
        EXPECT_EQ(p->minValue(), 0.0f);
        EXPECT_EQ(p->maxValue(), 100.0f);
        EXPECT_EQ(p->defaultValue(), r.def);
        EXPECT_FALSE(p->isHidden());
        EXPECT_FALSE(p->onlyForExport());
        EXPECT_FALSE(p->onGroupBackground());
    }
    const QVImage::Ref in = noisyPicture(48, 32);
    for (const auto& [area, strength] : {std::pair{0.0f, 90.0f}, std::pair{100.0f, 30.0f}, std::pair{60.0f, 100.0f}}) {
        QVSmoothAreaEffect smooth;
        smooth.parameterForKey("Amount")->setValue(area);
        smooth.parameterForKey("Strength")->setValue(strength);
        dejpeg->parameterForKey("Amount")->setValue(area);
        dejpeg->parameterForKey("Strength")->setValue(strength);
        QVImage::Ref a = in->copy(), b = in->copy();
        QVPreprocessor pa, pb;
        lgtest::preparePass(pa, a);
        lgtest::preparePass(pb, b);
        ASSERT_TRUE(smooth.processImage(in, a, nullptr, pa));
        ASSERT_TRUE(dejpeg->processImage(in, b, nullptr, pb));
        EXPECT_TRUE(lgtest::bitIdentical(a, b)) << area << " " << strength;
        EXPECT_EQ(lgtest::bitIdentical(b, in), area == 0.0f) << area;
    }
}

// The smoothing as its stages read one by one, each into an image of its own: the input with
// A = 1, its guided filter, the soft mix, the blurred filter result for the region search, and
// the region mask blurred whole.
std::vector<float> smoothAreasStageByStage(const QVImage::Ref& input, float area, float strength) {
    const int w = static_cast<int>(input->imageWidth()), h = static_cast<int>(input->imageHeight());
    const std::size_t n = static_cast<std::size_t>(w) * h * 4;
    const float a = area / 100.0f, k = QVSmoothAreaEffect::strengthFactor(strength);
    std::vector<float> c(input->data(), input->data() + n), f(n), s(n), out(n);
    for (std::size_t i = 0; i < n; i += 4) c[i] = 1.0f;
    guided_filter_argb(c.data(), f.data(), w, h, 21.1968f * k, 0.0208f * k);
    for (std::size_t i = 0; i < n; i += 4) {
        out[i] = 0.0f;
        for (int ch = 1; ch < 4; ++ch) out[i + ch] = std::clamp(f[i + ch] + 0.3f * (c[i + ch] - f[i + ch]), 0.0f, 1.0f);
    }
    VLFX_FastBlurARGBFFFF(s.data(), f.data(), w, h, 10);
    smoothGroup(s.data(), out.data(), w, h, 2000, 2000, a * 0.001f);
    VLFX_FastBlurARGBFFFF(s.data(), out.data(), w, h, 10);
    for (std::size_t i = 0; i < n; i += 4)
        for (int ch = 1; ch < 4; ++ch) out[i + ch] = c[i + ch] + s[i] * (out[i + ch] - c[i + ch]);
    return out;
}

// A flat sky and a ramp above noisy ground, A varying: the effect gives the bytes of its stages run
// one by one.
TEST_F(ToneMappingGroup, SmoothAreaGivesTheBytesOfItsStagesOneByOne) {
    const std::size_t w = 128, h = 120;
    const QVImage::Ref in = noisyPicture(w, h);
    for (std::size_t i = 0; i < w * h; ++i) {
        float* p = in->data() + i * 4;
        p[0] = 0.25f + 0.5f * static_cast<float>(i % 7) / 7.0f;
        const float x = static_cast<float>(i % w);
        if (i / w < 45) p[1] = 0.5f, p[2] = 0.6f, p[3] = 0.8f + 0.0001f * x;
        // A grey ramp whose luma steps (0.0006) make one region only at the larger area.
        else if (i / w < 90) p[1] = p[2] = p[3] = 0.2f + 0.0006f * x;
    }
    for (const auto& [area, strength] : {std::pair{100.0f, 50.0f}, std::pair{40.0f, 90.0f}}) {
        QVSmoothAreaEffect smooth;
        smooth.parameterForKey("Amount")->setValue(area);
        smooth.parameterForKey("Strength")->setValue(strength);
        QVImage::Ref out = in->copy();
        QVPreprocessor pre;
        lgtest::preparePass(pre, out);
        ASSERT_TRUE(smooth.processImage(in, out, nullptr, pre));
        const std::vector<float> expected = smoothAreasStageByStage(in, area, strength);
        std::size_t flat = 0;
        for (std::size_t i = 0; i < w * h * 4; ++i) {
            ASSERT_EQ(out->data()[i], expected[i]) << area << " at " << i;
            if (i % 4 == 0) flat += expected[i] == 1.0f;
        }
        EXPECT_GT(flat, w * h / 4) << "the sky is a flat region";
        EXPECT_LT(flat, w * h) << "the ground is not";
    }
}

// The scratch image comes from the pass's recycled set and goes back to it, so a render after the
// first touches no fresh memory for it; a pass of another size lends nothing.
TEST_F(ToneMappingGroup, SmoothAreaBorrowsItsScratchImageFromThePass) {
    const QVImage::Ref in = noisyPicture(40, 30);
    QVSmoothAreaEffect smooth;
    smooth.parameterForKey("Amount")->setValue(100);
    QVPreprocessor pre;
    lgtest::preparePass(pre, in);
    // As in a layer's render, each output comes fresh from the pass's pool.
    QVImage::Ref out = pre.makeDummyImage();
    // Every pixel buffer the render can reach: the pass's pool and the output.
    auto reachable = [&] {
        std::set<const float*> buffers{out->data()};
        std::vector<QVImage::Ref> taken;
        for (std::size_t i = pre.recycledCount(); i > 0; --i) {
            taken.push_back(pre.makeDummyImage());
            buffers.insert(taken.back()->data());
        }
        for (auto& t : taken) pre.freeDummyImage(t);
        return buffers;
    };
    ASSERT_TRUE(smooth.processImage(in, out, nullptr, pre));
    ASSERT_EQ(pre.recycledCount(), 1u);  // the effect's scratch came back
    const std::set<const float*> first = reachable();
    pre.freeDummyImage(out);
    out = pre.makeDummyImage();
    ASSERT_TRUE(smooth.processImage(in, out, nullptr, pre));
    EXPECT_EQ(pre.recycledCount(), 1u);
    // The second render used the first one's buffers and allocated none.
    EXPECT_EQ(reachable(), first);

    QVPreprocessor other;
    lgtest::preparePass(other, noisyPicture(20, 10));
    ASSERT_TRUE(smooth.processImage(in, out, nullptr, other));
    EXPECT_EQ(other.recycledCount(), 0u);
}

// Worked on in place, as the tone map of a new picture works on its image, an effect of the chain
// at rest leaves the image as it is and borrows no copy of it from the pass; moved off rest it
// works on a copy, as it must, and gives what it gives into a separate output.
TEST_F(ToneMappingGroup, AnEffectAtRestWorksNothingInPlace) {
    struct Case {
        const char* name;
        QVEffect::Ref (*make)();
        const char* key;
        float moved;
    };
    const Case cases[] = {
        {"colour denoise", [] { return QVEffect::Ref(std::make_shared<QVRawDenoiseColorEffect>()); }, "AmountColor", 60},
        {"colour smoothing", [] { return QVEffect::Ref(std::make_shared<QVRawDenoiseColorEffect>()); }, "Smooth", 60},
        {"fine denoise", [] { return QVEffect::Ref(std::make_shared<QVDenoiseEffect>()); }, "Amount", 60},
        {"coarse denoise", [] { return QVEffect::Ref(std::make_shared<QVDenoiseCoarseEffect>()); }, "Amount", 60},
        {"smooth areas", [] { return QVEffect::Ref(std::make_shared<QVSmoothAreaEffect>()); }, "Amount", 100},
        {"zones, shadows", [] { return QVEffect::Ref(std::make_shared<QVHMSFilterEffect>()); }, "Shadows", 40},
        {"zones, details", [] { return QVEffect::Ref(std::make_shared<QVHMSFilterEffect>()); }, "Details", 60},
    };
    const QVImage::Ref picture = noisyPicture(48, 32);
    const auto same = [](const QVImage::Ref& a, const QVImage::Ref& b) {
        return std::memcmp(a->data(), b->data(), a->imageWidth() * a->imageHeight() * 16) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVEffect::Ref effect = c.make();
        // The tone map's pass: the image is its own blend image.
        QVImage::Ref image = picture->copy();
        QVPreprocessor pre;
        lgtest::preparePass(pre, image, image);
        ASSERT_TRUE(effect->processImage(image, image, nullptr, pre));
        EXPECT_TRUE(same(image, picture));
        EXPECT_EQ(pre.recycledCount(), 0u);

        effect->parameterForKey(c.key)->setValue(c.moved);
        QVImage::Ref separate = picture->copy();
        QVPreprocessor apart;
        lgtest::preparePass(apart, picture, picture);
        ASSERT_TRUE(effect->processImage(picture, separate, nullptr, apart));
        QVImage::Ref inPlace = picture->copy();
        QVPreprocessor own;
        lgtest::preparePass(own, inPlace, inPlace);
        ASSERT_TRUE(effect->processImage(inPlace, inPlace, nullptr, own));
        EXPECT_FALSE(same(separate, picture));
        EXPECT_TRUE(same(inPlace, separate));
        EXPECT_GE(own.recycledCount(), 1u);
    }
}

}  // namespace
