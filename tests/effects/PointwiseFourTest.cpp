// The pointwise colour effects take a row four pixels at a time and its last pixels one at a time:
// each pixel must come out the same bytes either way, whatever its place among the four. Every
// group runs at both of its stored settings over pixels that include greys, ties between
// channels, every hue sector and its borders, hues just short of a full turn, values beyond 0..1
// and not numbers. Top & bottom lighting, whose pixels also depend on their place, is held to its
// plain per-pixel form written out here, and so is colour contrast, whose weights take a
// vector forms' exponential polynomial instead of std::exp: within a stated tolerance.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AdjustmentSettings.h"
#include "LayerGroupsTestUtil.h"
#include "kernels/exposure.h"
#include "layergroups/QVColorGroupS/QVColorLanes.h"
#include "layergroups/QVExposureOutputs.h"
#include "layergroups/QVFinalGroup/QVFinalEffect.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"

namespace {

std::vector<std::array<float, 4>> fixturePixels() {
    const float nan = std::nanf(""), inf = INFINITY;
    std::vector<std::array<float, 4>> pixels = {
        {0.6f, 0.8f, 0.4f, 0.2f},    {0.6f, 0.1f, 0.5f, 0.3f},      {0.6f, 0.9f, 0.15f, 0.12f},  {0.6f, 0.5f, 0.5f, 0.5f},
        {0.6f, 0.0f, 0.0f, 0.0f},    {1.0f, 1.0f, 1.0f, 1.0f},      {0.6f, 0.7f, 0.7f, 0.2f},    {0.6f, 0.3f, 0.6f, 0.6f},
        {0.6f, 0.6f, 0.2f, 0.6f},    {0.2f, 0.9f, 0.1f, 0.4f},      {0.6f, 0.9f, 0.4f, 0.1f},    {1.7f, 1.7f, -0.3f, 0.5f},
        {0.6f, nan, 0.4f, 0.2f},     {nan, 0.2f, 0.2f, 0.21f},      {0.6f, 0.999f, 0.0f, 0.998f}, {-0.5f, 0.25f, 0.5f, 0.75f},
        {0.6f, 0.05f, 0.02f, 0.01f}, {0.6f, 0.6f, 0.61f, 0.59f},    {0.6f, 0.0f, 1.0f, 0.0f},    {0.6f, 0.4f, 0.0f, 1.0f},
        {0.6f, 0.9f, 0.1f, 0.1000001f}, {0.6f, 0.5f, 0.4999999f, 0.5f}, {0.6f, inf, 0.3f, -inf}, {0.6f, 3.0f, 2.0f, 0.5f},
        {0.6f, 1e-7f, 0.0f, 2e-7f},  {0.6f, 0.2f, 0.8f, 0.8f},      {0.6f, 0.8f, 0.2f, 0.8f},    {0.6f, 0.2f, 0.2f, 0.8f},
        {-0.0f, -0.0f, 0.5f, -0.0f}, {0.6f, 1.0f, -0.0f, 1.0f}};
    for (int k = 0; k < 200; ++k)
        pixels.push_back({0.6f, std::fmod(0.37f * k, 1.0f), std::fmod(0.71f * k + 0.2f, 1.0f), std::fmod(0.13f * k + 0.5f, 1.0f)});
    return pixels;
}

// Every group's pixels taken `lanes` at a time come out the bytes each gives alone.
void expectEveryLaneGivesThePixelAlone(std::size_t lanes) {
    QVRegisterLayerGroupClasses();
    const std::vector<std::array<float, 4>> pixels = fixturePixels();
    // Row r: columns 0..lanes-1 hold pixels r, r+1, ... (taken `lanes` at a time), the last column
    // pixel r (taken alone).
    const std::size_t N = pixels.size(), W = lanes + 1;
    auto* buf = static_cast<float*>(std::malloc(N * W * 16));
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t col = 0; col < W; ++col)
            std::memcpy(buf + (r * W + col) * 4, pixels[col < lanes ? (r + col) % N : r].data(), 16);
    const QVImage::Ref input = QVImage::withBuffer(buf, W, N);
    // Each group at its stored settings, and at some of their own.
    struct Setting {
        const char* group;
        int stored;
        lgtest::Settings more;
    };
    const Setting settings[] = {
        {"QVColorFilterGroup", 0, {}},
        {"QVColorFilterGroup", 1, {}},
        {"QVColorFilterGroup", 0, {{"QVChannelsEffect_Yellow", -70}, {"QVChannelsEffect_Violet", 90}, {"QVChannelsEffect_sCyan", 80}}},
        {"QVSplitToningGroup", 0, {}},
        {"QVSplitToningGroup", 1, {}},
        {"QVSplitToningGroup", 0, {{"QVSplitToningEffect_HighlightsProt", 35}, {"QVSplitToningEffect_Balance", -40}, {"QVSplitToningEffect_Amount", 30}}},
        {"QVSplitToningGroup", 1, {{"QVSplitToningEffect_HighlightsSaturation", 0}, {"QVSplitToningEffect_ShadowsHue", 300}}},
        {"QVCurveGroup", 0, {}},
        {"QVCurveGroup", 1, {}},
        {"QVColorGroupS", 0, {}},
        {"QVColorGroupS", 1, {}},
        {"QVColorGroupS", 1, {{"QVVibranceEffectS_Vibrance", 90}, {"QVColorContrastEffect_ColorContrast", 100}}},
        {"QVFinalGroup", 0, {}},
        {"QVFinalGroup", 1, {}}};
    for (const Setting& setting : settings) {
        const QVGroup::Ref group = QVMakeGroup(setting.group);
        ASSERT_TRUE(group) << setting.group;
        ASSERT_TRUE(lgtest::applySetting(group, setting.stored)) << setting.group;
        for (const auto& [identifier, value] : setting.more) {
            QVParameter::Ref p;
            for (const auto& e : group->effects())
                if (!p) p = e->parameterWithIdentifier(identifier);
            ASSERT_TRUE(p) << identifier;
            p->setValue(value);
        }
        const QVImage::Ref out = lgtest::render({group}, input);
        for (std::size_t r = 0; r < N; ++r)
            for (std::size_t j = 0; j < lanes; ++j) {
                const float* one = out->data() + (r * W + lanes) * 4;
                const float* four = out->data() + (((r + N - j) % N) * W + j) * 4;
                EXPECT_EQ(std::memcmp(one, four, 16), 0)
                    << setting.group << " setting " << setting.stored << "+" << setting.more.size() << " pixel " << r
                    << " lane " << j << ": " << one[1] << " " << one[2] << " " << one[3] << " against " << four[1] << " "
                    << four[2] << " " << four[3];
            }
    }
}

