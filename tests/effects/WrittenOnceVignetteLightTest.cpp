// The vignette's inner light and whitening, written once for all vector widths, on every
// instruction set this processor runs: every pixel gives the bytes of the one-pixel form for every
// mask byte, for not numbers, infinities, denormals, signed zeros and values beyond 0..1, in rows
// of every width that leaves a different tail short of a vector, in place and into another buffer
// whose A must stay.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "EveryTargetPlanes.h"
#include "EveryTargetRows.h"
#include "layergroups/QVVignetteGroup/QVVignetteLanes.h"

namespace vignettelightoneverytarget {

using rowplanes::kRowWidths;
using rowplanes::pixelsFrom;
using rowplanes::sameValue;

// Every byte of the mask, met by the pixels at another pace than theirs.
std::vector<std::uint8_t> maskFrom(std::size_t start, std::size_t width) {
    std::vector<std::uint8_t> mask(width);
    for (std::size_t i = 0; i < width; ++i) mask[i] = static_cast<std::uint8_t>((start * 7 + i * 37 + 3) % 256);
    return mask;
}

// Centre brightness from the least above none to the slider's greatest (0.5).
TEST(VignetteOnEveryTarget, InnerLightGivesTheBytesOfTheOnePixelForm) {
    const auto pixels = everytarget::fixturePixels();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (const float ib : {0.005f, 0.2f, 0.5f})
            for (std::size_t width : kRowWidths)
                for (std::size_t start = 0; start < pixels.size(); start += width) {
                    const std::vector<float> src = pixelsFrom(pixels, start, width);
                    const std::vector<std::uint8_t> mask = maskFrom(start, width);
                    std::vector<float> want(width * 4), got(width * 4 + 1, -5.0f), inPlace = src;
                    for (std::size_t i = 0; i < width; ++i)
                        qvlg::vignetteInnerLightPixel(ib + 0.5f, ib, mask[i], &src[i * 4], &want[i * 4]);
                    qvlg::vignetteInnerLightRow(ib + 0.5f, ib, mask.data(), src.data(), got.data(), width);
                    qvlg::vignetteInnerLightRow(ib + 0.5f, ib, mask.data(), inPlace.data(), inPlace.data(), width);
                    // Every result is clamped, so no not-number is left to compare loosely.
                    for (std::size_t i = 0; i < width; ++i) {
                        ASSERT_EQ(std::memcmp(&got[i * 4], &want[i * 4], 16), 0)
                            << hwy::TargetName(target) << ", ib " << ib << ", width " << width << ", pixel "
                            << everytarget::describe(&src[i * 4]) << " byte " << int(mask[i]) << ": "
                            << everytarget::describe(&got[i * 4]) << " instead of " << everytarget::describe(&want[i * 4]);
                        ASSERT_EQ(std::memcmp(&inPlace[i * 4], &want[i * 4], 16), 0)
                            << "in place on " << hwy::TargetName(target) << ", width " << width << ", pixel " << i;
                    }
                    ASSERT_EQ(got[width * 4], -5.0f) << hwy::TargetName(target) << ", width " << width;
                }
    });
}

// Amounts from none to the strongest a slider gives (1) and beyond.
TEST(VignetteOnEveryTarget, WhiteningGivesTheBytesOfTheOnePixelFormAndLeavesTheOutputsA) {
    const auto pixels = everytarget::fixturePixels();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (const float absA : {0.0f, 0.125f, 1.0f, 2.5f})
            for (std::size_t width : kRowWidths)
                for (std::size_t start = 0; start < pixels.size(); start += width) {
                    const std::vector<float> src = pixelsFrom(pixels, start, width);
                    const std::vector<std::uint8_t> mask = maskFrom(start, width);
                    std::vector<float> dst(width * 4 + 4, -7.0f);
                    for (std::size_t i = 0; i < width; ++i) dst[i * 4] = static_cast<float>(i) + 0.25f;
                    std::vector<float> want = dst, wantInPlace = src;
                    for (std::size_t i = 0; i < width; ++i) {
                        qvlg::vignetteWhitenPixel(mask[i], absA, &src[i * 4], &want[i * 4]);
                        qvlg::vignetteWhitenPixel(mask[i], absA, &src[i * 4], &wantInPlace[i * 4]);
                    }
                    std::vector<float> got = dst, inPlace = src;
                    qvlg::vignetteWhitenRow(mask.data(), absA, src.data(), got.data(), width);
                    qvlg::vignetteWhitenRow(mask.data(), absA, inPlace.data(), inPlace.data(), width);
                    for (std::size_t i = 0; i < width * 4; ++i) {
                        ASSERT_TRUE(sameValue(got[i], want[i]))
                            << hwy::TargetName(target) << ", amount " << absA << ", width " << width << ", pixel "
                            << everytarget::describe(&src[i / 4 * 4]) << " byte " << int(mask[i / 4]) << ": "
                            << everytarget::describe(&got[i / 4 * 4]) << " instead of "
                            << everytarget::describe(&want[i / 4 * 4]);
                        ASSERT_TRUE(sameValue(inPlace[i], wantInPlace[i]))
                            << "in place on " << hwy::TargetName(target) << ", width " << width << ", pixel " << i / 4;
                    }
                    // Nothing past the row is written.
                    ASSERT_EQ(std::memcmp(&got[width * 4], &dst[width * 4], 16), 0) << hwy::TargetName(target);
                }
    });
}

}  // namespace vignettelightoneverytarget
