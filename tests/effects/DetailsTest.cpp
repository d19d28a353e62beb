// Details: slider mappings, the tone blend of highlight and shadow settings, the overall factor
// that overrides both, gating by the detail sliders and the edge mask shown while Masking is
// dragged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "foundation/Parallel.h"
#include "kernels/VL_Effects.h"
#include "kernels/split_image_to_details.h"
#include "layergroups/QVDetailsGroup/QVDetailsEffect.h"

namespace {

// The pictures stand for a 96-pixel-wide part of a 6000-pixel-wide original rendered at full
// size, where the detail levels are 0.8, 1.7 and 4.9 pixels wide.
void passOf(QVPreprocessor& pre, const QVImage::Ref& input) {
    pre.setImage(input, nullptr, qv::Size{6000, 4000}, qv::Rect{1000, 1000, 96, 64}, QVDefaultCamData());
}

QVImage::Ref details(std::initializer_list<std::pair<const char*, float>> values, const QVImage::Ref& input,
                     QVEffect::Ref* keep = nullptr) {
    QVRegisterLayerGroupClasses();
    QVEffect::Ref e = QVMakeEffect("QVDetailsEffect");
    for (const auto& [k, v] : values) {
        EXPECT_TRUE(e->parameterForKey(k)) << k;
        e->parameterForKey(k)->setValue(v);
    }
    if (keep) *keep = e;
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    passOf(pre, input);
    EXPECT_TRUE(e->processImage(input, out, nullptr, pre));
    return out;
}

double localContrast(const QVImage::Ref& img) {
    double sum = 0;
    const std::size_t W = img->imageWidth(), H = img->imageHeight();
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 1; x < W; ++x) sum += std::fabs(img->data()[(y * W + x) * 4 + 2] - img->data()[(y * W + x - 1) * 4 + 2]);
    return sum;
}

// A textured picture at a given brightness (fine ripples on a flat base).
QVImage::Ref textured(float base) {
    auto img = lgtest::makeDisplayImage(96, 64);
    for (std::size_t i = 0; i < 96 * 64; ++i) {
        const float ripple = 0.08f * std::sin(static_cast<float>(i % 96) * 1.7f) * std::cos(static_cast<float>(i / 96) * 0.9f);
        for (int c = 1; c < 4; ++c) img->data()[i * 4 + c] = base + ripple + 0.02f * (c - 2);
    }
    return img;
}

TEST(Details, SameResultInPlaceAndWithOneThread) {
    const QVImage::Ref input = textured(0.5f);
    QVEffect::Ref e;
    const QVImage::Ref separate = details({{"Overall_Small_Detail", 60}, {"Shadows_Large_Detail", -40}}, input, &e);
    QVImage::Ref inPlace = input->copy();
    QVPreprocessor pre;
    passOf(pre, inPlace);
    ASSERT_TRUE(e->processImage(inPlace, inPlace, nullptr, pre));
    EXPECT_TRUE(lgtest::bitIdentical(inPlace, separate));
    qv::ScopedThreadLimit one(1);
    EXPECT_TRUE(lgtest::bitIdentical(details({{"Overall_Small_Detail", 60}, {"Shadows_Large_Detail", -40}}, input), separate));
}

TEST(Details, SliderMappings) {
    EXPECT_FLOAT_EQ(QVDetailsEffect::detailValue(-100), 0.0f);
    EXPECT_FLOAT_EQ(QVDetailsEffect::detailValue(0), 0.25f);
    EXPECT_FLOAT_EQ(QVDetailsEffect::detailValue(50), 0.625f);
    EXPECT_FLOAT_EQ(QVDetailsEffect::detailValue(100), 1.0f);
    EXPECT_FLOAT_EQ(QVDetailsEffect::maskLevel(35), 0.755f);
    EXPECT_FLOAT_EQ(QVDetailsEffect::maskLevel(0), 1.0f);
    EXPECT_NEAR(QVDetailsEffect::maskLevel(100), 0.0f, 1e-6f);
}

TEST(Details, HighlightSettingsActOnBrightBasesOnly) {
    for (const auto& [base, moves] : {std::pair{0.15f, false}, std::pair{0.8f, true}}) {
        const QVImage::Ref input = textured(base);
        const QVImage::Ref out = details({{"Highlights_Small_Detail", 100}, {"Highlights_Medium_Detail", 100}, {"Masking", 0}}, input);
        const double before = localContrast(input), after = localContrast(out);
        if (moves) EXPECT_GT(after, before * 1.2) << base;
        else EXPECT_NEAR(after, before, before * 1e-3) << base;
    }
}

