// The tone group's Shadows rows, median bins and Contrast, written once for all vector widths, on
// every instruction set this processor runs: every pixel gives the bytes of the one-pixel form
// (Shadows' lift: of CExposure::apply), for not numbers, infinities, denormals, signed zeros and
// values beyond 0..1, in rows of every width that leaves a different tail short of a vector, in
// place and into another buffer.

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "EveryTargetPlanes.h"
#include "EveryTargetRows.h"
#include "kernels/exposure.h"
#include "layergroups/QVAdjustmentFour.h"
#include "layergroups/QVToneGroup/QVToneEffects.h"
#include "layergroups/QVToneGroup/QVToneLanes.h"

// A namespace of its own: the test is built in one unit with other kernels' tests.
namespace toneoneverytarget {

using everytarget::describe;

using rowplanes::kRowWidths;
using rowplanes::pixelsFrom;
using rowplanes::sameValue;

// Contrast from the slider's least factor to its greatest.
TEST(ToneOnEveryTarget, ContrastGivesTheBytesOfItsOnePixelForm) {
    std::vector<everytarget::Kernel> kernels;
    for (const float value : {-100.0f, -35.0f, 0.0f, 45.0f, 100.0f}) {
        const float k = QVContrastEffect::contrastFactor(value);
        kernels.push_back({"contrast " + std::to_string(value),
                           [k](const float* src, float* dst, std::size_t n) { qvlg::contrastRow(k, src, dst, n); },
                           [k](const float* src, float* dst) { qvlg::contrastPixel(k, src, dst); }});
    }
    everytarget::expectOnePixelBytesOnEveryTarget(kernels);
}

TEST(ToneOnEveryTarget, ShadowsBrightnessAndMaskGiveTheBytesOfTheOnePixelForm) {
    const auto pixels = everytarget::fixturePixels();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (std::size_t width : kRowWidths)
            for (std::size_t start = 0; start < pixels.size(); start += width) {
                const std::vector<float> argb = pixelsFrom(pixels, start, width);
                std::vector<float> gray(width + 1, -5.0f), mask(width + 1, -5.0f);
                qvlg::shadowsGrayMaskRow(argb.data(), gray.data(), mask.data(), width);
                for (std::size_t i = 0; i < width; ++i) {
                    float g, m;
                    qvlg::shadowsGrayMaskPixel(&argb[i * 4], &g, &m);
                    ASSERT_TRUE(sameValue(gray[i], g) && sameValue(mask[i], m))
                        << hwy::TargetName(target) << ", width " << width << ", pixel " << describe(&argb[i * 4]) << ": "
                        << gray[i] << " " << mask[i] << " instead of " << g << " " << m;
                }
                // Nothing past the row is written.
                ASSERT_EQ(gray[width], -5.0f) << hwy::TargetName(target) << ", width " << width;
                ASSERT_EQ(mask[width], -5.0f) << hwy::TargetName(target) << ", width " << width;
            }
    });
}

// R, G and B through CExposure::apply at scale 0.8 and offset 0.5 by the factor 1 + b (1 - gray),
// A the mask, for lifts of either sign and none.
TEST(ToneOnEveryTarget, ShadowsLiftGivesTheBytesOfApplyWithTheMaskForA) {
    const CExposure& curve = exposureCurveDarkness();
    const qvlg::ExposureOutputs outputs(curve, 0.8f, 0.5f, false);
    const auto pixels = everytarget::fixturePixels();
    const std::vector<float> values = rowplanes::planeValues();
    const std::size_t V = values.size();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (const float b : {0.2f, 0.07f, 0.0f, -0.13f, -0.2f})
            for (std::size_t width : kRowWidths)
                for (std::size_t start = 0; start < pixels.size(); start += width) {
                    const std::vector<float> src = pixelsFrom(pixels, start, width);
                    std::vector<float> gray(width), mask(width), got(width * 4 + 1, -5.0f);
                    for (std::size_t i = 0; i < width; ++i) {
                        gray[i] = values[(start + i * 3) % V];
                        mask[i] = values[(start * 7 + i + 5) % V];
                    }
                    qvlg::shadowsLiftRow(curve.inverse().data(), outputs.data(), CExposure::N, src.data(), got.data(),
                                         gray.data(), mask.data(), width, b);
                    for (std::size_t i = 0; i < width; ++i) {
                        const float k = 1.0f + b * (1.0f - gray[i]);
                        float want[4] = {mask[i]};
                        for (int c = 1; c < 4; ++c) want[c] = curve.apply(src[i * 4 + c], k, 0.8f, 0.5f);
                        ASSERT_EQ(std::memcmp(&got[i * 4], want, 16), 0)
                            << hwy::TargetName(target) << ", b " << b << ", width " << width << ", pixel "
                            << describe(&src[i * 4]) << " gray " << gray[i] << ": " << describe(&got[i * 4])
                            << " instead of " << describe(want);
                    }
                    ASSERT_EQ(got[width * 4], -5.0f) << hwy::TargetName(target) << ", width " << width;
                }
    });
}

