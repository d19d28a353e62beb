// Colour toning: a grey pixel toned by the shadows hue worked out by hand, the amount curve, the
// eight swatch presets (values, effect reference, applying and matching, copies) and the colour
// picker feeding hue and saturation.

#include <gtest/gtest.h>

#include <cmath>

#include "LayerGroupsTestUtil.h"

namespace {

QVImage::Ref runToning(const QVEffect::Ref& e, const QVImage::Ref& input) {
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    lgtest::preparePass(pre, input);
    EXPECT_TRUE(e->processImage(input, out, nullptr, pre));
    return out;
}

QVEffect::Ref toning(std::initializer_list<std::pair<const char*, float>> values) {
    QVRegisterLayerGroupClasses();
    QVEffect::Ref e = QVMakeEffect("QVSplitToningEffect");
    for (const auto& [k, v] : values) e->parameterForKey(k)->setValue(v);
    return e;
}

TEST(ColorToning, GreyTakesTheShadowHueAtItsOwnLuminance) {
    // Grey 0.4: highlight weight 1.5 (0.4 - 0.5) + 0.5 = 0.35. Shadows hue 240, saturation 100
    // (0.75): tone colour HSL(2/3, 0.75, 0.4) = (0.1, 0.1, 0.7), kept 75 %: (0.175, 0.175, 0.625);
    // mixed with the untoned 0.4 at 0.35: (0.25375, 0.25375, 0.54625); back to luma 0.4.
    auto img = QVImage::withBuffer(static_cast<float*>(std::malloc(16)), 1, 1);
    const float px[4] = {0.7f, 0.4f, 0.4f, 0.4f};
    std::memcpy(img->data(), px, 16);
    const QVImage::Ref out = runToning(toning({{"ShadowsHue", 240}, {"ShadowsSaturation", 100}}), img);
    EXPECT_EQ(out->data()[0], 0.7f);
    EXPECT_NEAR(out->data()[1], 0.36666f, 2e-5f);
    EXPECT_NEAR(out->data()[2], 0.366652f, 2e-5f);
    EXPECT_NEAR(out->data()[3], 0.659155f, 2e-5f);
}

TEST(ColorToning, AmountReachesFullStrengthAtFifty) {
    EXPECT_FLOAT_EQ(QVSplitToningEffect::amountFactor(25), 0.5f);
    EXPECT_FLOAT_EQ(QVSplitToningEffect::amountFactor(50), 1.0f);
    EXPECT_FLOAT_EQ(QVSplitToningEffect::amountFactor(80), 1.0f);
    EXPECT_FLOAT_EQ(QVSplitToningEffect::balanceFactor(-100), 0.3f);
    EXPECT_FLOAT_EQ(QVSplitToningEffect::balanceFactor(100), 0.7f);
    const QVImage::Ref input = lgtest::makeDisplayImage(24, 16);
    auto with = [&](float amount, float prot) {
        return runToning(toning({{"HighlightsHue", 30}, {"HighlightsSaturation", 70}, {"ShadowsHue", 200},
                                 {"ShadowsSaturation", 60}, {"Amount", amount}, {"HighlightsProt", prot}}),
                         input);
    };
    EXPECT_TRUE(lgtest::bitIdentical(with(50, 100), with(100, 100)));
    const QVImage::Ref full = with(100, 100), quarter = with(25, 100);
    for (std::size_t i = 0; i < 24 * 16; i += 7) {
        const float in = std::clamp(input->data()[i * 4 + 1], 0.0f, 1.0f);
        EXPECT_NEAR(quarter->data()[i * 4 + 1] - in, 0.5f * (full->data()[i * 4 + 1] - in), 1e-5f);
    }
    // Lower protection pushes bright pixels further toward the highlight hue (orange: more red than blue).
    auto warmth = [](const QVImage::Ref& img) {
        double s = 0;
        for (std::size_t i = 0; i < 24 * 16; ++i) s += img->data()[i * 4 + 1] - img->data()[i * 4 + 3];
        return s;
    };
    EXPECT_GT(warmth(with(100, 0)), warmth(full) + 0.1);
}

TEST(ColorToning, SwatchPresets) {
    QVEffect::Ref e = toning({});
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(e->parameterWithIdentifier("SplitToningPreset"));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->cellClass(), "QVSplitToningPresetsCell");
    const QVValueList presets = cell->values();
    ASSERT_EQ(presets.size(), 8u);
    auto first = std::dynamic_pointer_cast<QVSplitToningPreset>(presets[0].objectValue());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parametersWithValues().size(), 7u);
    EXPECT_EQ(first->parametersWithValues().at("QVSplitToningEffect_HighlightsHue"), 232);
    EXPECT_EQ(first->parametersWithValues().at("QVSplitToningEffect_Amount"), 11);
    // Right swatch of preset 1: hue 220 degrees (sector 3, 2/3 of the way), saturation 1,
    // brightness 1 -> (0, 1/3, 1).
    EXPECT_NEAR(first->gradientColors()[1].red, 0.0f, 1e-6f);
    EXPECT_NEAR(first->gradientColors()[1].green, 1.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(first->gradientColors()[1].blue, 1.0f, 1e-6f);
    EXPECT_EQ(first->effect(), e);

    EXPECT_FALSE(first->matchesEffectValues());
    EXPECT_FALSE(e->hasChangedValues());  // the swatch row itself never counts
    first->apply();
    EXPECT_TRUE(first->matchesEffectValues());
    EXPECT_FLOAT_EQ(e->parameterForKey("Balance")->value(), 80);
    EXPECT_TRUE(e->hasChangedValues());

    // A copied effect's presets point to the copy.
    QVEffect::Ref copy = e->copy();
    auto copied = std::dynamic_pointer_cast<QVCustomCellParameter>(copy->parameterWithIdentifier("SplitToningPreset"));
    auto copiedFirst = std::dynamic_pointer_cast<QVSplitToningPreset>(copied->values()[0].objectValue());
    EXPECT_EQ(copiedFirst->effect(), copy);
    // The virtual swatch row never goes into archives.
    auto group = QVMakeGroup("QVSplitToningGroup");
    std::string error;
    auto back = QVGroup::unarchive(group->archivedData(&error), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(std::dynamic_pointer_cast<QVCustomCellParameter>(back->effects()[0]->parameterWithIdentifier("SplitToningPreset"))->values().size(), 8u);
}

TEST(ColorToning, PickedColourBecomesHueAndSaturation) {
    QVEffect::Ref e = toning({});
    auto hue = std::dynamic_pointer_cast<QVColorParameter>(e->parameterForKey("HighlightsHue"));
    ASSERT_TRUE(hue);
    hue->setColorPickerColor(QVColor{0.5f, 1.0f, 0.5f, 1.0f});  // hue 120, HSB saturation 0.5
    EXPECT_NEAR(hue->value(), 120.0f, 1e-3f);
    EXPECT_NEAR(e->parameterForKey("HighlightsSaturation")->value(), 50.0f, 1e-3f);
    EXPECT_EQ(e->parameterForKey("ShadowsSaturation")->value(), 0.0f);
}

}  // namespace
