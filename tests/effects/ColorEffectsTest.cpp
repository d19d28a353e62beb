// The colour and brightness effects and the white balance: pinned pixels computed from the
// formulas by hand (HSV/HSL/YCbCr worked out separately, not with our helpers), the direction of
// every slider and the white-balance rules (RAW records, the group switch, kelvin presets).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "kernels/ColorTemperature.h"
#include "kernels/exposure.h"

namespace {

// Three pixels: an orange, a green-cyan and a red close to skin tones.
constexpr float kPixels[3][3] = {{0.8f, 0.4f, 0.2f}, {0.1f, 0.5f, 0.3f}, {0.9f, 0.15f, 0.12f}};

// Each pixel is four floats, 16 bytes, in the order A, R, G, B. The default A of 0.6 is neither 0
// nor 1, so an effect that writes a fixed A of its own shows up in the comparison.
QVImage::Ref threePixels(float alpha = 0.6f) {
    auto* buf = static_cast<float*>(std::malloc(3 * 16));
    for (int i = 0; i < 3; ++i) buf[i * 4] = alpha, buf[i * 4 + 1] = kPixels[i][0], buf[i * 4 + 2] = kPixels[i][1], buf[i * 4 + 3] = kPixels[i][2];
    return QVImage::withBuffer(buf, 3, 1);
}

// The classes are registered before one is made by name. An unknown class records a failure and
// gives null; an unknown parameter records a failure too, but the effect comes back with its
// values untouched. EXPECT is used because ASSERT cannot return from a function that has a result.
QVEffect::Ref effectWith(const std::string& cls, const std::string& identifier, float value) {
    QVRegisterLayerGroupClasses();
    QVEffect::Ref e = QVMakeEffect(cls);
    EXPECT_TRUE(e) << cls;
    if (!e) return nullptr;
    auto p = e->parameterWithIdentifier(identifier);
    EXPECT_TRUE(p) << identifier;
    if (p) p->setValue(value);
    return e;
}

// The output starts as a copy of the input only to get its size, then every float becomes -9, so a
// value the effect forgets to write stands out instead of passing as the input's. The effect must
// not be null.
QVImage::Ref runColorEffect(const QVEffect::Ref& e, const QVImage::Ref& input) {
    QVImage::Ref out = input->copy();
    std::fill(out->data(), out->data() + input->imageWidth() * input->imageHeight() * 4, -9.0f);
    QVPreprocessor pre;
    lgtest::preparePass(pre, input);
    EXPECT_TRUE(e->processImage(input, out, nullptr, pre));
    return out;
}

// One slider position and the result for each pixel of kPixels, in the same order. The expected
// triples are R, G, B; A is checked apart from them.
struct Pinned {
    const char* cls;
    const char* identifier;
    float value;
    float expected[3][3];
};

// Saturation 50 on the orange: its luma is 0.2392 + 0.2348 + 0.0228 = 0.4968, and each channel
// moves to 1.5 times its distance from that, so red gives 0.4968 + 1.5 x 0.3032 = 0.9516. At -100
// the factor is 0 and only the luma is left. Saturation results are limited to 0..1, while the
// colour contrast row keeps values below 0.
const Pinned kPinned[] = {
    {"QVSaturationEffect", "Saturation", 50, {{0.9516f, 0.3516f, 0.0516f}, {0.0f, 0.5712f, 0.2712f}, {1.0f, 0.039585f, 0.0f}}},
    {"QVSaturationEffect", "Saturation", -100, {{0.4968f, 0.4968f, 0.4968f}, {0.3576f, 0.3576f, 0.3576f}, {0.37083f, 0.37083f, 0.37083f}}},
    // Above 100/3 the red close to skin (hue within 0.01875 of red) is left alone.
    {"QVVibranceEffectS", "QVVibranceEffectS_Vibrance", 60, {{0.818844f, 0.393719f, 0.181156f}, {0.042222f, 0.557778f, 0.3f}, {0.9f, 0.15f, 0.12f}}},
    {"QVVibranceEffectS", "QVVibranceEffectS_Vibrance", 20, {{0.797952f, 0.400683f, 0.202048f}, {0.103267f, 0.496733f, 0.3f}, {0.899204f, 0.150735f, 0.120796f}}},
    // -100: HSL saturation squared.
    {"QVVibranceEffectS", "QVVibranceEffectS_Vibrance", -100, {{0.68f, 0.44f, 0.32f}, {0.166667f, 0.433333f, 0.3f}, {0.820408f, 0.223469f, 0.199592f}}},
    {"QVColorContrastEffect", "QVColorContrastEffect_ColorContrast", 100, {{0.8f, 0.26068f, -0.00898f}, {-0.02165f, 0.5f, 0.239175f}, {0.9f, -0.035473f, -0.072892f}}},
    {"QVHueEffect", "QVHueEffect_hue", 50, {{0.3f, 0.8f, 0.2f}, {0.1f, 0.1f, 0.5f}, {0.48f, 0.9f, 0.12f}}},
    {"QVHueEffect", "QVHueEffect_hue", -100, {{0.2f, 0.6f, 0.8f}, {0.5f, 0.1f, 0.3f}, {0.12f, 0.87f, 0.9f}}},
    {"QVVibranceEffect", "QVVibranceEffect_vibrance", 60, {{0.8f, 0.339474f, 0.10921f}, {0.053804f, 0.5f, 0.276902f}, {0.9f, 0.095546f, 0.063368f}}},
    {"QVVibranceEffect", "QVVibranceEffect_vibrance", -97, {{0.4968f, 0.4968f, 0.4968f}, {0.3576f, 0.3576f, 0.3576f}, {0.37083f, 0.37083f, 0.37083f}}},
    {"QVSmartSaturationEffect", "QVSmartSaturationEffect_SmartSaturation", 100, {{0.597959f, 0.467347f, 0.402041f}, {0.245125f, 0.354875f, 0.3f}, {0.9f, 0.15f, 0.12f}}},
    {"QVSmartSaturationEffect", "QVSmartSaturationEffect_SmartSaturation", -60, {{0.7352f, 0.4216f, 0.2648f}, {0.153333f, 0.446667f, 0.3f}, {0.751764f, 0.286833f, 0.268236f}}},
};

TEST(ColorEffects, PinnedPixels) {
    const QVImage::Ref input = threePixels();
    for (const Pinned& row : kPinned) {
        const QVImage::Ref out = runColorEffect(effectWith(row.cls, row.identifier, row.value), input);
        for (int i = 0; i < 3; ++i) {
            // A is compared exactly since it is passed through, while the colours get a tolerance
            // because the expected numbers are rounded decimals.
            EXPECT_EQ(out->data()[i * 4], 0.6f) << row.cls << ": A is the input's";
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out->data()[i * 4 + 1 + c], row.expected[i][c], 2e-5f)
                    << row.cls << " " << row.value << " pixel " << i << " channel " << c;
        }
    }
}

