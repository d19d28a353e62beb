// Colour filter: band factors, hue blending between neighbouring bands, and every slider acting
// on its own band in its own direction.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernels/exposure.h"

#include "LayerGroupsTestUtil.h"

namespace {

QVImage::Ref filterPixels(std::initializer_list<std::array<float, 3>> list) {
    auto img = QVImage::withBuffer(static_cast<float*>(std::malloc(list.size() * 16)), list.size(), 1);
    std::size_t i = 0;
    for (const auto& p : list) {
        float* d = img->data() + i++ * 4;
        d[0] = 0.4f, d[1] = p[0], d[2] = p[1], d[3] = p[2];
    }
    return img;
}

QVImage::Ref filter(std::initializer_list<std::pair<const char*, float>> values, const QVImage::Ref& input) {
    QVRegisterLayerGroupClasses();
    QVEffect::Ref e = QVMakeEffect("QVChannelsEffect");
    for (const auto& [k, v] : values) {
        EXPECT_TRUE(e->parameterForKey(k)) << k;
        e->parameterForKey(k)->setValue(v);
    }
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    lgtest::preparePass(pre, input);
    EXPECT_TRUE(e->processImage(input, out, nullptr, pre));
    return out;
}

TEST(ColorFilter, BandFactors) {
    EXPECT_FLOAT_EQ(QVChannelsEffect::bandFactor(-100), 0.0f);
    EXPECT_FLOAT_EQ(QVChannelsEffect::bandFactor(0), 1.0f);
    EXPECT_FLOAT_EQ(QVChannelsEffect::bandFactor(100), 2.0f);
    EXPECT_FLOAT_EQ(QVChannelsEffect::bandFactor(100, 1.4f), 1.7f);
    EXPECT_FLOAT_EQ(QVChannelsEffect::bandFactor(100, 4.0f), 3.0f);
}

TEST(ColorFilter, SaturationBlendsNeighbouringBands) {
    // Red (hue 0) takes the red factor 0: grey at its luma 0.3794. Orange (hue 1/12, halfway to
    // yellow) takes (0 + 1) / 2: half its chroma, around luma 0.5555. A stays.
    const QVImage::Ref out = filter({{"sRed", -100}}, filterPixels({{0.8f, 0.2f, 0.2f}, {0.8f, 0.5f, 0.2f}}));
    const float expected[2][3] = {{0.3794f, 0.3794f, 0.3794f}, {0.67775f, 0.52775f, 0.37775f}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(out->data()[i * 4], 0.4f);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out->data()[i * 4 + 1 + c], expected[i][c], 1e-3f) << i << " " << c;
    }
}

TEST(ColorFilter, EverySliderActsOnItsBandItsWay) {
    // Band centres at saturation 0.6 and lightness 0.5, plus a grey.
    const QVImage::Ref input = filterPixels({{0.8f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.2f}, {0.2f, 0.8f, 0.2f},
                                       {0.2f, 0.8f, 0.8f}, {0.2f, 0.2f, 0.8f}, {0.8f, 0.2f, 0.8f}, {0.5f, 0.5f, 0.5f}});
    const char* bands[] = {"Red", "Yellow", "Green", "Cyan", "Blue", "Violet"};
    auto luma = [](const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; };
    auto chroma = [](const float* p) { return std::max({p[1], p[2], p[3]}) - std::min({p[1], p[2], p[3]}); };
    for (int k = 0; k < 6; ++k) {
        const std::string lum = bands[k], sat = std::string("s") + bands[k];
        const QVImage::Ref lo = filter({{lum.c_str(), -60}}, input), hi = filter({{lum.c_str(), 60}}, input);
        EXPECT_GT(luma(hi->data() + k * 4), luma(lo->data() + k * 4) + 0.01f) << lum;
        // The opposite band does not move.
        const int other = (k + 3) % 6;
        EXPECT_NEAR(luma(hi->data() + other * 4), luma(lo->data() + other * 4), 1e-4f) << lum;
        // A grey has no saturation for the luminance sliders to weigh.
        EXPECT_NEAR(hi->data()[6 * 4 + 1], 0.5f, 1e-4f) << lum;
        const QVImage::Ref slo = filter({{sat.c_str(), -60}}, input), shi = filter({{sat.c_str(), 60}}, input);
        EXPECT_GT(chroma(shi->data() + k * 4), chroma(slo->data() + k * 4) + 0.1f) << sat;
    }
}

}  // namespace

