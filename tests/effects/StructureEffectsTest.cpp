// The Structure group: slider mappings, the Amount gating its sub-sliders, the first layer's
// structure 20, and what the three effects do to a picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "TestEffects.h"
#include "foundation/UndoManager.h"
#include "kernels/PixelMath.h"
#include "layergroups/QVSmartBlurGroup/QVSmartBlurEffect.h"
#include "layergroups/QVStructureGroup/QVStructureEffects.h"

namespace {

class StructureEffects : public ::testing::Test {
protected:
    void SetUp() override { QVRegisterLayerGroupClasses(); }
};

QVImage::Ref runStructureEffect(QVEffect& effect, const QVImage::Ref& input, const QVImage::Ref& below = nullptr) {
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    lgtest::preparePass(pre, out, below);
    EXPECT_TRUE(effect.processImage(input, out, nullptr, pre)) << effect.archiveClassName();
    return out;
}

float lumaVariance(const QVImage::Ref& img) {
    const std::size_t n = img->imageWidth() * img->imageHeight();
    double s = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = img->data() + i * 4;
        const double l = 0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3];
        s += l, s2 += l * l;
    }
    return static_cast<float>(s2 / n - (s / n) * (s / n));
}

TEST_F(StructureEffects, DetailGainRangesFromZeroToSeven) {
    using S = QVNewHDRCompressionStructureEffect;
    EXPECT_FLOAT_EQ(S::detailGain(-100), 0.0f);
    EXPECT_FLOAT_EQ(S::detailGain(0), 1.0f);
    EXPECT_FLOAT_EQ(S::detailGain(100), 7.0f);
    EXPECT_FLOAT_EQ(S::detailGain(-50), 0.5f);
    EXPECT_FLOAT_EQ(S::radiusFactor(0), 0.2f);
    EXPECT_FLOAT_EQ(S::radiusFactor(50), 2.0f);
    EXPECT_FLOAT_EQ(S::radiusFactor(100), 4.0f);
    EXPECT_FLOAT_EQ(S::epsFactor(0), 0.1f);
    EXPECT_FLOAT_EQ(S::epsFactor(50), 1.0f);
    EXPECT_FLOAT_EQ(S::epsFactor(100), 2.0f);
}

TEST_F(StructureEffects, FirstLayerStartsWithStructure20) {
    auto first = std::make_shared<QVStructureGroup>();
    first->setupEffectsToDefaultValuesForLayerIndex(0);
    auto amount = first->effects()[1]->parameterForKey("Structure");
    EXPECT_FLOAT_EQ(amount->value(), 20);
    EXPECT_TRUE(first->needsProcessingForData(QVDefaultCamData()));
    amount->resetNoUndo();
    EXPECT_FLOAT_EQ(amount->value(), 0);

    auto later = std::make_shared<QVStructureGroup>();
    later->setupEffectsToDefaultValuesForLayerIndex(3);
    EXPECT_FLOAT_EQ(later->effects()[1]->parameterForKey("Structure")->value(), 0);
    EXPECT_FALSE(later->needsProcessingForData(QVDefaultCamData()));
}

TEST_F(StructureEffects, SubSlidersFollowTheirAmount) {
    auto layer = std::make_shared<RecordingLayer>();
    qv::NotificationCenter center;
    qv::UndoManager undo{&center};
    layer->undo = &undo;
    auto group = std::make_shared<QVStructureGroup>();
    group->setParent(std::static_pointer_cast<QVChildDelegate>(layer));
    for (std::size_t e : {1u, 2u}) {
        auto effect = group->effects()[e];
        const char* main = e == 1 ? "Structure" : "MicroStructure";
        const char* sub = e == 1 ? "LStructureR" : "MicroStructureR";
        auto softness = effect->parameterForKey(sub);
        const std::size_t notices = layer->changedIndexes.size();
        softness->setUndoableValue(90);
        EXPECT_FALSE(effect->hasChangedValues()) << main;
        EXPECT_FALSE(softness->enabled());
        EXPECT_EQ(layer->changedIndexes.size(), notices);  // no re-render

        effect->parameterForKey(main)->setUndoableValue(40);
        EXPECT_TRUE(effect->hasChangedValues());
        EXPECT_TRUE(softness->enabled());
        ASSERT_TRUE(undo.undo());  // amount back to 0: the softness stops counting again
        EXPECT_FALSE(effect->hasChangedValues());
        EXPECT_FALSE(softness->enabled());
        ASSERT_TRUE(undo.redo());
        EXPECT_TRUE(softness->enabled());
    }
}