// With an A of 0.6, passing it through and limiting it to 1 look the same; only an A above 1, here
// 1.7, tells them apart.
TEST(ColorEffects, OlderVibranceLimitsA) {
    const QVImage::Ref out = runColorEffect(effectWith("QVVibranceEffect", "QVVibranceEffect_vibrance", 30), threePixels(1.7f));
    EXPECT_EQ(out->data()[0], 1.0f);
}

// The two halves of the slider have different slopes: +100 adds 0.25 to the factor and +50 half of
// that, but -100 takes off only 0.175.
TEST(ColorEffects, BrightnessUsesTheExposureFactorsOfItsEnds) {
    const QVImage::Ref input = threePixels();
    for (const auto& [value, factor] : {std::pair{100.0f, 1.25f}, std::pair{-100.0f, 0.825f}, std::pair{50.0f, 1.125f}}) {
        const QVImage::Ref out = runColorEffect(effectWith("QVBrightnessEffect", "QVBrightnessEffect_Brightness", value), input);
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c) {
                // The expected value comes from the shared exposure kernel, so this checks the
                // factor, the two constants and the limit to 0..1, not the shape of the exposure
                // curve itself.
                const float expected = std::clamp(apply_exposure(kPixels[i][c], factor, 0.9f, 0.5f), 0.0f, 1.0f);
                EXPECT_FLOAT_EQ(out->data()[i * 4 + 1 + c], expected) << value;
            }
    }
}

