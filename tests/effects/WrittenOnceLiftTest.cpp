// The brightness lift's luma, drive and lift rows, written once for all vector widths, on every
// instruction set this processor runs: every pixel gives the bytes of the one-pixel form, for not
// numbers, infinities, denormals, signed zeros, values beyond 0..1 and filtered lumas on either
// side of the smallest normal float, in rows of every width that leaves a different tail short of
// a vector, in place and into another buffer whose A must stay.

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "EveryTargetPlanes.h"
#include "EveryTargetRows.h"
#include "layergroups/QVLiftLanes.h"

// A namespace of its own: the test is built in one unit with other kernels' tests.
namespace liftoneverytarget {

using rowplanes::kRowWidths;
using rowplanes::pixelsFrom;

// Either direction; either gain; no shift and the shift by a negative value.
struct Setting {
    bool invert, towards;
    float o;
};
const Setting kSettings[] = {{false, false, 0.0f}, {false, true, 0.0f}, {true, false, 0.0f},
                             {false, false, -0.35f}, {false, true, -0.2f}, {true, false, -0.35f}};

TEST(LiftOnEveryTarget, LumaGivesTheBytesOfTheOnePixelForm) {
    const auto pixels = everytarget::fixturePixels();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (const Setting& s : kSettings)
            for (std::size_t width : kRowWidths)
                for (std::size_t start = 0; start < pixels.size(); start += width) {
                    const std::vector<float> argb = pixelsFrom(pixels, start, width);
                    std::vector<float> got(width + 1, -5.0f);
                    qvlegacy::liftLumaRow(argb.data(), got.data(), width, s.o, s.invert);
                    for (std::size_t i = 0; i < width; ++i) {
                        const float want = qvlegacy::liftLumaPixel(&argb[i * 4], s.o, s.invert);
                        ASSERT_TRUE(rowplanes::sameValue(got[i], want))
                            << hwy::TargetName(target) << ", invert " << s.invert << ", shift " << s.o << ", width "
                            << width << ", pixel " << everytarget::describe(&argb[i * 4]) << ": " << got[i]
                            << " instead of " << want;
                    }
                    // Nothing past the row is written.
                    ASSERT_EQ(got[width], -5.0f) << hwy::TargetName(target) << ", width " << width;
                }
    });
}

TEST(LiftOnEveryTarget, DriveKeepsTheFilteredLumaOnlyWhereTheLumaIsNormal) {
    const std::vector<float> values = rowplanes::planeValues();
    const std::size_t V = values.size();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (std::size_t width : kRowWidths)
            for (std::size_t start = 0; start < V; start += width) {
                std::vector<float> lumas(width), filtered(width), got(width + 1, -5.0f);
                for (std::size_t i = 0; i < width; ++i) {
                    lumas[i] = values[(start + i) % V];
                    filtered[i] = values[(start * 3 + i * 7 + 1) % V];
                }
                qvlegacy::liftDriveRow(lumas.data(), filtered.data(), got.data(), width);
                for (std::size_t i = 0; i < width; ++i) {
                    // Above the smallest normal float (a not-number is not), the filtered value
                    // whatever it is; else a positive zero.
                    const float want = lumas[i] > FLT_MIN ? filtered[i] : 0.0f;
                    ASSERT_EQ(std::memcmp(&got[i], &want, 4), 0)
                        << hwy::TargetName(target) << ", width " << width << ", luma " << lumas[i] << ", filtered "
                        << filtered[i] << ": " << got[i];
                }
                ASSERT_EQ(got[width], -5.0f) << hwy::TargetName(target) << ", width " << width;
            }
    });
}

TEST(LiftOnEveryTarget, LiftGivesTheBytesOfTheOnePixelFormAndLeavesTheOutputsA) {
    const auto pixels = everytarget::fixturePixels();
    const std::vector<float> values = rowplanes::planeValues();
    const std::size_t V = values.size();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (const Setting& s : kSettings)
            for (std::size_t width : kRowWidths)
                for (std::size_t start = 0; start < pixels.size(); start += width) {
                    const std::vector<float> src = pixelsFrom(pixels, start, width);
                    // The filtered lumas and the gains step through the values at their own pace,
                    // so that every pairing occurs.
                    std::vector<float> f(width), m(width), dst(width * 4, -7.0f);
                    for (std::size_t i = 0; i < width; ++i) {
                        f[i] = values[(start + i) % V];
                        m[i] = values[(start * 5 + i * 3 + 2) % V];
                        dst[i * 4] = static_cast<float>(i) + 0.25f;
                    }
                    std::vector<float> want = dst, wantInPlace = src;
                    for (std::size_t i = 0; i < width; ++i) {
                        qvlegacy::liftPixel(&src[i * 4], &want[i * 4], f[i], m[i], s.o, s.invert, s.towards);
                        qvlegacy::liftPixel(&src[i * 4], &wantInPlace[i * 4], f[i], m[i], s.o, s.invert, s.towards);
                    }
                    std::vector<float> got = dst, inPlace = src;
                    qvlegacy::liftRow(src.data(), got.data(), f.data(), m.data(), width, s.o, s.invert, s.towards);
                    qvlegacy::liftRow(inPlace.data(), inPlace.data(), f.data(), m.data(), width, s.o, s.invert,
                                      s.towards);
                    // Every result is clamped, so no not-number is left to compare loosely.
                    for (std::size_t i = 0; i < width; ++i) {
                        ASSERT_EQ(std::memcmp(&got[i * 4], &want[i * 4], 16), 0)
                            << hwy::TargetName(target) << ", invert " << s.invert << ", towards " << s.towards
                            << ", shift " << s.o << ", width " << width << ", pixel " << everytarget::describe(&src[i * 4])
                            << " f " << f[i] << " m " << m[i] << ": " << everytarget::describe(&got[i * 4])
                            << " instead of " << everytarget::describe(&want[i * 4]);
                        ASSERT_EQ(std::memcmp(&inPlace[i * 4], &wantInPlace[i * 4], 16), 0)
                            << "in place on " << hwy::TargetName(target) << ", width " << width << ", pixel " << i;
                    }
                }
    });
}

}  // namespace liftoneverytarget
