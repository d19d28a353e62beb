// Colour toning: a grey pixel toned by the shadows hue worked out by hand, the amount curve, the
// eight swatch presets (values, effect reference, applying and matching, copies) and the colour
// picker feeding hue and saturation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "LayerGroupsTestUtil.h"

namespace {

// Runs the effect once over a copy, so the caller's input stays as it was and can be compared with
// the result. The preprocessor is prepared from the same input before processImage takes it. A
// failed pass is recorded without stopping, and the copy is still returned.
QVImage::Ref runToning(const QVEffect::Ref& e, const QVImage::Ref& input) {
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    lgtest::preparePass(pre, input);
    EXPECT_TRUE(e->processImage(input, out, nullptr, pre));
    return out;
}

// Makes a fresh effect and sets just the sliders named by their short keys; the others keep their
// defaults, so an empty list gives an untouched effect. The classes are registered before the
// effect is made by name.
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
    // Pixels are four floats with alpha first, then red, green and blue. The alpha of 0.7 differs
    // from the grey, so a channel mix-up would show.
    const float px[4] = {0.7f, 0.4f, 0.4f, 0.4f};
    std::memcpy(img->data(), px, 16);
    const QVImage::Ref out = runToning(toning({{"ShadowsHue", 240}, {"ShadowsSaturation", 100}}), img);
    EXPECT_EQ(out->data()[0], 0.7f);
    // Going back to luma 0.4: the mix has Cb = 0.5 x 0.2925 = 0.14625 and Cr = -0.0813 x 0.2925 =
    // -0.02378. Red is then 0.4 + 1.402 Cr = 0.36666, and blue is 0.4 + 1.772 Cb = 0.659155.
    EXPECT_NEAR(out->data()[1], 0.36666f, 2e-5f);
    EXPECT_NEAR(out->data()[2], 0.366652f, 2e-5f);
    EXPECT_NEAR(out->data()[3], 0.659155f, 2e-5f);
}

TEST(ColorToning, AmountReachesFullStrengthAtFifty) {
    EXPECT_FLOAT_EQ(QVSplitToningEffect::amountFactor(25), 0.5f);
    EXPECT_FLOAT_EQ(QVSplitToningEffect::amountFactor(50), 1.0f);
    EXPECT_FLOAT_EQ(QVSplitToningEffect::amountFactor(80), 1.0f);
    // The balance slider maps linearly onto 0.3 to 0.7, with 0 at the neutral 0.5, so even its
    // ends shift the split between the tones without switching one off.
    EXPECT_FLOAT_EQ(QVSplitToningEffect::balanceFactor(-100), 0.3f);
    EXPECT_FLOAT_EQ(QVSplitToningEffect::balanceFactor(100), 0.7f);
    const QVImage::Ref input = lgtest::makeDisplayImage(24, 16);
    auto with = [&](float amount, float prot) {
        return runToning(toning({{"HighlightsHue", 30}, {"HighlightsSaturation", 70}, {"ShadowsHue", 200},
                                 {"ShadowsSaturation", 60}, {"Amount", amount}, {"HighlightsProt", prot}}),
                         input);
    };
    // Both amounts give the factor 1, so the results must agree bit for bit and not just closely.
    EXPECT_TRUE(lgtest::bitIdentical(with(50, 100), with(100, 100)));
    const QVImage::Ref full = with(100, 100), quarter = with(25, 100);
    // A step of 7 shares no factor with the row width of 24, so the samples move through different
    // columns. Only red is compared.
    for (std::size_t i = 0; i < 24 * 16; i += 7) {
        // The amount blends from the input clamped to [0, 1], so the change has to be measured
        // from there. Amount 25 has the factor 0.5 and gives half the full change, as long as the
        // full result is not itself clipped at 0 or 1.
        const float in = std::clamp(input->data()[i * 4 + 1], 0.0f, 1.0f);
        EXPECT_NEAR(quarter->data()[i * 4 + 1] - in, 0.5f * (full->data()[i * 4 + 1] - in), 1e-5f);
    }
    // Lower protection pushes bright pixels further toward the highlight hue (orange: more red than blue).
    auto warmth = [](const QVImage::Ref& img) {
        double s = 0;
        for (std::size_t i = 0; i < 24 * 16; ++i) s += img->data()[i * 4 + 1] - img->data()[i * 4 + 3];
        return s;
    };
    // The margin of 0.1 is on the sum over all 384 pixels, not on a single pixel.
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
    // apply() and matchesEffectValues() take no argument, so the preset has to know which effect
    // it belongs to.
    EXPECT_EQ(first->effect(), e);

    // These two checks must come before apply(): the defaults are not the values of preset 1, and
    // listing the presets has not marked the effect as changed.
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
    // If the copy's presets still pointed to the original, choosing a swatch on the copy would
    // change the wrong effect.
    EXPECT_EQ(copiedFirst->effect(), copy);
    // The virtual swatch row never goes into archives.
    auto group = QVMakeGroup("QVSplitToningGroup");
    std::string error;
    auto back = QVGroup::unarchive(group->archivedData(&error), &error);
    ASSERT_TRUE(back) << error;
    // With the row left out of the archive, its eight presets have to come from the rebuilt
    // effect.
    EXPECT_EQ(std::dynamic_pointer_cast<QVCustomCellParameter>(back->effects()[0]->parameterWithIdentifier("SplitToningPreset"))->values().size(), 8u);
}