// ---- slider directions ---------------------------------------------------------------------------

float chroma(const float* p) { return std::max({p[1], p[2], p[3]}) - std::min({p[1], p[2], p[3]}); }
float colorLumaOf(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }
float warmth(const float* p) { return p[1] - p[3]; }
// Green against the mean of red and blue, so any grey measures 0 and a plain change of brightness
// on grey does not count as a tint. The green-cyan of kPixels gives 0.5 - 0.2 = 0.3.
float greenness(const float* p) { return p[2] - 0.5f * (p[1] + p[3]); }

// low and high are ordered by the measure they should give, not by the slider number, so low may
// be the larger number.
struct Direction {
    const char* cls;
    const char* identifier;
    float low, high;
    float (*measure)(const float*);  // summed over the display picture; must grow from low to high
};

// Tint runs from 50 to -50 because a higher tint lowers the green factor: filterTint gives 0.2 at
// 100 and 2.5 at -100. Smart saturation stops just above 0 because both of its sides reduce
// chroma; in the pinned rows the orange's 0.6 falls to about 0.2 at 100 and to 0.47 at -60.
const Direction kDirections[] = {
    {"QVSaturationEffect", "Saturation", -50, 50, chroma},
    {"QVVibranceEffectS", "QVVibranceEffectS_Vibrance", -50, 50, chroma},
    {"QVColorContrastEffect", "QVColorContrastEffect_ColorContrast", 20, 100, chroma},
    {"QVVibranceEffect", "QVVibranceEffect_vibrance", -50, 50, chroma},
    {"QVSmartSaturationEffect", "QVSmartSaturationEffect_SmartSaturation", -80, 0.5f, chroma},
    {"QVBrightnessEffect", "QVBrightnessEffect_Brightness", -50, 50, colorLumaOf},
    {"QVWhiteBalanceEffect", "QVWhiteBalanceEffect_Temperature", -50, 50, warmth},
    {"QVWhiteBalanceEffect", "QVWhiteBalanceEffect_Tint", 50, -50, greenness},
};

TEST(ColorEffects, EverySliderMovesThePictureItsWay) {
    const QVImage::Ref input = lgtest::makeDisplayImage(24, 16);
    for (const Direction& d : kDirections) {
        double sums[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const QVImage::Ref out = runColorEffect(effectWith(d.cls, d.identifier, k ? d.high : d.low), input);
            for (std::size_t i = 0; i < 24 * 16; ++i) sums[k] += d.measure(out->data() + i * 4);
        }
        // The sums run over 384 pixels, so the margin is under 3e-6 a pixel: this proves the
        // direction of a slider, not its strength.
        EXPECT_GT(sums[1], sums[0] + 1e-3) << d.identifier;
    }
}

TEST(ColorEffects, HueTurnsHues) {
    // +50 turns by 90 degrees: a pure red becomes chartreuse-green (hue 90).
    auto red = QVImage::withBuffer(static_cast<float*>(std::malloc(16)), 1, 1);
    // In A, R, G, B order this is red with an A of 1.
    const float px[4] = {1, 1, 0, 0};
    std::memcpy(red->data(), px, 16);
    const QVImage::Ref out = runColorEffect(effectWith("QVHueEffect", "QVHueEffect_hue", 50), red);
    // Hue 90 lies halfway between yellow (60) and green (120), so green is full and red is halfway
    // down.
    EXPECT_NEAR(out->data()[1], 0.5f, 1e-6f);
    EXPECT_NEAR(out->data()[2], 1.0f, 1e-6f);
    EXPECT_NEAR(out->data()[3], 0.0f, 1e-6f);
}

// ---- white balance -------------------------------------------------------------------------------

