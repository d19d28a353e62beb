// Shadows made a run of rows at a time (their blurred brightness and mask never whole) give the
// bytes of the plain form that blurs both planes whole, lifts the whole picture and filters it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "TestEffects.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"

namespace {

class ShadowsBytes : public ::testing::Test {
protected:
    void SetUp() override { QVRegisterLayerGroupClasses(); }
};

using Pixels = std::vector<float>;

float unit(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

// The effect one plane at a time, each plane whole.
Pixels wholePlanes(const QVImage::Ref& img, float value, float ratio) {
    const std::size_t W = img->imageWidth(), H = img->imageHeight(), n = W * H;
    const float* in = img->data();
    const float b = 0.2f * value / 100.0f;
    const int t = static_cast<int>(10.0f * ratio * static_cast<float>(W) / 2260.0f);
    Pixels gray(n), mask(n), E(n * 4), Q(n * 4), out(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const float* s = in + i * 4;
        gray[i] = (s[1] + s[2] + s[3]) / 3.0f;
        mask[i] = unit(1.0f - 4.0f * (s[1] + s[2] + s[3]) / 3.0f);
    }
    VLFX_FastGaussianBlurPlanarF(mask.data(), mask.data(), int(W), int(H), t);
    VLFX_FastGaussianBlurPlanarF(gray.data(), gray.data(), int(W), int(H), t);
    for (std::size_t i = 0; i < n; ++i) {
        const float k = 1.0f + b * (1.0f - gray[i]);
        E[i * 4] = mask[i];
        for (int c = 1; c < 4; ++c) E[i * 4 + c] = apply_exposure(in[i * 4 + c], k, 0.8f, 0.5f);
    }
    guided_filter_argb(E.data(), Q.data(), W, H, ratio * 46.08f * static_cast<float>(W) / 2260.0f, 0.04f);
    for (std::size_t i = 0; i < n; ++i) {
        out[i * 4] = 1.0f;
        for (int c = 1; c < 4; ++c) {
            const float S = in[i * 4 + c];
            const float detail = unit(Q[i * 4 + c] + 5.2f * (E[i * 4 + c] - Q[i * 4 + c]));
            out[i * 4 + c] = S + mask[i] * (detail - S);
        }
    }
    return out;
}

}  // namespace

// Tall enough for the blurs to go in many bands of rows (radius 3 and 10 at these ratios), an
// odd width for the pixels past the last four, into a separate output and in place.
TEST_F(ShadowsBytes, RowsMadeInRunsGiveTheWholePlanesBytes) {
    struct Case {
        std::size_t w, h;
        float value, ratio;
        bool inPlace;
    };
    for (const Case c : {Case{150, 420, 70, 15, false}, Case{97, 300, -60, 40, true}, Case{150, 420, 35, 40, true}}) {
        const QVImage::Ref in = lgtest::makeDisplayImage(c.w, c.h);
        const Pixels want = wholePlanes(in, c.value, c.ratio);
        QVNewHDRCompressionShadowsEffect effect;
        effect.parameterForKey("Shadows")->setValue(c.value);
        QVImage::Ref out = c.inPlace ? in : in->copy();
        if (!c.inPlace) std::fill(out->data(), out->data() + want.size(), -7.0f);
        QVPreprocessor pre;
        const double w = static_cast<double>(c.w), h = static_cast<double>(c.h);
        pre.setImage(out, nullptr, qv::Size{w * c.ratio, h * c.ratio}, qv::Rect{0, 0, w, h}, QVDefaultCamData());
        ASSERT_TRUE(effect.processImage(in, out, nullptr, pre));
        const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " shadows " +
                                  std::to_string(c.value) + (c.inPlace ? " in place" : "");
        EXPECT_EQ(std::memcmp(out->data(), want.data(), want.size() * sizeof(float)), 0) << label;
    }
}

// When the blurred rows cannot be made (memory running out part way), the filter still hands
// out its pieces; in place, none of them may reach the picture, and the failure is reported.
TEST_F(ShadowsBytes, RowsThatCannotBeMadeLeaveThePictureAsItWas) {
    struct FailAfter {
        explicit FailAfter(long long rows) { QVNewHDRCompressionShadowsEffect::failBlurAfterRowsForTests(rows); }
        ~FailAfter() { QVNewHDRCompressionShadowsEffect::failBlurAfterRowsForTests(-1); }
    };
    const QVImage::Ref img = lgtest::makeDisplayImage(150, 420);
    // An A other than 1, which every processed pixel would get.
    for (std::size_t i = 0; i < 150 * 420; ++i) img->data()[i * 4] = 0.5f;
    const std::vector<float> before(img->data(), img->data() + 150 * 420 * 4);
    QVNewHDRCompressionShadowsEffect effect;
    effect.parameterForKey("Shadows")->setValue(70);
    QVPreprocessor pre;
    pre.setImage(img, nullptr, qv::Size{150 * 15, 420 * 15}, qv::Rect{0, 0, 150, 420}, QVDefaultCamData());
    {
        const FailAfter fail(0);
        EXPECT_FALSE(effect.processImage(img, img, nullptr, pre));
    }
    EXPECT_EQ(std::memcmp(img->data(), before.data(), before.size() * sizeof(float)), 0);
    // The same picture renders once the rows can be made.
    EXPECT_TRUE(effect.processImage(img, img, nullptr, pre));
    EXPECT_EQ(img->data()[0], 1.0f);
}
