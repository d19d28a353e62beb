// The tone groups and tone effects that only older documents bring back: what each group holds and
// when it runs, the worked values of their slider maps, pixels pinned against values computed by
// hand from the formulas, and the progress counter of the legacy tone mapping.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../kernels/KernelTestUtil.h"
#include "LegacyTestUtil.h"
#include "effects/QVClassRegistry.h"
#include "foundation/Parallel.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "layergroups/QVHDREffectsGroup/QVHDRTonalEffect.h"
#include "layergroups/QVLayerGroupsSupport.h"
#include "layergroups/QVLegacyEffectsSupport.h"
#include "layergroups/QVLegacyGroups.h"

namespace {

using legacytest::flatImage;
using legacytest::makeEffect;
using legacytest::runEffect;

// ---- groups ----------------------------------------------------------------------------------------

struct GroupRow {
    const char* group;
    const char* name;
    std::vector<std::string> effects;
    bool skipForNonOriginal;
    bool runsEnabledAtDefaults;  // an effect of it refuses the bypass
    bool legacyGate;             // never runs switched off, even with a never-bypassed effect
};

const GroupRow kGroups[] = {
    {"QVNewHDRCompressionStructureGroup",
     "Structure",
     {"QVNewHDRCompressionClarityEffect", "QVNewHDRCompressionStructureEffect", "QVNewHDRCompressionMStructureEffect"},
     true,
     false,
     true},
    {"QVNewHDRCompression2Group",
     "Tone Mapping 2",
     {"QVNewHDRCompressionHSEffect", "QVNewHDRCompressionShadowsEffect", "QVBlackWhiteClippingEffect",
      "QVNewHDRCompressionContrastEffect", "QVNewHDRCompressionSmartContrastEffect",
      "QVNewHDRCompressionAdaptiveEffect"},
     true,
     false,
     true},
    {"QVNewHDRCompressionDenoiseGroup",
     "Denoise",
     {"QVRawDenoiseColorEffect", "QVDenoiseCoarseEffect", "QVDenoiseEffect", "QVSmoothAreaEffect", "QVHMSFilterEffect"},
     true,
     false,
     true},
    {"QVTonalMappingGroup", "Tone Mapping", {"QVTonalMappingEffect"}, true, true, true},
    {"QVHDREffectsGroup", "Tonal Compression", {"QVHDRTonalEffect"}, true, true, true},
    {"QVPostTMGroup", "Post TM", {"QVBlackWhiteClippingEffect"}, false, false, false},
    {"QVColorGroup", "Color", {"QVSaturationEffect", "QVVibranceEffect", "QVHueEffect"}, false, false, false},
    {"QVWhiteBalanceGroup", "Color Temperature", {"QVWhiteBalanceEffect"}, false, false, false},
    {"QVTonalContrastGroup", "Micro Structure", {"QVTonalContrastEffect"}, false, false, false},
    {"QVTonalContrastGlobalGroup", "Structure", {"QVTonalContrastGlobalEffect"}, false, false, false},
    {"QVSmartContrastGroup", "Pro Contrast", {"QVSmartContrastEffect"}, false, false, false},
    {"QVSharpenGroup", "Micro Sharpness", {"QVSharpenEffect"}, false, false, false},
    {"QVDenoiseGroup",
     "Noise Reduction",
     {"QVDenoiseCoarseEffect", "QVDenoiseEffect", "QVHMSFilterEffect"},
     false,
     false,
     false},
    {"QVDeJPEGGroup", "DeJPEG", {"QVDeJPEGEffect"}, false, false, false},
    {"QVBiColorGroup", "Bi-Color", {"QVBiColorEffect"}, false, false, false},
    {"QVBleachGroup", "Bleach Bypass", {"QVComplexBleachEffect"}, false, false, false},
    {"QVZoomBlurGroup", "Lens Blur", {"QVZoomBlurEffect"}, false, false, false},
    {"QVDirtAndScratchesGroup", "Texture Overlay", {"QVDirtAndScratchesEffect"}, false, false, false},
    {"QVFinalTouchesGroup", "Final Touches", {"QVBrightnessEffect", "QVContrastEffect", "QVVignetteEffect", "QVGrainEffect"},
     false, false, false},
};

TEST(LegacyGroups, EveryListedClassIsRegistered) {
    QVRegisterLayerGroupClasses();
    std::vector<std::string> listed;
    for (const auto& row : kGroups) listed.push_back(row.group);
    EXPECT_EQ(QVLegacyGroupClassNames().size(), listed.size());
    for (const auto& name : listed) EXPECT_TRUE(QVClassRegistry::shared().isRegistered(name)) << name;
    for (const auto& name : QVLegacyEffectClassNames()) EXPECT_TRUE(QVMakeEffect(name)) << name;
}

TEST(LegacyGroups, WhiteBalancePresetsCarryKelvinAndComeBack) {
    QVRegisterLayerGroupClasses();
    auto group = QVMakeGroup("QVWhiteBalanceGroup");
    auto wb = group->effects()[0];
    auto temperature = wb->parameterForKey("Temperature"), tint = wb->parameterForKey("Tint");
    ASSERT_TRUE(temperature && tint);
    const auto kelvinAtDefault = group->presetParameterWithParameter(temperature);
    EXPECT_EQ(kelvinAtDefault->minValue(), 2000.0f);
    EXPECT_EQ(kelvinAtDefault->maxValue(), 20000.0f);
    EXPECT_EQ(kelvinAtDefault->defaultValue(), 6500.0f);
    temperature->setValue(35), tint->setValue(-20);
    const auto kelvin = group->presetParameterWithParameter(temperature);
    const auto tintPreset = group->presetParameterWithParameter(tint);
    EXPECT_NE(kelvin->value(), 35.0f);
    temperature->setValue(0), tint->setValue(0);
    group->applyPresetParameter(kelvin, temperature, false);
    group->applyPresetParameter(tintPreset, tint, false);
    EXPECT_NEAR(temperature->value(), 35.0f, 0.05f);
    EXPECT_NEAR(tint->value(), -20.0f, 0.05f);
    // Any other parameter keeps the base rule: the preset carries the parameter itself.
    auto colour = QVMakeGroup("QVColorGroup");
    EXPECT_EQ(colour->presetParameterWithParameter(colour->parameters()[1]), colour->parameters()[1]);
}

TEST(LegacyToneGroups, HoldTheirEffectsAndRunOnlyWhenTheyShould) {
    QVRegisterLayerGroupClasses();
    const QVCamData cam = QVDefaultCamData();
    for (const auto& row : kGroups) {
        SCOPED_TRACE(row.group);
        QVGroup::Ref g = QVMakeGroup(row.group);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->identifier(), row.group);
        EXPECT_EQ(g->name(), row.name);
        std::vector<std::string> names;
        for (const auto& e : g->effects()) names.push_back(e->archiveClassName());
        EXPECT_EQ(names, row.effects);
        EXPECT_EQ(g->skipForNonOriginalImage(), row.skipForNonOriginal);
        EXPECT_EQ(g->needsProcessingForData(cam), row.runsEnabledAtDefaults);
        // A changed value makes an enabled group run...
        // The first effect's main slider, else the group's first slider.
        const std::string main = g->effects()[0]->mainParameterIdentifier();
        QVParameter::Ref slider = main.empty() ? nullptr : g->effects()[0]->parameterWithIdentifier(main);
        for (const auto& p : g->parameters())
            if (!slider && !p->identifier().empty() && p->maxValue() > p->minValue()) slider = p;
        ASSERT_TRUE(slider);
        slider->setValue(slider->defaultValue() == slider->maxValue() ? slider->minValue() : slider->maxValue());
        EXPECT_TRUE(g->needsProcessingForData(cam));
        // ...and no switched-off group runs, whatever its effects say.
        g->setEnabled(false);
        EXPECT_FALSE(g->needsProcessingForData(cam));
        slider->setValue(slider->defaultValue());
        EXPECT_FALSE(g->needsProcessingForData(cam));
    }
    // The legacy "Tone Mapping" group is a class apart from the current one.
    EXPECT_NE(QVMakeGroup("QVTonalMappingGroup")->identifier(), QVMakeGroup("QVNewHDRCompressionGroup")->identifier());
}