// Colour contrast and vibrance take a row four pixels at a time and its end one pixel at a time:
// every pixel comes out the same bytes either way, whatever its place among the four. The pixels
// include greys, ties between channels, hues either side of red, values beyond 0..1 and not
// numbers.
TEST(ColorEffects, FourAtATimeGivesThePixelsOfOneAtATime) {
    const float nan = std::nanf("");
    std::vector<std::array<float, 3>> pixels = {
        {0.8f, 0.4f, 0.2f}, {0.1f, 0.5f, 0.3f}, {0.9f, 0.15f, 0.12f}, {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f},
        {1.0f, 1.0f, 1.0f}, {0.7f, 0.7f, 0.2f}, {0.3f, 0.6f, 0.6f}, {0.6f, 0.2f, 0.6f}, {0.9f, 0.1f, 0.4f},
        {0.9f, 0.4f, 0.1f}, {1.7f, -0.3f, 0.5f}, {nan, 0.4f, 0.2f}, {0.2f, 0.2f, 0.21f}, {0.999f, 0.0f, 0.998f},
        {0.25f, 0.5f, 0.75f}, {0.05f, 0.02f, 0.01f}, {0.6f, 0.61f, 0.59f}, {0.0f, 1.0f, 0.0f}, {0.4f, 0.0f, 1.0f}};
    // Adds 37 scattered colours to the 20 chosen ones, 57 in all; the arguments are never
    // negative, so fmod keeps them in 0..1.
    for (int k = 0; k < 37; ++k) pixels.push_back({std::fmod(0.37f * k, 1.0f), std::fmod(0.71f * k + 0.2f, 1.0f), std::fmod(0.13f * k + 0.5f, 1.0f)});
    // Five pixels a row make one full group of four and a single one left over, so both paths run
    // in each row.
    const std::size_t N = pixels.size(), W = 5;
    auto* buf = static_cast<float*>(std::malloc(N * W * 16));
    auto put = [&](std::size_t row, std::size_t col, std::size_t which) {
        float* p = buf + (row * W + col) * 4;
        p[0] = 0.6f, p[1] = pixels[which][0], p[2] = pixels[which][1], p[3] = pixels[which][2];
    };
    // Row r holds pixels r to r + 3, wrapping at N, in the first four columns and pixel r again in
    // the last. Over all the rows each pixel therefore visits each of the four places once and the
    // single place once.
    for (std::size_t r = 0; r < N; ++r) {
        for (std::size_t j = 0; j < 4; ++j) put(r, j, (r + j) % N);
        put(r, 4, r);
    }
    const QVImage::Ref input = QVImage::withBuffer(buf, W, N);
    const std::tuple<const char*, const char*, float> settings[] = {
        {"QVColorContrastEffect", "QVColorContrastEffect_ColorContrast", 80.0f},
        {"QVColorContrastEffect", "QVColorContrastEffect_ColorContrast", 25.0f},
        {"QVVibranceEffectS", "QVVibranceEffectS_Vibrance", 60.0f},
        {"QVVibranceEffectS", "QVVibranceEffectS_Vibrance", -70.0f}};
    for (const auto& [cls, identifier, amount] : settings) {
        const QVImage::Ref out = runColorEffect(effectWith(cls, identifier, amount), input);
        for (std::size_t r = 0; r < N; ++r)
            for (std::size_t j = 0; j < 4; ++j) {
                const float* one = out->data() + (r * W + 4) * 4;
                // Pixel r sits in place j of row r - j. N is added first because the unsigned
                // subtraction would wrap: with N = 57, r = 0 and j = 3 the row is 54, whose fourth
                // pixel is (54 + 3) % 57 = 0.
                const float* four = out->data() + (((r + N - j) % N) * W + j) * 4;
                // Bytes are compared because a NaN is not equal to itself under ==, and because ==
                // would accept 0 for -0. The + 1 skips A.
                EXPECT_EQ(std::memcmp(one + 1, four + 1, 3 * sizeof(float)), 0) << cls << " " << amount << " pixel " << r << " lane " << j;
            }
    }
}