TEST(PointwiseFour, FourAtATimeGivesThePixelsOfOneAtATime) { expectEveryLaneGivesThePixelAlone(4); }

// Where the processor takes eight pixels at a time the same holds for each of the eight lanes;
// elsewhere such a row goes four at a time.
TEST(PointwiseFour, EightAtATimeGivesThePixelsOfOneAtATime) { expectEveryLaneGivesThePixelAlone(8); }

// Where the processor takes sixteen pixels at a time the same holds for each of the sixteen
// lanes; elsewhere such a row goes eight or four at a time.
TEST(PointwiseFour, SixteenAtATimeGivesThePixelsOfOneAtATime) { expectEveryLaneGivesThePixelAlone(16); }

// Rows of many groups of pixels (which go in chunks of groups) come out the bytes each pixel
// gives alone: the same pixels in one long row and in a column of one-pixel rows.
TEST(PointwiseFour, LongRowsGiveThePixelsOfOneAtATime) {
    QVRegisterLayerGroupClasses();
    const std::vector<std::array<float, 4>> pixels = fixturePixels();
    const std::size_t W = 301, H = 3, N = W * H;
    auto* rows = static_cast<float*>(std::malloc(N * 16));
    auto* column = static_cast<float*>(std::malloc(N * 16));
    for (std::size_t i = 0; i < N; ++i) {
        std::memcpy(rows + i * 4, pixels[(i * 13) % pixels.size()].data(), 16);
        std::memcpy(column + i * 4, rows + i * 4, 16);
    }
    const QVImage::Ref wide = QVImage::withBuffer(rows, W, H), tall = QVImage::withBuffer(column, 1, N);
    const std::pair<const char*, int> settings[] = {{"QVColorFilterGroup", 0}, {"QVColorFilterGroup", 1}, {"QVCurveGroup", 0},
                                                    {"QVCurveGroup", 1},       {"QVColorGroupS", 0},      {"QVSplitToningGroup", 0}};
    for (const auto& [name, stored] : settings) {
        const QVGroup::Ref group = QVMakeGroup(name);
        ASSERT_TRUE(group && lgtest::applySetting(group, stored)) << name;
        const QVImage::Ref a = lgtest::render({group}, wide), b = lgtest::render({group}, tall);
        for (std::size_t i = 0; i < N; ++i)
            EXPECT_EQ(std::memcmp(a->data() + i * 4, b->data() + i * 4, 16), 0)
                << name << " setting " << stored << " pixel " << i << ": " << a->data()[i * 4 + 1] << " against "
                << b->data()[i * 4 + 1];
    }
}

