// The Tone group: slider mappings, the median luma, the effects' behaviour at their ends, and
// undoable changes on a real group.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "TestEffects.h"
#include "foundation/UndoManager.h"

namespace {

class ToneGroup : public ::testing::Test {
protected:
    void SetUp() override { QVRegisterLayerGroupClasses(); }
};

QVImage::Ref runToneEffect(QVEffect& effect, const QVImage::Ref& input, const QVImage::Ref& thumbnail = nullptr) {
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    lgtest::preparePass(pre, out);
    EXPECT_TRUE(effect.processImage(input, out, thumbnail, pre)) << effect.archiveClassName();
    return out;
}

QVImage::Ref filledTone(std::size_t w, std::size_t h, float r, float g, float b) {
    auto* buf = static_cast<float*>(std::malloc(w * h * 16));
    for (std::size_t i = 0; i < w * h; ++i) buf[i * 4] = 1, buf[i * 4 + 1] = r, buf[i * 4 + 2] = g, buf[i * 4 + 3] = b;
    return QVImage::withBuffer(buf, w, h);
}

TEST_F(ToneGroup, ContrastFactorMapping) {
    EXPECT_FLOAT_EQ(QVContrastEffect::contrastFactor(-100), 0.775f);
    EXPECT_FLOAT_EQ(QVContrastEffect::contrastFactor(0), 1.0f);
    EXPECT_FLOAT_EQ(QVContrastEffect::contrastFactor(100), 1.345f);
}

TEST_F(ToneGroup, WhitesAndBlacksAmountMapping) {
    EXPECT_NEAR(QVBlackWhiteClippingEffect::clippingAmount(0), 0.00001f, 1e-7f);  // single-precision rounding
    EXPECT_FLOAT_EQ(QVBlackWhiteClippingEffect::clippingAmount(-100), -1.0f);
    EXPECT_NEAR(QVBlackWhiteClippingEffect::clippingAmount(100), 1.0f, 1e-4f);
    EXPECT_NEAR(QVBlackWhiteClippingEffect::clippingAmount(-50), -0.5f, 1e-4f);
}

TEST_F(ToneGroup, MedianLuminance) {
    // Mostly black: bin 0.
    QVImage::Ref img = filledTone(10, 10, 0, 0, 0);
    for (int i = 0; i < 40; ++i) img->data()[i * 4 + 2] = 0.9f;
    EXPECT_FLOAT_EQ(QVBlackWhiteClippingEffect::averageLuminocityFromImage(img), 0.0f);
    // A single pixel: half of one pixel rounds down to 0, which bin 0 reaches.
    EXPECT_FLOAT_EQ(QVBlackWhiteClippingEffect::averageLuminocityFromImage(filledTone(1, 1, 0.8f, 0.8f, 0.8f)), 0.0f);
    // Luma at or above 1 counts in bin 255.
    EXPECT_FLOAT_EQ(QVBlackWhiteClippingEffect::averageLuminocityFromImage(filledTone(4, 4, 3, 3, 3)), 255.0f / 256.0f);
    EXPECT_FLOAT_EQ(QVBlackWhiteClippingEffect::averageLuminocityFromImage(filledTone(4, 4, 0.5f, 0.5f, 0.5f)), 0.5f);
    // Pixels that are not numbers never index the table: they count in bin 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QVImage::Ref broken = filledTone(4, 4, nan, nan, nan);
    broken->data()[1] = std::numeric_limits<float>::infinity();
    EXPECT_FLOAT_EQ(QVBlackWhiteClippingEffect::averageLuminocityFromImage(broken), 0.0f);
}

// The median's bin of a picture whose pixels all share one colour, whether a pixel is taken among
// four or alone: lumas just either side of a bin's edge, at the table's ends, beyond them and not
// numbers. The bins are worked out here from the luma.
TEST_F(ToneGroup, MedianLuminanceBinsFollowTheLuma) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float cases[] = {0.0f, -0.2f, 1e-9f, 0.5f / 256.0f, 1.0f / 256.0f, 37.0f / 256.0f, 0.4f, 0.62f, 254.0f / 256.0f,
                           254.999f / 256.0f, 255.0f / 256.0f, 0.9999f, 1.0f, 7.0f, inf, -inf, nan};
    for (const float v : cases) {
        const float l = (0.299f * v + 0.587f * v + 0.114f * v) * 256.0f;
        const int bin = l > 0.0f ? (l < 255.0f ? static_cast<int>(l) : 255) : 0;
        for (const int width : {1, 4, 9})
            EXPECT_EQ(QVBlackWhiteClippingEffect::averageLuminocityFromImage(filledTone(width, 3, v, v, v)), bin / 256.0f)
                << v << " width " << width;
    }
    // Colours of different lumas in every place of a row of nine: the smallest bin that half the
    // pixels reach.
    for (int shift = 0; shift < 9; ++shift) {
        QVImage::Ref img = filledTone(9, 3, 0, 0, 0);
        std::vector<int> bins;
        for (int i = 0; i < 27; ++i) {
            const int k = (i * 7 + shift * 11) % 27;
            float* p = img->data() + i * 4;
            p[1] = 0.03f * k, p[2] = 0.5f - 0.011f * k, p[3] = 0.02f * ((k * 5) % 27);
            const float l = (0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]) * 256.0f;
            bins.push_back(l > 0.0f ? (l < 255.0f ? static_cast<int>(l) : 255) : 0);
        }
        std::sort(bins.begin(), bins.end());
        EXPECT_EQ(QVBlackWhiteClippingEffect::averageLuminocityFromImage(img), bins[27 / 2 - 1] / 256.0f) << shift;
    }
}