// Both conversions are made of two straight pieces that meet at 0, so the two ends have different
// slopes. Temperature -50 is halfway between 10000 and 5455, which is 7727.5; tint 40 is 1 - 0.4 x
// 0.8 = 0.68. A higher temperature slider means fewer kelvin and a warmer picture.
TEST(WhiteBalance, SlidersBecomeTheFiltersTemperatureAndTint) {
    EXPECT_FLOAT_EQ(QVWhiteBalanceEffect::filterTemperature(-100), 10000);
    EXPECT_FLOAT_EQ(QVWhiteBalanceEffect::filterTemperature(0), 5455);
    EXPECT_FLOAT_EQ(QVWhiteBalanceEffect::filterTemperature(100), 4000);
    EXPECT_FLOAT_EQ(QVWhiteBalanceEffect::filterTemperature(-50), 7727.5f);
    EXPECT_FLOAT_EQ(QVWhiteBalanceEffect::filterTint(-100), 2.5f);
    EXPECT_FLOAT_EQ(QVWhiteBalanceEffect::filterTint(0), 1);
    EXPECT_FLOAT_EQ(QVWhiteBalanceEffect::filterTint(100), 0.2f);
    EXPECT_FLOAT_EQ(QVWhiteBalanceEffect::filterTint(40), 0.68f);

    // -50 and 40: the black-body colour of 7727.5 K relative to the 5400 K row, green x 0.68.
    auto e = effectWith("QVWhiteBalanceEffect", "QVWhiteBalanceEffect_Temperature", -50);
    e->parameterForKey("Tint")->setValue(40);
    const QVImage::Ref out = runColorEffect(e, threePixels());
    float r, g, b, r0, g0, b0;
    // Only the ratio of the two colours matters: each channel is multiplied by its value at 7727.5
    // K over its value at 5400 K, and the result is limited to 0..1.
    getBlackBodyColorR(7727.5f, &r, &g, &b);
    getBlackBodyColorR(5400.0f, &r0, &g0, &b0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out->data()[i * 4 + 1], std::clamp(kPixels[i][0] * r / r0, 0.0f, 1.0f), 1e-5f);
        EXPECT_NEAR(out->data()[i * 4 + 2], std::clamp(kPixels[i][1] * 0.68f * g / g0, 0.0f, 1.0f), 1e-5f);
        EXPECT_NEAR(out->data()[i * 4 + 3], std::clamp(kPixels[i][2] * b / b0, 0.0f, 1.0f), 1e-5f);
        EXPECT_EQ(out->data()[i * 4], 0.6f);  // the filter's A = 1 does not leak out
    }
}

TEST(WhiteBalance, RawRecordsAndTheGroupSwitch) {
    QVRegisterLayerGroupClasses();
    auto group = QVMakeGroup("QVColorGroupS");
    // The white balance is expected as the group's fourth effect; if the order changes, the cast
    // gives null and the assertion stops the test here.
    auto wb = std::dynamic_pointer_cast<QVWhiteBalanceEffect>(group->effects()[3]);
    ASSERT_TRUE(wb);
    QVCamData raw = QVDefaultCamData();
    EXPECT_TRUE(wb->bypassOnDefaultParametersForCamData(raw));
    // Setting rgbMax is enough to make the record count as RAW. The white balance may then no
    // longer be skipped at its defaults, and the whole group has to be processed even with no
    // slider moved.
    raw.rgbMax = 16383;
    EXPECT_FALSE(wb->bypassOnDefaultParametersForCamData(raw));
    EXPECT_TRUE(group->needsProcessingForData(raw));
    EXPECT_FALSE(group->needsProcessingForData(QVDefaultCamData()));

    // Switched off, the group renders the defaults (5455 K, tint 1) whatever the sliders say.
    const QVImage::Ref input = threePixels();
    // Rendered before any slider moves, as the reference for the switched-off group. The defaults
    // still go through the filter, since 5455 K is measured against a 5400 K row.
    const QVImage::Ref atDefaults = runColorEffect(wb, input);
    wb->parameterForKey("Temperature")->setValue(80);
    const QVImage::Ref moved = runColorEffect(wb, input);
    // The moved slider must first be seen to change the picture, otherwise the equality below
    // would prove nothing.
    EXPECT_FALSE(lgtest::bitIdentical(moved, atDefaults));
    group->setEnabled(false);
    // The effect is run directly here, not through its group, so it has to look up the group's
    // switch by itself.
    EXPECT_TRUE(lgtest::bitIdentical(runColorEffect(wb, input), atDefaults));
}

