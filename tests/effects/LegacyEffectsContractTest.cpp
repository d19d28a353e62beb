// Every effect that only older documents bring back keeps the processing contract of the current
// effects: the same result in place as into a separate image and with one thread as with many,
// every component written (A as the effect defines it), no NaN from ordinary pictures, and the
// class comes back from an archive with its values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "LayerGroupsTestUtil.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Parallel.h"

namespace {

// What the output's A must be: the input's, or a constant the effect writes.
constexpr float kInputAlpha = -1.0f;
constexpr float kEffectAlpha = -2.0f;  // an A of the effect's own (a mask), only checked for numbers

struct LegacyContractCase {
    const char* effect;
    std::map<std::string, float> values;
    float alpha = kInputAlpha;
    bool changesPicture = true;  // NO for an effect that passes the picture through
};

const LegacyContractCase kLegacyContractCases[] = {
    {"QVNewHDRCompressionContrastEffect", {{"Contrast", 60}}, 0.0f},
    {"QVNewHDRCompressionSmartContrastEffect", {{"Smart", 50}}},
    {"QVNewHDRCompressionAdaptiveEffect", {{"Adaptive", 60}}},
    {"QVNewHDRCompressionAdaptiveEffect", {{"Adaptive", -60}}},
    {"QVTonalMappingEffect", {{"Scale", 40}}, kInputAlpha, false},
    {"QVHDRTonalEffect", {}, 0.0f},
    {"QVHDRTonalEffect",
     {{"DynBrightness_2", -40}, {"SoftContrast_2", 30}, {"Highlights_2", 50}, {"Shadows_2", -20}, {"Vibrance_2", 60}},
     0.0f},
    {"QVHDRExposureEffect", {{"Exposure", 60}}},
    {"QVExposureEffect", {{"Exposure", -70}}},
    {"QVSoftContrastEffect", {{"SoftContrast", 40}}},
    {"QVHighlightsEffect", {{"highlights", 80}}},
    {"QVHighlightsEffect", {{"highlights", -80}}},
    {"QVTonalMapEffect", {{"Highlights", 50}, {"Shadows", 40}}},
    {"QVWhitesBlacksEffect", {{"Whites", 60}, {"Blacks", -50}}},
    {"QVGammaEffect", {{"Gamma", 40}}},
    {"QVShadowsEffect", {{"shadows", 80}}, 1.0f},
    {"QVShadowsEffect", {{"shadows", -80}}, 1.0f},
    {"QVHDRHighlightsShadowsEffect", {{"Highlights", 30}, {"Shadows", 60}}, 0.0f},
    {"QVSmartContrastEffect",
     {{"Highlights", 30}, {"Midtones", 70}, {"MiddleM", 40}, {"Shadows", 20}, {"MiddleS", 20}}},
    {"QVSharpenEffect", {{"Amount", 60}, {"Masking", 20}}, 1.0f},
    {"QVComplexBleachEffect", {{"bleachOpacity", 70}, {"brightness", 30}}},
    {"QVZoomBlurEffect", {{"Amount", 80}, {"Radius", 20}}},
    {"QVGrainEffect", {{"Amount", 60}}, 1.0f},
    {"QVBiColorEffect", {{"opacity", 70}, {"angle", 30}}},
    {"QVDeJPEGEffect", {{"Amount", 60}}, kEffectAlpha},
    {"QVTonalContrastEffect", {{"Highlights", 40}, {"Midtones", 80}, {"Softness", 70}}, 1.0f},
    {"QVTonalContrastGlobalEffect", {{"Midtones", 70}, {"Shadows", 30}}},
    {"QVTonalContrastGlobalEffect", {{"Highlights", 50}, {"MidtonesM", 60}, {"StrengthM", 80}}, 1.0f},
    {"QVStructureEffect", {{"LStructureAmountGlobal", 80}, {"LStructureHP", 40}}, 0.0f},
    {"QVMicroStructureEffect", {{"AmountM", 70}}, 1.0f},
    {"QVClarityEffect", {{"Clarity", 70}, {"ClarityHP", 30}}},
};

std::string legacyContractCaseName(const LegacyContractCase& c) {
    std::string name = c.effect;
    for (const auto& [k, v] : c.values)
        name += "_" + k + (v < 0 ? "Minus" : "") + std::to_string(static_cast<int>(std::fabs(v)));
    return name;
}

constexpr std::size_t kW = 48, kH = 36;

class LegacyEffectContract : public ::testing::TestWithParam<LegacyContractCase> {
protected:
    void SetUp() override {
        QVRegisterLayerGroupClasses();
        effect = QVMakeEffect(GetParam().effect);
        ASSERT_TRUE(effect);
        for (const auto& [key, value] : GetParam().values) {
            ASSERT_TRUE(effect->parameterForKey(key)) << key;
            effect->parameterForKey(key)->setValue(value);
        }
        input = lgtest::makeDisplayImage(kW, kH);
        input->setMaxHDR(1.0f);
    }