TEST_F(StructureEffects, AmountEndsSmoothAndSharpen) {
    const QVImage::Ref in = lgtest::makeDisplayImage(96, 64);
    QVNewHDRCompressionStructureEffect smooth, sharp;
    smooth.parameterForKey("Structure")->setValue(-100);
    sharp.parameterForKey("Structure")->setValue(100);
    const QVImage::Ref a = runStructureEffect(smooth, in), b = runStructureEffect(sharp, in);
    EXPECT_LT(lumaVariance(a), lumaVariance(in));
    EXPECT_GT(lumaVariance(b), lumaVariance(in));
    for (std::size_t i = 0; i < 96 * 64; ++i) {
        ASSERT_EQ(a->data()[i * 4], in->data()[i * 4]);  // A: the input's
        for (int c = 1; c < 4; ++c) {
            ASSERT_GE(b->data()[i * 4 + c], 0.0f);
            ASSERT_LE(b->data()[i * 4 + c], 1.0f);
        }
    }
}

// The self-guided filter written out in doubles, one channel of an ARGB picture at a time: box
// means over (2r + 1)^2 windows, a = var / (var + eps^2) and b = mean - a mean per window, and
// the base mean(a) I + mean(b). Pixels nearer the border than 2r are left at NaN (the filter's
// own border rule is not this test's business).
std::vector<double> plainGuidedBase(const QVImage::Ref& img, int r, double eps) {
    const int W = static_cast<int>(img->imageWidth()), H = static_cast<int>(img->imageHeight());
    const float* p = img->data();
    std::vector<double> base(static_cast<std::size_t>(W) * H * 4, std::nan(""));
    const double n = double(2 * r + 1) * double(2 * r + 1);
    for (int c = 1; c < 4; ++c) {
        auto I = [&](int x, int y) { return double(p[(static_cast<std::size_t>(y) * W + x) * 4 + c]); };
        std::vector<double> a(static_cast<std::size_t>(W) * H), b(a.size());
        for (int y = r; y < H - r; ++y)
            for (int x = r; x < W - r; ++x) {
                double s = 0, s2 = 0;
                for (int v = y - r; v <= y + r; ++v)
                    for (int u = x - r; u <= x + r; ++u) s += I(u, v), s2 += I(u, v) * I(u, v);
                const double mean = s / n, var = s2 / n - mean * mean;
                a[y * W + x] = var / (var + eps * eps);
                b[y * W + x] = mean - a[y * W + x] * mean;
            }
        for (int y = 2 * r; y < H - 2 * r; ++y)
            for (int x = 2 * r; x < W - 2 * r; ++x) {
                double A = 0, B = 0;
                for (int v = y - r; v <= y + r; ++v)
                    for (int u = x - r; u <= x + r; ++u) A += a[v * W + u], B += b[v * W + u];
                base[(static_cast<std::size_t>(y) * W + x) * 4 + c] = A / n * I(x, y) + B / n;
            }
    }
    return base;
}

// Structure over a picture whose left half is flat (a grey-blue with a level of noise) and whose
// right half is textured (ten levels of noise on a light grey, so strong gains clip at white):
// every R, G and B is clamp(base + k (C - base)) around the guided base, with one k for flat and
// textured pixels alike. The radius is rf 23.04 W / 2260 (truncated to the filter's integer
// window), eps ef 0.04, k from the Amount; the first case is the first layer's defaults.
TEST_F(StructureEffects, BoostsDetailAroundItsGuidedBaseOnFlatAndTexturedPixelsAlike) {
    const std::size_t W = 160, H = 64;
    const QVImage::Ref in = QVImage::withBuffer(static_cast<float*>(std::malloc(W * H * 16)), W, H);
    std::mt19937 rng(11);
    std::normal_distribution<float> level(0.0f, 1.0f / 255.0f), texture(0.0f, 10.0f / 255.0f);
    const float flatColour[3] = {0.55f, 0.6f, 0.7f};
    for (std::size_t i = 0; i < W * H; ++i) {
        float* px = in->data() + i * 4;
        px[0] = 0.8f;
        for (int c = 1; c < 4; ++c) px[c] = i % W < W / 2 ? flatColour[c - 1] + level(rng) : 0.85f + texture(rng);
    }
    struct Case {
        float amount, softness, boost;
        int r;          // floor(rf 23.04 160 / 2260): 3.26, 6.52, 1.79, 3.26
        double eps, k;  // ef 0.04; (s - 0.5) 6 + 1 above s = 0.5, 2 s below
    };
    const Case cases[] = {
        {20, 50, 50, 3, 0.04, 2.2},
        {100, 100, 0, 6, 0.004, 7.0},
        {60, 25, 100, 1, 0.08, 4.6},
        {-50, 50, 50, 3, 0.04, 0.5},
    };
    for (const Case& c : cases) {
        auto group = std::make_shared<QVStructureGroup>();
        group->setupEffectsToDefaultValuesForLayerIndex(0);
        const QVEffect::Ref& structure = group->effects()[1];
        structure->parameterForKey("Structure")->setValue(c.amount);
        structure->parameterForKey("LStructureR")->setValue(c.softness);
        structure->parameterForKey("LStructureEPS")->setValue(c.boost);
        const QVImage::Ref out = lgtest::render({group}, in);
        const std::vector<double> base = plainGuidedBase(in, c.r, c.eps);
        double worst[2] = {0, 0};  // flat, textured
        std::size_t checked[2] = {0, 0};
        for (std::size_t i = 0; i < W * H * 4; ++i) {
            if (i % 4 == 0 || std::isnan(base[i])) continue;
            const double C = in->data()[i], want = std::clamp(base[i] + c.k * (C - base[i]), 0.0, 1.0);
            const int region = (i / 4) % W < W / 2 ? 0 : 1;
            worst[region] = std::max(worst[region], std::fabs(out->data()[i] - want));
            ++checked[region];
        }
        const std::string name = "amount " + std::to_string(c.amount) + " softness " + std::to_string(c.softness) +
                                 " boost " + std::to_string(c.boost);
        EXPECT_GT(checked[0], 1000u) << name;
        EXPECT_GT(checked[1], 1000u) << name;
        EXPECT_LT(worst[0], 1e-4) << name << ": flat pixels";
        EXPECT_LT(worst[1], 1e-4) << name << ": textured pixels";
    }
}

