// Every effect of the Tone Mapping, Tone and Structure groups keeps the processing contract: the
// same result in place as into a separate image and with one thread as with many, a defined A,
// and no crash or broken table index on pixels that are not numbers. The groups come back from
// their archives with their values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "LayerGroupsTestUtil.h"
#include "foundation/Parallel.h"

namespace {

// Renders single effects over a 48 x 36 test image and compares the pixels, then checks the
// archives and parameter tables of whole groups. A table row names a group, one of its effects and
// slider values; the fixture builds that effect afresh with an input and an image below, and its
// render helper makes the results the parameterized tests compare. Those tests rely on the helper
// leaving the input untouched. The archive and table tests use no fixture, so they register the
// classes themselves.
struct Case {
    const char* group;
    const char* effect;
    // Sliders not named here keep their defaults, so an empty map runs the effect as it comes.
    std::map<std::string, float> values;
    bool hdrInput = false;
};

// Each row must change the colours by more than 1e-4 on average, or the alpha test fails. The
// first row sets no slider, so that effect has to act at its defaults. Keys are looked up exactly
// as spelled, "Higlights" included.
const Case kCases[] = {
    {"QVNewHDRCompressionGroup", "QVNewHDRCompressionEffect", {}, true},
    {"QVNewHDRCompressionGroup", "QVNewHDRCompressionEffect", {{"Compression", 60}, {"Radius", -40}, {"RadiusVariation", 30}}, true},
    {"QVNewHDRCompressionGroup", "QVRawDenoiseColorEffect", {{"AmountColor", 70}, {"Smooth", 30}}},
    {"QVNewHDRCompressionGroup", "QVDenoiseCoarseEffect", {{"Amount", 60}}},
    {"QVNewHDRCompressionGroup", "QVDenoiseEffect", {{"Amount", 60}}},
    {"QVNewHDRCompressionGroup", "QVSmoothAreaEffect", {{"Amount", 80}}},
    {"QVNewHDRCompressionGroup", "QVHMSFilterEffect", {{"Higlights", 20}, {"Midtones", 50}, {"Shadows", 0}, {"Details", 60}}},
    {"QVToneGroup", "QVDynBrightnessEffect", {{"DynBrightness", 70}}},
    {"QVToneGroup", "QVDynBrightnessEffect", {{"DynBrightness", -70}}},
    {"QVToneGroup", "QVNewHDRCompressionHSEffect", {{"Highlights", 60}, {"Midtones", -30}}},
    {"QVToneGroup", "QVNewHDRCompressionShadowsEffect", {{"Shadows", 80}}},
    {"QVToneGroup", "QVBlackWhiteClippingEffect", {{"White", 50}, {"Black", -40}}},
    {"QVToneGroup", "QVContrastEffect", {{"Contrast", 60}}},
    {"QVStructureGroup", "QVNewHDRCompressionClarityEffect", {{"Clarity", 70}}},
    {"QVStructureGroup", "QVNewHDRCompressionStructureEffect", {{"Structure", 60}, {"LStructureR", 30}}},
    {"QVStructureGroup", "QVNewHDRCompressionMStructureEffect", {{"MicroStructure", 80}}},
    {"QVFinalGroup", "QVFinalEffect", {{"amount", 60}}},
    {"QVColorGroupS", "QVVibranceEffectS", {{"Vibrance", 70}}},
    {"QVColorGroupS", "QVColorContrastEffect", {{"ColorContrast", 80}}},
    {"QVColorGroupS", "QVWhiteBalanceEffect", {{"Temperature", 40}, {"Tint", -30}}},
    {"QVColorFilterGroup", "QVChannelsEffect", {{"sRed", 60}, {"Green", -40}, {"Blue", 80}, {"sCyan", -50}}},
    {"QVVignetteGroup", "QVVignetteEffect", {{"Amount", -70}, {"Roundness", 40}, {"CenterBrightness", 30}}},
    {"QVSplitToningGroup", "QVSplitToningEffect", {{"HighlightsHue", 40}, {"HighlightsSaturation", 60}, {"ShadowsHue", 210}, {"ShadowsSaturation", 50}, {"HighlightsProt", 30}}},
    {"QVGlowGroup", "QVGlowEffect", {{"Amount", 70}, {"Threshold", 60}, {"GlowWarmth", 30}}},
    {"QVDepthGroup", "QVDepthEffect", {{"Amount1", 70}, {"Saturation1", 50}, {"GlowWarmth1", -40}}},
    {"QVToolGraduatedNaturalDensityGroup", "QVToolGraduatedNaturalDensityEffect", {{"Upper", 60}, {"Lower", -50}, {"Rotation", 20}}},
};

// Builds the test's name from the effect and its values. GoogleTest accepts only letters, digits
// and underscores and needs unique names, so a minus sign becomes the word Minus, which also keeps
// the rows with DynBrightness 70 and -70 apart. Fractions are cut off, so two rows that differ
// only in a fraction would collide.
std::string caseName(const Case& c) {
    std::string name = c.effect;
    // The map yields its keys sorted, not in table order: White 50 with Black -40 gives
    // QVBlackWhiteClippingEffect_BlackMinus40_White50.
    for (const auto& [k, v] : c.values)
        name += "_" + k + (v < 0 ? "Minus" : "") + std::to_string(static_cast<int>(std::fabs(v)));
    return name;
}

class EffectContract : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // Runs again for every test in the process, so registration has to tolerate repeats.
        QVRegisterLayerGroupClasses();
        group = QVMakeGroup(GetParam().group);
        ASSERT_TRUE(group);
        for (const auto& e : group->effects())
            if (e->archiveClassName() == GetParam().effect) effect = e;
        // Still null when the group has no effect of that class. A fatal failure in SetUp makes
        // GoogleTest skip the test body, so the tests can use the effect unchecked.
        ASSERT_TRUE(effect);
        for (const auto& [key, value] : GetParam().values) {
            ASSERT_TRUE(effect->parameterForKey(key)) << key;
            effect->parameterForKey(key)->setValue(value);
        }
        input = GetParam().hdrInput ? lgtest::makeScene(48, 36) : lgtest::makeDisplayImage(48, 36);
        // The picture below differs from the input (the zone filter blends towards it).
        below = lgtest::makeDisplayImage(48, 36, 1.0f);
        // Channel 0 is A, so the loop starts at 1 and darkens only the colours.
        for (std::size_t i = 0; i < 48 * 36; ++i)
            for (int c = 1; c < 4; ++c) below->data()[i * 4 + c] *= 0.7f;
    }

    // Into a separate output whose old pixels are NaN, or in place on a copy of the input.
    QVImage::Ref run(bool inPlace) {
        // The effect gets a copy, because an in-place run overwrites its source while the tests
        // still need the untouched input for further runs and comparisons.
        QVImage::Ref in = input->copy();
        QVImage::Ref out = in;
        if (!inPlace) {
            out = input->copy();
            // A component the effect forgets to write stays NaN and shows up in the comparisons,
            // instead of passing as a plausible old value.
            std::fill(out->data(), out->data() + 48 * 36 * 4, std::numeric_limits<float>::quiet_NaN());
        }
        QVPreprocessor pre;
        // The image stands for the middle of a 96 x 72 original: 24 + 48 + 24 = 96 across and 18 +
        // 36 + 18 = 72 down. Effects thus run at scale 2 with a crop origin that is not zero.
        pre.setImage(in, below, qv::Size{96, 72}, qv::Rect{24, 18, 48, 36}, QVDefaultCamData());
        // A fatal ASSERT cannot be used in a function that returns a value, so a refusal is
        // recorded and the image is returned anyway.
        EXPECT_TRUE(effect->processImage(in, out, nullptr, pre));
        return out;
    }

    QVGroup::Ref group;
    QVEffect::Ref effect;
    QVImage::Ref input, below;
};