namespace {

// The whole effect, pixel by pixel, as the sliders' maps and the band blend write it: each
// slider's factor with its own strength above 0 (luminance Yellow gentler, Blue stronger), the
// bands' factors blended by the hue's place between them, the luminance through the exposure
// curve weighted by saturation and a lightness tent, then the chroma scaled.
float referenceFilter(const float* p, int channel, const float lum[6], const float sat[6]) {
    const char* keys[6] = {"Red", "Yellow", "Green", "Cyan", "Blue", "Violet"};
    auto factor = [](float v, float K) {
        const float t = (v + 100) * 0.005f;
        return t <= 0.5f ? 2 * t : 1 + K * (t - 0.5f);
    };
    float L7[7], S7[7];
    for (int i = 0; i < 6; ++i) {
        const std::string key = keys[i];
        L7[i] = factor(lum[i], key == "Yellow" ? 1.4f : key == "Blue" ? 4.0f : 2.0f);
        S7[i] = factor(sat[i], 2.0f);
    }
    L7[6] = L7[0], S7[6] = S7[0];
    const float r = std::clamp(p[1], 0.0f, 1.0f), g = std::clamp(p[2], 0.0f, 1.0f), b = std::clamp(p[3], 0.0f, 1.0f);
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), L = (mx + mn) / 2;
    float H = 0, S = 0;
    if (mx != mn) {
        const float d = mx - mn;
        S = d / (L > 0.5f ? 2 - mx - mn : mx + mn);
        H = mx == r ? (g - b) / d + (g < b ? 6 : 0) : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
        H /= 6;
    }
    const double x = 6.0 * H;
    const int i = std::clamp(static_cast<int>(x), 0, 6), j = i < 6 ? i + 1 : 6;
    const float f = static_cast<float>(x - i);
    const float F = L7[i] + (L7[j] - L7[i]) * f;
    const float E = 1 + S * 0.2f * (F - 1) * (1 - 2 * std::fabs(0.5f - L));
    const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
    const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b, Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
    const float Yp = apply_exposure(Y, E * E, E < 1 ? 0.8f : 1.0f, 0.5f);
    const float R1 = Yp + 1.402f * Cr, G1 = Yp - 0.34414f * Cb - 0.71414f * Cr, B1 = Yp + 1.772f * Cb;
    const float Fs = S7[i] + (S7[j] - S7[i]) * f;
    const float Y2 = 0.299f * R1 + 0.587f * G1 + 0.114f * B1;
    const float Cb2 = 0.565f * (B1 - Y2) * Fs, Cr2 = 0.713f * (R1 - Y2) * Fs;
    const float out[3] = {Y2 + 1.403f * Cr2, static_cast<float>(double(Y2 - 0.344f * Cb2) - 0.714 * double(Cr2)), Y2 + 1.77f * Cb2};
    return std::clamp(out[channel], 0.0f, 1.0f);
}

TEST(ColorFilter, EveryBandsStrengthMatchesTheFilterWrittenOut) {
    // Hues all round the circle (the band centres, the halves between them and points in
    // between), at three lightnesses and two saturations, plus values beyond [0, 1].
    std::vector<std::array<float, 3>> colours;
    for (int k = 0; k < 24; ++k)
        for (float l : {0.3f, 0.5f, 0.72f})
            for (float s : {0.35f, 0.9f}) {
                const float h = static_cast<float>(k) / 24.0f + (k % 5 == 4 ? 0.013f : 0.0f);
                const float c = (1 - std::fabs(2 * l - 1)) * s, hp = h * 6;
                const float xx = c * (1 - std::fabs(std::fmod(hp, 2.0f) - 1)), m = l - c / 2;
                float rgb[3] = {0, 0, 0};
                const int sector = static_cast<int>(hp) % 6;
                const float table[6][3] = {{c, xx, 0}, {xx, c, 0}, {0, c, xx}, {0, xx, c}, {xx, 0, c}, {c, 0, xx}};
                for (int q = 0; q < 3; ++q) rgb[q] = table[sector][q] + m;
                colours.push_back({rgb[0], rgb[1], rgb[2]});
            }
    colours.push_back({1.3f, 0.4f, -0.2f});
    colours.push_back({0.5f, 0.5f, 0.5f});
    auto input = QVImage::withBuffer(static_cast<float*>(std::malloc(colours.size() * 16)), colours.size(), 1);
    for (std::size_t i = 0; i < colours.size(); ++i)
        input->data()[i * 4] = 0.4f, input->data()[i * 4 + 1] = colours[i][0], input->data()[i * 4 + 2] = colours[i][1],
        input->data()[i * 4 + 3] = colours[i][2];

    struct Case {
        float lum[6], sat[6];
    };
    const Case cases[] = {
        // Every luminance slider at +100: Yellow's and Blue's strengths against the others'.
        {{100, 100, 100, 100, 100, 100}, {0, 0, 0, 0, 0, 0}},
        {{-100, -100, -100, -100, -100, -100}, {100, 100, 100, 100, 100, 100}},
        // Each band its own value, so a band taking a neighbour's shows.
        {{70, 100, -40, 30, 90, -80}, {-30, 50, 90, -70, 20, 60}},
        {{-20, 60, 80, -90, -50, 40}, {80, -100, -20, 40, -60, 100}},
    };
    const char* keys[6] = {"Red", "Yellow", "Green", "Cyan", "Blue", "Violet"};
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, float>> values;
        for (int k = 0; k < 6; ++k) values.push_back({keys[k], c.lum[k]}), values.push_back({std::string("s") + keys[k], c.sat[k]});
        QVRegisterLayerGroupClasses();
        QVEffect::Ref e = QVMakeEffect("QVChannelsEffect");
        for (const auto& [k, v] : values) e->parameterForKey(k)->setValue(v);
        for (const QVImage::Ref& out : lgtest::runAtEveryRowWidth(e, input))
            for (std::size_t i = 0; i < colours.size(); ++i) {
                EXPECT_EQ(out->data()[i * 4], 0.4f);
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(out->data()[i * 4 + 1 + ch], referenceFilter(input->data() + i * 4, ch, c.lum, c.sat), 2e-6f)
                        << "pixel " << i << " (" << colours[i][0] << ", " << colours[i][1] << ", " << colours[i][2] << ") colour "
                        << ch << ", luminance Red " << c.lum[0];
            }
    }
}

}  // namespace