// Hue (fraction of a turn), saturation and brightness of an RGB colour, worked out from the
// largest and smallest channel; the hue of a grey is 0.
std::array<double, 3> toningHsbOf(const QVColor& c) {
    const double r = c.red, g = c.green, b = c.blue;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), span = hi - lo;
    double hue = 0;
    if (span > 0) {
        // Between red and blue the quotient is negative; adding 6 and taking the remainder brings
        // it into [0, 6). For (1, 0, 0.5) it is -0.5, which becomes 5.5, or 330 degrees.
        if (hi == r) hue = std::fmod((g - b) / span + 6.0, 6.0);
        else if (hi == g) hue = (b - r) / span + 2.0;
        else hue = (r - g) / span + 4.0;
        hue /= 6.0;
    }
    // Black has no largest channel to divide by, so its saturation is set to 0.
    return {hue, hi > 0 ? span / hi : 0.0, hi};
}

// Every swatch of the row, left to right: its seven values and the hue, saturation and brightness
// of its two halves (hue / 360, saturation / 100, brightness 0.5 + 0.5 x saturation, to four
// places), each applied to a fresh effect.
TEST(ColorToning, EverySwatchHoldsItsValuesAndColours) {
    // The values are in slider units. The left half shows the highlights' hue and saturation, the
    // right half the shadows', each as hue, saturation, brightness. For the first swatch the left
    // half is 232 / 360 = 0.6444, 0.52 and 0.5 + 0.26 = 0.76.
    struct Swatch {
        float highlightsHue, highlightsSaturation, highlightsProt, balance, shadowsHue, shadowsSaturation, amount;
        std::array<double, 3> left, right;
    };
    const Swatch table[] = {
        {232, 52, 100, 80, 220, 100, 11, {0.6444, 0.52, 0.76}, {0.6111, 1.0, 1.0}},
        {198, 7, 48, -64, 220, 53, 65, {0.55, 0.07, 0.535}, {0.6111, 0.53, 0.765}},
        {21, 55, 64, 0, 220, 56, 30, {0.0583, 0.55, 0.775}, {0.6111, 0.56, 0.78}},
        {226, 35, 79, 0, 31, 64, 25, {0.6278, 0.35, 0.675}, {0.0861, 0.64, 0.82}},
        {34, 61, 0, 0, 232, 55, 25, {0.0944, 0.61, 0.805}, {0.6444, 0.55, 0.775}},
        {287, 35, 100, 80, 128, 32, 100, {0.7972, 0.35, 0.675}, {0.3556, 0.32, 0.66}},
        {24, 41, 100, 58, 12, 60, 45, {0.0667, 0.41, 0.705}, {0.0333, 0.6, 0.8}},
        {24, 0, 20, 41, 24, 100, 30, {0.0667, 0.0, 0.5}, {0.0667, 1.0, 1.0}},
    };
    QVEffect::Ref e = toning({});
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(e->parameterWithIdentifier("SplitToningPreset"));
    ASSERT_TRUE(cell);
    const QVValueList presets = cell->values();
    // A fatal check, because the loop indexes both lists with the same counter.
    ASSERT_EQ(presets.size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE("swatch " + std::to_string(i + 1));
        const Swatch& want = table[i];
        auto preset = std::dynamic_pointer_cast<QVSplitToningPreset>(presets[i].objectValue());
        ASSERT_TRUE(preset);
        const std::pair<const char*, float> values[] = {
            {"QVSplitToningEffect_HighlightsHue", want.highlightsHue},
            {"QVSplitToningEffect_HighlightsSaturation", want.highlightsSaturation},
            {"QVSplitToningEffect_HighlightsProt", want.highlightsProt},
            {"QVSplitToningEffect_Balance", want.balance},
            {"QVSplitToningEffect_ShadowsHue", want.shadowsHue},
            {"QVSplitToningEffect_ShadowsSaturation", want.shadowsSaturation},
            {"QVSplitToningEffect_Amount", want.amount}};
        const auto& held = preset->parametersWithValues();
        EXPECT_EQ(held.size(), std::size(values));
        for (const auto& [identifier, value] : values) {
            // Must stop the test when the identifier is absent, since at() would throw. Together
            // with the size check this shows that the preset holds these seven values and no
            // others.
            ASSERT_TRUE(held.count(identifier)) << identifier;
            EXPECT_EQ(held.at(identifier), value) << identifier;
        }
        ASSERT_EQ(preset->gradientColors().size(), 2u);
        for (int half = 0; half < 2; ++half) {
            const QVColor& colour = preset->gradientColors()[std::size_t(half)];
            const std::array<double, 3> got = toningHsbOf(colour), expected = half == 0 ? want.left : want.right;
            // A grey has lost its hue, and toningHsbOf returns 0 for it. The left half of the last
            // swatch has saturation 0 while the table lists 0.0667, so its hue cannot be compared.
            if (expected[1] > 0) {
                EXPECT_NEAR(got[0], expected[0], 1e-4) << "hue of half " << half;
            }
            EXPECT_NEAR(got[1], expected[1], 1e-4) << "saturation of half " << half;
            EXPECT_NEAR(got[2], expected[2], 1e-4) << "brightness of half " << half;
            EXPECT_EQ(colour.alpha, 1.0f);
        }
        // Applied to a fresh effect, the swatch sets exactly these values and is then the one that matches.
        QVEffect::Ref fresh = toning({});
        auto freshCell = std::dynamic_pointer_cast<QVCustomCellParameter>(fresh->parameterWithIdentifier("SplitToningPreset"));
        // The preset is taken from the fresh effect's own row, because a preset applies to the
        // effect it belongs to; using the one from the outer row would change e instead.
        auto freshPreset = std::dynamic_pointer_cast<QVSplitToningPreset>(freshCell->values()[i].objectValue());
        freshPreset->apply();
        for (const auto& [identifier, value] : values)
            EXPECT_EQ(fresh->parameterWithIdentifier(identifier)->value(), value) << identifier;
        EXPECT_TRUE(freshPreset->matchesEffectValues());
    }
}