// ---- slider maps -----------------------------------------------------------------------------------

struct ToneMapRow {
    const char* what;
    float (*map)(float);
    float slider, expected;
};

const ToneMapRow kToneMaps[] = {
    {"legacy contrast", QVNewHDRCompressionContrastEffect::contrastFactor, -100, 0.775f},
    {"legacy contrast", QVNewHDRCompressionContrastEffect::contrastFactor, 0, 1.0f},
    {"legacy contrast", QVNewHDRCompressionContrastEffect::contrastFactor, 50, 1.25f},
    {"legacy contrast", QVNewHDRCompressionContrastEffect::contrastFactor, 100, 1.5f},
    {"HDR look", QVNewHDRCompressionSmartContrastEffect::kernelAmount, 100, -1.4f},
    {"HDR look", QVNewHDRCompressionSmartContrastEffect::kernelAmount, -100, 1.4f},
    {"HDR look", QVNewHDRCompressionSmartContrastEffect::kernelAmount, 0, 0.0f},
    {"tonal adaptive", QVHDRTonalEffect::adaptiveAmount, -100, -1.0f},
    {"tonal adaptive", QVHDRTonalEffect::adaptiveAmount, 0, 0.7f},
    {"tonal adaptive", QVHDRTonalEffect::adaptiveAmount, 100, 1.0f},
    {"tonal smart", QVHDRTonalEffect::smartAmount, -100, -1.4f},
    {"tonal smart", QVHDRTonalEffect::smartAmount, 0, -0.9f},
    {"tonal smart", QVHDRTonalEffect::smartAmount, 100, 1.4f},
    {"tonal highlights", QVHDRTonalEffect::highlightsAmount, -100, 1.3f},
    {"tonal highlights", QVHDRTonalEffect::highlightsAmount, 0, 0.0f},
    {"tonal highlights", QVHDRTonalEffect::highlightsAmount, 100, -1.3f},
    {"tonal shadows", QVHDRTonalEffect::shadowsAmount, -100, -1.3f},
    {"tonal shadows", QVHDRTonalEffect::shadowsAmount, 0, 0.3f},
    {"tonal shadows", QVHDRTonalEffect::shadowsAmount, 100, 1.15f},
    {"tonal vibrance", QVHDRTonalEffect::vibranceExponentBase, -100, 0.11f},
    {"tonal vibrance", QVHDRTonalEffect::vibranceExponentBase, 0, 1.2f},
    {"tonal vibrance", QVHDRTonalEffect::vibranceExponentBase, 100, 2.6f},
    {"HDR exposure", QVHDRExposureEffect::exposureFactor, -100, 0.65f},
    {"HDR exposure", QVHDRExposureEffect::exposureFactor, 0, 1.0f},
    {"HDR exposure", QVHDRExposureEffect::exposureFactor, 100, 1.5f},
    {"exposure", QVExposureEffect::exposureFactor, -100, 0.9f},
    {"exposure", QVExposureEffect::exposureFactor, 100, 1.1f},
    {"soft contrast", QVSoftContrastEffect::kernelAmount, 100, 1.4f},
    {"soft contrast", QVSoftContrastEffect::kernelAmount, 0, 0.0f},
    {"gamma", QVGammaEffect::gamma, 0, 0.1f},
    {"gamma", QVGammaEffect::gamma, 18.367346f, 1.0f},
    {"gamma", QVGammaEffect::gamma, 100, 5.0f},
    {"HDR highlights", QVHDRHighlightsShadowsEffect::highlightsAmount, 100, -1.3f},
    {"HDR shadows", QVHDRHighlightsShadowsEffect::shadowsAmount, 100, 1.15f},
    {"HDR shadows", QVHDRHighlightsShadowsEffect::shadowsAmount, -100, -1.3f},
    {"HDR shadows", QVHDRHighlightsShadowsEffect::shadowsAmount, 0.001f, -0.0749877f},
    {"HDR shadows", QVHDRHighlightsShadowsEffect::shadowsAmount, 0, 0.0f},
    {"highlights", QVHighlightsEffect::strength, 100, -0.35f},
    {"highlights", QVHighlightsEffect::strength, -100, 0.4375f},
    {"shadows", QVShadowsEffect::strength, 100, 0.75f},
    {"shadows", QVShadowsEffect::strength, -100, -0.75f},
};

TEST(LegacyToneMaps, WorkedValues) {
    for (const auto& row : kToneMaps)
        EXPECT_NEAR(row.map(row.slider), row.expected, 2e-6f) << row.what << " " << row.slider;
}

// ---- pixels ----------------------------------------------------------------------------------------

TEST(LegacyTonePixels, ContrastAtPlus100StretchesByOneAndAHalfAndZeroesAlpha) {
    auto e = makeEffect("QVNewHDRCompressionContrastEffect", {{"Contrast", 100}});
    for (const auto& [in, expected] :
         std::vector<std::pair<float, float>>{{0.6f, 0.65f}, {0.2f, 0.05f}, {0.9f, 1.0f}}) {
        const auto out = runEffect(e, flatImage(4, 3, in, in, in));
        EXPECT_NEAR(out->data()[5], expected, 1e-6f) << in;
        EXPECT_EQ(out->data()[4], 0.0f);
    }
}

TEST(LegacyTonePixels, SmartLightingShiftsByTheMostNegativeValue) {
    // A flat picture: the guided filter returns the luma itself, so every step can be done by hand.
    // Shift 0.1, luma of (0, 0.5, 0.5) = 0.3505, gain m = 0.3505^(0.65 (0.3505 - 1)),
    // k = m + 0.3505 (1 - m); G = 0.5 k - 0.1 = 0.580807, R = 0 k - 0.1 clamps to 0.
    auto e = makeEffect("QVNewHDRCompressionAdaptiveEffect", {{"Adaptive", 100}});
    const auto out = runEffect(e, flatImage(6, 5, -0.1f, 0.4f, 0.4f));
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_NEAR(out->data()[i * 4 + 1], 0.0f, 1e-6f);
        EXPECT_NEAR(out->data()[i * 4 + 2], 0.580807f, 1e-4f);
        EXPECT_NEAR(out->data()[i * 4 + 3], 0.580807f, 1e-4f);
    }
}