// The plain form of top & bottom lighting: every pixel's place across the line, its blend
// weight and factor, and the exposure of each channel.
void plainTopBottom(const QVEffect::Ref& e, const QVImage& input, QVImage& output, qv::Size original, qv::Rect crop) {
    using E = QVToolGraduatedNaturalDensityEffect;
    auto value = [&](const char* key) { return e->parameterForKey(key)->value(); };
    const float fT = E::exposureFactor(value("Upper")), fB = E::exposureFactor(value("Lower"));
    const float b = value("Blend") * 0.01f, sh = value("Shift") * 0.01f;
    const float th = (value("Rotation") + 90.0f) * 0.017453292f + (-1.5707964f);
    const float sn = std::sin(th), cs = std::cos(th), s = 0.5f - (0.5f - sh) * cs;
    const std::size_t W = input.imageWidth(), H = input.imageHeight();
    const float oW = static_cast<float>(original.width), oH = static_cast<float>(original.height);
    const float top = static_cast<float>(original.height - crop.y - crop.height);
    for (std::size_t y = 0; y < H; ++y) {
        const float Y = static_cast<float>(static_cast<double>(static_cast<float>(y) / static_cast<float>(H) *
                                                               static_cast<float>(crop.height)) + top);
        for (std::size_t x = 0; x < W; ++x) {
            const float X = static_cast<float>(static_cast<double>(static_cast<float>(x) / static_cast<float>(W) *
                                                                   static_cast<float>(crop.width)) + crop.x);
            const float p = ((X - oW * 0.5f) * sn + cs * (Y - oH * 0.5f) + oH * 0.5f) / oH;
            const float w = E::blendFunction(p, s, b);
            const float f = w * fT + (1.0f - w) * fB;
            const float* src = input.data() + (y * W + x) * 4;
            float* dst = output.data() + (y * W + x) * 4;
            dst[0] = src[0];
            for (int c = 1; c < 4; ++c) dst[c] = std::clamp(apply_exposure(src[c], f, 0.9f, 0.5f), 0.0f, 1.0f);
        }
    }
}

// A W x H picture of the fixture's pixels, every `stride`-th one in turn, so rows hold mixes.
QVImage::Ref fixtureImage(std::size_t W, std::size_t H, std::size_t stride) {
    const std::vector<std::array<float, 4>> pixels = fixturePixels();
    auto* buf = static_cast<float*>(std::malloc(W * H * 16));
    for (std::size_t i = 0; i < W * H; ++i) std::memcpy(buf + i * 4, pixels[(i * stride) % pixels.size()].data(), 16);
    return QVImage::withBuffer(buf, W, H);
}

// The effect's picture of `input` holds, byte for byte, the pixels of the plain form.
void expectPlainTopBottom(const QVEffect::Ref& e, const QVImage::Ref& input, qv::Size original, qv::Rect crop,
                          const std::string& what) {
    const std::size_t W = input->imageWidth(), H = input->imageHeight();
    const QVImage::Ref out = lgtest::runEffect(e, input, original, crop);
    const QVImage::Ref expected = input->copy();
    plainTopBottom(e, *input, *expected, original, crop);
    for (std::size_t i = 0; i < W * H; ++i)
        EXPECT_EQ(std::memcmp(out->data() + i * 4, expected->data() + i * 4, 16), 0)
            << what << " pixel " << i % W << "," << i / W << ": " << out->data()[i * 4 + 1] << " against "
            << expected->data()[i * 4 + 1];
}

