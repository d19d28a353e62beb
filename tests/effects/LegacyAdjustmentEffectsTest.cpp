// The adjustment effects of the legacy groups: their slider maps and the worked values, pixels
// pinned against values computed by hand from the formulas, gating of the secondary sliders, and the
// reproducible grain.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LegacyTestUtil.h"
#include "kernels/VL_Effects.h"
#include "kernels/guided_filter.h"
#include "kernels/split_image_to_details.h"
#include "layergroups/QVLegacyEffectsSupport.h"
#include "layergroups/QVLegacyGroups.h"

namespace {

using legacytest::flatImage;
using legacytest::makeEffect;
using legacytest::runEffect;

bool counts(const QVEffect::Ref& e, const char* key) {
    bool flag = false;
    e->parameterChanged(*e->parameterForKey(key), &flag);
    return flag;
}

struct MapRow {
    const char* what;
    float (*map)(float);
    float slider, expected;
};

const MapRow kMaps[] = {
    {"sharpen radius", QVSharpenEffect::radius, 0, 0.5f},
    {"sharpen radius", QVSharpenEffect::radius, 50, 0.6f},
    {"sharpen radius", QVSharpenEffect::radius, 100, 1.5f},
    {"sharpen dehalo", QVSharpenEffect::dehalo, 50, 0.4f},
    {"sharpen dehalo", QVSharpenEffect::dehalo, 100, 1.0f},
    {"sharpen masking", QVSharpenEffect::masking, 35, 0.245f},
    {"sharpen masking", QVSharpenEffect::masking, 100, 1.0f},
    {"sharpen amount", QVSharpenEffect::amount, 100, 16.0f},
    {"lens blur opacity", QVZoomBlurEffect::opacityMix, 30, 0.5f},
    {"lens blur opacity", QVZoomBlurEffect::opacityMix, 100, 1.0f},
    {"lens blur opacity", QVZoomBlurEffect::opacityMix, 0, 0.0f},
    {"lens blur transition", QVZoomBlurEffect::growthExponent, -100, 1.0f},
    {"lens blur transition", QVZoomBlurEffect::growthExponent, 0, 2.0f},
    {"lens blur transition", QVZoomBlurEffect::growthExponent, 100, 4.0f},
    {"grain size", QVGrainEffect::grainSize, 0, 0.0f},
    {"grain size", QVGrainEffect::grainSize, 50, 0.25f},
    {"grain size", QVGrainEffect::grainSize, 100, 2.5f},
    {"grain contrast", QVGrainEffect::grainContrast, 0, 0.5f},
    {"grain contrast", QVGrainEffect::grainContrast, 50, 1.0f},
    {"grain contrast", QVGrainEffect::grainContrast, 100, 2.5f},
};

TEST(LegacyAdjustmentMaps, WorkedValues) {
    for (const auto& row : kMaps)
        EXPECT_NEAR(row.map(row.slider), row.expected, 2e-6f) << row.what << " " << row.slider;
    // The sharpen blur: sigma 0.6 for 800 pixels, 2.4 for 4096 at scale 1 and the default radius.
    EXPECT_NEAR(QVSharpenEffect::blurSigma(1.0f, QVSharpenEffect::radius(50), 800), 0.6f, 1e-6f);
    EXPECT_NEAR(QVSharpenEffect::blurSigma(1.0f, QVSharpenEffect::radius(50), 4096), 2.4f, 1e-5f);
    // Detail 0.1 at the default dehalo: t = 0.64 -> 0.036, then the pull 0.036 + 0.4 (0 - 0.036).
    EXPECT_NEAR(QVSharpenEffect::dampedDetail(0.1f, 0.4f, 0.4f), 0.0216f, 1e-7f);
    EXPECT_EQ(QVSharpenEffect::dampedDetail(-0.01f, 0.0f, 0.4f), -0.01f);  // negative detail is not pulled
    // Bleach: the defaults with Amount 100; saturation ends; local contrast at its end; the curve.
    auto s = QVComplexBleachEffect::settingsFor(0, -50, 50, 50, 100);
    EXPECT_FLOAT_EQ(s.saturation, 0.5f);
    EXPECT_FLOAT_EQ(s.contrast, 0.6f);
    EXPECT_FLOAT_EQ(s.localContrast, 0.5f);
    EXPECT_FLOAT_EQ(s.amount, 1.0f);
    EXPECT_FLOAT_EQ(QVComplexBleachEffect::settingsFor(0, -100, 50, 100, 0).saturation, 0.0f);
    EXPECT_FLOAT_EQ(QVComplexBleachEffect::settingsFor(0, 100, 50, 100, 0).saturation, 1.2f);
    EXPECT_FLOAT_EQ(QVComplexBleachEffect::settingsFor(0, 0, 50, 100, 0).localContrast, 2.0f);
    EXPECT_FLOAT_EQ(QVComplexBleachEffect::settingsFor(100, 0, 50, 0, 0).brightness, 2.0f);
    EXPECT_NEAR(QVComplexBleachEffect::brightnessCurve(0.5f, 2.0f), 0.731059f, 1e-6f);
    EXPECT_EQ(QVComplexBleachEffect::brightnessCurve(0.37f, 0.0f), 0.37f);
    // Grain: the blur radius from 1 (size 0) to 2.5 W (oW / cw) / 1024 + 1; samples per pixel.
    EXPECT_FLOAT_EQ(QVGrainEffect::blurRadius(0, 2048, 4096, 4096), 1.0f);
    EXPECT_FLOAT_EQ(QVGrainEffect::blurRadius(100, 1024, 4096, 2048), 6.0f);
    EXPECT_EQ(QVGrainEffect::samplesPerPixel(4000, 3000, 4000, 3000), 1u);
    EXPECT_EQ(QVGrainEffect::samplesPerPixel(1000, 750, 4000, 3000), 16u);
    EXPECT_EQ(QVGrainEffect::samplesPerPixel(10, 10, 0, 0), 1u);  // no crop rectangle
}

TEST(LegacyProContrast, MidtonesAndHighlightsWorkedValues) {
    // Midtones 100, offset 50 (gain 1.7): 0.5 stays, 0.6 becomes 0.646480 with the bells
    // s 0.069944, d 0.744113, h 0.306588.
    auto e = makeEffect("QVSmartContrastEffect", {{"Midtones", 100}});
    EXPECT_NEAR(runEffect(e, flatImage(3, 2, 0.5f, 0.5f, 0.5f))->data()[1], 0.5f, 1e-6f);
    EXPECT_NEAR(runEffect(e, flatImage(3, 2, 0.6f, 0.6f, 0.6f))->data()[2], 0.646480f, 1e-5f);
    // Highlights 40 with offset 100: pivot 1, contrast 0.8, gain 1.56 -> 0.6 becomes 0.538718.
    e = makeEffect("QVSmartContrastEffect", {{"Highlights", 40}, {"MiddleH", 100}});
    const auto out = runEffect(e, flatImage(3, 2, 0.6f, 0.6f, 0.6f));
    EXPECT_NEAR(out->data()[1], 0.538718f, 1e-5f);
}

TEST(LegacyProContrast, AnOffsetCountsOnlyWithItsZonesContrast) {
    auto e = makeEffect("QVSmartContrastEffect", {{"MiddleM", 80}});
    EXPECT_FALSE(counts(e, "MiddleM"));
    EXPECT_FALSE(e->hasChangedValues());
    e->parameterForKey("Shadows")->setValue(10);  // another zone's contrast does not open it
    EXPECT_FALSE(counts(e, "MiddleM"));
    e->parameterForKey("Midtones")->setValue(10);
    EXPECT_TRUE(counts(e, "MiddleM"));
    EXPECT_TRUE(counts(e, "Highlights"));
}

TEST(LegacySharpen, GatingAndTheMaskView) {
    auto e = makeEffect("QVSharpenEffect", {{"Radius", 80}});
    EXPECT_FALSE(counts(e, "Radius"));
    EXPECT_FALSE(e->hasChangedValues());
    e->parameterForKey("Amount")->setValue(40);
    EXPECT_TRUE(counts(e, "Radius"));

    const auto input = lgtest::makeDisplayImage(32, 24);
    e->keepAlternateImageForParameter(e->parameterForKey("Masking").get());
    runEffect(e, input);
    ASSERT_TRUE(e->alternateImage());
    std::vector<float> mask(32 * 24 * 4);
    VLFX_MakeEdgesMaskARGBFFFF(input->data(), mask.data(), 32, 24, 1.0f - QVSharpenEffect::masking(35));
    EXPECT_EQ(std::memcmp(e->alternateImage()->data(), mask.data(), mask.size() * 4), 0);
    e->keepAlternateImageForParameter(e->parameterForKey("Radius").get());
    EXPECT_FALSE(e->alternateImage());
}

TEST(LegacySharpen, AmountZeroOnlyRebuildsThePixel) {
    // With Amount 0 every pixel keeps its luminance: only the colour round trip and the clamp remain.
    auto e = makeEffect("QVSharpenEffect", {{"Radius", 70}});
    const auto input = lgtest::makeDisplayImage(32, 24);
    const auto out = runEffect(e, input);
    EXPECT_LT(lgtest::meanAbsDifference(out, input), 2e-4f);
}

TEST(LegacyBleach, AmountZeroAndAFlatGrey) {
    auto e = makeEffect("QVComplexBleachEffect", {});
    const auto input = lgtest::makeDisplayImage(24, 16);
    EXPECT_TRUE(lgtest::bitIdentical(runEffect(e, input), input));
    // Grey 0.3 at the defaults, Amount 100. The filter moves a flat plane to some L; then
    // c1 = 0.3 ((L + 0.01) / 0.31 - 1) 0.5 + 0.3), the saturation keeps a grey, the overlay takes the
    // multiply form 2 c1^2 (c1 < 0.45) and the contrast mix 0.6 of it plus 0.4 c1.
    std::vector<float> plane(24 * 16, 0.3f);
    ASSERT_TRUE(QVComplexBleachEffect::applyLuminanceFilter(plane.data(), 24, 16));
    const double L = plane[100];
    const double c1 = 0.3 * (((L + 0.01) / 0.31 - 1.0) * 0.5 + 1.0);
    ASSERT_LT(c1, 0.45);
    const double expected = 2.0 * c1 * c1 * 0.6 + c1 * 0.4;
    e = makeEffect("QVComplexBleachEffect", {{"bleachOpacity", 100}});
    const auto out = runEffect(e, flatImage(24, 16, 0.3f, 0.3f, 0.3f));
    EXPECT_NEAR(out->data()[4 * 100 + 1], expected, 1e-5);
    EXPECT_EQ(out->data()[4 * 100], 0.5f);
    // Saturation -100 turns a colour grey before the overlay; +100 keeps most of it.
    const auto colour = flatImage(24, 16, 0.6f, 0.3f, 0.2f);
    e = makeEffect("QVComplexBleachEffect", {{"bleachOpacity", 100}, {"saturation", -100}});
    const auto grey = runEffect(e, colour);
    EXPECT_NEAR(grey->data()[4 * 100 + 1], grey->data()[4 * 100 + 3], 1e-6f);
    e = makeEffect("QVComplexBleachEffect", {{"bleachOpacity", 100}, {"saturation", 100}});
    EXPECT_GT(runEffect(e, colour)->data()[4 * 100 + 1] - runEffect(e, colour)->data()[4 * 100 + 3], 0.1f);
}

TEST(LegacyLensBlur, OpacityThirtyIsHalfAndAmountZeroBlursNothing) {
    const auto input = lgtest::makeDisplayImage(48, 36);
    input->data()[5] = 1.7f;  // an HDR value: the passes limit it to 1
    auto full = runEffect(makeEffect("QVZoomBlurEffect", {{"Amount", 100}}), input);
    auto half = runEffect(makeEffect("QVZoomBlurEffect", {{"Amount", 100}, {"Opacity", 30}}), input);
    EXPECT_GT(lgtest::meanAbsDifference(full, input), 0.005f);
    for (std::size_t i = 0; i < 48 * 36 * 4; ++i)
        if (i % 4) {
            ASSERT_NEAR(half->data()[i], input->data()[i] + 0.5f * (full->data()[i] - input->data()[i]), 1e-6f) << i;
        }
    auto none = runEffect(makeEffect("QVZoomBlurEffect", {{"Radius", 10}}), input);
    for (std::size_t i = 0; i < 48 * 36 * 4; ++i)
        if (i % 4) {
            ASSERT_FLOAT_EQ(none->data()[i], std::min(input->data()[i], 1.0f)) << i;
        }
}

// The passes written plainly: every tap of the pixel's own tent, edges repeated.
void directTent(const std::vector<float>& src, std::vector<float>& dst, const std::vector<float>& radii, int W, int H,
                bool vertical) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float r = radii[y * W + x];
            double sum[3] = {0, 0, 0}, weights = 0;
            for (int j = -static_cast<int>(std::ceil(r)); j <= static_cast<int>(std::ceil(r)); ++j) {
                if (!(std::abs(j) < r)) continue;
                const double w = 1.0 - std::abs(j) / static_cast<double>(r);
                const int sx = vertical ? x : std::clamp(x + j, 0, W - 1), sy = vertical ? std::clamp(y + j, 0, H - 1) : y;
                for (int c = 0; c < 3; ++c) sum[c] += w * src[(sy * W + sx) * 4 + 1 + c];
                weights += w;
            }
            for (int c = 0; c < 3; ++c) {
                const float v = static_cast<float>(sum[c] / weights);
                dst[(y * W + x) * 4 + 1 + c] = vertical ? v : std::clamp(v, 0.0f, 1.0f);
            }
        }
}