// The kelvin form has its default, 6500, off the middle of 2000..20000, so each side is scaled
// apart: slider -50 is 6500 - 0.5 x 4500 = 4250 and slider 50 is 6500 + 0.5 x 13500 = 13250.
TEST(WhiteBalance, KelvinPresetsAndOlderDefaults) {
    auto wb = std::dynamic_pointer_cast<QVWhiteBalanceEffect>(effectWith("QVWhiteBalanceEffect", "QVWhiteBalanceEffect_Temperature", -50));
    ASSERT_TRUE(wb);
    for (const auto& [slider, kelvin] : {std::pair{-50.0f, 4250.0f}, std::pair{50.0f, 13250.0f}, std::pair{-100.0f, 2000.0f}, std::pair{100.0f, 20000.0f}}) {
        wb->parameterForKey("Temperature")->setValue(slider);
        const QVParameter::Ref k = wb->getRealTemperatureParameter();
        EXPECT_FLOAT_EQ(k->value(), kelvin);
        EXPECT_EQ(k->minValue(), 2000);
        EXPECT_EQ(k->defaultValue(), 6500);
        EXPECT_EQ(wb->parameterForKey("Temperature")->minValue(), -100);  // the own one stays
        // The slider is cleared first, so the value checked next can only have come from the
        // kelvin parameter.
        wb->parameterForKey("Temperature")->setValue(0);
        wb->applyRealTemperatureParameter(*k, false);
        EXPECT_NEAR(wb->parameterForKey("Temperature")->value(), slider, 1e-4f);
    }
    // Tint presets of another range land proportionally on each side of the default.
    QVParameter::Ref q = QVParameter::parameterWithName("Tint", 0, 10, 4, "QVWhiteBalanceEffect_Tint");
    // With range 0..10 and default 4, a value of 2 is halfway down to the minimum and gives -50,
    // while 7 is halfway up to the maximum and gives 50.
    for (const auto& [w, expected] : {std::pair{0.0f, -100.0f}, std::pair{10.0f, 100.0f}, std::pair{4.0f, 0.0f}, std::pair{2.0f, -50.0f}, std::pair{7.0f, 50.0f}}) {
        q->setValue(w);
        wb->applyRealTintParameter(*q, false);
        EXPECT_FLOAT_EQ(wb->parameterForKey("Tint")->value(), expected) << w;
    }
    // A temperature stored in kelvin form goes back to the slider form before rendering.
    auto t = wb->parameterForKey("Temperature");
    t->setMinValue(2000), t->setMaxValue(20000), t->setDefaultValue(6500), t->setValue(9000);
    wb->prepareForCamData(QVDefaultCamData());
    EXPECT_EQ(t->minValue(), -100);
    EXPECT_EQ(t->maxValue(), 100);
    // The stored number is not converted: 9000 K would be about 18.5 on the slider, but the
    // parameter returns to its default of 0.
    EXPECT_EQ(t->value(), 0);
    EXPECT_EQ(t->defaultValue(), 0);
}

}  // namespace