TEST(PointwiseFour, TopBottomLightingGivesThePixelsOfItsPlainForm) {
    QVRegisterLayerGroupClasses();
    const std::size_t W = 13, H = 40;
    const QVImage::Ref input = fixtureImage(W, H, 7);
    struct Case {
        float upper, lower, blend, shift, rotation;
        qv::Size original;
        qv::Rect crop;
    };
    const qv::Size whole{double(W), double(H)};
    const qv::Rect all{0, 0, double(W), double(H)};
    const Case cases[] = {
        {-50, 30, 33, 50, 0, whole, all},   {100, -100, 0, 40, 0, whole, all},  {80, -60, 50, 40, 25, whole, all},
        {-100, 20, 100, 70, -90, whole, all}, {30, 30, 20, 50, 90, whole, all},  {60, -40, 10, 30, -5, whole, all},
        {-70, 50, 25, 60, 10, qv::Size{40, 90}, qv::Rect{20, 30, 13, 40}},
        {-70, 0, 0, 50, 0, qv::Size{26, 160}, qv::Rect{13, 20, 13, 80}},
        // No blend with the line turned: the rows it crosses step from one factor to the other.
        {50, -70, 0, 45, 30, whole, all}};
    for (const Case& k : cases) {
        QVEffect::Ref e = QVMakeEffect("QVToolGraduatedNaturalDensityEffect");
        e->parameterForKey("Upper")->setValue(k.upper), e->parameterForKey("Lower")->setValue(k.lower);
        e->parameterForKey("Blend")->setValue(k.blend), e->parameterForKey("Shift")->setValue(k.shift);
        e->parameterForKey("Rotation")->setValue(k.rotation);
        expectPlainTopBottom(e, input, k.original, k.crop,
                             "rotation " + std::to_string(k.rotation) + " blend " + std::to_string(k.blend));
    }
}

TEST(PointwiseFour, TopBottomLightingFindsTheOneRowOutsideItsRamp) {
    // Settings whose ramp covers every row but the first, every row but the last, or every row:
    // a lone row above or below the ramp still takes its factor's exposures.
    QVRegisterLayerGroupClasses();
    const std::size_t W = 13, H = 40;
    const QVImage::Ref input = fixtureImage(W, H, 5);
    const qv::Size whole{double(W), double(H)};
    const qv::Rect all{0, 0, double(W), double(H)};
    struct Case {
        float blend, shift;
    };
    for (const Case& k : {Case{98, 50}, Case{94, 49}, Case{100, 50}}) {
        QVEffect::Ref e = QVMakeEffect("QVToolGraduatedNaturalDensityEffect");
        e->parameterForKey("Upper")->setValue(70), e->parameterForKey("Lower")->setValue(-80);
        e->parameterForKey("Blend")->setValue(k.blend), e->parameterForKey("Shift")->setValue(k.shift);
        expectPlainTopBottom(e, input, whole, all,
                             "blend " + std::to_string(k.blend) + " shift " + std::to_string(k.shift));
    }
}

TEST(PointwiseFour, TopBottomLightingLongRowsGiveThePixelsOfItsPlainForm) {
    // Rows of many groups of pixels across the ramp, level and turned a little.
    QVRegisterLayerGroupClasses();
    const std::size_t W = 301, H = 24;
    const QVImage::Ref input = fixtureImage(W, H, 11);
    const qv::Size whole{double(W), double(H)};
    const qv::Rect all{0, 0, double(W), double(H)};
    for (const float rotation : {0.0f, 3.0f}) {
        QVEffect::Ref e = QVMakeEffect("QVToolGraduatedNaturalDensityEffect");
        e->parameterForKey("Upper")->setValue(-60), e->parameterForKey("Lower")->setValue(45);
        e->parameterForKey("Blend")->setValue(100), e->parameterForKey("Rotation")->setValue(rotation);
        expectPlainTopBottom(e, input, whole, all, "rotation " + std::to_string(rotation));
    }
}