TEST(LegacyLensBlur, TheBlurIsTwoTentPassesOfEachPixelsOwnRadius) {
    const int W = 40, H = 30;
    const auto input = lgtest::makeDisplayImage(W, H);
    auto e = makeEffect("QVZoomBlurEffect", {{"Amount", 100}, {"Radius", 10}, {"Softness", -60}});
    const auto out = runEffect(e, input, qv::Size{400, 300}, qv::Rect{200, 0, 40, 30});
    QVPreprocessor pre;
    pre.setImage(input, nullptr, qv::Size{400, 300}, qv::Rect{200, 0, 40, 30}, QVDefaultCamData());
    std::vector<float> radii(W * H);
    QVZoomBlurEffect::radiusMap(radii.data(), W, H, pre, {0.5, 0.5}, 100, 10, -60);
    EXPECT_GT(*std::max_element(radii.begin(), radii.end()), 3.0f);
    std::vector<float> a(input->data(), input->data() + W * H * 4), t(a.size());
    std::vector<float> b(a.size());
    directTent(a, t, radii, W, H, true);
    directTent(t, b, radii, W, H, false);
    directTent(b, t, radii, W, H, true);
    directTent(t, b, radii, W, H, false);
    for (int i = 0; i < W * H * 4; ++i)
        if (i % 4) {
            ASSERT_NEAR(out->data()[i], b[i], 2e-5f) << i;
        }
}