namespace {

// Colours in every sixth of the hue circle, both sides of the middle lightness, with each channel
// the largest in turn and ties between channels: a sector's formula swapped for another's shows.
QVImage::Ref sectorPixels() {
    // Six sectors with two hues and two lightness ranges each give 24 colours, and four with equal
    // channels make 28. The range middles are 0.275 and 0.625, one on each side of the L < 0.5
    // branch.
    std::vector<std::array<float, 3>> colours;
    for (int k = 0; k < 6; ++k)
        for (float offset : {0.06f, 0.13f})
            for (const auto& [lo, hi] : {std::pair{0.1f, 0.45f}, std::pair{0.35f, 0.9f}}) {
                // Hue k/6 + offset: the sector's rising or falling channel part of the way.
                const float x = offset * 6.0f;
                // The middle channel rises with hue in even sectors and falls in odd ones. For k =
                // 1, offset 0.06 and range 0.1..0.45, x is 0.36 and mid is 0.1 + 0.35 x 0.64 =
                // 0.324, giving {0.324, 0.45, 0.1}.
                const float mid = lo + (hi - lo) * (k % 2 == 0 ? x : 1.0f - x);
                const std::array<float, 3> sector[6] = {{hi, mid, lo}, {mid, hi, lo}, {lo, hi, mid},
                                                        {lo, mid, hi}, {mid, lo, hi}, {hi, lo, mid}};
                colours.push_back(sector[k]);
            }
    // Ties for the largest channel, where the order of the hue branches decides, and a grey that
    // has no hue at all.
    for (const auto& tie : std::vector<std::array<float, 3>>{{0.7f, 0.7f, 0.2f}, {0.2f, 0.6f, 0.6f}, {0.6f, 0.2f, 0.6f}, {0.4f, 0.4f, 0.4f}})
        colours.push_back(tie);
    auto img = QVImage::withBuffer(static_cast<float*>(std::malloc(colours.size() * 16)), colours.size(), 1);
    for (std::size_t i = 0; i < colours.size(); ++i)
        img->data()[i * 4] = 0.6f, img->data()[i * 4 + 1] = colours[i][0], img->data()[i * 4 + 2] = colours[i][1],
        img->data()[i * 4 + 3] = colours[i][2];
    return img;
}

// Vibrance of the colour group written out with the HSL conversions of the colour effects.
std::array<float, 3> referenceVibranceS(const float* p, float v) {
    // Maps -100..100 to 0..0.75. The value 0.5, where the saturation formula changes branch below,
    // is reached at v = 100/3.
    const float a = 0.75f * ((v + 100) / 200);
    const float r = p[1], g = p[2], b = p[3];
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), L = (mx + mn) / 2;
    float H = 0, S = 0;
    if (mx != mn) {
        const float d = mx - mn;
        S = L < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
        // Red is tested before green, which settles ties; the 6 is added when blue exceeds green
        // so that H does not go negative.
        if (mx == r) H = (g - b) / d + (g < b ? 6.0f : 0.0f);
        else if (mx == g) H = (b - r) / d + 2;
        else H = (r - g) / d + 4;
        H /= 6;
    }
    // Distance from red around the hue circle, at most 0.5, so hues on both sides of red are
    // treated alike.
    const float dist = H > 0.5f ? 1 - H : H;
    const float w = dist <= 0.01875f ? 0.0f : dist > 0.3f ? 1.0f : (dist - 0.01875f) / (0.3f - 0.01875f);
    // The weight is 0 near red, 1 beyond 0.3 and linear between; the last factor is strongest at S
    // = 0.5 and vanishes at 0 and 1. For the orange of kPixels, L = 0.5, S = 0.6 and hue 1/18 give
    // w = 0.1309 and gg = 0.0785.
    const float gg = 0.5f * (L + 1) * w * (1 - 2 * std::fabs(S - 0.5f));
    const float S1 = a < 0.5f ? S + (1 - 2 * a) * (2 * a * (1 - gg) * S - S) : S + 10 * (a - 0.5f) * 2 * gg * S;
    // Pulls the result back towards S, more so the more saturated the colour is. For that orange
    // at v = 60, S1 is 0.6942 and S2 is 0.6377, so red is 0.5 + 0.3188 = 0.8188, the pinned value.
    // At v = -100, S1 is 0 and S x S is left.
    float S2 = S1 + (S - S1) * S;
    // Written as a negated test so that a NaN saturation gives the grey as well.
    if (!(S2 > 0)) return {L, L, L};
    S2 = std::min(S2, 1.0f);
    const float q = L < 0.5f ? L * (1 + S2) : L + S2 - L * S2, pp = 2 * L - q;
    // Takes a hue on the 0..1 circle; the shifts by a third can pass either end, so it is wrapped
    // before the piece is picked.
    auto channel = [&](float x) {
        if (x < 0) x += 1;
        if (x > 1) x -= 1;
        return x < 1.0f / 6 ? pp + (q - pp) * 6 * x : x < 0.5f ? q : x < 2.0f / 3 ? pp + (q - pp) * (2.0f / 3 - x) * 6 : pp;
    };
    return {channel(H + 1.0f / 3), channel(H), channel(H - 1.0f / 3)};
}