TEST(Details, OverallSmallAtMinusHundredRemovesTheBandWhateverTheZonesSay) {
    const QVImage::Ref input = textured(0.5f);
    const QVImage::Ref a = details({{"Overall_Small_Detail", -100}}, input);
    const QVImage::Ref b = details({{"Overall_Small_Detail", -100}, {"Highlights_Small_Detail", 100}, {"Shadows_Small_Detail", 60}}, input);
    EXPECT_TRUE(lgtest::bitIdentical(a, b));
    EXPECT_LT(localContrast(a), localContrast(input));
    EXPECT_GT(localContrast(details({{"Overall_Small_Detail", 60}, {"Masking", 0}}, input)), localContrast(input));
}

// The edge mask weighs each pixel's detail: with L the detailed luma and P0 the luma, the gain
// is (P0 + (L - P0) M + 0.001) / (P0 + 0.001), so (g (P0 + 0.001) - 0.001 - P0) / M, the detail
// L - P0, is the same at every Masking level, M being the kernel's edge mask of the luma at that
// level. The mask shown while Masking is dragged is that mask too.
TEST(Details, EachPixelsDetailIsWeighedByItsOwnEdgeMask) {
    const QVImage::Ref input = textured(0.5f);
    for (std::size_t i = 0; i < 96 * 64; ++i)  // edges of every strength across the picture
        for (int c = 1; c < 4; ++c) input->data()[i * 4 + c] += 0.3f * static_cast<float>((i % 96) / 12 % 2) * static_cast<float>(i / 96) / 64.0f;
    std::vector<float> luma(96 * 64);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        const float* p = input->data() + i * 4;
        luma[i] = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
    }
    std::vector<double> detail[2];
    const float maskings[2] = {20, 90};
    for (int k = 0; k < 2; ++k) {
        QVEffect::Ref e;
        details({{"Overall_Small_Detail", 70}}, input, &e);
        e->keepAlternateImageForParameter(e->parameterForKey("Masking").get());
        e->parameterForKey("Masking")->setValue(maskings[k]);
        QVImage::Ref out = input->copy();
        QVPreprocessor pre;
        passOf(pre, input);
        ASSERT_TRUE(e->processImage(input, out, nullptr, pre));
        std::vector<float> mask(luma.size());
        VLFX_MakeEdgesMaskPlanarF(luma.data(), mask.data(), 96, 64, QVDetailsEffect::maskLevel(maskings[k]));
        const QVImage::Ref shown = e->alternateImage();
        ASSERT_TRUE(shown);
        for (std::size_t i = 0; i < luma.size(); ++i) {
            ASSERT_EQ(shown->data()[i * 4 + 1], mask[i]) << i;
            const double g = static_cast<double>(out->data()[i * 4 + 2]) / input->data()[i * 4 + 2];
            detail[k].push_back(mask[i] > 0.05f ? (g * (luma[i] + 0.001) - 0.001 - luma[i]) / mask[i] : NAN);
        }
    }
    std::size_t compared = 0;
    for (std::size_t i = 0; i < luma.size(); ++i) {
        if (std::isnan(detail[0][i]) || std::isnan(detail[1][i]) || std::fabs(detail[0][i]) < 1e-3) continue;
        EXPECT_NEAR(detail[1][i], detail[0][i], 2e-3 + 1e-2 * std::fabs(detail[0][i])) << i;
        ++compared;
    }
    EXPECT_GT(compared, luma.size() / 4);
}

TEST(Details, MaskingCountsOnlyWithADetailSliderAndShowsTheEdgeMask) {
    QVRegisterLayerGroupClasses();
    QVEffect::Ref e = QVMakeEffect("QVDetailsEffect");
    e->parameterForKey("Masking")->setValue(80);
    EXPECT_FALSE(e->hasChangedValues());
    e->parameterForKey("Shadows_Large_Detail")->setValue(10);
    EXPECT_TRUE(e->hasChangedValues());
    EXPECT_EQ(e->alternateEffect(), 3);

    QVEffect::Ref kept;
    details({{"Overall_Medium_Detail", 40}}, textured(0.5f), &kept);
    EXPECT_FALSE(kept->alternateImage());
    kept->keepAlternateImageForParameter(kept->parameterForKey("Masking").get());
    const QVImage::Ref input = textured(0.5f);
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    passOf(pre, input);
    ASSERT_TRUE(kept->processImage(input, out, nullptr, pre));
    const QVImage::Ref mask = kept->alternateImage();
    ASSERT_TRUE(mask);
    for (std::size_t i = 0; i < 96 * 64; i += 97) {
        EXPECT_EQ(mask->data()[i * 4], 1.0f);
        EXPECT_EQ(mask->data()[i * 4 + 1], mask->data()[i * 4 + 3]);
        EXPECT_GE(mask->data()[i * 4 + 1], 0.0f);
        EXPECT_LE(mask->data()[i * 4 + 1], 1.0f);
    }
    kept->keepAlternateImageForParameter(nullptr);
    EXPECT_FALSE(kept->alternateImage());
}

}  // namespace