TEST(LegacyLensBlur, SharpZoneStaysOnTheOriginal) {
    QVPreprocessor pre;
    const auto image = lgtest::makeDisplayImage(100, 80);
    // The right half of a 200 x 80 original: the original's centre is the pass's left edge.
    pre.setImage(image, nullptr, qv::Size{200, 80}, qv::Rect{100, 0, 100, 80}, QVDefaultCamData());
    std::vector<float> r(100 * 80);
    QVZoomBlurEffect::radiusMap(r.data(), 100, 80, pre, {0.5, 0.5}, 100, 50, 0);
    EXPECT_EQ(r[40 * 100 + 0], 1.0f);
    EXPECT_GT(r[40 * 100 + 99], 1.5f);
    // Radius 100 keeps the ellipse of half-axes 0.35 oW, 0.35 oH sharp: 0.34 oW to the right is
    // inside, 0.36 oW outside.
    QVZoomBlurEffect::radiusMap(r.data(), 100, 80, pre, {0.5, 0.5}, 100, 100, 0);
    EXPECT_EQ(r[40 * 100 + 68], 1.0f);
    EXPECT_GT(r[40 * 100 + 72], 1.0f);
    // The centre is read from the cell's values, rounded to single precision.
    auto e = std::dynamic_pointer_cast<QVZoomBlurEffect>(makeEffect("QVZoomBlurEffect", {}));
    ASSERT_TRUE(e);
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(e->parameters().back());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->cellClass(), "QVVignetteControlCell");
    cell->updateValues({qv::ArchiveValue::real(0.1), qv::ArchiveValue::real(0.9)}, false);
    EXPECT_EQ(e->blurCenter().x, static_cast<double>(0.1f));
    EXPECT_EQ(e->blurCenter().y, static_cast<double>(0.9f));
    bool flag = false;
    e->parameterChanged(*cell, &flag);
    EXPECT_TRUE(flag);  // the centre always counts
}

TEST(LegacyGrain, NoiseValues) {
    EXPECT_EQ(QVGrainEffect::noiseValue(0.0f, 0.8f, 1.0f), 0.0f);  // overlay on black is black
    // White: b = 0.86956525, v = 1 - 0.2608695 (1 - g), times 1.15.
    EXPECT_NEAR(QVGrainEffect::noiseValue(1.0f, 0.2f, 1.0f), 0.910000f, 1e-6f);
    EXPECT_EQ(QVGrainEffect::noiseValue(1.0f, 0.5f, 1.0f), 1.0f);
    // Contrast 100 (2.5): a sample 0.2 from the middle already ends at 0 or 1.
    EXPECT_EQ(QVGrainEffect::noiseValue(0.5f, 0.29f, 2.5f), 0.0f);
}

TEST(LegacyGrain, SameBytesEveryRunWhateverOtherThreadsDraw) {
    const auto input = lgtest::makeDisplayImage(64, 48);
    auto e = makeEffect("QVGrainEffect", {{"Amount", 70}, {"Size", 30}});
    const auto first = runEffect(e, input);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop) (void)std::rand();
    });
    const auto second = runEffect(e, input);
    stop = true;
    other.join();
    EXPECT_TRUE(lgtest::bitIdentical(first, second));
    EXPECT_EQ(first->data()[0], 1.0f);
    // A smaller preview of the same original averages more samples: another pattern.
    const auto preview = runEffect(e, input, qv::Size{128, 96}, qv::Rect{0, 0, 128, 96});
    EXPECT_FALSE(lgtest::bitIdentical(first, preview));
}

TEST(LegacyBiColor, WhiteFiltersBrightenAndTheRampIsFixedOnTheOriginal) {
    float c[3];
    QVBiColorEffect::filterColor(0.0f, 1.0f, c);
    EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{1, 0, 0}));
    QVBiColorEffect::filterColor(0.3f, 0.0f, c);
    EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{1, 1, 1}));
    // Both saturations 0, full intensity and opacity: S = 2g - g^2 with g = 0.5^2.4 -> 0.640309.
    auto e = makeEffect("QVBiColorEffect", {{"opacity", 100}, {"color1sat", 0}, {"color2sat", 0}});
    auto out = runEffect(e, flatImage(8, 6, 0.5f, 0.5f, 0.5f));
    EXPECT_NEAR(out->data()[1], 0.640309f, 1e-5f);
    EXPECT_EQ(out->data()[0], 0.5f);

    // Red below, blue above (angle 0): the second colour is at the top.
    e = makeEffect("QVBiColorEffect", {{"opacity", 100}, {"color2hue", 240}});
    const auto grey = flatImage(64, 48, 0.5f, 0.5f, 0.5f);
    const auto whole = runEffect(e, grey);
    const float* top = whole->data() + 4 * 2;
    const float* bottom = whole->data() + (47 * 64 + 2) * 4;
    EXPECT_GT(top[3], top[1]);
    EXPECT_GT(bottom[1], bottom[3]);
    // The top half rendered alone (its crop rectangle starts 24 rows up from the bottom) shows the
    // same pixels as the top half of the whole picture.
    const auto topHalf = runEffect(e, flatImage(64, 24, 0.5f, 0.5f, 0.5f), qv::Size{64, 48}, qv::Rect{0, 24, 64, 24});
    EXPECT_EQ(std::memcmp(topHalf->data(), whole->data(), 64 * 24 * 16), 0);
}

TEST(LegacyDeJPEG, SameAsTheSmoothAreaEffectWithVisibleSliders) {
    auto dejpeg = makeEffect("QVDeJPEGEffect", {{"Amount", 60}, {"Strength", 30}});
    auto smooth = makeEffect("QVSmoothAreaEffect", {{"Amount", 60}, {"Strength", 30}});
    const auto input = lgtest::makeDisplayImage(48, 36);
    EXPECT_TRUE(lgtest::bitIdentical(runEffect(dejpeg, input), runEffect(smooth, input)));
    for (const auto& p : dejpeg->parameters()) {
        EXPECT_FALSE(p->isHidden());
        EXPECT_FALSE(p->onGroupBackground());
    }
    EXPECT_EQ(dejpeg->parameters()[0]->identifier(), "QVDeJPEGEffect_Amount");
}

}  // namespace