TEST_F(ToneGroup, UntouchedGroupDoesNotRun) {
    auto group = std::make_shared<QVToneGroup>();
    EXPECT_FALSE(group->needsProcessingForData(QVDefaultCamData()));
    EXPECT_EQ(group->name(), "Tone");
    ASSERT_EQ(group->effects().size(), 5u);
    for (const auto& e : group->effects()) EXPECT_FALSE(e->hasChangedValues()) << e->archiveClassName();
}

TEST_F(ToneGroup, SmartToneLiftsShadowsOrDarkensHighlights) {
    const QVImage::Ref in = lgtest::makeDisplayImage(64, 48);
    QVDynBrightnessEffect lift;
    lift.parameterForKey("DynBrightness")->setValue(100);
    const QVImage::Ref up = runToneEffect(lift, in);
    QVDynBrightnessEffect darken;
    darken.parameterForKey("DynBrightness")->setValue(-100);
    const QVImage::Ref down = runToneEffect(darken, in);
    double sumIn = 0, sumUp = 0, sumDown = 0;
    for (std::size_t i = 0; i < 64 * 48; ++i) {
        const float* a = in->data() + i * 4;
        const float* b = up->data() + i * 4;
        const float* c = down->data() + i * 4;
        sumIn += 0.299 * a[1] + 0.587 * a[2] + 0.114 * a[3];
        sumUp += 0.299 * b[1] + 0.587 * b[2] + 0.114 * b[3];
        sumDown += 0.299 * c[1] + 0.587 * c[2] + 0.114 * c[3];
        for (int ch = 1; ch < 4; ++ch) {
            ASSERT_GE(b[ch], 0.0f);
            ASSERT_LE(b[ch], 1.0f);
            ASSERT_GE(c[ch], 0.0f);
            ASSERT_LE(c[ch], 1.0f);
        }
        EXPECT_EQ(b[0], a[0]);  // A is the input's
        EXPECT_EQ(c[0], a[0]);
    }
    EXPECT_GT(sumUp, sumIn * 1.05);
    EXPECT_LT(sumDown, sumIn * 0.97);
}

TEST_F(ToneGroup, SmartToneOverflowIsClamped) {
    // A very bright neighbourhood drives the gain to infinity; the result is still a clamped number.
    QVImage::Ref in = filledTone(16, 16, 100, 100, 100);
    in->data()[0 + 1] = 0.0f;
    QVDynBrightnessEffect lift;
    lift.parameterForKey("DynBrightness")->setValue(100);
    const QVImage::Ref out = runToneEffect(lift, in);
    for (std::size_t i = 0; i < 16 * 16 * 4; ++i) {
        ASSERT_FALSE(std::isnan(out->data()[i])) << i;
        ASSERT_LE(out->data()[i], 1.0f);
    }
}