// HDR Look and Smart Lighting on half of an original's width (ratio 2), their steps written out:
// the smart contrast of the copy with A 0 at the slider's amount with its sign turned; and, for a
// lowered Smart Lighting, the inverted copy shifted by its least value, the luma's guided filter
// (radius ratio x 23.04 W / 1024, eps (1 + 1.5 |d|) 0.04), the JFIF luma times m = F^((1 - p)(F - 1))
// and the way back, inverted again.
TEST(LegacyTonePixels, HDRLookAndLoweredSmartLightingWrittenOut) {
    constexpr int W = 48, H = 32;
    constexpr std::size_t n = std::size_t(W) * H;
    const QVImage::Ref in = lgtest::makeDisplayImage(W, H);
    in->data()[5] = 1.08f;  // above 1: inverted, the least value -0.08 that shifts the rest
    const std::vector<float> src(in->data(), in->data() + n * 4);
    {
        const auto out = runEffect(makeEffect("QVNewHDRCompressionSmartContrastEffect", {{"Smart", 60}}), in, qv::Size{96, 64},
                                   qv::Rect{24, 16, 48, 32});
        std::vector<float> X(src), e(n * 4, 0.0f);
        for (std::size_t i = 0; i < n; ++i) X[i * 4] = 0.0f;
        VLFX_SmartContrast(X.data(), e.data(), W, H, -((60 + 100) * 0.014f - 1.4f), 2.0f);
        float worst = 0;
        for (std::size_t i = 0; i < n * 4; ++i)
            if (i % 4) worst = std::max(worst, std::fabs(out->data()[i] - e[i]));
        EXPECT_LT(worst, 1e-6f);
    }
    {
        const auto out = runEffect(makeEffect("QVNewHDRCompressionAdaptiveEffect", {{"Adaptive", -40}}), in, qv::Size{96, 64},
                                   qv::Rect{24, 16, 48, 32});
        const float d = -0.4f, eps = (1 + 1.5f * 0.4f) * 0.04f, p = 1 - 0.65f * 0.4f;
        std::vector<float> X(src);
        float o = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 1; c < 4; ++c) {
                X[i * 4 + c] = 1 - src[i * 4 + c];
                o = std::min(o, X[i * 4 + c]);
            }
        std::vector<float> L(n), F(n);
        for (std::size_t i = 0; i < n; ++i)
            L[i] = 0.299f * (X[i * 4 + 1] - o) + 0.587f * (X[i * 4 + 2] - o) + 0.114f * (X[i * 4 + 3] - o);
        guided_filter_gray(L.data(), F.data(), W, H, 2.0f * (W * 23.04f) / 1024, eps);
        ASSERT_LT(o, 0.0f) << d;
        float worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            float r = X[i * 4 + 1] - o, g = X[i * 4 + 2] - o, b = X[i * 4 + 3] - o;
            if (L[i] > 1.17549435e-38f && F[i] > 1.17549435e-38f) {
                const float m = std::pow(F[i], (1 - p) * (F[i] - 1));
                const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
                const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b, Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
                const float Ym = Y * m;
                r = Ym + 1.402f * Cr, g = Ym - 0.34414f * Cb - 0.71414f * Cr, b = Ym + 1.772f * Cb;
            }
            const float want[3] = {1 - std::clamp(r + o, 0.0f, 1.0f), 1 - std::clamp(g + o, 0.0f, 1.0f), 1 - std::clamp(b + o, 0.0f, 1.0f)};
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(out->data()[i * 4 + 1 + c] - want[c]));
        }
        EXPECT_LT(worst, 2e-6f);
    }
}

TEST(LegacyTonePixels, VibranceStageRaisesSaturationOrRemovesIt) {
    const float px[4] = {0.5f, 0.8f, 0.4f, 0.4f};  // V 0.8, S 0.5, red
    float out[4];
    // Base 1.2 (slider 0): S = 0.5^(1 / 1.2) = 0.561231, G = B = 0.8 - 0.8 S.
    QVHDRTonalEffect::vibrance(px, out, 1, 1, 1.2f);
    EXPECT_NEAR(out[1], 0.8f, 1e-6f);
    EXPECT_NEAR(out[2], 0.351015f, 1e-5f);
    EXPECT_NEAR(out[3], 0.351015f, 1e-5f);
    EXPECT_EQ(out[0], 0.5f);
    // Base 0.11 (slider -100): grey at the luma 0.5196.
    QVHDRTonalEffect::vibrance(px, out, 1, 1, 0.11f);
    for (int c = 1; c < 4; ++c) EXPECT_NEAR(out[c], 0.5196f, 1e-5f);
}

TEST(LegacyTonePixels, TonalCompressionChangesThePictureAtItsDefaults) {
    auto group = QVMakeGroup("QVHDREffectsGroup");
    const auto input = lgtest::makeDisplayImage(40, 30);
    const auto out = lgtest::render({group}, input);
    EXPECT_GT(lgtest::meanAbsDifference(out, input), 0.01f);
    group->setEnabled(false);
    EXPECT_TRUE(lgtest::bitIdentical(lgtest::render({group}, input), input));
}

TEST(LegacyTonePixels, HighlightsOnAFlatPicture) {
    // Flat luma 0.8: mask (0.8 - 0.195) / 0.805 = 0.751553 everywhere.
    // +100: d = -0.35, C = 0.526087, 0.8 + (1.8^1.526087 - 1.8) C = 1.143150.
    // -100: d = 0.4375, C = 0.657609, 0.8 + (0.512 - 0.8) C = 0.610609.
    for (const auto& [slider, expected] : std::vector<std::pair<float, float>>{{100, 1.143150f}, {-100, 0.610609f}}) {
        auto e = makeEffect("QVHighlightsEffect", {{"highlights", slider}});
        const auto out = runEffect(e, flatImage(16, 8, 0.8f, 0.8f, 0.8f));
        EXPECT_NEAR(out->data()[37], expected, 1e-5f) << slider;
    }
}

TEST(LegacyTonePixels, ShadowsLiftOrDarkenOnlyBelowTheMean) {
    // An 8-pixel-wide picture has a mask blur of radius 0, so the mask is mean - luma + 0.5 limited to
    // [0.5, 1]: 0.8 on the dark half (0.1), 0.5 on the bright half (0.7), mean 0.4.
    auto* buf = static_cast<float*>(std::malloc(8 * 2 * 16));
    for (std::size_t i = 0; i < 16; ++i) {
        const float v = i % 2 ? 0.7f : 0.1f;
        buf[i * 4] = 0.3f, buf[i * 4 + 1] = v, buf[i * 4 + 2] = v, buf[i * 4 + 3] = v;
    }
    const auto input = QVImage::withBuffer(buf, 8, 2);
    // +100: t = 0.84375, x1 = 0.464884, gain 1.27, x2 = 0.374403, factor 0.375403 / 0.101.
    // -100: a = 0.710938, D = 0.578125, x2 = 0.1^1.421875.
    for (const auto& [slider, dark] : std::vector<std::pair<float, float>>{{100, 0.371686f}, {-100, 0.038470f}}) {
        auto e = makeEffect("QVShadowsEffect", {{"shadows", slider}});
        const auto out = runEffect(e, input);
        EXPECT_NEAR(out->data()[1], dark, 1e-5f) << slider;
        EXPECT_NEAR(out->data()[5], 0.7f, 1e-6f) << slider;
        EXPECT_EQ(out->data()[0], 1.0f);
    }
}