// The hue turn of the older colour group written out with HSV in double, the sextant table back.
std::array<float, 3> referenceHue(const float* p, float v) {
    const double r = p[1], g = p[2], b = p[3];
    const double V = std::max({r, g, b}), delta = V - std::min({r, g, b});
    // Black and greys have no hue to turn, and returning here also keeps the divisions by V and
    // delta from dividing by zero.
    if (!(V > 0) || delta == 0) return {p[1], p[2], p[3]};
    const double S = delta / V;
    double H = r == V ? 60 * ((g - b) / delta) : g == V ? 60 * (2 + (b - r) / delta) : 60 * (4 + (r - g) / delta);
    if (H < 0) H += 360;
    // 1.8 degrees a slider step, so the ends turn by half a circle, and one wrap on either side is
    // enough.
    H += 1.8 * v;
    if (H < 0) H += 360;
    else if (H > 360) H -= 360;
    // The wrap above leaves exactly 360 alone; here it becomes 0, so that the sextant stays within
    // 0..5.
    if (H >= 360) H = 0;
    const double h = H / 60;
    const int i = static_cast<int>(h);
    // The orange has hue 20 and S = 0.75. Turned by 90 degrees it is at 110, so i = 1, f = 0.833,
    // q = 0.8 x (1 - 0.625) = 0.3 and pp = 0.2; row 1 gives {0.3, 0.8, 0.2}, as pinned.
    const double f = h - i, pp = V * (1 - S), q = V * (1 - S * f), t = V * (1 - S * (1 - f));
    const double rows[6][3] = {{V, t, pp}, {q, V, pp}, {pp, V, t}, {pp, q, V}, {t, pp, V}, {V, pp, q}};
    const double* row = rows[std::min(i, 5)];
    return {static_cast<float>(row[0]), static_cast<float>(row[1]), static_cast<float>(row[2])};
}

TEST(ColorEffects, VibranceAndHueInEverySectorMatchTheirFormulasWrittenOut) {
    const QVImage::Ref input = sectorPixels();
    const std::size_t n = input->imageWidth();
    // The first three amounts lie below 100/3 and the last two above it, so both saturation
    // branches are compared in every sector.
    for (float v : {-100.0f, -40.0f, 20.0f, 60.0f, 100.0f}) {
        const QVEffect::Ref e = effectWith("QVVibranceEffectS", "QVVibranceEffectS_Vibrance", v);
        for (const QVImage::Ref& out : lgtest::runAtEveryRowWidth(e, input))
            for (std::size_t i = 0; i < n; ++i) {
                const std::array<float, 3> want = referenceVibranceS(input->data() + i * 4, v);
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(out->data()[i * 4 + 1 + c], want[c], 2e-6f) << "vibrance " << v << " pixel " << i << " channel " << c;
            }
    }
    // These turn by -126, 54 and 180 degrees, which makes hues wrap past both ends of the circle.
    for (float v : {-70.0f, 30.0f, 100.0f}) {
        const QVImage::Ref out = runColorEffect(effectWith("QVHueEffect", "QVHueEffect_hue", v), input);
        for (std::size_t i = 0; i < n; ++i) {
            const std::array<float, 3> want = referenceHue(input->data() + i * 4, v);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out->data()[i * 4 + 1 + c], want[c], 2e-6f) << "hue " << v << " pixel " << i << " channel " << c;
        }
    }
}

}  // namespace