namespace {

TEST(LegacyTonalContrast, ZoneBellsAndTheMidtonesHundredCase) {
    EXPECT_NEAR(qvlegacy::shadowsBell(0.5f), 0.394170f, 1e-6f);
    EXPECT_NEAR(qvlegacy::midtonesBell(0.25f), 0.971960f, 1e-6f);
    EXPECT_EQ(qvlegacy::highlightsBell(0.7f), 1.0f);  // 1.0285 clamped
    EXPECT_EQ(qvlegacy::shadowsBell(0.0f), 1.0f);
    // Midtones 100: a base of 0.5 gets w = 0.954 min(1, 2) = 0.954, its detail times 4.816.
    const qvlegacy::ZoneValues midtones{0.0f, 0.954f, 0.0f};
    EXPECT_FLOAT_EQ(qvlegacy::zoneWeight(midtones, 0.5f), 0.954f);
    EXPECT_NEAR(qvlegacy::contrastStep(0.6f, 0.5f, 0.954f), 0.9816f, 1e-6f);
    // The micro slider maps at their ends and middles.
    EXPECT_FLOAT_EQ(qvlegacy::microSoftness(0), 0.05f);
    EXPECT_FLOAT_EQ(qvlegacy::microSoftness(50), 0.1f);
    EXPECT_FLOAT_EQ(qvlegacy::microSoftness(100), 1.0f);
    EXPECT_FLOAT_EQ(qvlegacy::microStrength(0), 0.1f);
    EXPECT_FLOAT_EQ(qvlegacy::microStrength(50), 2.0f);
    EXPECT_FLOAT_EQ(qvlegacy::microStrength(100), 3.0f);
    EXPECT_FLOAT_EQ(QVTonalContrastGlobalEffect::globalSoftness(50), 1.0f);
    EXPECT_FLOAT_EQ(QVTonalContrastGlobalEffect::globalStrength(0), 0.1f);
    EXPECT_FLOAT_EQ(QVTonalContrastGlobalEffect::globalStrength(100), 2.0f);
}

TEST(LegacyTonalContrast, SoftnessAndAmountCountOnlyWithAZone) {
    auto e = makeEffect("QVTonalContrastEffect", {{"Softness", 80}, {"Amount", 10}});
    EXPECT_FALSE(e->hasChangedValues());
    e->updateParameterState();
    e->parameterForKey("Shadows")->setValue(20);
    EXPECT_TRUE(counts(e, "Softness"));
    auto g = makeEffect("QVTonalContrastGlobalEffect", {{"Highlights", 30}, {"SoftnessM", 70}});
    EXPECT_TRUE(counts(g, "Softness"));
    EXPECT_FALSE(counts(g, "SoftnessM"));  // the Micro tab has no zone of its own in use
}

TEST(LegacyTonalContrast, FlatPictures) {
    // No detail: the step keeps the base, and only a luminance above 1 is brought back to 1.
    auto e = makeEffect("QVTonalContrastEffect", {{"Midtones", 100}});
    auto out = runEffect(e, flatImage(20, 12, 1.5f, 1.5f, 1.5f));
    EXPECT_NEAR(out->data()[41], 1.5f * 1.001f / 1.501f, 1e-5f);
    EXPECT_EQ(out->data()[40], 1.0f);
    auto te = std::dynamic_pointer_cast<QVTonalContrastEffect>(e);
    ASSERT_TRUE(te && te->pixelsDetails(0) && te->pixelsDetails(1));
    EXPECT_NEAR(te->pixelsDetails(0)[7], 1.5f, 1e-6f);
    // The Global tab's base of a flat colour is the colour itself: nothing changes, A stays.
    auto g = makeEffect("QVTonalContrastGlobalEffect", {{"Midtones", 70}});
    const auto colour = flatImage(20, 12, 0.3f, 0.5f, 0.7f);
    out = runEffect(g, colour);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(out->data()[40 + c], colour->data()[40 + c], 1e-5f) << c;
}

TEST(LegacyStructureEffects, WorkedValues) {
    EXPECT_FLOAT_EQ(QVStructureEffect::detailFactor(0), 0.0f);
    EXPECT_FLOAT_EQ(QVStructureEffect::detailFactor(50), 1.0f);
    EXPECT_FLOAT_EQ(QVStructureEffect::detailFactor(100), 4.0f);
    EXPECT_FLOAT_EQ(QVStructureEffect::radiusFactor(0), 0.2f);
    EXPECT_FLOAT_EQ(QVStructureEffect::radiusFactor(50), 2.0f);
    EXPECT_FLOAT_EQ(QVStructureEffect::radiusFactor(100), 4.0f);
    // Amount 100, Protection 100: the factor at base b is 4 - 3 x 1.3 sqrt(b): 0.49 at 0.81, 0.1 at 1.
    EXPECT_NEAR(QVStructureEffect::structure(0.81f, 0.1f, 4.0f, 1.0f), 0.859f, 1e-6f);
    EXPECT_NEAR(QVStructureEffect::structure(1.0f, -0.5f, 4.0f, 1.0f), 0.95f, 1e-6f);
    EXPECT_EQ(QVStructureEffect::structure(0.5f, 0.3f, 1.0f, 0.0f), 0.8f);
}

// The structure pass written out on half of an original's width (scale 2): the guided base of
// the copy with A 0, radius r x 2 x 0.09 x 128 x scale x W / 2260 and eps 0.04, and each channel's
// detail scaled by a + p (1 - a) q with q = (0.3 p + 1) sqrt(base); Amount 0 leaves the base.
TEST(LegacyStructureEffects, StructureScalesTheDetailOverItsGuidedBase) {
    constexpr std::size_t W = 48, H = 32;
    const auto input = lgtest::makeDisplayImage(W, H);
    struct Case {
        float amount, size, protection;
        float a, r;  // by hand: a = 2 A (A <= 0.5) else 6 (A - 0.5) + 1; r = 3.6 x + 0.2 (x <= 0.5) else 4 (x - 0.5) + 2
    };
    const Case cases[] = {{80, 30, 60, 2.8f, 1.28f}, {30, 90, 0, 0.6f, 3.6f}, {0, 50, 100, 0.0f, 2.0f}};
    for (const Case& c : cases) {
        const auto e = makeEffect("QVStructureEffect", {{"LStructureAmountGlobal", c.amount}, {"LStructureR", c.size},
                                                         {"LStructureHP", c.protection}});
        const auto out = runEffect(e, input, qv::Size{96, 64}, qv::Rect{24, 16, 48, 32});
        std::vector<float> C(input->data(), input->data() + W * H * 4), base(W * H * 4);
        for (std::size_t i = 0; i < W * H; ++i) C[i * 4] = 0.0f;
        guided_filter_argb(C.data(), base.data(), W, H, c.r * 2 * 0.09f * 128 * 2.0f * float(W) / 2260, 0.04f);
        const float p = c.protection / 100;
        for (std::size_t i = 0; i < W * H * 4; ++i) {
            if (i % 4 == 0) {
                ASSERT_EQ(out->data()[i], 0.0f) << i;
                continue;
            }
            const float b = base[i], d = C[i] - b;
            const float q = (0.299999952f * p + 1) * std::sqrt(std::max(b, 0.0f));
            ASSERT_NEAR(out->data()[i], std::clamp(b + d * (c.a + p * (1 - c.a) * q), 0.0f, 1.0f), 2e-6f)
                << c.amount << " at " << i / 4 << " channel " << i % 4;
        }
        EXPECT_GT(lgtest::meanAbsDifference(out, input), 0.002f) << c.amount;  // the fixture shows the detail
    }
}

TEST(LegacyStructureEffects, ClarityAndMicroStructureAtTheirNeutralPoints) {
    const auto input = lgtest::makeDisplayImage(40, 30);
    // Amount 0: the kernel returns the source, so Protection changes nothing.
    auto clarity = makeEffect("QVClarityEffect", {{"ClarityHP", 80}});
    auto out = runEffect(clarity, input);
    EXPECT_LT(lgtest::meanAbsDifference(out, input), 1e-6f);
    // A white picture with Protection 100 keeps its value whatever the kernel does.
    clarity = makeEffect("QVClarityEffect", {{"Clarity", 100}, {"ClarityHP", 100}});
    const auto white = flatImage(16, 12, 1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(lgtest::bitIdentical(runEffect(clarity, white), white));
    EXPECT_FALSE(counts(makeEffect("QVClarityEffect", {}), "ClarityHP"));
    // Protection 60 pulls each pixel back by 0.6 x its mean brightness: D + (in - D) k.
    clarity = makeEffect("QVClarityEffect", {{"Clarity", 80}, {"ClarityHP", 60}});
    out = runEffect(clarity, input);
    std::vector<float> D(40 * 30 * 4);
    VLFX_ClarityARGBFFFF(D.data(), input->data(), 40, 30, 0.013f * 80, 1.0f);
    for (std::size_t i = 0; i < 40 * 30 * 4; i += 4) {
        const float* s = input->data() + i;
        const float k = (s[1] + s[2] + s[3]) / 3.0f * 0.6f;
        for (int c = 1; c < 4; ++c) ASSERT_NEAR(out->data()[i + c], D[i + c] + (s[c] - D[i + c]) * k, 1e-6f) << i;
    }
    // Micro structure at Amount 0 with another Softness runs and leaves a display picture as it was.
    auto micro = makeEffect("QVMicroStructureEffect", {{"SoftnessM", 80}});
    EXPECT_TRUE(micro->hasChangedValues());
    out = runEffect(micro, input);
    EXPECT_LT(lgtest::meanAbsDifference(out, input), 1e-5f);
    EXPECT_EQ(out->data()[0], 1.0f);
}

}  // namespace

namespace {

TEST(LegacyProContrastMeasures, ContrastClampingAndTheSearch) {
    // A grey step, two dark columns then two white ones, three rows: gx = 3 on the two middle
    // columns of every row, so the RMS gradient is sqrt(6 x 9 / 12) = 2.121320.
    const auto step = flatImage(4, 3, 0.0f, 0.0f, 0.0f);
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 2; x < 4; ++x)
            for (int c = 1; c < 4; ++c) step->data()[(y * 4 + x) * 4 + c] = 1.0f;
    EXPECT_NEAR(QVSmartContrastEffect::getImageContrastFFFF(step->data(), 4, 3), 2.121320f, 1e-5f);
    EXPECT_EQ(QVSmartContrastEffect::getImageClampingRateFFFF(step->data(), 4, 3), 1.0f);
    const auto flat = flatImage(8, 6, 0.4f, 0.5f, 0.6f);
    EXPECT_EQ(QVSmartContrastEffect::getImageContrastFFFF(flat->data(), 8, 6), 0.0f);
    EXPECT_EQ(QVSmartContrastEffect::getImageClampingRateFFFF(flat->data(), 8, 6), 0.0f);
    EXPECT_NEAR(QVSmartContrastEffect::getImageGlobalContrastFFFF(flat->data(), 8, 6), 0.0f, 1e-6f);
    // Brighter on the right: the quadrant means differ, so the global contrast is positive.
    const auto picture = lgtest::makeDisplayImage(32, 24);
    EXPECT_GT(QVSmartContrastEffect::getImageGlobalContrastFFFF(picture->data(), 32, 24), 0.01f);