TEST_F(ToneGroup, ShadowsLeaveBrightPixelsAndSetAlpha) {
    // Left half dark, right half bright (mean 0.6).
    QVImage::Ref in = filledTone(200, 40, 0.6f, 0.6f, 0.6f);
    for (std::size_t y = 0; y < 40; ++y)
        for (std::size_t x = 0; x < 100; ++x)
            for (int c = 1; c < 4; ++c) in->data()[(y * 200 + x) * 4 + c] = 0.05f + 0.002f * static_cast<float>(x % 7);
    QVNewHDRCompressionShadowsEffect shadows;
    EXPECT_EQ(shadows.alternateEffect(), 2);
    shadows.parameterForKey("Shadows")->setValue(100);
    const QVImage::Ref out = runToneEffect(shadows, in);
    for (std::size_t y = 0; y < 40; ++y) {
        EXPECT_EQ(out->data()[(y * 200 + 199) * 4 + 2], 0.6f);  // far from the dark half: unchanged
        EXPECT_GT(out->data()[(y * 200 + 10) * 4 + 2], in->data()[(y * 200 + 10) * 4 + 2]);  // lifted
    }
    for (std::size_t i = 0; i < 200 * 40; ++i) ASSERT_EQ(out->data()[i * 4], 1.0f);
}

TEST_F(ToneGroup, ContrastClampsAndAlphaToo) {
    QVImage::Ref in = filledTone(2, 1, 0.25f, 0.5f, 1.5f);
    in->data()[0] = 2.0f;
    in->data()[4] = -1.0f;
    QVContrastEffect contrast;
    contrast.parameterForKey("Contrast")->setValue(100);
    const QVImage::Ref out = runToneEffect(contrast, in);
    EXPECT_FLOAT_EQ(out->data()[0], 1.0f);
    EXPECT_FLOAT_EQ(out->data()[4], 0.0f);
    EXPECT_FLOAT_EQ(out->data()[1], (0.25f - 0.5f) * 1.345f + 0.5f);
    EXPECT_FLOAT_EQ(out->data()[2], 0.5f);
    EXPECT_FLOAT_EQ(out->data()[3], 1.0f);
}

// Every value the bytes of the one-value form clamp01((v - 0.5) k + 0.5) (A: clamp01(v)), for
// values within 0..1 and beyond, signed zeros, infinities and NaN, both signs of the slider, in
// place and apart.
TEST_F(ToneGroup, ContrastGivesTheBytesOfItsOneValueForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {0.25f, 0.5f, 1.5f, -1.0f, 2.0f, -0.0f, 0.0f, 1.0f, nan, inf, -inf, 0.73f, 1e-8f};
    const std::size_t w = 7, h = 3;
    QVImage::Ref in = filledTone(w, h, 0, 0, 0);
    for (std::size_t i = 0; i < w * h * 4; ++i) in->data()[i] = values[(i * 5) % values.size()];
    auto clamp = [](float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; };
    for (const float value : {-70.0f, 45.0f}) {
        const float k = QVContrastEffect::contrastFactor(value);
        QVContrastEffect contrast;
        contrast.parameterForKey("Contrast")->setValue(value);
        const QVImage::Ref apart = runToneEffect(contrast, in);
        QVImage::Ref inPlace = in->copy();
        QVPreprocessor pre;
        lgtest::preparePass(pre, inPlace);
        ASSERT_TRUE(contrast.processImage(inPlace, inPlace, nullptr, pre));
        for (std::size_t i = 0; i < w * h * 4; ++i) {
            const float v = in->data()[i];
            const float want = i % 4 ? clamp((v - 0.5f) * k + 0.5f) : clamp(v);
            EXPECT_EQ(std::memcmp(&apart->data()[i], &want, sizeof want), 0) << value << " at " << i << " of " << v;
            EXPECT_EQ(std::memcmp(&inPlace->data()[i], &want, sizeof want), 0) << value << " at " << i << " of " << v;
        }
    }
}

TEST_F(ToneGroup, HighlightsAndWhitesMoveTheRightEnd) {
    const QVImage::Ref in = lgtest::makeDisplayImage(64, 48);
    QVNewHDRCompressionHSEffect hs;
    hs.parameterForKey("Highlights")->setValue(100);
    EXPECT_GT(lgtest::meanAbsDifference(runToneEffect(hs, in), in), 1e-3f);
    QVBlackWhiteClippingEffect bw;
    bw.parameterForKey("White")->setValue(100);
    const QVImage::Ref out = runToneEffect(bw, in);
    EXPECT_GT(lgtest::meanAbsDifference(out, in), 1e-3f);
    for (std::size_t i = 0; i < 64 * 48; ++i) ASSERT_EQ(out->data()[i * 4], in->data()[i * 4]);
}