TEST(LegacyTonePixels, ExposureEffectsFollowTheExposureCurve) {
    const auto input = flatImage(4, 4, 0.2f, 0.5f, 0.7f);
    input->setMaxHDR(3.0f);
    auto hdr = makeEffect("QVHDRExposureEffect", {{"Exposure", 100}});
    auto out = runEffect(hdr, input);
    EXPECT_EQ(out->data()[2], apply_exposure(0.5f, 1.5f, 0.9f, 0.5f));
    EXPECT_EQ(out->maxHDR(), 3.0f);
    auto plain = makeEffect("QVExposureEffect", {{"Exposure", -100}});
    out = runEffect(plain, input);
    EXPECT_EQ(out->data()[3], apply_exposure(0.7f, 0.9f, 0.9f, 0.5f));
}

TEST(LegacyTonePixels, WhitesLiftTheBrightGreysOnly) {
    // Grey 0.9: weight clamp(2.5 exp(-(0.1 e 1.2)^2)) = 1, so Y' = the exposure curve at 1.25; the
    // blacks pass (factor 1) keeps the curve's own value. Grey 0.1: weight 2.5 exp(-(0.9 e 1.2)^2)
    // = 0.00022, practically unchanged.
    auto e = makeEffect("QVWhitesBlacksEffect", {{"Whites", 100}});
    auto out = runEffect(e, flatImage(2, 2, 0.9f, 0.9f, 0.9f));
    const float lifted = apply_exposure(0.9f, 1.25f, 0.99f, 0.5f);
    EXPECT_NEAR(out->data()[1], apply_exposure(lifted, 1.0f, 1.0f, 0.5f), 2e-4f);
    EXPECT_GT(out->data()[1], 0.91f);
    out = runEffect(e, flatImage(2, 2, 0.1f, 0.1f, 0.1f));
    EXPECT_NEAR(out->data()[1], 0.1f, 1e-3f);
}

// ---- the ungrouped effects against their steps written out ---------------------------------------

float worstRGB(const QVImage::Ref& got, const std::vector<float>& expected) {
    float worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (i % 4) worst = std::max(worst, std::fabs(got->data()[i] - expected[i]));
    return worst;
}

// The kernel-driven four on a pass that shows half the width of its original (ratio 2): each
// calls its kernel with the slider's amount and that ratio, the tonal maps from a copy with
// strength 0, and the HDR one through a zero-filled buffer.
TEST(UngroupedTonePixels, KernelEffectsCallTheirKernelsWithTheirAmounts) {
    constexpr int W = 48, H = 32;
    const QVImage::Ref in = lgtest::makeDisplayImage(W, H);
    const std::vector<float> src(in->data(), in->data() + W * H * 4);
    auto pass = [&](const char* name, std::initializer_list<std::pair<const char*, float>> values) {
        return runEffect(makeEffect(name, values), in, qv::Size{96, 64}, qv::Rect{20, 10, 48, 32});
    };
    {
        std::vector<float> e(src);
        VLFX_SmartContrast(src.data(), e.data(), W, H, (40 + 100) * 0.014f - 1.4f, 2.0f);
        EXPECT_LT(worstRGB(pass("QVSoftContrastEffect", {{"SoftContrast", 40}}), e), 1e-6f);
    }
    {
        std::vector<float> e(src), copy(src);
        VLFX_TonalMap(copy.data(), e.data(), W, H, 0.3f, (-50 + 100) * 0.01f - 1, 0.0f, 2.0f);  // h = -Hv / 100
        EXPECT_LT(worstRGB(pass("QVTonalMapEffect", {{"Highlights", -30}, {"Shadows", -50}}), e), 1e-6f);
    }
    {
        std::vector<float> e(src.size(), 0.0f), copy(src);
        VLFX_TonalMap(copy.data(), e.data(), W, H, (60 + 100) * -0.013f + 1.3f, (-40 + 100) * 0.01225f - 1.3f, 0.0f, 2.0f);
        const QVImage::Ref got = pass("QVHDRHighlightsShadowsEffect", {{"Highlights", 60}, {"Shadows", -40}});
        EXPECT_LT(worstRGB(got, e), 1e-6f);
        for (std::size_t i = 0; i < e.size(); i += 4) ASSERT_EQ(got->data()[i], 0.0f);
    }
    {
        std::vector<float> e(src);
        VLFX_Gamma(e.data(), src.data(), W, H, 70 * 0.049f + 0.1f);
        EXPECT_LT(worstRGB(pass("QVGammaEffect", {{"Gamma", 70}}), e), 1e-6f);
    }
}

// Whites and blacks over coloured pixels: each pass moves the luma along the exposure curve by
// its bell's weight and rebuilds the colour from the pixel's JFIF chroma.
TEST(UngroupedTonePixels, WhitesAndBlacksMoveTheLumaAndKeepTheChroma) {
    const float px[][3] = {{0.95f, 0.85f, 0.7f}, {0.1f, 0.05f, 0.2f}, {0.5f, 0.6f, 0.3f}, {0.8f, 0.2f, 0.9f}};
    auto* buf = static_cast<float*>(std::malloc(4 * 16));
    for (int i = 0; i < 4; ++i) buf[i * 4] = 0.5f, buf[i * 4 + 1] = px[i][0], buf[i * 4 + 2] = px[i][1], buf[i * 4 + 3] = px[i][2];
    const QVImage::Ref in = QVImage::withBuffer(buf, 2, 2);
    const double e = 2.718281828459045;
    const float x = 0.6f, y = -0.4f;  // Whites 60, Blacks -40
    const float wf = 1 + 0.25f * x, bf = 1 + 0.25f * y;
    auto step = [](float* p, float Y2) {
        const float Cr = 0.5f * p[0] - 0.4187f * p[1] - 0.0813f * p[2];
        const float Cb = -0.1687f * p[0] - 0.3313f * p[1] + 0.5f * p[2];
        p[0] = std::clamp(Y2 + 1.402f * Cr, 0.0f, 1.0f);
        p[1] = std::clamp(Y2 - 0.34414f * Cb - 0.71414f * Cr, 0.0f, 1.0f);
        p[2] = std::clamp(Y2 + 1.772f * Cb, 0.0f, 1.0f);
    };
    const QVImage::Ref out = runEffect(makeEffect("QVWhitesBlacksEffect", {{"Whites", 60}, {"Blacks", -40}}), in);
    for (int i = 0; i < 4; ++i) {
        float p[3] = {px[i][0], px[i][1], px[i][2]};
        float Y = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        float w = std::clamp(float(2.5 * std::exp(-std::pow((Y - 1) * e * 1.2, 2))), 0.0f, 1.0f);
        step(p, Y + (apply_exposure(Y, wf, 0.99f, 0.5f) - Y) * w);
        Y = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        w = std::clamp(float(1.5 * std::exp(-std::pow(Y * e * 1.5, 2))), 0.0f, 1.0f);
        step(p, Y + (apply_exposure(Y, bf, 1.0f, 0.5f) - Y) * w);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out->data()[i * 4 + 1 + c], p[c], 2e-6f) << i << " " << c;
    }
}