    // The search moves only the highlight and midtone pivots; the shadows and carried values stay,
    // and the same input gives the same record.
    QVSmartContrastEffect::GuessRecord start;
    start.carried1 = 7, start.carried2 = 8, start.shadows = 0.3f, start.shadowsOffset = 0.6f;
    QVSmartContrastEffect::GuessRecord a, b;
    std::vector<float> scratch(32 * 24 * 4);
    QVSmartContrastEffect::makeGuess(&a, picture->data(), scratch.data(), 32, 24, start);
    QVSmartContrastEffect::makeGuess(&b, picture->data(), scratch.data(), 32, 24, start);
    EXPECT_EQ(a.carried1, 7.0f);
    EXPECT_EQ(a.carried2, 8.0f);
    EXPECT_EQ(a.shadows, 0.3f);
    EXPECT_EQ(a.shadowsOffset, 0.6f);
    EXPECT_EQ(a.highlights, 1.0f);
    EXPECT_EQ(a.midtones, 1.0f);
    EXPECT_LT(a.highlightsOffset, 0.96f);
    EXPECT_EQ(a.highlightsOffset, b.highlightsOffset);
    EXPECT_EQ(a.midtonesOffset, b.midtonesOffset);
    // The result's contrast is the measurement of the chosen record.
    QVSmartContrastEffect::proContrast(picture->data(), scratch.data(), 32, 24, a.highlights, a.highlightsOffset,
                                       a.midtones, a.midtonesOffset, a.shadows, a.shadowsOffset);
    EXPECT_FLOAT_EQ(a.contrast, QVSmartContrastEffect::getImageContrastFFFF(scratch.data(), 32, 24));
}

}  // namespace

namespace {

// Pro contrast pixel by pixel against its zones written out: each zone's pivot and gain from its
// two sliders (the shadows pivot rising from 0 above the middle offset, its contrast growing
// below it; the highlights pivot falling from 1 below the middle offset), mixed by the three bells.
TEST(LegacyProContrast, EveryZoneMatchesItsPivotAndGainWrittenOut) {
    struct Case {
        float highlights, middleH, midtones, middleM, shadows, middleS;
    };
    const Case cases[] = {
        {0, 50, 0, 50, 60, 80},    // shadows pivot 0.6
        {0, 50, 0, 50, 60, 20},    // shadows pivot 0, contrast 0.6 x 1.6
        {0, 50, 0, 50, 100, 50},   // shadows pivot 0 at the middle offset
        {70, 30, 0, 50, 0, 50},    // highlights pivot 0.6
        {70, 90, 0, 50, 0, 50},    // highlights pivot 1, contrast 0.7 x 1.8
        {40, 65, 80, 35, 90, 70},  // all three zones
    };
    const auto input = lgtest::makeDisplayImage(20, 12);
    constexpr double e = 2.718281828459045;
    for (const Case& c : cases) {
        auto effect = makeEffect("QVSmartContrastEffect", {{"Highlights", c.highlights}, {"MiddleH", c.middleH}, {"Midtones", c.midtones},
                                                           {"MiddleM", c.middleM}, {"Shadows", c.shadows}, {"MiddleS", c.middleS}});
        const auto out = runEffect(effect, input);
        float cH = c.highlights / 100, oH = c.middleH / 100, cM = c.midtones / 100, oM = c.middleM / 100;
        float cS = c.shadows / 100, oS = c.middleS / 100;
        float pH = 2 * oH;
        if (pH > 1) cH *= 2 * oH, pH = 1;
        float pS = 2 * oS - 1;
        if (pS < 0) cS *= 1 - pS, pS = 0;
        const float gH = 1 + 0.7f * cH, gM = 1 + 0.7f * cM, gS = 1 + 0.5f * cS;
        for (std::size_t i = 0; i < 20 * 12; ++i) {
            const float* p = input->data() + i * 4;
            const double m = (p[1] + p[2] + p[3]) / 3.0;
            auto bell = [](double x) { return std::clamp(std::exp(-x * x), 0.0, 1.0); };
            const double s = bell(m * e), d = bell((m - 0.5) * e * 2), h = bell((m - 1) * e);
            for (int k = 1; k < 4; ++k) {
                const double x = p[k];
                const double want = (((x - pH) * gH + pH) * h + ((x - oM) * gM + oM) * d + ((x - pS) * gS + pS) * s) / (s + d + h);
                ASSERT_NEAR(out->data()[i * 4 + k], want, 2e-6)
                    << "shadows " << c.shadows << "/" << c.middleS << " highlights " << c.highlights << "/" << c.middleH << " pixel " << i;
            }
        }
    }
}

}  // namespace