TEST(ToneOnEveryTarget, ShadowsBlendGivesTheBytesOfTheOnePixelForm) {
    const auto pixels = everytarget::fixturePixels();
    const std::vector<float> values = rowplanes::planeValues();
    const std::size_t V = values.size();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (std::size_t width : kRowWidths)
            for (std::size_t start = 0; start < pixels.size(); start += width) {
                // The source, the lifted pixels (their A the mask) and the coefficients each step
                // through the fixtures at their own pace, so that every pairing occurs.
                const std::vector<float> src = pixelsFrom(pixels, start, width);
                const std::vector<float> lifted = pixelsFrom(pixels, start * 3 + 7, width);
                std::vector<float> e(width * 4), A(width * 3), B(width * 3);
                for (std::size_t i = 0; i < width * 4; ++i)
                    e[i] = i % 4 ? lifted[i] : values[(start + i / 4 * 5 + 1) % V];
                for (std::size_t i = 0; i < width * 3; ++i) {
                    A[i] = values[(start + i * 2) % V];
                    B[i] = values[(start * 5 + i * 3 + 4) % V];
                }
                std::vector<float> want(width * 4), got(width * 4 + 1, -5.0f), inPlace = src;
                for (std::size_t i = 0; i < width; ++i)
                    qvlg::shadowsBlendPixel(&src[i * 4], &want[i * 4], &e[i * 4], &A[i * 3], &B[i * 3]);
                qvlg::shadowsBlendRow(src.data(), got.data(), e.data(), A.data(), B.data(), width);
                qvlg::shadowsBlendRow(inPlace.data(), inPlace.data(), e.data(), A.data(), B.data(), width);
                for (std::size_t i = 0; i < width * 4; ++i) {
                    ASSERT_TRUE(sameValue(got[i], want[i]))
                        << hwy::TargetName(target) << ", width " << width << ", pixel " << describe(&src[i / 4 * 4])
                        << " lifted " << describe(&e[i / 4 * 4]) << ": " << describe(&got[i / 4 * 4]) << " instead of "
                        << describe(&want[i / 4 * 4]);
                    ASSERT_TRUE(sameValue(inPlace[i], want[i]))
                        << "in place on " << hwy::TargetName(target) << ", width " << width << ", pixel " << i / 4;
                }
                ASSERT_EQ(got[width * 4], -5.0f) << hwy::TargetName(target) << ", width " << width;
            }
    });
}

TEST(ToneOnEveryTarget, MedianBinsAreTheOnePixelFormsBins) {
    const auto pixels = everytarget::fixturePixels();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (std::size_t width : kRowWidths)
            for (std::size_t start = 0; start < pixels.size(); start += width) {
                const std::vector<float> argb = pixelsFrom(pixels, start, width);
                std::vector<std::int32_t> bins(width + 1, -5);
                qvlg::lumaBinRow(argb.data(), bins.data(), width);
                for (std::size_t i = 0; i < width; ++i)
                    ASSERT_EQ(bins[i], qvlg::lumaBinPixel(&argb[i * 4]))
                        << hwy::TargetName(target) << ", width " << width << ", pixel " << describe(&argb[i * 4]);
                ASSERT_EQ(bins[width], -5) << hwy::TargetName(target) << ", width " << width;
            }
    });
}

}  // namespace toneoneverytarget
