// Whites and blacks' clipping curves, written once for all vector widths, on every instruction set
// this processor runs: the bytes of their one-pixel form.

#include <string>
#include <vector>

#include "EveryTargetRows.h"
#include "kernels/ClippingLanes.h"

// A namespace of its own: the test is built in one unit with the other kernels' tests.
namespace clippingoneverytarget {

// The shared awkward pixels, then greys so dark that the fractional powers fall below float's
// range or below its normal values, greys a hair below white, and colours whose curved hue is
// exactly 6 (G a hair below B under red), the same colour as hue 0.
std::vector<std::array<float, 4>> clippingPixels() {
    std::vector<std::array<float, 4>> pixels = everytarget::fixturePixels();
    for (float v : {1e-39f, 1e-30f, 1e-25f, 3e-22f, 1e-12f, 1e-6f}) {
        pixels.push_back({1.0f, v, v, v});
        pixels.push_back({1.0f, 1.0f - v, 1.0f - v, 1.0f - v});
    }
    pixels.push_back({1.0f, 1e-25f, 0.0f, 2e-25f});
    pixels.push_back({1.0f, 1.0f, 0.99999994f, 1.0f});
    pixels.push_back({1.0f, 0.910144091f, 0.247949213f, 0.247898087f});
    pixels.push_back({1.0f, 0.910144091f, 0.247949213f, 0.247898117f});
    return pixels;
}

TEST(ClippingOnEveryTarget, CurvesGiveTheBytesOfTheOnePixelFormOnEveryTarget) {
    struct Setting {
        float blacks, whites, average;
    };
    // Whites above 0 take the whole exponents 5 and 3, at or below 0 the whole 12 and the
    // fractional 1.4; blacks above 0 take 6 and 1.6, at or below 0 take 4 and 1.7. The average
    // luminance moves the saturation mix from one end to the other.
    const Setting settings[] = {{-0.7f, -0.6f, 0.2f}, {0.5f, 0.5f, 0.8f}, {-0.7f, 0.5f, 0.44f},
                                {0.5f, -0.6f, 0.45f}, {0.0f, 0.0f, 0.44f}, {-1.0f, 1.0f, 0.0f}, {1.0f, -1.0f, 1.0f}};
    std::vector<everytarget::Kernel> kernels;
    for (const Setting& s : settings) {
        const qv::kern::clipping::CurveSettings c = qv::kern::clipping::curveSettings(s.blacks, s.whites, s.average);
        kernels.push_back({"blacks " + std::to_string(s.blacks) + ", whites " + std::to_string(s.whites) + ", average " +
                               std::to_string(s.average),
                           [c](const float* src, float* dst, std::size_t n) { qv::kern::clipping::clippingRow(c, src, dst, n); },
                           [c](const float* src, float* dst) { qv::kern::clipping::clippingPixel(c, src, dst); }});
    }
    everytarget::expectOnePixelBytesOnEveryTarget(kernels, clippingPixels());
}

}  // namespace clippingoneverytarget