// The plain form of colour contrast, with std::exp.
void plainColorContrast(float amount, const float* s, float* d) {
    const float k = 1.0f + 0.7f * amount / 100.0f;
    const double e = std::exp(1.0);
    auto weight = [](double x) {
        const float f = static_cast<float>(x);
        return std::clamp(std::exp(-(f * f)), 0.0f, 1.0f);
    };
    auto clamp = [](float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; };
    const float c[3] = {clamp(s[1]), clamp(s[2]), clamp(s[3])};
    const float m = (c[0] + c[1] + c[2]) / 3.0f;
    const float wd = weight(m * e), wm = weight(2.0 * e * (m - 0.5f)), wb = weight(e * (m - 1.0f));
    float n[3];
    for (int i = 0; i < 3; ++i)
        n[i] = (((c[i] - 1.0f) * k + 1.0f) * wb + ((c[i] - 0.5f) * k + 0.5f) * wm + c[i] * wd) / (wm + wb + wd);
    const float nmax = std::max({n[0], n[1], n[2]}), nmin = std::min({n[0], n[1], n[2]});
    const float S = (nmax - nmin > 0.0f && nmax > 0.0f) ? (nmax - nmin) / nmax : 0.0f;
    const float V = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    const float delta = V - mn;
    float H = 0.0f;
    if (delta > 0.0f) {
        if (c[0] == V) H = (c[1] - c[2]) / delta;
        else if (c[1] == V) H = 2.0f + (c[2] - c[0]) / delta;
        else H = 4.0f + (c[0] - c[1]) / delta;
    }
    d[0] = s[0];
    if (S <= 0.0f) {
        d[1] = d[2] = d[3] = V;
        return;
    }
    if (H < 0.0f) H += 6.0f;
    if (H >= 6.0f) H -= 6.0f;
    const int i = static_cast<int>(H);
    if (i > 5) {
        d[1] = n[0], d[2] = n[1], d[3] = n[2];
        return;
    }
    const float f = H - static_cast<float>(i);
    const float p = V * (1.0f - S), q = V * (1.0f - S * f), t = V * (1.0f - S * (1.0f - f));
    const float sextant[6][3] = {{V, t, p}, {q, V, p}, {p, V, t}, {p, q, V}, {t, p, V}, {V, p, q}};
    d[1] = sextant[i][0], d[2] = sextant[i][1], d[3] = sextant[i][2];
}

TEST(PointwiseFour, ColorContrastStaysWithinAMillionthOfItsPlainForm) {
    QVRegisterLayerGroupClasses();
    std::vector<std::array<float, 4>> pixels = fixturePixels();
    for (int k = 0; k < 3000; ++k)
        pixels.push_back({0.6f, std::fmod(0.611f * k, 1.0f), std::fmod(0.2379f * k + 0.1f, 1.0f), std::fmod(0.0917f * k + 0.3f, 1.0f)});
    const std::size_t W = 7, H = pixels.size() / W;
    auto* buf = static_cast<float*>(std::malloc(W * H * 16));
    for (std::size_t i = 0; i < W * H; ++i) std::memcpy(buf + i * 4, pixels[i].data(), 16);
    const QVImage::Ref input = QVImage::withBuffer(buf, W, H);
    for (float amount : {100.0f, 50.0f, 10.0f}) {
        QVEffect::Ref e = QVMakeEffect("QVColorContrastEffect");
        e->parameterForKey("ColorContrast")->setValue(amount);
        const QVImage::Ref out = lgtest::runEffect(e, input);
        float worst = 0.0f;
        for (std::size_t i = 0; i < W * H; ++i) {
            float expected[4];
            plainColorContrast(amount, input->data() + i * 4, expected);
            for (int c = 1; c < 4; ++c) {
                const float got = out->data()[i * 4 + c];
                // Both sides agree on not-a-number lanes; elsewhere the gap is measured.
                ASSERT_EQ(std::isnan(got), std::isnan(expected[c])) << i;
                if (!std::isnan(got)) worst = std::max(worst, std::fabs(got - expected[c]));
            }
        }
        EXPECT_LE(worst, 1e-6f) << "amount " << amount;
    }
}