// The mask blurs of highlights and shadows: on a 128-pixel-wide picture of a dark and a bright
// half, the mask of each is blurred with radius int(128 x 60 / 500) = 15 and int(128 x 0.1) = 12,
// which decides how far the change reaches across the step.
TEST(UngroupedTonePixels, HighlightsAndShadowsMasksBlurredByTheirRadii) {
    constexpr int W = 128, H = 4;
    auto* buf = static_cast<float*>(std::malloc(W * H * 16));
    for (int i = 0; i < W * H; ++i) {
        const float v = i % W < W / 2 ? 0.15f : 0.75f;
        buf[i * 4] = 0.5f, buf[i * 4 + 1] = v, buf[i * 4 + 2] = v * 0.9f, buf[i * 4 + 3] = v * 0.8f;
    }
    const QVImage::Ref in = QVImage::withBuffer(buf, W, H);
    std::vector<float> luma(W * H), mask(W * H);
    double mean = 0;
    for (int i = 0; i < W * H; ++i) {
        const float* p = in->data() + i * 4;
        luma[i] = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
        mean += luma[i];
    }
    mean /= W * H;

    // Highlights +80: d = -0.0035 x 80; mask min(1, (Y - 0.195) / 0.805) with no lower limit.
    {
        std::vector<float> m(W * H);
        for (int i = 0; i < W * H; ++i) m[i] = std::min(1.0f, (luma[i] - 0.195f) / 0.805f);
        VLFX_FastGaussianBlurPlanarF(mask.data(), m.data(), W, H, 15);
        const float d = -0.0035f * 80;
        const QVImage::Ref out = runEffect(makeEffect("QVHighlightsEffect", {{"highlights", 80}}), in);
        for (int i = 0; i < W * H; ++i) {
            const float C = std::clamp(-2 * mask[i] * d, 0.0f, 1.0f);
            for (int c = 1; c < 4; ++c) {
                const float v = in->data()[i * 4 + c];
                EXPECT_NEAR(out->data()[i * 4 + c], v + (std::pow(v + 1, C + 1) - 1 - v) * C, 2e-6f) << i;
            }
        }
    }
    // Shadows -60: s = -0.45, k = 5 s^2; mask mean - Y + 0.5 within [0.5, 1]; the power curve's
    // brightness change only.
    {
        std::vector<float> m(W * H);
        for (int i = 0; i < W * H; ++i) m[i] = std::clamp(float(mean - luma[i] + 0.5), 0.5f, 1.0f);
        VLFX_FastGaussianBlurPlanarF(mask.data(), m.data(), W, H, 12);
        const float s = -0.45f, k = 5 * s * s;
        const QVImage::Ref out = runEffect(makeEffect("QVShadowsEffect", {{"shadows", -60}}), in);
        for (int i = 0; i < W * H; ++i) {
            const float t = (mask[i] - 0.5f) * k;
            const float a = std::clamp(t * 0.25f + 0.5f, 0.5f, 2.0f);
            const float D = std::clamp(1 - 2 * (a - 0.5f), 0.0f, 1.0f);
            const float* p = in->data() + i * 4;
            float x2[3];
            for (int c = 0; c < 3; ++c) x2[c] = std::pow(std::max(p[c + 1], 0.0f), 2 - D);
            const float Y2 = 0.299f * x2[0] + 0.587f * x2[1] + 0.114f * x2[2];
            const float f = (std::max(Y2, 0.0f) + 0.001f) / (std::max(luma[i], 0.0f) + 0.001f);
            for (int c = 1; c < 4; ++c) EXPECT_NEAR(out->data()[i * 4 + c], std::clamp(p[c] * f, 0.0f, 1.0f), 2e-6f) << i;
        }
    }
}

TEST(LegacyToneMasks, ThumbnailMaskIsSampledThroughTheCropGeometry) {
    // Uncropped, an input 4 times the thumbnail's size reads each mask pixel for a 4 x 4 block.
    QVPreprocessor pre;
    const auto image = lgtest::makeDisplayImage(64, 48);
    lgtest::preparePass(pre, image);
    const qvlegacy::CropSampler at(pre, 64, 48, 16, 12);
    for (std::int64_t i = 0; i < 64; ++i) EXPECT_EQ(at.column(i), i / 4) << i;
    for (std::int64_t a = 0; a < 48; ++a) EXPECT_EQ(at.row(a), a / 4) << a;
    // A crop of the right half, rendered at 32 x 48, samples the right half of the mask.
    pre.setImage(image, nullptr, qv::Size{64, 48}, qv::Rect{32, 0, 32, 48}, QVDefaultCamData());
    const qvlegacy::CropSampler half(pre, 32, 48, 16, 12);
    EXPECT_EQ(half.column(0), 8);
    EXPECT_EQ(half.column(31), 15);
}

// ---- legacy tone mapping ---------------------------------------------------------------------------

TEST(LegacyToneMapping, SettingsPassThroughAndMaxHDR) {
    auto e = makeEffect("QVTonalMappingEffect", {});
    struct LegacyToneGroupsRow {
        const char* key;
        float def;
    };
    const LegacyToneGroupsRow rows[] = {{"Strucutre", 0}, {"Scale", 20}, {"Saturation", 25}, {"Detail", 12.711864f}};
    ASSERT_EQ(e->parameters().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& p = e->parameters()[i];
        EXPECT_EQ(p->identifier(), std::string("QVTonalMappingEffect_") + rows[i].key);
        EXPECT_EQ(p->name(), rows[i].key);
        EXPECT_NEAR(p->defaultValue(), rows[i].def, 1e-5f);
        EXPECT_EQ(p->minValue(), 0.0f);
        EXPECT_EQ(p->maxValue(), 100.0f);
        EXPECT_TRUE(p->notContinuous());
    }
    EXPECT_FALSE(e->bypassOnDefaultParametersForCamData(QVDefaultCamData()));
    EXPECT_TRUE(e->alwaysCacheImage());
    for (float maxHDR : {1.0f, 0.0f}) {
        const auto input = lgtest::makeDisplayImage(10, 8);
        input->setMaxHDR(maxHDR);
        const auto out = runEffect(e, input);
        EXPECT_TRUE(lgtest::bitIdentical(out, input));
        EXPECT_EQ(out->maxHDR(), 0.0f);
    }
}

struct SheetLog {
    int begins = 0, ends = 0;
    std::string title;
    QVTMOProgressManager::Window lastWindow = nullptr;
};