// A row of the result four pixels at a time gives the plain per-pixel form bit for bit, with
// levels below zero and above one, a base luma of exactly zero and every mask weight, in place
// as well.
TEST(Details, RowOfGainsMatchesThePlainFormula) {
    const std::size_t n = 39;
    std::vector<float> P[4], mask(n), src(n * 4);
    for (int k = 0; k < 4; ++k) P[k].resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i);
        P[0][i] = i % 13 == 0 ? 0.0f : 1.3f * std::sin(0.7f * t) + 0.2f;
        P[1][i] = P[0][i] + 0.05f * std::cos(1.3f * t);
        P[2][i] = P[1][i] - 0.03f * std::sin(2.1f * t);
        P[3][i] = 0.6f * std::cos(0.4f * t) + 0.4f;
        mask[i] = static_cast<float>(i % 5) / 4.0f;
        for (int c = 0; c < 4; ++c) src[i * 4 + c] = 0.1f + 0.2f * static_cast<float>(c) + 0.01f * t;
    }
    const float Fo[3] = {2.5f, 1.0f, 0.6f}, Fs[3] = {1.0f, 0.4f, 1.7f}, Fh[3] = {0.2f, 1.1f, 1.0f};
    std::vector<float> want = src;
    for (std::size_t i = 0; i < n; ++i) {
        const float u = std::clamp((P[3][i] - 0.5f) * 3.0f + 0.5f, 0.0f, 1.0f);
        float w[3];
        for (int z = 0; z < 3; ++z) w[z] = Fo[z] * (Fs[z] + (Fh[z] - Fs[z]) * u);
        const float L = w[1] * (P[1][i] - P[2][i]) + w[0] * (P[0][i] - P[1][i]) + w[2] * (P[2][i] - P[3][i]) + P[3][i];
        const float Lp = (L - P[0][i]) * mask[i] + P[0][i];
        const float g = (Lp < 0.0f ? 0.001f : Lp + 0.001f) / (P[0][i] < 0.0f ? 0.001f : P[0][i] + 0.001f);
        for (int c = 1; c < 4; ++c) want[i * 4 + c] = src[i * 4 + c] * g;
    }
    std::vector<float> out(n * 4, -7.0f);
    QVDetailsEffect::detailRow(P[0].data(), P[1].data(), P[2].data(), P[3].data(), mask.data(), src.data(), out.data(), n,
                               Fo, Fs, Fh);
    std::vector<float> inPlace = src;
    QVDetailsEffect::detailRow(P[0].data(), P[1].data(), P[2].data(), P[3].data(), mask.data(), inPlace.data(),
                               inPlace.data(), n, Fo, Fs, Fh);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(out[i * 4], -7.0f) << i;
        for (int c = 1; c < 4; ++c) {
            EXPECT_EQ(out[i * 4 + c], want[i * 4 + c]) << i << " " << c;
            EXPECT_EQ(inPlace[i * 4 + c], want[i * 4 + c]) << i << " " << c;
        }
    }
}