TEST_P(EffectContract, SameResultInPlaceAndIntoASeparateImage) {
    // The comparison is by bytes, A included, so even 0 and -0 count as different.
    EXPECT_TRUE(lgtest::bitIdentical(run(true), run(false)));
}

TEST_P(EffectContract, SameResultWithOneThreadAndMany) {
    const QVImage::Ref many = run(false);
    QVImage::Ref one;
    {
        // The braces end the limit's life before the comparison; the other render was made before
        // it began.
        qv::ScopedThreadLimit limit(1);
        one = run(false);
    }
    EXPECT_TRUE(lgtest::bitIdentical(one, many));
}

TEST_P(EffectContract, WritesEveryComponentAndKeepsOrDefinesAlpha) {
    const QVImage::Ref out = run(false);
    // The mean leaves A out. A NaN left in a colour makes the mean NaN, which also fails this
    // check; being non-fatal, it lets the loop go on to name the pixel.
    EXPECT_GT(lgtest::meanAbsDifference(out, input), 1e-4f);  // the settings do something
    for (std::size_t i = 0; i < 48 * 36; ++i) {
        for (int c = 0; c < 4; ++c) ASSERT_FALSE(std::isnan(out->data()[i * 4 + c])) << i << " " << c;
        // An effect that does not write A must pass it through exactly; for the others A only has
        // to be a number.
        if (!effect->writesAlpha()) { ASSERT_EQ(out->data()[i * 4], input->data()[i * 4]) << i; }
    }
}