TEST_F(StructureEffects, MicroStructureIsGuardedAlongEdgesBelow) {
    const QVImage::Ref in = lgtest::makeDisplayImage(96, 64);
    QVNewHDRCompressionMStructureEffect micro;
    micro.parameterForKey("MicroStructure")->setValue(100);
    // Flat image below: full boost everywhere; no image below counts as flat.
    QVImage::Ref flat = lgtest::makeDisplayImage(96, 64);
    for (std::size_t i = 0; i < 96 * 64 * 4; ++i) flat->data()[i] = 0.5f;
    const QVImage::Ref boosted = runStructureEffect(micro, in, flat);
    EXPECT_TRUE(lgtest::bitIdentical(boosted, runStructureEffect(micro, in)));
    EXPECT_GT(lgtest::meanAbsDifference(boosted, in), 1e-3f);
    // A hard-edged checkerboard below: the guard keeps the luma near its input.
    QVImage::Ref edges = flat->copy();
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 96; ++x)
            for (int c = 1; c < 4; ++c) edges->data()[(y * 96 + x) * 4 + c] = ((x / 2 + y / 2) % 2) ? 1.0f : 0.0f;
    const QVImage::Ref guarded = runStructureEffect(micro, in, edges);
    EXPECT_LT(lgtest::meanAbsDifference(guarded, in), 0.5f * lgtest::meanAbsDifference(boosted, in));
    for (std::size_t i = 0; i < 96 * 64; ++i) ASSERT_EQ(guarded->data()[i * 4], 1.0f);
}

TEST_F(StructureEffects, ClarityRaisesLocalContrast) {
    const QVImage::Ref in = lgtest::makeDisplayImage(96, 64);
    QVNewHDRCompressionClarityEffect clarity;
    EXPECT_TRUE(lgtest::bitIdentical(runStructureEffect(clarity, in), in));
    clarity.parameterForKey("Clarity")->setValue(100);
    EXPECT_GT(lgtest::meanAbsDifference(runStructureEffect(clarity, in), in), 1e-3f);
}

