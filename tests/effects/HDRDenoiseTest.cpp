// HDR denoise: the two guided passes with the radii of the render scale and the regularisation
// of the sliders, the opacity curve, and the cases that pass the picture through.

#include <gtest/gtest.h>

#include <vector>

#include "LayerGroupsTestUtil.h"
#include "foundation/Parallel.h"
#include "kernels/guided_filter.h"

namespace {

struct HDRDenoise : ::testing::Test {
    void SetUp() override {
        QVRegisterLayerGroupClasses();
        effect = QVMakeEffect("QVSmartBlurEffect");
        ASSERT_TRUE(effect);
        input = lgtest::makeDisplayImage(64, 32);
    }
    // The pass shows a 64-pixel-wide part of a 1024-pixel-wide original at full size: the
    // whole source renders 1024 wide, so the radii are 1.02 and 2.456.
    QVImage::Ref run(std::initializer_list<std::pair<const char*, float>> values, bool twin = false) {
        for (const auto& [k, v] : values) effect->parameterForKey(k)->setValue(v);
        QVImage::Ref out = input->copy();
        QVPreprocessor pre;
        pre.setImage(input, nullptr, qv::Size{1024, 512}, qv::Rect{100, 100, 64, 32}, QVDefaultCamData());
        EXPECT_TRUE(effect->processImage(input, out, twin ? input : nullptr, pre));
        return out;
    }
    QVEffect::Ref effect;
    QVImage::Ref input;
};

TEST_F(HDRDenoise, TwoPassesMixedByTheOpacityCurve) {
    EXPECT_FLOAT_EQ(QVSmartBlurEffect::mixFactor(50), 0.7f);
    EXPECT_FLOAT_EQ(QVSmartBlurEffect::mixFactor(70), 0.82f);
    EXPECT_FLOAT_EQ(QVSmartBlurEffect::mixFactor(100), 1.0f);
    EXPECT_FLOAT_EQ(QVSmartBlurEffect::filterEps(1), 0.001196f);
    EXPECT_FLOAT_EQ(QVSmartBlurEffect::filterEps(100), 0.08f);

    const QVImage::Ref out = run({{"Medium", 60}, {"Large", 30}, {"Amount", 50}});
    // By hand: eps(60) = (1.194 + 0.01) 0.04 = 0.04816, eps(30) = 0.02428; A set to 1 first.
    std::vector<float> f(input->data(), input->data() + 64 * 32 * 4);
    for (std::size_t i = 0; i < 64 * 32; ++i) f[i * 4] = 1.0f;
    guided_filter_argb(f.data(), f.data(), 64, 32, 1.02f, 0.04816f);
    guided_filter_argb(f.data(), f.data(), 64, 32, 2.456f, 0.02428f);
    for (std::size_t i = 0; i < 64 * 32; ++i) {
        EXPECT_EQ(out->data()[i * 4], input->data()[i * 4]);
        for (int c = 1; c < 4; ++c) {
            const float s = input->data()[i * 4 + c];
            ASSERT_NEAR(out->data()[i * 4 + c], s + 0.7f * (f[i * 4 + c] - s), 2e-6f) << i;
        }
    }
}

TEST_F(HDRDenoise, SameResultInPlaceAndWithOneThread) {
    const QVImage::Ref separate = run({{"Medium", 60}, {"Large", 40}, {"Amount", 90}});
    QVImage::Ref inPlace = input->copy();
    QVPreprocessor pre;
    pre.setImage(inPlace, nullptr, qv::Size{1024, 512}, qv::Rect{100, 100, 64, 32}, QVDefaultCamData());
    ASSERT_TRUE(effect->processImage(inPlace, inPlace, nullptr, pre));
    EXPECT_TRUE(lgtest::bitIdentical(inPlace, separate));
    qv::ScopedThreadLimit one(1);
    EXPECT_TRUE(lgtest::bitIdentical(run({}), separate));
}

// One pass alone, into a separate image and in place: the guided filter of the input at that
// pass's radius and regularisation, mixed over the input by the opacity curve.
TEST_F(HDRDenoise, OnePassAloneIsTheFilteredInputMixed) {
    struct Case {
        float medium, large, radius, eps;
    };
    const Case cases[] = {{60, 0, 1.02f, 0.04816f}, {0, 30, 2.456f, 0.02428f}};
    for (const Case& k : cases) {
        const QVImage::Ref out = run({{"Medium", k.medium}, {"Large", k.large}, {"Amount", 50}});
        QVImage::Ref inPlace = input->copy();
        QVPreprocessor pre;
        pre.setImage(inPlace, nullptr, qv::Size{1024, 512}, qv::Rect{100, 100, 64, 32}, QVDefaultCamData());
        ASSERT_TRUE(effect->processImage(inPlace, inPlace, nullptr, pre));
        EXPECT_TRUE(lgtest::bitIdentical(inPlace, out)) << k.medium;
        std::vector<float> f(64 * 32 * 4);
        guided_filter_argb(input->data(), f.data(), 64, 32, k.radius, k.eps);
        for (std::size_t i = 0; i < 64 * 32; ++i) {
            EXPECT_EQ(out->data()[i * 4], input->data()[i * 4]);
            for (int c = 1; c < 4; ++c) {
                const float s = input->data()[i * 4 + c];
                ASSERT_NEAR(out->data()[i * 4 + c], s + 0.7f * (f[i * 4 + c] - s), 2e-6f) << k.medium << " " << i;
            }
        }
    }
}

// The full-size pass of a preview carries the twin's smaller picture as thumbnail: the picture is
// filtered as without one, the two guided passes mixed by the opacity curve (radii and
// regularisation by hand as above).
TEST_F(HDRDenoise, ThePreviewsFullSizePassIsFiltered) {
    for (const auto& [k, v] : {std::pair{"Medium", 60.0f}, {"Large", 30.0f}, {"Amount", 50.0f}}) effect->parameterForKey(k)->setValue(v);
    const QVImage::Ref twin = lgtest::makeDisplayImage(16, 8);
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    pre.setImage(input, nullptr, qv::Size{1024, 512}, qv::Rect{100, 100, 64, 32}, QVDefaultCamData());
    ASSERT_TRUE(effect->processImage(input, out, twin, pre));
    std::vector<float> f(input->data(), input->data() + 64 * 32 * 4);
    for (std::size_t i = 0; i < 64 * 32; ++i) f[i * 4] = 1.0f;
    guided_filter_argb(f.data(), f.data(), 64, 32, 1.02f, 0.04816f);
    guided_filter_argb(f.data(), f.data(), 64, 32, 2.456f, 0.02428f);
    for (std::size_t i = 0; i < 64 * 32; ++i)
        for (int c = 1; c < 4; ++c) {
            const float s = input->data()[i * 4 + c];
            ASSERT_NEAR(out->data()[i * 4 + c], s + 0.7f * (f[i * 4 + c] - s), 2e-6f) << i;
        }
}

TEST_F(HDRDenoise, PassesThePictureThrough) {
    EXPECT_TRUE(lgtest::bitIdentical(run({{"Medium", 80}, {"Large", 80}}, /*twin*/ true), input));
    EXPECT_TRUE(lgtest::bitIdentical(run({{"Medium", 80}, {"Large", 80}, {"Amount", 0}}), input));
    EXPECT_TRUE(lgtest::bitIdentical(run({{"Medium", 0}, {"Large", 0}, {"Amount", 20}}), input));
    EXPECT_EQ(effect->estimatedWorkImage(input, *std::make_unique<QVPreprocessor>()), 64 * 32);
}

TEST_F(HDRDenoise, StrongerSlidersSmoothMore) {
    auto roughness = [](const QVImage::Ref& img) {
        double sum = 0;
        for (std::size_t y = 0; y < 32; ++y)
            for (std::size_t x = 1; x < 64; ++x)
                sum += std::fabs(img->data()[(y * 64 + x) * 4 + 2] - img->data()[(y * 64 + x - 1) * 4 + 2]);
        return sum;
    };
    const double weak = roughness(run({{"Medium", 20}, {"Large", 0}, {"Amount", 70}}));
    const double strong = roughness(run({{"Medium", 90}, {"Large", 0}, {"Amount", 70}}));
    const double large = roughness(run({{"Medium", 90}, {"Large", 90}, {"Amount", 70}}));
    const double opaque = roughness(run({{"Medium", 90}, {"Large", 90}, {"Amount", 100}}));
    EXPECT_LT(strong, weak);
    EXPECT_LT(large, strong);
    EXPECT_LT(opaque, large);
}

// With both sliders on, the second pass filters the first pass's result (radii 4.08 and 9.8: the
// whole source renders 4096 wide) and the mix takes it, in place or not.
TEST(HDRDenoiseTwoPasses, BothSlidersFilterThePictureTwice) {
    QVRegisterLayerGroupClasses();
    const QVEffect::Ref effect = QVMakeEffect("QVSmartBlurEffect");
    ASSERT_TRUE(effect);
    const std::size_t W = 64, H = 256;
    const QVImage::Ref input = lgtest::makeDisplayImage(W, H);
    struct Case {
        float medium, large, amount, eps1, eps2, mix;
    };
    // eps(v) = (0.0199 v + 0.01) 0.04, mix(50) = 0.7, mix(80) = 0.7 + 0.6 * 0.3 = 0.88.
    const Case cases[] = {{60, 30, 50, 0.04816f, 0.02428f, 0.7f}, {10, 100, 80, 0.00836f, 0.08f, 0.88f}};
    for (const Case& k : cases) {
        for (const auto& [key, v] : {std::pair{"Medium", k.medium}, {"Large", k.large}, {"Amount", k.amount}})
            effect->parameterForKey(key)->setValue(v);
        QVImage::Ref out = input->copy(), inPlace = input->copy();
        QVPreprocessor pre;
        pre.setImage(input, nullptr, qv::Size{4096, 16384}, qv::Rect{0, 0, 64, 256}, QVDefaultCamData());
        ASSERT_TRUE(effect->processImage(input, out, nullptr, pre));
        ASSERT_TRUE(effect->processImage(inPlace, inPlace, nullptr, pre));
        EXPECT_TRUE(lgtest::bitIdentical(inPlace, out)) << k.medium;

        std::vector<float> f(input->data(), input->data() + W * H * 4);
        guided_filter_argb(f.data(), f.data(), W, H, 4.08f, k.eps1);
        guided_filter_argb(f.data(), f.data(), W, H, 9.8f, k.eps2);
        for (std::size_t i = 0; i < W * H; ++i) {
            EXPECT_EQ(out->data()[i * 4], input->data()[i * 4]);
            for (int c = 1; c < 4; ++c) {
                const float s = input->data()[i * 4 + c];
                ASSERT_NEAR(out->data()[i * 4 + c], s + k.mix * (f[i * 4 + c] - s), 2e-6f)
                    << k.medium << " row " << i / W << " column " << i % W << " channel " << c;
            }
        }
    }
}

}  // namespace