TEST(LegacyToneMapping, ProgressSheetFollowsTheCounterAfterTheDelay) {
    qv::MainQueue main("test-main");
    main.useManualClock(true);
    SheetLog log;
    int windowTag = 0;
    {
        QVTMOProgressManager manager(main);
        manager.setPresenter({[&] { return static_cast<QVTMOProgressManager::Window>(&windowTag); },
                              [&](QVTMOProgressManager::Window w, const std::string& t) {
                                  ++log.begins, log.title = t, log.lastWindow = w;
                              },
                              [&](QVTMOProgressManager::Window w) { ++log.ends, log.lastWindow = w; }});
        // A burst shorter than the delay shows nothing.
        manager.beginTask();
        manager.finishTask();
        EXPECT_EQ(manager.numbeOfTasks(), 0u);  // waits for both on the manager's queue
        main.advance(0.5);
        EXPECT_EQ(log.begins, 0);
        EXPECT_EQ(log.ends, 0);

        // Two overlapping tasks keep one sheet up until the counter is back at 0.
        manager.beginTask();
        manager.beginTask();
        manager.finishTask();
        EXPECT_EQ(manager.numbeOfTasks(), 1u);
        main.advance(0.29);
        EXPECT_EQ(log.begins, 0);
        main.advance(0.02);
        EXPECT_EQ(log.begins, 1);
        EXPECT_EQ(log.title, "Tone Mapping");
        EXPECT_EQ(manager.window(), &windowTag);
        manager.finishTask();
        manager.finishTask();  // an extra finish at 0 changes nothing
        EXPECT_EQ(manager.numbeOfTasks(), 0u);
        main.advance(0.31);
        EXPECT_EQ(log.ends, 1);
        EXPECT_EQ(log.lastWindow, &windowTag);
        EXPECT_EQ(manager.window(), nullptr);
        main.discardPending();
    }
}

// The shared manager goes with the other statics at exit, when the begin and finish of the last
// render may still wait on its queue: they must run while the counter and the request they write
// are alive. The first block holds the queue, so the later ones are still waiting when the
// manager goes; AddressSanitizer sees a write to what the manager already let go.
TEST(LegacyToneMapping, TasksStillQueuedWhenTheManagerGoesRunOnItsLiveState) {
    qv::MainQueue main("test-main");
    main.useManualClock(true);
    for (int round = 0; round < 8; ++round) {
        auto manager = std::make_unique<QVTMOProgressManager>(main);
        manager->beginTask();
        ASSERT_EQ(manager->numbeOfTasks(), 1u);  // a request identifier is stored
        std::promise<void> release;
        std::future<void> released = release.get_future();
        manager->queue().async([&released] { released.wait(); });
        manager->finishTask();
        manager->beginTask();
        release.set_value();
        manager.reset();
        main.discardPending();  // the delayed decisions would reach a manager that is gone
    }
}

// The HDR tonal chain as its stages read one by one, each into an image of its own: the lift of
// the input, the smart contrast of it, the tonal map into a zero-filled image and the vibrance.
TEST(LegacyTonePixels, HDRTonalGivesTheBytesOfItsStagesOneByOne) {
    const std::size_t w = 64, h = 48, n = w * h * 4;
    const QVImage::Ref in = lgtest::makeDisplayImage(w, h);
    for (std::size_t i = 0; i < n; i += 4) in->data()[i] = 0.2f + 0.1f * static_cast<float>(i % 5);
    auto e = makeEffect("QVHDRTonalEffect", {{"DynBrightness_2", 40}, {"SoftContrast_2", -30}, {"Highlights_2", 50},
                                             {"Shadows_2", 20}, {"Vibrance_2", 60}});
    QVImage::Ref out = in->copy();
    std::fill(out->data(), out->data() + n, std::numeric_limits<float>::quiet_NaN());
    QVPreprocessor pre;
    pre.setImage(in, nullptr, qv::Size{128, 96}, qv::Rect{32, 24, 64, 48}, QVDefaultCamData());
    // The pass's recycled scratch image holds stale values: no stage may read what it has not written.
    QVImage::Ref spare = pre.makeDummyImage();
    std::fill(spare->data(), spare->data() + n, 0.75f);
    pre.freeDummyImage(spare);
    ASSERT_TRUE(e->processImage(in, out, nullptr, pre));

    const float ratio = 2.0f;
    const int W = static_cast<int>(w), H = static_cast<int>(h);
    std::vector<float> lifted(in->data(), in->data() + n), contrast(n), source(n), mapped(n, 0.0f), expected(n);
    qvlegacy::adaptiveLift(in->data(), lifted.data(), w, h, QVHDRTonalEffect::adaptiveAmount(40), ratio,
                           qvlegacy::LiftGain::Plain);
    contrast = lifted;
    VLFX_SmartContrast(lifted.data(), contrast.data(), W, H, QVHDRTonalEffect::smartAmount(-30), ratio);
    source = contrast;
    VLFX_TonalMap(source.data(), mapped.data(), W, H, QVHDRTonalEffect::highlightsAmount(50),
                  QVHDRTonalEffect::shadowsAmount(20), 0.0f, ratio);
    QVHDRTonalEffect::vibrance(mapped.data(), expected.data(), w, h, QVHDRTonalEffect::vibranceExponentBase(60));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out->data()[i], expected[i]) << i;
    EXPECT_GT(lgtest::meanAbsDifference(out, in), 0.01f);
}

// The mask blur between two planes gives the bytes of the kernel's blur in place, for windows
// narrower and wider than the picture.
TEST(LegacyToneMasks, BlurBetweenTwoPlanesIsTheBlurInPlace) {
    const int w = 70, h = 50;
    std::vector<float> plane(static_cast<std::size_t>(w) * h);
    unsigned state = 3;
    for (float& v : plane) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f;
    }
    for (int radius : {0, 7, 60, 300}) {
        std::vector<float> expected = plane, work = plane, spare(plane.size(), -1.0f);
        VLFX_FastGaussianBlurPlanarF(expected.data(), expected.data(), w, h, radius);
        const float* got = qvlegacy::fastGaussianBlurPlanar(work.data(), spare.data(), w, h, radius);
        ASSERT_EQ(std::memcmp(got, expected.data(), plane.size() * sizeof(float)), 0) << radius;
        if (radius > 7) {
            EXPECT_NE(expected, plane);
        }
    }
}

}  // namespace