// The worker against the detail levels made as whole planes (the luma and three bilateral-grid
// smoothings), the edge mask of the luma as a plane and the row of gains over all of it: the same
// bits in place and not, for grids of fewer cells than pixels and of as many, for a scale whose
// grids cannot be made (each level then the one below), and for values outside 0..1.
TEST(Details, WorkerMatchesTheLevelsMadeAsWholePlanes) {
    struct Case {
        std::uint64_t w, h;
        float scale;
    };
    const Case cases[] = {{97, 61, 40.0f}, {64, 37, 1.0f}, {45, 30, 0.0f}, {130, 9, 250.0f}};
    const float overall[3] = {0.8f, 0.25f, 0.4f}, shadows[3] = {0.1f, 0.6f, 0.3f}, highlights[3] = {0.5f, 0.2f, 0.9f};
    const float level = QVDetailsEffect::maskLevel(45);
    for (const Case& c : cases) {
        const std::size_t n = c.w * c.h;
        std::vector<float> src(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            const float x = static_cast<float>(i % c.w), y = static_cast<float>(i / c.w);
            src[i * 4] = 0.7f;
            for (int k = 1; k < 4; ++k)
                src[i * 4 + k] = 0.45f + 0.4f * std::sin(0.31f * x + 0.2f * k) * std::cos(0.17f * y) +
                                 (x > static_cast<float>(c.w) / 2 ? 0.3f : 0.0f);
        }
        src[5] = 1.6f, src[n / 2 * 4 + 2] = -0.2f;

        const float s = static_cast<float>(c.w) * c.scale / 1524.0f;
        const float sigmaS[4] = {1.0f, 0.15f * s * 1.4f, 0.17f * s * 2.5f, s * 0.25f * 5.0f};
        const float sigmaR[4] = {1.0f, 0.1f, 0.1f, 0.1f};
        float* levels[4] = {nullptr, nullptr, nullptr, nullptr};
        split_color_image_to_gray_details_f(src.data(), levels, sigmaS, sigmaR, 4, c.w, c.h, 1);
        for (float* l : levels) ASSERT_NE(l, nullptr);
        std::vector<float> mask(n), want = src;
        VLFX_MakeEdgesMaskPlanarF(levels[0], mask.data(), c.w, c.h, level);
        float Fo[3], Fs[3], Fh[3];
        for (int z = 0; z < 3; ++z) Fo[z] = 4 * overall[z], Fs[z] = 4 * shadows[z], Fh[z] = 4 * highlights[z];
        QVDetailsEffect::detailRow(levels[0], levels[1], levels[2], levels[3], mask.data(), src.data(), want.data(), n, Fo,
                                   Fs, Fh);
        for (float* l : levels) std::free(l);

        std::vector<float> out(n * 4, 0.7f), shown(n), inPlace = src;
        QVDetailsEffect::detailsGray(src.data(), out.data(), c.w, c.h, c.scale, overall, shadows, highlights, level,
                                     shown.data());
        QVDetailsEffect::detailsGray(inPlace.data(), inPlace.data(), c.w, c.h, c.scale, overall, shadows, highlights,
                                     level, nullptr);
        EXPECT_EQ(0, std::memcmp(out.data(), want.data(), out.size() * sizeof(float))) << c.w << " x " << c.h;
        EXPECT_EQ(0, std::memcmp(inPlace.data(), want.data(), out.size() * sizeof(float))) << c.w << " x " << c.h;
        EXPECT_EQ(0, std::memcmp(shown.data(), mask.data(), n * sizeof(float))) << c.w << " x " << c.h;
    }
}

// A picture too large to keep its second smoothed level as a plane makes that level's rows where
// they are needed, some of them more than once; its result and edge mask are those of the plane
// (which the test above pins to the levels made as whole planes), whatever the threads.
TEST(Details, SecondLevelMadeRowByRowMatchesItsPlane) {
    struct Case {
        std::uint64_t w, h;
        float scale;
    };
    // Smoothest grids over several bands of rows, and over one.
    const Case cases[] = {{97, 61, 40.0f}, {150, 211, 12.0f}, {33, 14, 1.0f}};
    const float overall[3] = {0.6f, 0.45f, 0.3f}, shadows[3] = {0.2f, 0.7f, 0.35f}, highlights[3] = {0.55f, 0.1f, 0.8f};
    const float level = QVDetailsEffect::maskLevel(30);
    for (const Case& c : cases) {
        const std::size_t n = c.w * c.h;
        std::vector<float> src(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            const float x = static_cast<float>(i % c.w), y = static_cast<float>(i / c.w);
            src[i * 4] = 1.0f;
            for (int k = 1; k < 4; ++k)
                src[i * 4 + k] = 0.5f + 0.35f * std::sin(0.23f * x + 0.3f * k) * std::cos(0.11f * y + 0.05f * x) +
                                 (y > static_cast<float>(c.h) / 3 ? 0.2f : -0.1f);
        }
        // Before the worker: grey with the source's A, which the worker leaves alone.
        std::vector<float> blank(n * 4, 0.5f), wantMask(n);
        for (std::size_t i = 0; i < n; ++i) blank[i * 4] = src[i * 4];
        std::vector<float> want = blank;
        QVDetailsEffect::detailsGray(src.data(), want.data(), c.w, c.h, c.scale, overall, shadows, highlights, level,
                                     wantMask.data());
        for (std::size_t threads : {std::size_t(1), std::size_t(4)}) {
            qv::ScopedThreadLimit limit(threads);
            std::vector<float> out = blank, mask(n), inPlace = src;
            QVDetailsEffect::detailsGray(src.data(), out.data(), c.w, c.h, c.scale, overall, shadows, highlights, level,
                                         mask.data(), 0);
            QVDetailsEffect::detailsGray(inPlace.data(), inPlace.data(), c.w, c.h, c.scale, overall, shadows,
                                         highlights, level, nullptr, n - 1);
            EXPECT_EQ(0, std::memcmp(out.data(), want.data(), out.size() * sizeof(float))) << c.w << " x " << c.h;
            EXPECT_EQ(0, std::memcmp(inPlace.data(), want.data(), out.size() * sizeof(float))) << c.w << " x " << c.h;
            EXPECT_EQ(0, std::memcmp(mask.data(), wantMask.data(), n * sizeof(float))) << c.w << " x " << c.h;
        }
    }
}