// Highlights and Midtones on flat grey, where the kernel's guided filters return the plane itself:
// stage one works on the inverted grey with h (doubled when negative), stage two on the result
// with m, each Y' = ((1 - p) * t + p) * Y with p = B^((1 - e) * (B - 1)), e = 1 - 0.65 * amount.
double expectedHighlightsMidtones(double v, double highlights, double midtones) {
    double h = -1.5 * highlights / 100.0;
    if (h < 0) h *= 2.0;
    const double m = midtones / 100.0;
    const double y1 = 1.0 - v;
    const double p1 = std::pow(y1, 0.65 * h * (y1 - 1.0));
    const double after1 = 1.0 - ((1.0 - p1) * (1.0 - y1) + p1) * y1;
    const double p2 = std::pow(after1, 0.65 * m * (after1 - 1.0));
    return ((1.0 - p2) * after1 + p2) * after1;
}

TEST_F(ToneGroup, HighlightsAndMidtonesOnFlatGreyFollowTheTonalMap) {
    struct Case {
        float highlights, midtones;
    };
    for (const Case c : {Case{60, 0}, Case{-40, 30}, Case{0, -70}}) {
        for (const float v : {0.3f, 0.8f}) {
            QVNewHDRCompressionHSEffect hs;
            hs.parameterForKey("Highlights")->setValue(c.highlights);
            hs.parameterForKey("Midtones")->setValue(c.midtones);
            const QVImage::Ref out = runToneEffect(hs, filledTone(16, 12, v, v, v));
            const double want = expectedHighlightsMidtones(v, c.highlights, c.midtones);
            for (int k = 1; k < 4; ++k)
                EXPECT_NEAR(out->data()[(5 * 16 + 7) * 4 + k], want, 2e-4)
                    << c.highlights << " " << c.midtones << " at " << v;
        }
    }
}

// Every Tone slider moved up brightens (or, for Contrast, spreads) the tones it names.
TEST_F(ToneGroup, SlidersMoveTheirTonesTheWayTheyPoint) {
    auto mean = [](const QVImage::Ref& img) {
        double s = 0;
        const std::size_t n = img->imageWidth() * img->imageHeight();
        for (std::size_t i = 0; i < n; ++i) s += img->data()[i * 4 + 1] + img->data()[i * 4 + 2] + img->data()[i * 4 + 3];
        return s / double(3 * n);
    };
    struct Case {
        std::function<QVEffect::Ref()> make;
        const char* key;
        float grey;  // the tone the slider works on
        bool spreads;
    };
    const std::vector<Case> cases = {
        {[] { return std::make_shared<QVNewHDRCompressionHSEffect>(); }, "Highlights", 0.85f, false},
        {[] { return std::make_shared<QVNewHDRCompressionHSEffect>(); }, "Midtones", 0.5f, false},
        {[] { return std::make_shared<QVNewHDRCompressionShadowsEffect>(); }, "Shadows", 0.08f, false},
        {[] { return std::make_shared<QVContrastEffect>(); }, "Contrast", 0.8f, true},
    };
    for (const Case& c : cases) {
        double at[2];
        for (int up = 0; up < 2; ++up) {
            QVEffect::Ref e = c.make();
            e->parameterForKey(c.key)->setValue(up ? 50.0f : -50.0f);
            at[up] = mean(runToneEffect(*e, filledTone(32, 24, c.grey, c.grey, c.grey)));
        }
        EXPECT_GT(at[1], at[0] + 1e-3) << c.key;
        if (c.spreads) { EXPECT_GT(at[1], c.grey) << c.key; }
    }
}

TEST_F(ToneGroup, ParameterChangeUndoAndRedoReachTheLayer) {
    auto layer = std::make_shared<RecordingLayer>();
    qv::NotificationCenter center;
    qv::UndoManager undo{&center};
    layer->undo = &undo;
    auto group = std::make_shared<QVToneGroup>();
    group->setParent(std::static_pointer_cast<QVChildDelegate>(layer));
    auto contrast = group->effects()[4]->parameterForKey("Contrast");
    ASSERT_TRUE(contrast);

    contrast->setUndoableValue(35);
    EXPECT_TRUE(group->needsProcessingForData(QVDefaultCamData()));
    ASSERT_EQ(layer->changedIndexes.size(), 1u);
    EXPECT_EQ(layer->changedIndexes.back(), 4);
    ASSERT_TRUE(undo.undo());
    EXPECT_FLOAT_EQ(contrast->value(), 0);
    EXPECT_FALSE(group->needsProcessingForData(QVDefaultCamData()));
    ASSERT_TRUE(undo.redo());
    EXPECT_FLOAT_EQ(contrast->value(), 35);
    EXPECT_EQ(layer->changedIndexes.size(), 3u);

    group->setEnabled(false);  // undoable too; a switched-off tone group is not processed
    EXPECT_FALSE(group->needsProcessingForData(QVDefaultCamData()));
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(group->enabled());
}

}  // namespace