namespace {

// Micro sharpness pixel by pixel: the blur and the edge mask from the kernels, then the step
// written out (the detail damped against halos and pulled, the luminance raised by it, the colour
// rebuilt from the source's chroma and laid in by the mask), at a crop's render scale.
TEST(LegacySharpen, EveryPixelFollowsTheSharpenStep) {
    struct Case {
        float amount, radius, dehalo, masking;
    };
    const std::size_t W = 48, H = 32;
    const auto input = lgtest::makeDisplayImage(W, H);
    for (const Case& c : {Case{60, 80, 30, 20}, Case{100, 10, 70, 10}, Case{25, 50, 50, 35}}) {
        auto e = makeEffect("QVSharpenEffect", {{"Amount", c.amount}, {"Radius", c.radius}, {"Dehalo", c.dehalo}, {"Masking", c.masking}});
        // Half the original's width: scale 2.
        const auto out = runEffect(e, input, qv::Size{96, 64}, qv::Rect{48, 0, 48, 32});
        const float a = 0.16f * c.amount;
        const float xr = c.radius * 0.01f, r = xr <= 0.5f ? 0.2f * xr + 0.5f : 1.8f * (xr - 0.5f) + 0.6f;
        const float xh = c.dehalo * 0.01f, h = xh <= 0.5f ? 0.8f * xh : 1.2f * (xh - 0.5f) + 0.4f;
        const float xk = c.masking * 0.01f, k = xk <= 0.5f ? 0.7f * xk : 1.3f * (xk - 0.5f) + 0.35f;
        std::vector<float> blurred(W * H * 4), mask(W * H * 4);
        VLFX_GaussianBlurARGBFFFF(blurred.data(), input->data(), int(W), int(H), 2.0f * r);
        VLFX_MakeEdgesMaskARGBFFFF(input->data(), mask.data(), W, H, 1.0f - k);
        std::size_t sharpened = 0;
        for (std::size_t i = 0; i < W * H; ++i) {
            const float* s = input->data() + i * 4;
            const float* b = blurred.data() + i * 4;
            const float Y = std::min(1.0f, 0.299f * s[1] + 0.587f * s[2] + 0.114f * s[3]);
            const float Yb = std::min(1.0f, 0.299f * b[1] + 0.587f * b[2] + 0.114f * b[3]);
            float D = Y - Yb;
            D *= 1 - std::clamp(std::fabs(D * 16) * h, 0.0f, 1.0f);
            if (D > 0) D += h * (std::clamp(std::log(D) / 10, 0.0f, 1.0f) - D);
            const float Yn = std::clamp(Y * (D * a + 1), 0.0f, 1.0f);
            const float Cb = -0.1687f * s[1] - 0.3313f * s[2] + 0.5f * s[3], Cr = 0.5f * s[1] - 0.4187f * s[2] - 0.0813f * s[3];
            const float rebuilt[3] = {Yn + 1.402f * Cr, Yn - 0.34414f * Cb - 0.71414f * Cr, Yn + 1.772f * Cb};
            const float m = mask[i * 4 + 1];
            EXPECT_EQ(out->data()[i * 4], 1.0f);
            for (int ch = 0; ch < 3; ++ch) {
                const float want = std::clamp(s[ch + 1] + (rebuilt[ch] - s[ch + 1]) * m, 0.0f, 1.0f);
                ASSERT_NEAR(out->data()[i * 4 + 1 + ch], want, 2e-6f) << "amount " << c.amount << " pixel " << i << " channel " << ch;
                sharpened += std::fabs(want - s[ch + 1]) > 0.002f;
            }
        }
        EXPECT_GT(sharpened, W * H / 40) << c.amount << ": " << sharpened;
    }
}

}  // namespace

namespace {

// Bleach bypass pixel by pixel over a picture whose luminance runs from dark through the overlay's
// switch (0.45 to 0.55) to bright: the local contrast from the filtered luminance, the brightness
// curve, saturation, the overlay's multiply, mixed and screen forms, the contrast mix and Amount.
TEST(LegacyBleach, EveryPixelFollowsTheBleachStepsOnBothSidesOfTheSwitch) {
    const std::size_t W = 40, H = 24;
    auto input = flatImage(W, H, 0, 0, 0, 0.7f);
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x) {
            float* p = input->data() + (y * W + x) * 4;
            const float level = static_cast<float>(x) / static_cast<float>(W - 1);
            p[1] = std::min(1.2f, level * (1.0f + 0.3f * float(y % 3))), p[2] = level, p[3] = level * (0.6f + 0.15f * float(y % 4));
        }
    struct Case {
        float brightness, saturation, contrast, localContrast, amount;
    };
    for (const Case& c : {Case{0, -50, 50, 50, 100}, Case{60, 80, 90, 85, 70}, Case{-40, -100, 20, 20, 100}}) {
        auto e = makeEffect("QVComplexBleachEffect", {{"brightness", c.brightness}, {"saturation", c.saturation}, {"contrast", c.contrast},
                                                      {"localContrast", c.localContrast}, {"bleachOpacity", c.amount}});
        const auto out = runEffect(e, input);
        const float br = static_cast<float>(c.brightness / 100.0 * 2);
        float sat = static_cast<float>(c.saturation / 100.0 + 1);
        if (sat > 1) sat = static_cast<float>((sat - 1) / 5.0 + 1);
        const float con = c.contrast / 100 * 0.8f + 0.2f;
        float lc = c.localContrast / 100;
        if (lc > 0.5f) lc = static_cast<float>((lc - 0.5) * 2 * 1.5 + 0.5);
        const float amount = c.amount / 100;
        std::vector<float> L(W * H);
        for (std::size_t i = 0; i < W * H; ++i) {
            const float* p = input->data() + i * 4;
            L[i] = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
        }
        ASSERT_TRUE(QVComplexBleachEffect::applyLuminanceFilter(L.data(), W, H));
        std::size_t bright = 0, between = 0;
        for (std::size_t i = 0; i < W * H; ++i) {
            const float* p = input->data() + i * 4;
            const float Y = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
            const float k = (static_cast<float>((double(L[i]) + 0.01) / (double(Y) + 0.01)) - 1) * lc + 1;
            float col[3];
            for (int ch = 0; ch < 3; ++ch) {
                col[ch] = std::clamp(p[ch + 1] * k, 0.0f, 1.0f);
                if (br != 0) col[ch] = static_cast<float>((1 - std::exp(-br * col[ch])) / double(1 - std::exp(-br)));
            }
            const float Y2 = 0.299f * col[0] + 0.587f * col[1] + 0.114f * col[2];
            for (float& v : col) v = std::clamp(Y2 + (v - Y2) * sat, 0.0f, 1.0f);
            const float Y3 = 0.299f * col[0] + 0.587f * col[1] + 0.114f * col[2];
            const float m = std::clamp((Y3 - 0.45f) * 10, 0.0f, 1.0f);
            bright += m == 1, between += m > 0 && m < 1;
            EXPECT_EQ(out->data()[i * 4], 0.7f);
            for (int ch = 0; ch < 3; ++ch) {
                const float mult = 2 * col[ch] * Y3, scr = 1 - (1 - col[ch]) * 2 * (1 - Y3);
                const float c4 = mult + m * (scr - mult);
                const float c5 = std::clamp(static_cast<float>(double(c4 * con) + double(col[ch] * (1 - con))), 0.0f, 1.0f);
                ASSERT_NEAR(out->data()[i * 4 + 1 + ch], p[ch + 1] + amount * (c5 - p[ch + 1]), 2e-6f)
                    << "brightness " << c.brightness << " pixel " << i << " channel " << ch << " (Y3 " << Y3 << ")";
            }
        }
        EXPECT_GT(bright, W * H / 5) << c.brightness;
        EXPECT_GT(between, 0u) << c.brightness;
    }
}

}  // namespace