TEST_P(EffectContract, PixelsThatAreNotNumbersBreakNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Even indices (0, 300, 1000) become infinite and odd ones (17, 301) NaN. Pixel 0 is a corner,
    // and 300 and 301 are neighbours in row 6, columns 12 and 13, so both kinds can meet in one
    // filter window.
    for (std::size_t i : {0u, 17u, 300u, 301u, 1000u})
        for (int c = 1; c < 4; ++c) input->data()[i * 4 + c] = (i % 2) ? nan : inf;
    // Only one channel of this pixel is broken; its other colours stay finite.
    input->data()[500 * 4 + 2] = -inf;
    const QVImage::Ref out = run(false);
    // Effects that clamp their result clamp these pixels too.
    const std::string name = GetParam().effect;
    // For the remaining effects NaN may stay in the output; they only have to finish and report
    // success.
    if (name == "QVDynBrightnessEffect" || name == "QVContrastEffect" || name == "QVHMSFilterEffect") {
        for (std::size_t i = 0; i < 48 * 36 * 4; ++i) ASSERT_FALSE(std::isnan(out->data()[i])) << i;
    }
}

// The four parameterized tests run once for each of the 26 rows, 104 tests in all.
INSTANTIATE_TEST_SUITE_P(AllEffects, EffectContract, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return caseName(info.param); });

// ---- archives ------------------------------------------------------------------------------------

TEST(LayerGroupArchive, GroupsComeBackWithTheirValues) {
    QVRegisterLayerGroupClasses();
    for (const char* name : {"QVNewHDRCompressionGroup", "QVToneGroup", "QVStructureGroup"}) {
        QVGroup::Ref group = QVMakeGroup(name);
        ASSERT_TRUE(group) << name;
        // Values climb by 7 above each minimum (3, 10, 17 and so on), so neighbouring sliders get
        // different offsets and none lands on its default. Compression, from -100, becomes -97.
        float v = 3;
        for (const auto& p : group->parameters()) {
            if (p->identifier().empty()) continue;
            p->setValue(std::min(p->maxValue(), p->minValue() + v));
            v += 7;
        }
        group->setEnabled(false);
        std::string error;
        const auto bytes = group->archivedData(&error);
        ASSERT_FALSE(bytes.empty()) << error;
        QVGroup::Ref back = QVGroup::unarchive(bytes, &error);
        ASSERT_TRUE(back) << name << ": " << error;
        EXPECT_EQ(back->identifier(), name);
        EXPECT_FALSE(back->enabled());
        // Fatal, because the loop below indexes both lists by the same position.
        ASSERT_EQ(back->effects().size(), group->effects().size());
        for (std::size_t e = 0; e < group->effects().size(); ++e) {
            EXPECT_EQ(back->effects()[e]->archiveClassName(), group->effects()[e]->archiveClassName());
            for (const auto& p : group->effects()[e]->parameters()) {
                if (p->identifier().empty()) continue;
                // Matched by identifier rather than position, which is why parameters without one
                // are skipped.
                auto q = back->effects()[e]->parameterWithIdentifier(p->identifier());
                ASSERT_TRUE(q) << p->identifier();
                // Compared exactly, so the archive must keep the full float value.
                EXPECT_EQ(q->value(), p->value()) << p->identifier();
                EXPECT_EQ(q->defaultValue(), p->defaultValue()) << p->identifier();
            }
        }
        // The helper swaps the third letter, QVToneGroup becoming QVXoneGroup, so the name keeps
        // its length and only the class lookup can differ.
        lgtest::expectRenamedClassRefused(bytes, name);
    }
}