// The row mixes of Structure and HDR Denoise (all four channels of a pixel at once) against their
// plain forms channel by channel: values inside and beyond 0..1, -0, infinities and NaN in the
// source and in the filtered picture, gains that boost, keep and flatten; the same bytes, A from
// the source, in place too.
TEST_F(StructureEffects, RowMixesGiveTheBytesOfThePlainForms) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> src = {0.7f, 0.2f, 0.5f, 0.9f,  nan, 1.4f, -0.3f, 0.5f,  0.25f, inf, 0.5f, -0.0f,
                                    1.0f, nan, 0.1f, 0.99f,  -inf, 0.0f, 1.0f, 0.3f};
    const std::vector<float> filtered = {0.1f, 0.3f, 0.45f, 0.8f,  0.4f, 1.2f, 0.1f, nan,  0.6f, 0.5f, -inf, 0.2f,
                                         0.2f, 0.4f, 0.1f, 1.2f,  0.9f, -0.2f, 0.9f, 0.35f};
    const std::size_t count = src.size() / 4;
    struct Case {
        const char* name;
        std::function<void(const float*, const float*, float*, std::size_t, float)> rows;
        std::function<float(float s, float f, float k)> plain;
    };
    const Case cases[] = {
        {"structure", QVNewHDRCompressionStructureEffect::mixDetail,
         [](float s, float b, float k) { return qv::kern::clamp01(b + k * (s - b)); }},
        {"denoise", QVSmartBlurEffect::mixFiltered, [](float s, float f, float o) { return s + o * (f - s); }},
    };
    for (const Case& c : cases)
        for (float k : {0.0f, 0.5f, 1.0f, 4.0f, 7.0f}) {
            std::vector<float> want(src.size()), got(src.size()), inPlace = src;
            for (std::size_t i = 0; i < src.size(); i += 4) {
                want[i] = src[i];
                for (int ch = 1; ch < 4; ++ch) want[i + ch] = c.plain(src[i + ch], filtered[i + ch], k);
            }
            c.rows(src.data(), filtered.data(), got.data(), count, k);
            c.rows(inPlace.data(), filtered.data(), inPlace.data(), count, k);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0) << c.name << " " << k;
            EXPECT_EQ(std::memcmp(inPlace.data(), want.data(), got.size() * sizeof(float)), 0) << c.name << " " << k;
        }
}

// The mixes of Structure and HDR Denoise that form the filtered values from three-lane
// coefficients as they go, against forming them (A * I + B) and mixing plainly channel by
// channel: pieces of one to thirteen pixels (four at a time and one at a time), values inside
// and beyond 0..1, -0, infinities and NaN, gains that boost, keep and flatten; the same bytes, A
// from the source, in place too. Structure's coefficients apply to the source itself.
TEST_F(StructureEffects, CoefficientMixesGiveTheBytesOfFilteringThenMixing) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {0.7f, -0.0f, 1.4f, -0.3f, nan, 0.25f, inf, 1.0f, -inf, 0.0f, 0.99f, 0.5f};
    const std::size_t most = 13;
    std::vector<float> src(most * 4), I(most * 4), A(most * 3), B(most * 3);
    for (std::size_t i = 0; i < src.size(); ++i) {
        src[i] = specials[(i * 5) % 12];
        I[i] = 0.1f + 0.07f * static_cast<float>(i % 17);
    }
    for (std::size_t i = 0; i < A.size(); ++i) {
        A[i] = i % 11 == 3 ? specials[i % 12] : 0.9f - 0.05f * static_cast<float>(i % 19);
        B[i] = i % 7 == 2 ? specials[(i * 7) % 12] : 0.02f * static_cast<float>(i % 13) - 0.1f;
    }
    struct Case {
        const char* name;
        bool ownSource;  // the coefficients apply to src itself
        std::function<void(const float*, const float*, float*, std::size_t, float)> mix;
        std::function<float(float s, float f, float k)> plain;
    };
    const Case cases[] = {
        {"structure", true,
         [&](const float* s, const float*, float* d, std::size_t n, float k) {
             QVNewHDRCompressionStructureEffect::mixDetailCoefficients(s, A.data(), B.data(), d, n, k);
         },
         [](float s, float b, float k) { return qv::kern::clamp01(b + k * (s - b)); }},
        {"denoise", false,
         [&](const float* s, const float* in, float* d, std::size_t n, float o) {
             QVSmartBlurEffect::mixCoefficients(s, in, A.data(), B.data(), d, n, o);
         },
         [](float s, float f, float o) { return s + o * (f - s); }},
    };
    for (const Case& c : cases)
        for (float k : {0.0f, 0.5f, 1.0f, 4.0f, 7.0f})
            for (std::size_t count = 1; count <= most; ++count) {
                const std::vector<float>& applied = c.ownSource ? src : I;
                std::vector<float> want(count * 4), got(count * 4, -1.0f), inPlace(src.begin(), src.begin() + count * 4);
                for (std::size_t p = 0; p < count; ++p) {
                    want[p * 4] = src[p * 4];
                    for (int ch = 1; ch < 4; ++ch) {
                        const float f = A[p * 3 + ch - 1] * applied[p * 4 + ch] + B[p * 3 + ch - 1];
                        want[p * 4 + ch] = c.plain(src[p * 4 + ch], f, k);
                    }
                }
                c.mix(src.data(), I.data(), got.data(), count, k);
                c.mix(inPlace.data(), I.data(), inPlace.data(), count, k);
                EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
                    << c.name << " " << k << " count " << count;
                EXPECT_EQ(std::memcmp(inPlace.data(), want.data(), got.size() * sizeof(float)), 0)
                    << c.name << " " << k << " count " << count << " in place";
            }
}

}  // namespace