namespace {

// The lift takes a row `laneCount` pixels at a time (four, or eight where the processor has eight
// lanes) and its end one pixel at a time. On a picture a few pixels wide the filter's radius is
// below a pixel, so each pixel's result is its own: a pixel comes out the same bytes wherever it
// sits among the lanes, for either direction, either gain and with or without the shift, in
// place or not. The pixels include greys, black (no lift), values beyond 0..1 and values that
// are not numbers.
void liftGivesThePixelsOfOneAtATime(std::size_t laneCount, unsigned seed) {
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    std::vector<std::array<float, 4>> pixels = {
        {1.0f, 0.8f, 0.4f, 0.2f}, {0.5f, 0.1f, 0.5f, 0.3f}, {1.0f, 0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f, 0.0f},
        {0.3f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.02f, 0.01f, 0.015f}, {1.0f, 1.4f, 0.2f, -0.1f}, {1.0f, -0.2f, -0.1f, -0.3f},
        {1.0f, nan, 0.5f, 0.2f}, {1.0f, inf, 0.1f, 0.1f}, {1.0f, 0.9f, 0.2f, -inf}, {1.0f, 0.99f, 0.98f, 0.995f}};
    const auto more = kt::randomARGB(9, 1, seed, -0.1f, 1.1f);
    for (std::size_t i = 0; i < more.size(); i += 4) pixels.push_back({more[i], more[i + 1], more[i + 2], more[i + 3]});
    const kt::PixelsInEveryLane lanes(pixels, laneCount);
    const std::vector<float>& src = lanes.argb;
    const std::size_t N = lanes.rows, W = lanes.width();
    struct Case {
        float strength;
        qvlegacy::LiftGain gain;
        bool shift;
    };
    for (const Case c : {Case{0.6f, qvlegacy::LiftGain::Plain, false}, Case{-0.5f, qvlegacy::LiftGain::Plain, false},
                         Case{0.4f, qvlegacy::LiftGain::TowardsFilter, true}, Case{-0.7f, qvlegacy::LiftGain::Plain, true}}) {
        SCOPED_TRACE(testing::Message() << laneCount << " lanes, " << c.strength << " " << static_cast<int>(c.gain) << " "
                                        << c.shift);
        std::vector<float> dst(src.size(), -3.0f), inPlace = src;
        qvlegacy::adaptiveLift(src.data(), dst.data(), W, N, c.strength, 1.0f, c.gain, c.shift);
        qvlegacy::adaptiveLift(inPlace.data(), inPlace.data(), W, N, c.strength, 1.0f, c.gain, c.shift);
        for (std::size_t i = 0; i < src.size(); ++i) {
            if (i % 4 == 0) {
                ASSERT_EQ(dst[i], -3.0f);  // A is not written
                continue;
            }
            ASSERT_EQ(std::memcmp(&dst[i], &inPlace[i], sizeof(float)), 0) << i;
        }
        for (std::size_t r = 0; r < N; ++r)
            for (std::size_t j = 0; j < laneCount; ++j)
                ASSERT_EQ(std::memcmp(lanes.alone(dst, r) + 1, lanes.inLane(dst, r, j) + 1, 3 * sizeof(float)), 0)
                    << "pixel " << r << " lane " << j;
        // The settings change the picture.
        EXPECT_NE(std::memcmp(dst.data() + 1, src.data() + 1, 3 * sizeof(float)), 0);
    }
}

}  // namespace

TEST(LegacyTonePixels, LiftFourAtATimeGivesThePixelsOfOneAtATime) { liftGivesThePixelsOfOneAtATime(4, 11); }

TEST(LegacyTonePixels, LiftEightAtATimeGivesThePixelsOfOneAtATime) { liftGivesThePixelsOfOneAtATime(8, 12); }

namespace {

// The lift in its plain stages, a pixel at a time, the filter into a plane of its own; A of dst
// stays as it was.
std::vector<float> liftByStages(const std::vector<float>& src, std::vector<float> dst, int w, int h, float d,
                                float ratio, qvlegacy::LiftGain gain, bool shift) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const float eps = (1.0f + 1.5f * std::fabs(d)) * 0.04f, p = 1.0f - 0.65f * std::fabs(d);
    const bool invert = d < 0.0f;
    auto working = [invert](float x) { return invert ? 1.0f - x : x; };
    float o = 0.0f;
    for (std::size_t i = 0; shift && i < n; ++i)
        for (int c = 1; c < 4; ++c)
            if (working(src[i * 4 + c]) < o && std::isfinite(working(src[i * 4 + c]))) o = working(src[i * 4 + c]);
    std::vector<float> L(n), F(n);
    for (std::size_t i = 0; i < n; ++i)
        L[i] = qvlg::luma(working(src[i * 4 + 1]) - o, working(src[i * 4 + 2]) - o, working(src[i * 4 + 3]) - o);
    guided_filter_gray(L.data(), F.data(), w, h, ratio * (static_cast<float>(w) * 23.04f) / 1024.0f, eps);
    for (std::size_t i = 0; i < n; ++i) {
        float r = working(src[i * 4 + 1]) - o, g = working(src[i * 4 + 2]) - o, b = working(src[i * 4 + 3]) - o;
        const float f = F[i];
        if (L[i] > qvlg::kMinNormal && f > qvlg::kMinNormal) {
            const float m = std::pow(f, (1.0f - p) * (f - 1.0f));
            if (invert) {
                const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
                const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b;
                const float Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
                r = Y * m + 1.402f * Cr;
                g = Y * m - 0.34414f * Cb - 0.71414f * Cr;
                b = Y * m + 1.772f * Cb;
            } else {
                const float k = gain == qvlegacy::LiftGain::Plain ? m : m + f * (1.0f - m);
                r *= k, g *= k, b *= k;
            }
        }
        dst[i * 4 + 1] = working(qvlg::clamp01(r + o));
        dst[i * 4 + 2] = working(qvlg::clamp01(g + o));
        dst[i * 4 + 3] = working(qvlg::clamp01(b + o));
    }
    return dst;
}

}  // namespace

// The bytes of the plain stages with a radius of several pixels, for a width that leaves pixels
// over after the runs of four, into a separate image and in place, for either direction, either
// gain, with and without the shift.
TEST(LegacyTonePixels, LiftSameAsItsPlainStages) {
    const int w = 67, h = 45;
    const auto img = kt::randomARGB(w, h, 31, -0.1f, 1.1f);
    struct Case {
        float strength;
        qvlegacy::LiftGain gain;
        bool shift;
    };
    for (const Case c : {Case{0.6f, qvlegacy::LiftGain::Plain, false}, Case{-0.5f, qvlegacy::LiftGain::Plain, true},
                         Case{0.4f, qvlegacy::LiftGain::TowardsFilter, true}}) {
        SCOPED_TRACE(testing::Message() << c.strength << " " << static_cast<int>(c.gain) << " " << c.shift);
        const std::vector<float> before(img.size(), -3.0f);
        const auto expected = liftByStages(img, before, w, h, c.strength, 3.0f, c.gain, c.shift);
        std::vector<float> out = before, inPlace = img;
        qvlegacy::adaptiveLift(img.data(), out.data(), w, h, c.strength, 3.0f, c.gain, c.shift);
        qvlegacy::adaptiveLift(inPlace.data(), inPlace.data(), w, h, c.strength, 3.0f, c.gain, c.shift);
        ASSERT_TRUE(kt::sameBytes(out, expected));
        for (std::size_t i = 0; i < img.size(); ++i)
            ASSERT_EQ(std::memcmp(&inPlace[i], i % 4 ? &expected[i] : &img[i], sizeof(float)), 0) << i;
    }
}