TEST(ColorToning, PickedColourBecomesHueAndSaturation) {
    QVEffect::Ref e = toning({});
    auto hue = std::dynamic_pointer_cast<QVColorParameter>(e->parameterForKey("HighlightsHue"));
    ASSERT_TRUE(hue);
    // The saturation has to be the HSB one, (1 - 0.5) / 1 = 0.5. The HSL saturation of the same
    // colour is 1 and would set the slider to 100.
    hue->setColorPickerColor(QVColor{0.5f, 1.0f, 0.5f, 1.0f});  // hue 120, HSB saturation 0.5
    EXPECT_NEAR(hue->value(), 120.0f, 1e-3f);
    EXPECT_NEAR(e->parameterForKey("HighlightsSaturation")->value(), 50.0f, 1e-3f);
    // Picking for the highlights must leave the shadows' saturation at its default.
    EXPECT_EQ(e->parameterForKey("ShadowsSaturation")->value(), 0.0f);
}

}  // namespace

namespace {

// The toning written out step by step: the two tones (the highlights' at 1.5 times its
// saturation), the weight between them, the luminance kept, then the protection's pull towards
// the highlight hue's pure colour (six sectors) softened to white, and the amount.
struct Toning {
    // All in slider units: hues in degrees, balance from -100 to 100, the rest from 0 to 100. The
    // cases below fill these by position, and balance comes after the shadows here, unlike in
    // Swatch.
    float hHue, hSat, prot, sHue, sSat, balance, amount;
};

// Works on one pixel of four floats, alpha first, and passes the alpha through. Intermediate
// colours may leave [0, 1]; they are clamped only in the last step.
void referenceToning(const Toning& k, const float* in, float* out) {
    // hH and hS are the highlights' and the shadows' hue as fractions of a turn; sH and sS below
    // are the matching saturations, where slider 100 becomes 0.75.
    const float hH = k.hHue * (1.0f / 360.0f), hS = k.sHue * (1.0f / 360.0f);
    const float sH = 0.0075f * k.hSat, sS = 0.0075f * k.sSat, p = k.prot / 100.0f;
    // Balance 0 gives 0.5, and both branches have the same slope: 80 gives tb = 0.9 and bal =
    // 0.66.
    const float tb = (k.balance + 100) * 0.005f, bal = tb <= 0.5f ? 0.3f + 0.4f * tb : 0.5f + 0.4f * (tb - 0.5f);
    const float ta = 0.01f * k.amount, a = ta <= 0.5f ? 2 * ta : 1.0f;
    const float c[3] = {std::clamp(in[1], 0.0f, 1.0f), std::clamp(in[2], 0.0f, 1.0f), std::clamp(in[3], 0.0f, 1.0f)};
    const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), L = (mx + mn) / 2;
    float H = 0, S = 0;
    if (mx != mn) {
        const float d = mx - mn;
        S = d / (L > 0.5f ? 2 - mx - mn : mx + mn);
        H = (mx == c[0] ? (c[1] - c[2]) / d + (c[1] < c[2] ? 6 : 0) : mx == c[1] ? (c[2] - c[0]) / d + 2 : (c[0] - c[1]) / d + 4) / 6;
    }
    (void)H;
    const float Y0 = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    // Share of the highlight tone. At balance 0 it is 0 up to luma 1/6 and 1 from 5/6; luma 0.4
    // gives 0.35. Balance 100 adds 0.4, so the same pixel gets 0.75.
    const float w = std::clamp((2 * bal - 1) + 1.5f * (Y0 - 0.5f) + 0.5f, 0.0f, 1.0f);
    // Builds one tone: the hue at saturation F and the pixel's own lightness, then a blend back
    // towards the pixel by keep. F = 0 leaves a grey of that lightness.
    auto tone = [&](float hue, float F, float keep, float* toned) {
        float T[3] = {L, L, L};
        if (F != 0) {
            // The largest and smallest channel of the tone colour: L = 0.4 and F = 0.75 give q =
            // 0.7 and pp = 0.1.
            const float q = L < 0.5f ? L * (1 + F) : L + F - L * F, pp = 2 * L - q;
            // Red, green and blue read the same curve a third of a turn apart. The hue lies within
            // one turn, so a single wrap each way is enough.
            const float hues[3] = {hue + 1.0f / 3, hue, hue - 1.0f / 3};
            for (int i = 0; i < 3; ++i) {
                float x = hues[i];
                if (x < 0) x += 1;
                if (x > 1) x -= 1;
                T[i] = x < 1.0f / 6 ? pp + (q - pp) * 6 * x : x < 0.5f ? q : x < 2.0f / 3 ? pp + (q - pp) * (2.0f / 3 - x) * 6 : pp;
            }
        }
        for (int i = 0; i < 3; ++i) {
            // The more saturated a pixel is, the more of its own colour it keeps: a grey takes T
            // whole, a fully saturated pixel stays as it is.
            const float u = T[i] + S * (c[i] - T[i]);
            toned[i] = u + (c[i] - u) * keep;
        }
    };
    float hi[3], sh[3], m[3];
    // The factor 1.5 goes into the tone colour but not into the share kept. At slider 100 the
    // saturation is 1.125, so channels of the tone can fall outside [0, 1].
    tone(hH, 1.5f * sH, 1 - sH, hi);
    tone(hS, sS, 1 - sS, sh);
    for (int i = 0; i < 3; ++i) m[i] = sh[i] + (hi[i] - sh[i]) * w;
    const float Cb = -0.1687f * m[0] - 0.3313f * m[1] + 0.5f * m[2], Cr = 0.5f * m[0] - 0.4187f * m[1] - 0.0813f * m[2];
    // The chroma comes from the mixed tones but the luma from the input, which keeps the toning
    // from changing brightness.
    float X[3] = {Y0 + 1.402f * Cr, Y0 - 0.34414f * Cb - 0.71414f * Cr, Y0 + 1.772f * Cb};
    if (p < 1) {
        // Hue 360 gives 6 and must wrap to 0, or the sector would index past the six rows of P.
        float h6 = 6 * hH;
        while (h6 >= 6) h6 -= 6;
        while (h6 < 0) h6 += 6;
        const int i = static_cast<int>(h6);
        const float f = h6 - static_cast<float>(i);
        // Neighbouring rows meet at their border: row 1 at f = 1 and row 2 at f = 0 are both (0,
        // 1, 0), so rounding at hue 120 cannot make a jump. Hue 30 gives (1, 0.5, 0).
        const float P[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
        for (int ch = 0; ch < 3; ++ch) {
            const float K = 1 + (P[i][ch] - 1) * sH;
            // The pull grows with the square of the luma, so it mostly reaches bright pixels: with
            // protection 0 and sH = 0.6 its weight is 0.486 at luma 0.9 but 0.024 at luma 0.2.
            X[ch] = X[ch] + ((X[ch] + (K - X[ch]) * Y0 * Y0) - X[ch]) * (1 - p) * sH;
        }
    }
    out[0] = in[0];
    // The blend starts from the clamped input, so even amount 0 would bring values beyond [0, 1]
    // into range.
    for (int ch = 0; ch < 3; ++ch) out[ch + 1] = std::clamp(c[ch] + (X[ch] - c[ch]) * a, 0.0f, 1.0f);
}

// Bright, middle and dark pixels of several hues under highlight hues in every sector of the
// protection's colour wheel, at full and partial protection and highlight strength.
TEST(ColorToning, ProtectionPerHueAndHighlightStrengthMatchTheToningWrittenOut) {
    std::vector<float> pixels;
    for (float l : {0.15f, 0.45f, 0.8f, 0.95f})
        for (const auto& rgb : std::vector<std::array<float, 3>>{{1, 1, 1}, {1, 0.6f, 0.5f}, {0.5f, 0.9f, 0.7f}, {0.6f, 0.7f, 1}, {1, 0.2f, 0.9f}})
            pixels.insert(pixels.end(), {0.6f, rgb[0] * l, rgb[1] * l, rgb[2] * l});
    // Channels above 1 and below 0, to cover the clamping at the start.
    pixels.insert(pixels.end(), {0.6f, 1.4f, 0.9f, -0.1f});
    const std::size_t n = pixels.size() / 4;
    auto input = QVImage::withBuffer(static_cast<float*>(std::malloc(n * 16)), n, 1);
    std::copy(pixels.begin(), pixels.end(), input->data());
    std::vector<Toning> cases;
    // One highlight hue in each sixth of the wheel, and one on a sector's border.
    for (float hue : {20.0f, 75.0f, 150.0f, 190.0f, 250.0f, 330.0f, 120.0f})
        cases.push_back({hue, 80, 0, 215, 40, 0, 100});
    // The cases above hold protection at 0, balance at 0 and full amount. These three vary them:
    // partial protection with untinted shadows, then a low balance with amount factor 0.6, then
    // protection 100, where the pull is skipped.
    cases.push_back({40, 100, 35, 0, 0, 40, 100});
    cases.push_back({300, 45, 60, 100, 70, -60, 30});
    cases.push_back({200, 60, 100, 30, 90, 20, 80});
    for (const Toning& k : cases) {
        // All seven sliders are set, so no default can influence the comparison.
        const QVEffect::Ref e = toning({{"HighlightsHue", k.hHue}, {"HighlightsSaturation", k.hSat}, {"HighlightsProt", k.prot},
                                        {"ShadowsHue", k.sHue}, {"ShadowsSaturation", k.sSat}, {"Balance", k.balance},
                                        {"Amount", k.amount}});
        for (const QVImage::Ref& out : lgtest::runAtEveryRowWidth(e, input))
            for (std::size_t i = 0; i < n; ++i) {
                float want[4];
                referenceToning(k, input->data() + i * 4, want);
                // Alpha is compared as well, and the first mismatch ends the test.
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(out->data()[i * 4 + ch], want[ch], 2e-6f)
                        << "highlights hue " << k.hHue << " protection " << k.prot << ", pixel " << i << " channel " << ch;
            }
    }
}

}  // namespace