TEST(LayerGroupArchive, ParameterTablesOfTheGroups) {
    QVRegisterLayerGroupClasses();
    struct LayerGroupsContractRow {
        const char* identifier;
        float min, max, def;
        // Stands for two flags: the hidden parameters are also the ones that count only for
        // export.
        bool hidden;
    };
    // Rows follow the order of the group's parameters, since they are compared by position; moving
    // or adding a slider means changing the table as well. Identifiers are the effect's class, an
    // underscore and the key.
    const std::map<std::string, std::vector<LayerGroupsContractRow>> tables = {
        {"QVNewHDRCompressionGroup",
         {{"QVNewHDRCompressionEffect_Compression", -100, 100, 0, false},
          {"QVNewHDRCompressionEffect_Radius", -100, 100, 0, false},
          {"QVNewHDRCompressionEffect_RadiusVariation", -100, 100, 0, false},
          {"QVRawDenoiseColorEffect_AmountColor", 0, 100, 0, true},
          {"QVRawDenoiseColorEffect_Smooth", 0, 100, 0, true},
          {"QVDenoiseCoarseEffect_Amount", 0, 100, 0, true},
          {"QVDenoiseEffect_Amount", 0, 100, 0, true},
          {"QVSmoothAreaEffect_Amount", 0, 100, 0, true},
          {"QVSmoothAreaEffect_Strength", 0, 100, 50, true},
          {"QVHMSFilterEffect_Higlights", 0, 100, 100, true},
          {"QVHMSFilterEffect_Midtones", 0, 100, 100, true},
          {"QVHMSFilterEffect_Shadows", 0, 100, 100, true},
          {"QVHMSFilterEffect_Details", 0, 100, 0, true}}},
        {"QVToneGroup",
         {{"QVDynBrightnessEffect_DynBrightness", -100, 100, 0, false},
          {"QVNewHDRCompressionHSEffect_Highlights", -100, 100, 0, false},
          {"QVNewHDRCompressionHSEffect_Midtones", -100, 100, 0, false},
          {"QVNewHDRCompressionShadowsEffect_Shadows", -100, 100, 0, false},
          {"QVBlackWhiteClippingEffect_White", -100, 100, 0, false},
          {"QVBlackWhiteClippingEffect_Black", -100, 100, 0, false},
          {"QVContrastEffect_Contrast", -100, 100, 0, false}}},
        {"QVStructureGroup",
         {{"QVNewHDRCompressionClarityEffect_Clarity", 0, 100, 0, false},
          {"QVNewHDRCompressionStructureEffect_Structure", -100, 100, 0, false},
          {"QVNewHDRCompressionStructureEffect_LStructureR", 0, 100, 50, false},
          {"QVNewHDRCompressionStructureEffect_LStructureEPS", 0, 100, 50, false},
          {"QVNewHDRCompressionMStructureEffect_MicroStructure", 0, 100, 0, false},
          {"QVNewHDRCompressionMStructureEffect_MicroStructureR", 0, 100, 50, false}}},
    };
    for (const auto& [name, rows] : tables) {
        QVGroup::Ref group = QVMakeGroup(name);
        std::vector<QVParameter::Ref> values;
        for (const auto& p : group->parameters())
            if (!p->identifier().empty()) values.push_back(p);
        // Must stop the test on a mismatch, or the indexing below could run past the end.
        ASSERT_EQ(values.size(), rows.size()) << name;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(values[i]->identifier(), rows[i].identifier);
            EXPECT_EQ(values[i]->minValue(), rows[i].min) << rows[i].identifier;
            EXPECT_EQ(values[i]->maxValue(), rows[i].max) << rows[i].identifier;
            EXPECT_EQ(values[i]->defaultValue(), rows[i].def) << rows[i].identifier;
            EXPECT_EQ(values[i]->isHidden(), rows[i].hidden) << rows[i].identifier;
            EXPECT_EQ(values[i]->onlyForExport(), rows[i].hidden) << rows[i].identifier;
            EXPECT_TRUE(values[i]->onGroupBackground()) << rows[i].identifier;
        }
    }
    // Names of the groups and of the main sliders.
    EXPECT_EQ(QVMakeGroup("QVNewHDRCompressionGroup")->name(), "Tone Mapping");
    EXPECT_EQ(QVMakeGroup("QVStructureGroup")->name(), "Structure");
    // These positions count the whole list, including parameters without an identifier, so they
    // need not match the table rows above.
    EXPECT_EQ(QVMakeGroup("QVNewHDRCompressionGroup")->parameters()[1]->name(), "Spectrum");
    EXPECT_EQ(QVMakeGroup("QVNewHDRCompressionGroup")->parameters()[2]->name(), "Spot Lighting");
}

}  // namespace