// A row is lifted once the filter has handed out all of that row's pieces, which on a wide
// picture come from several stripes: the plain stages' bytes with one worker (which takes up a
// row's lift as soon as it may) and with all, into a separate image and in place.
TEST(LegacyTonePixels, LiftOfWideRowsInPiecesSameAsItsPlainStages) {
    const int w = 1100, h = 40;
    const auto img = kt::randomARGB(w, h, 32, -0.1f, 1.1f);
    const std::vector<float> before(img.size(), -3.0f);
    const auto expected = liftByStages(img, before, w, h, 0.6f, 0.5f, qvlegacy::LiftGain::Plain, false);
    for (const std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
        std::unique_ptr<qv::ScopedThreadLimit> limit;
        if (threads) limit = std::make_unique<qv::ScopedThreadLimit>(threads);
        std::vector<float> out = before, inPlace = img;
        qvlegacy::adaptiveLift(img.data(), out.data(), w, h, 0.6f, 0.5f, qvlegacy::LiftGain::Plain, false);
        qvlegacy::adaptiveLift(inPlace.data(), inPlace.data(), w, h, 0.6f, 0.5f, qvlegacy::LiftGain::Plain, false);
        ASSERT_TRUE(kt::sameBytes(out, expected)) << threads;
        for (std::size_t i = 0; i < img.size(); ++i)
            ASSERT_EQ(std::memcmp(&inPlace[i], i % 4 ? &expected[i] : &img[i], sizeof(float)), 0) << threads << " " << i;
    }
}

// The shift is the most negative finite working value wherever it lies among the rows: infinite
// values in another row are passed over (in the working values of either direction), and the
// result is the plain stages' bytes. Without a window the filter keeps each pixel's own luma, so a
// value that is not finite spoils only its own pixel.
TEST(LegacyTonePixels, LiftShiftsByTheLeastFiniteValueOfAnyRow) {
    const int w = 13, h = 7;
    auto img = kt::randomARGB(w, h, 33, 0.0f, 1.0f);
    const float inf = std::numeric_limits<float>::infinity();
    img[(1 * w + 2) * 4 + 1] = -inf;  // row 1: the least working value when brightening
    img[(2 * w + 5) * 4 + 3] = inf;   // row 2: the least working value when darkening
    img[(4 * w + 7) * 4 + 2] = -0.35f;  // row 4: the least finite value when brightening
    img[(5 * w + 1) * 4 + 1] = 1.4f;    // row 5: the least finite working value when darkening
    struct Case {
        float strength;
        qvlegacy::LiftGain gain;
    };
    for (const Case c : {Case{0.4f, qvlegacy::LiftGain::TowardsFilter}, Case{-0.7f, qvlegacy::LiftGain::Plain}}) {
        SCOPED_TRACE(c.strength);
        const std::vector<float> before(img.size(), -3.0f);
        const auto expected = liftByStages(img, before, w, h, c.strength, 0.1f, c.gain, true);
        std::vector<float> out = before;
        qvlegacy::adaptiveLift(img.data(), out.data(), w, h, c.strength, 0.1f, c.gain, true);
        ASSERT_TRUE(kt::sameBytes(out, expected));
        // The shift shows: most pixels come out neither clamped to 0 nor as without it.
        std::vector<float> unshifted = before;
        qvlegacy::adaptiveLift(img.data(), unshifted.data(), w, h, c.strength, 0.1f, c.gain, false);
        std::size_t lifted = 0;
        for (std::size_t i = 0; i < img.size(); ++i)
            if (i % 4 && out[i] > 0.0f && out[i] != unshifted[i]) ++lifted;
        EXPECT_GT(lifted, img.size() / 2);
    }
}

namespace {

// The nine tone effects that belong to no group, as archived groups bring them back: every
// parameter in order (a grouping marker where there is one), its identifier, name, range, default,
// continuity and place on the group background, and the threshold view a drag shows.
struct UngroupedSlider {
    const char* key;  // "" for a grouping marker that begins a group
    const char* name;
    float min, max, def;
    bool notContinuous, onGroupBackground;
};

struct UngroupedRow {
    const char* effect;
    std::vector<UngroupedSlider> parameters;
    std::int64_t alternateEffect;  // 2: threshold view at 0.99, 1: at 0.01, 0: none
};

TEST(UngroupedToneEffects, ParameterTablesAndThresholdViews) {
    const UngroupedRow rows[] = {
        {"QVHDRExposureEffect", {{"Exposure", "Exposure", -100, 100, 0, true, false}}, 2},
        {"QVExposureEffect", {{"", "", 0, 0, 0, false, false}, {"Exposure", "Exposure", -100, 100, 0, false, true}}, 2},
        {"QVSoftContrastEffect", {{"SoftContrast", "Smart", -100, 100, 0, false, false}}, 0},
        {"QVHighlightsEffect", {{"highlights", "Highlights", -100, 100, 0, false, false}}, 2},
        {"QVTonalMapEffect", {{"Highlights", "Highlights", -100, 100, 0, false, false}, {"Shadows", "Shadows", -100, 100, 0, false, false}}, 0},
        {"QVWhitesBlacksEffect", {{"Whites", "Whites", -100, 100, 0, false, false}, {"Blacks", "Blacks", -100, 100, 0, false, false}}, 0},
        {"QVGammaEffect", {{"Gamma", "Gamma", 0, 100, 18.367346f, true, false}}, 0},
        {"QVShadowsEffect", {{"shadows", "Shadows", -100, 100, 0, false, false}}, 1},
        {"QVHDRHighlightsShadowsEffect",
         {{"Highlights", "Highlights", -100, 100, 0, true, false}, {"Shadows", "Shadows", -100, 100, 0, true, false}}, 0},
    };
    QVRegisterLayerGroupClasses();
    for (const UngroupedRow& row : rows) {
        const QVEffect::Ref e = QVMakeEffect(row.effect);
        ASSERT_TRUE(e) << row.effect;
        EXPECT_EQ(e->alternateEffect(), row.alternateEffect) << row.effect;
        const auto& params = e->parameters();
        ASSERT_EQ(params.size(), row.parameters.size()) << row.effect;
        for (std::size_t i = 0; i < params.size(); ++i) {
            const UngroupedSlider& want = row.parameters[i];
            if (!*want.key) {
                auto marker = std::dynamic_pointer_cast<QVGroupingParameter>(params[i]);
                ASSERT_TRUE(marker) << row.effect << " parameter " << i;
                EXPECT_EQ(marker->groupingParameterType(), QVGroupingParameter::Begin) << row.effect;
                continue;
            }
            const auto& p = params[i];
            EXPECT_EQ(p->identifier(), std::string(row.effect) + "_" + want.key) << row.effect;
            EXPECT_EQ(p->name(), want.name) << row.effect;
            EXPECT_EQ(p->minValue(), want.min) << row.effect << " " << want.key;
            EXPECT_EQ(p->maxValue(), want.max) << row.effect << " " << want.key;
            EXPECT_FLOAT_EQ(p->defaultValue(), want.def) << row.effect << " " << want.key;
            EXPECT_EQ(p->value(), p->defaultValue()) << row.effect << " " << want.key;
            EXPECT_EQ(p->notContinuous(), want.notContinuous) << row.effect << " " << want.key;
            EXPECT_EQ(p->onGroupBackground(), want.onGroupBackground) << row.effect << " " << want.key;
        }
        // At its defaults the effect is skipped; a moved slider makes it run.
        EXPECT_FALSE(e->hasChangedValues()) << row.effect;
    }
}

}  // namespace
