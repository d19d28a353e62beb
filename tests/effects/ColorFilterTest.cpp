// Colour filter: band factors, hue blending between neighbouring bands, and every slider acting
// on its own band in its own direction.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LayerGroupsTestUtil.h"

namespace {

QVImage::Ref pixels(std::initializer_list<std::array<float, 3>> list) {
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
    const QVImage::Ref out = filter({{"sRed", -100}}, pixels({{0.8f, 0.2f, 0.2f}, {0.8f, 0.5f, 0.2f}}));
    const float expected[2][3] = {{0.3794f, 0.3794f, 0.3794f}, {0.67775f, 0.52775f, 0.37775f}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(out->data()[i * 4], 0.4f);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out->data()[i * 4 + 1 + c], expected[i][c], 1e-3f) << i << " " << c;
    }
}

TEST(ColorFilter, EverySliderActsOnItsBandItsWay) {
    // Band centres at saturation 0.6 and lightness 0.5, plus a grey.
    const QVImage::Ref input = pixels({{0.8f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.2f}, {0.2f, 0.8f, 0.2f},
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