// Rows of thirty-five pixels, which go sixteen at a time where the processor can (eight at a time,
// four at a time elsewhere), stay as close to the plain form, pixels with hues a hair short of a
// full turn included.
TEST(PointwiseFour, ColorContrastOfWideRowsStaysWithinAMillionthOfItsPlainForm) {
    QVRegisterLayerGroupClasses();
    const std::vector<std::array<float, 4>> pixels = fixturePixels();
    const std::size_t W = 35, H = pixels.size();
    auto* buf = static_cast<float*>(std::malloc(W * H * 16));
    for (std::size_t i = 0; i < W * H; ++i) std::memcpy(buf + i * 4, pixels[(i / W + i % W) % H].data(), 16);
    const QVImage::Ref input = QVImage::withBuffer(buf, W, H);
    QVEffect::Ref e = QVMakeEffect("QVColorContrastEffect");
    e->parameterForKey("ColorContrast")->setValue(100.0f);
    const QVImage::Ref out = lgtest::runEffect(e, input);
    for (std::size_t i = 0; i < W * H; ++i) {
        float expected[4];
        plainColorContrast(100.0f, input->data() + i * 4, expected);
        for (int c = 1; c < 4; ++c) {
            const float got = out->data()[i * 4 + c];
            ASSERT_EQ(std::isnan(got), std::isnan(expected[c])) << i;
            if (!std::isnan(got)) {
                ASSERT_LE(std::fabs(got - expected[c]), 1e-6f) << "pixel " << i << " place " << i % W;
            }
        }
    }
}

// The vector forms' exponential against std::exp, in units of the float step at the true value.
TEST(PointwiseFour, ExponentialPolynomialStaysWithinTwoStepsOfStdExp) {
    double worst = 0.0;
    for (int k = 0; k <= 200000; ++k) {
        const float x = -87.0f + 175.0f * static_cast<float>(k) / 200000.0f;
        const float got = qvlg::exponentialPolynomial(x);
        const double truth = std::exp(static_cast<double>(x));
        const double step = std::nextafter(static_cast<float>(truth), INFINITY) - static_cast<float>(truth);
        worst = std::max(worst, std::fabs(got - truth) / step);
    }
    EXPECT_LE(worst, 2.0);
    // Beyond the range the ends hold.
    EXPECT_FLOAT_EQ(qvlg::exponentialPolynomial(-200.0f), std::exp(-87.0f));
    EXPECT_FLOAT_EQ(qvlg::exponentialPolynomial(200.0f), std::exp(88.0f));
}

// The layer's opacity mix takes a pixel's four channels side by side: each must be what the plain
// clamp(base + (blend - base) * opacity) gives it, over the normal and a separable mode, on a row
// of the fixture and on a row several hundred pixels long.
TEST(PointwiseFour, LayerMixGivesThePixelsOfItsPlainForm) {
    const std::vector<std::array<float, 4>> pixels = fixturePixels();
    for (const std::size_t N : {pixels.size(), 3 * pixels.size() + 5}) {
        std::vector<float> base(N * 4), top(N * 4), out(N * 4), blended(N * 4);
        for (std::size_t i = 0; i < N; ++i) {
            std::memcpy(&top[i * 4], pixels[i % pixels.size()].data(), 16);
            std::memcpy(&base[i * 4], pixels[(i * 5 + 3) % pixels.size()].data(), 16);
        }
        auto clamp = [](float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; };
        for (std::uint32_t mode : {0u, 3u})
            for (float opacity : {0.37f, 1.0f}) {
                QVFinalEffect::composite(base.data(), top.data(), out.data(), static_cast<std::uint32_t>(N), 1, mode, opacity, nullptr);
                VL_Blend(mode, base.data(), top.data(), blended.data(), static_cast<std::uint32_t>(N), 1);
                for (std::size_t i = 0; i < N; ++i) {
                    if (mode != 0) blended[i * 4] = top[i * 4];
                    for (int c = 0; c < 4; ++c) {
                        const float expected = clamp(base[i * 4 + c] + (blended[i * 4 + c] - base[i * 4 + c]) * opacity);
                        EXPECT_EQ(std::memcmp(&out[i * 4 + c], &expected, 4), 0)
                            << "mode " << mode << " opacity " << opacity << " pixel " << i << " of " << N << " channel " << c;
                    }
                }
            }
    }
}

}  // namespace
