// The colour temperature's gains and the layer's mix over the picture below, written once for all
// vector widths, on every instruction set this processor runs: the bytes of the one-pixel form for
// every pixel of the shared fixture.

#include <algorithm>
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
#include "kernels/ColorTemperature.h"
#include "kernels/TemperatureRows.h"
#include "layergroups/QVFinalGroup/QVFinalLanes.h"

namespace temperatureoneverytarget {

// Warm, neutral and cold light with tints either side of none, A kept and made opaque; and gains
// that are not numbers or infinite, which every lane must clamp as the one-pixel form does.
TEST(WrittenOnceForEveryTarget, TemperatureGivesTheBytesOfItsOnePixelFormOnEveryTarget) {
    std::vector<std::array<float, 3>> gainSets;
    for (const float T : {2500.0f, 5400.0f, 9000.0f})
        for (const float tint : {0.7f, 1.6f}) {
            float r, g, b;
            getBlackBodyColorR(T, &r, &g, &b);
            gainSets.push_back({r, tint * g / 0.8437f, b / 0.7032f});
        }
    gainSets.push_back({std::nanf(""), INFINITY, -0.0f});
    std::vector<everytarget::Kernel> kernels;
    for (const auto& gains : gainSets)
        for (const bool keep : {false, true})
            kernels.push_back({"temperature gains " + std::to_string(gains[0]) + " " + std::to_string(gains[1]) + " " +
                                   std::to_string(gains[2]) + (keep ? ", A kept" : ""),
                               [gains, keep](const float* src, float* dst, std::size_t n) {
                                   qv::kern::temperatureRow(gains.data(), keep, src, dst, n);
                               },
                               [gains, keep](const float* src, float* dst) {
                                   qv::kern::temperaturePixel(gains.data(), keep, src, dst);
                               }});
    everytarget::expectOnePixelBytesOnEveryTarget(kernels);
}

// Every channel, A included, of the layer's pixels mixed over the pixels below by factors from none
// to whole, between, beyond and not numbers; nothing past the row is written.
TEST(WrittenOnceForEveryTarget, LayerMixGivesTheBytesOfItsOnePixelFormOnEveryTarget) {
    const auto pixels = everytarget::fixturePixels();
    const std::size_t P = pixels.size();
    const float den = FLT_MIN / 4.0f;
    const std::vector<float> factors = {0.0f, 1.0f, 0.5f, std::nanf(""), INFINITY, -0.0f, den, 0.3f, 1.7f, -0.4f,
                                        0.999f, 1.0f / 255.0f, 0.62f, 0.25f, 0.01f, 0.8f, 0.125f};
    const std::size_t F = factors.size();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (std::size_t width : rowplanes::kRowWidths)
            for (std::size_t start = 0; start < P; start += width) {
                // The layer's pixels run through the fixture at another pace than those below.
                std::vector<float> below(width * 4), got((width + 1) * 4, -5.0f), f(width), f4(width * 4);
                for (std::size_t i = 0; i < width; ++i) {
                    std::memcpy(&below[i * 4], pixels[(start + i) % P].data(), 16);
                    std::memcpy(&got[i * 4], pixels[(start * 3 + i * 7 + 2) % P].data(), 16);
                    f[i] = factors[(start + i) % F];
                    for (int c = 0; c < 4; ++c) f4[i * 4 + c] = f[i];
                }
                std::vector<float> want = got;
                for (std::size_t i = 0; i < width; ++i) qvlg::finalMixPixel(&below[i * 4], &want[i * 4], f[i]);
                qvlg::finalMixRow(below.data(), got.data(), f4.data(), width);
                for (std::size_t i = 0; i <= width; ++i)
                    ASSERT_EQ(std::memcmp(&got[i * 4], &want[i * 4], 16), 0)
                        << hwy::TargetName(target) << ", width " << width << ", pixel " << i << " below "
                        << everytarget::describe(&below[std::min(i, width - 1) * 4]) << " factor "
                        << f[std::min(i, width - 1)] << ": " << everytarget::describe(&got[i * 4]) << " instead of "
                        << everytarget::describe(&want[i * 4]);
            }
    });
}

}  // namespace temperatureoneverytarget