namespace {

// The grain's mix, whatever the noise: a run at Amount 100 shows the blurred noise layer itself
// (its luminance, read back through the red channel's rebuild), and every other channel and every
// other Amount must follow from it: Y + a (noise - Y) rebuilt with the picture's own chroma, A 1.
TEST(LegacyGrain, TheGrainMixesIntoTheLuminanceByAmountKeepingTheChroma) {
    const std::size_t W = 40, H = 24;
    auto input = flatImage(W, H, 0, 0, 0, 0.3f);
    for (std::size_t i = 0; i < W * H; ++i) {
        float* p = input->data() + i * 4;
        const float t = static_cast<float>(i % 37) / 37.0f;
        p[1] = 0.35f + 0.2f * t, p[2] = 0.45f - 0.15f * t, p[3] = 0.3f + 0.25f * static_cast<float>(i % 5) / 5.0f;
    }
    auto full = runEffect(makeEffect("QVGrainEffect", {{"Amount", 100}, {"Size", 30}, {"Constrast", 40}}), input);
    std::size_t checked = 0;
    for (float amount : {100.0f, 40.0f, 75.0f}) {
        const auto out = runEffect(makeEffect("QVGrainEffect", {{"Amount", amount}, {"Size", 30}, {"Constrast", 40}}), input);
        const float a = amount * 0.01f;
        for (std::size_t i = 0; i < W * H; ++i) {
            const float* p = input->data() + i * 4;
            const float* f = full->data() + i * 4;
            if (std::min({f[1], f[2], f[3]}) <= 0.0f || std::max({f[1], f[2], f[3]}) >= 1.0f) continue;
            const float Y = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
            const float Cb = -0.1687f * p[1] - 0.3313f * p[2] + 0.5f * p[3], Cr = 0.5f * p[1] - 0.4187f * p[2] - 0.0813f * p[3];
            const float noise = f[1] - 1.402f * Cr;
            const float Yn = Y + a * (noise - Y);
            const float want[3] = {Yn + 1.402f * Cr, Yn - 0.34414f * Cb - 0.71414f * Cr, Yn + 1.772f * Cb};
            EXPECT_EQ(out->data()[i * 4], 1.0f);
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(out->data()[i * 4 + 1 + ch], std::clamp(want[ch], 0.0f, 1.0f), 2e-6f)
                    << "amount " << amount << " pixel " << i << " channel " << ch;
            ++checked;
        }
    }
    EXPECT_GT(checked, 3 * W * H * 9 / 10);
    // The grain is there: the noise's luminance departs from the picture's.
    EXPECT_GT(lgtest::meanAbsDifference(full, input), 0.02f);
}

}  // namespace

namespace {

// Bi-colour pixel by pixel: the ramp from the gradient kernel over the whole original, then the
// filter colours, the soft light in the linear space, each colour's own intensity darkening the
// blend by its cube along the ramp, the opacity and the way back.
TEST(LegacyBiColor, IntensityDarkensTheBlendByItsCubeAlongTheRamp) {
    struct Case {
        float hue1, sat1, val1, hue2, sat2, val2, blend, offset, angle, opacity;
    };
    const std::size_t W = 32, H = 24;
    const auto input = lgtest::makeDisplayImage(W, H);
    for (const Case& c : {Case{30, 80, 20, 200, 60, 70, 60, 40, 0, 100}, Case{300, 40, 55, 90, 100, 0, 20, 70, 35, 70},
                          Case{0, 0, 100, 0, 0, 40, 80, 50, -60, 100}}) {
        auto e = makeEffect("QVBiColorEffect", {{"color1hue", c.hue1}, {"color1sat", c.sat1}, {"color1val", c.val1}, {"color2hue", c.hue2},
                                                {"color2sat", c.sat2}, {"color2val", c.val2}, {"blend", c.blend}, {"offset", c.offset},
                                                {"angle", c.angle}, {"opacity", c.opacity}});
        const auto out = runEffect(e, input);
        std::vector<unsigned char> ramp(W * H, 0);
        generateGradient(ramp.data(), ramp.data(), int(W), int(H), c.offset / 100, c.offset / 100, c.blend / 100 * 0.7f + 0.1f,
                         static_cast<float>(c.angle / 100.0 * M_PI), 1.0);
        auto colour = [](float hue, float sat, int ch) {
            const float h = hue / 360;
            const float pure[3] = {std::clamp(std::fabs(6 * h - 3) - 1, 0.0f, 1.0f), std::clamp(2 - std::fabs(6 * h - 2), 0.0f, 1.0f),
                                   std::clamp(2 - std::fabs(6 * h - 4), 0.0f, 1.0f)};
            return (pure[ch] - 1) * (sat / 100) + 1;
        };
        const float k1 = 1 - c.val1 / 100, k2 = 1 - c.val2 / 100, op = c.opacity / 100;
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t x = 0; x < W; ++x) {
                const float t = ramp[y * W + x] / 255.0f;
                const float k = k1 + (k2 - k1) * t;
                const float* p = input->data() + (y * W + x) * 4;
                for (int ch = 0; ch < 3; ++ch) {
                    const float g = std::pow(p[ch + 1], 2.4f);
                    const float C = colour(c.hue1, c.sat1, ch) + (colour(c.hue2, c.sat2, ch) - colour(c.hue1, c.sat1, ch)) * t;
                    const float S = 2 * g * C + (1 - 2 * C) * g * g;
                    const float U = S + (S * S * S - S) * k;
                    const float want = std::pow(g + (U - g) * op, 1 / 2.4f);
                    ASSERT_NEAR(out->data()[(y * W + x) * 4 + 1 + ch], want, 2e-6f)
                        << "hues " << c.hue1 << "/" << c.hue2 << " at " << x << ", " << y << " channel " << ch << " (ramp " << t << ")";
                }
            }
    }
}

}  // namespace