    // Into a separate output whose old pixels are NaN, or in place on a copy of the input; a pass
    // over part of a larger original, as a cropped preview renders it.
    QVImage::Ref run(bool inPlace) {
        QVImage::Ref in = input->copy();
        QVImage::Ref out = in;
        if (!inPlace) {
            out = input->copy();
            std::fill(out->data(), out->data() + kW * kH * 4, std::numeric_limits<float>::quiet_NaN());
        }
        QVPreprocessor pre;
        pre.setImage(in, input, qv::Size{96, 72}, qv::Rect{24, 18, 48, 36}, QVDefaultCamData());
        EXPECT_TRUE(effect->processImage(in, out, nullptr, pre));
        return out;
    }

    QVEffect::Ref effect;
    QVImage::Ref input;
};

TEST_P(LegacyEffectContract, SameResultInPlaceAndIntoASeparateImage) {
    EXPECT_TRUE(lgtest::bitIdentical(run(true), run(false)));
}

TEST_P(LegacyEffectContract, SameResultWithOneThreadAndMany) {
    const QVImage::Ref many = run(false);
    QVImage::Ref one;
    {
        qv::ScopedThreadLimit limit(1);
        one = run(false);
    }
    EXPECT_TRUE(lgtest::bitIdentical(one, many));
}

TEST_P(LegacyEffectContract, WritesEveryComponentWithTheAlphaOfTheEffect) {
    const QVImage::Ref out = run(false);
    if (GetParam().changesPicture)
        EXPECT_GT(lgtest::meanAbsDifference(out, input), 1e-4f);  // the settings do something
    else
        EXPECT_EQ(lgtest::meanAbsDifference(out, input), 0.0f);
    const float alpha = GetParam().alpha;
    for (std::size_t i = 0; i < kW * kH; ++i) {
        for (int c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(out->data()[i * 4 + c])) << i << " " << c;
        if (alpha != kEffectAlpha) {
            ASSERT_EQ(out->data()[i * 4], alpha == kInputAlpha ? input->data()[i * 4] : alpha) << i;
        }
    }
}

TEST_P(LegacyEffectContract, ComesBackFromAnArchiveWithItsValuesAndArchivesTheSame) {
    const auto first = qv::KeyedArchiver::archivedDataWithRootObject(effect);
    ASSERT_TRUE(first) << first.error;
    const auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(first.bytes);
    ASSERT_TRUE(back) << back.error;
    const auto copy = std::dynamic_pointer_cast<QVEffect>(back.object);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->archiveClassName(), GetParam().effect);
    ASSERT_EQ(copy->parameters().size(), effect->parameters().size());
    for (std::size_t i = 0; i < effect->parameters().size(); ++i) {
        EXPECT_EQ(copy->parameters()[i]->identifier(), effect->parameters()[i]->identifier());
        EXPECT_EQ(copy->parameters()[i]->value(), effect->parameters()[i]->value());
    }
    EXPECT_EQ(qv::KeyedArchiver::archivedDataWithRootObject(copy).bytes, first.bytes);
}

INSTANTIATE_TEST_SUITE_P(LegacyEffects, LegacyEffectContract, ::testing::ValuesIn(kLegacyContractCases),
                         [](const ::testing::TestParamInfo<LegacyContractCase>& info) {
                             return legacyContractCaseName(info.param);
                         });

}  // namespace