namespace {

// The micro method written out on the kernels' bilateral base: its spatial and range sigmas from
// softness and strength, the zone bells and the contrast step, the edge weight of the central
// differences (x 16 x 0.8) blurred by W x 0.5 / 1024 + 1 at the render scale, and the luminance
// ratio laid on the colours. `single` weighs every zone by one amount with the bells in single
// precision and clamps the step, as micro structure does.
void referenceMicro(const QVImage::Ref& input, float scale, float softnessSlider, float strengthSlider, float H, float M, float S,
                    bool single, std::vector<float>& out) {
    const std::size_t W = input->imageWidth(), Ht = input->imageHeight(), n = W * Ht;
    const float xs = softnessSlider * 0.01f, xt = strengthSlider * 0.01f;
    const float sf = xs <= 0.5f ? 0.1f * xs + 0.05f : 1.8f * (xs - 0.5f) + 0.1f;
    const float st = xt <= 0.5f ? 3.8f * xt + 0.1f : 2 * (xt - 0.5f) + 2;
    const float sigmaS[2] = {1, sf * 100 / 1024 * scale * float(W)}, sigmaR[2] = {1, st * 0.03f};
    float* levels[2] = {nullptr, nullptr};
    split_color_image_to_gray_details_f(input->data(), levels, sigmaS, sigmaR, 2, W, Ht, 0);
    const float *P0 = levels[0], *P1 = levels[1];
    auto weight = [&](float b) {
        constexpr double e = 2.718281828459045;
        if (single) {
            const float ps = b * 2.71828175f, pm = (b - 0.5f) * 3.39785218f, ph = (b - 1) * 2.71828175f;
            return M * std::max({std::clamp(2.5f * std::exp(-ps * ps), 0.0f, 1.0f), std::clamp(2 * std::exp(-pm * pm), 0.0f, 1.0f),
                                 std::clamp(2 * std::exp(-ph * ph), 0.0f, 1.0f)});
        }
        const float ps = static_cast<float>(b * e), pm = static_cast<float>((b - 0.5) * e * 1.25), ph = static_cast<float>((b - 1) * e);
        return std::max(S * std::clamp(2.5f * std::exp(-ps * ps), 0.0f, 1.0f),
                        std::max(H * std::clamp(2 * std::exp(-ph * ph), 0.0f, 1.0f), M * std::clamp(2 * std::exp(-pm * pm), 0.0f, 1.0f)));
    };
    std::vector<float> T(n), E0(n), E(n);
    for (std::size_t i = 0; i < n; ++i) {
        T[i] = P1[i] + (P0[i] - P1[i]) * (4 * weight(P1[i]) + 1);
        if (single) T[i] = std::clamp(T[i], 0.0f, 1.0f);
    }
    for (std::size_t y = 0; y < Ht; ++y)
        for (std::size_t x = 0; x < W; ++x) {
            const float gx = P0[y * W + std::min(x + 1, W - 1)] - P0[y * W + (x ? x - 1 : 0)];
            const float gy = P0[(y ? y - 1 : 0) * W + x] - P0[std::min(y + 1, Ht - 1) * W + x];
            E0[y * W + x] = std::clamp(std::sqrt(gx * gx + gy * gy) * 16 * 0.8f, 0.0f, 1.0f);
        }
    VLFX_GaussianBlurF(E.data(), E0.data(), int(W), int(Ht), scale * (float(W) * 0.5f) / 1024 + 1);
    out.assign(n * 4, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const float l = std::clamp(T[i] + (P0[i] - T[i]) * E[i], 0.0f, 1.0f);
        const float g = (l + 0.001f) / (P0[i] < 0 ? 0.001f : P0[i] + 0.001f);
        out[i * 4] = 1;
        for (int c = 1; c < 4; ++c) out[i * 4 + c] = input->data()[i * 4 + c] * g;
    }
    std::free(levels[0]);
    std::free(levels[1]);
}

TEST(LegacyTonalContrast, MicroMethodMatchesItsConstantsWrittenOut) {
    const auto input = lgtest::makeDisplayImage(48, 32);
    struct Case {
        const char* cls;
        float highlights, midtones, shadows, softness, strength;
    };
    const Case cases[] = {{"QVTonalContrastEffect", 70, 40, 90, 70, 30},
                          {"QVTonalContrastEffect", 0, 100, 0, 20, 85},
                          {"QVMicroStructureEffect", 0, 100, 0, 80, 25}};
    for (const Case& c : cases) {
        const bool single = std::string(c.cls) == "QVMicroStructureEffect";
        const auto e = single ? makeEffect(c.cls, {{"AmountM", c.midtones}, {"SoftnessM", c.softness}, {"StrengthM", c.strength}})
                              : makeEffect(c.cls, {{"Highlights", c.highlights}, {"Midtones", c.midtones}, {"Shadows", c.shadows},
                                                   {"Softness", c.softness}, {"Amount", c.strength}});
        // A third of the original's width: scale 3.
        const auto out = runEffect(e, input, qv::Size{144, 96}, qv::Rect{48, 32, 48, 32});
        std::vector<float> want;
        referenceMicro(input, 3.0f, c.softness, c.strength, 0.954f * c.highlights / 100, 0.954f * c.midtones / 100,
                       0.954f * c.shadows / 100, single, want);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(out->data()[i], want[i], 2e-5f) << c.cls << " " << c.midtones << " at " << i / 4 << " channel " << i % 4;
        EXPECT_GT(lgtest::meanAbsDifference(out, input), 0.005f) << c.cls;
    }
}

}  // namespace

namespace {

// The lens blur with every pixel's radius written out: the distance from the centre on the
// original in fractions of its sides, beyond the sharp zone raised to the transition's exponent
// (1 to 4) and scaled by the largest extra radius; then the two tent repetitions and the opacity.
TEST(LegacyLensBlur, TransitionRaisesTheDistanceBeyondTheZoneToItsExponent) {
    const int W = 40, H = 30;
    const auto input = lgtest::makeDisplayImage(W, H);
    const qv::Size original{400, 300};
    // The top-right corner of the original, far from the centre, so every exponent shows.
    const qv::Rect crop{360, 270, 40, 30};
    struct Case {
        float amount, radius, softness, opacity, cx, cy;
    };
    for (const Case& c : {Case{100, 10, -100, 100, 0.5f, 0.5f}, Case{80, 30, -40, 100, 0.4f, 0.6f}, Case{100, 20, 60, 100, 0.5f, 0.5f},
                          Case{60, 0, 100, 50, 0.7f, 0.2f}}) {
        auto e = makeEffect("QVZoomBlurEffect", {{"Amount", c.amount}, {"Radius", c.radius}, {"Softness", c.softness}, {"Opacity", c.opacity}});
        std::dynamic_pointer_cast<QVCustomCellParameter>(e->parameters().back())
            ->updateValues({qv::ArchiveValue::real(c.cx), qv::ArchiveValue::real(c.cy)}, false);
        const auto out = runEffect(e, input, original, crop);
        const float t = (c.softness + 100) * 0.005f, so = t <= 0.5f ? t + 0.5f : 2 * (t - 0.5f) + 1, p = 2 * so;
        const float maxBlur = static_cast<float>(c.amount * 0.01f * 30 * (float(W) / 1024) * (original.width / crop.width));
        const float rad = 0.35f * c.radius * 0.01f;
        std::vector<float> radii(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double X = double(x) * crop.width / W + crop.x, Y = crop.height * double(H - 1 - y) / H + crop.y;
                const double dx = (c.cx * original.width - X) / original.width, dy = (c.cy * original.height - Y) / original.height;
                radii[y * W + x] = static_cast<float>(std::pow(std::max(0.0, std::sqrt(dx * dx + dy * dy) - rad), double(p)) * maxBlur + 1);
            }
        EXPECT_GT(*std::max_element(radii.begin(), radii.end()), 1.5f) << c.softness;
        std::vector<float> a(input->data(), input->data() + W * H * 4), tmp(a.size()), b(a.size());
        directTent(a, tmp, radii, W, H, true);
        directTent(tmp, b, radii, W, H, false);
        directTent(b, tmp, radii, W, H, true);
        directTent(tmp, b, radii, W, H, false);
        const float o = c.opacity / 100, mix = o < 0.3f ? o / 0.3f * 0.5f : (o - 0.3f) / 0.7f * 0.5f + 0.5f;
        for (int i = 0; i < W * H * 4; ++i)
            if (i % 4) {
                ASSERT_NEAR(out->data()[i], a[i] + mix * (b[i] - a[i]), 2e-4f) << "transition " << c.softness << " at " << i / 4;
            }
    }
}

}  // namespace
