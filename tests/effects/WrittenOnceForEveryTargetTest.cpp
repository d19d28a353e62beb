// Every kernel written once for all vector widths runs here on each instruction set it was
// compiled for that this processor has (Highway lets a test narrow the choice to one), and must
// give the bytes of its one-pixel form for every pixel: not numbers, infinities, denormals, signed
// zeros, ties between channels, every hue sector and values beyond 0..1, in rows of every width
// that leaves a different tail short of a vector, in place and into another buffer.

#include <cmath>
#include <string>
#include <vector>

#include "EveryTargetRows.h"
#include "layergroups/QVColorGroupS/QVColorLanes.h"

namespace {

using everytarget::Kernel;

std::vector<Kernel> kernels() {
    std::vector<Kernel> all;
    // Saturation from grey to twice, through the default (1).
    for (float k : {0.0f, 0.35f, 1.0f, 1.7f, 2.0f})
        all.push_back({"saturation " + std::to_string(k),
                       [k](const float* s, float* d, std::size_t n) { qvlg::saturationRow(k, s, d, n); },
                       [k](const float* s, float* d) { qvlg::saturationPixel(k, s, d); }});
    // Vibrance either side of its branch (a < 0.5), at its ends and at the default.
    for (float a : {0.0f, 0.2625f, 0.375f, 0.6f, 0.75f})
        all.push_back({"vibrance " + std::to_string(a),
                       [a](const float* s, float* d, std::size_t n) { qvlg::vibranceRow(a, s, d, n); },
                       [a](const float* s, float* d) { qvlg::vibrancePixel(a, s, d); }});
    // Colour contrast from none to full.
    for (float k : {1.0f, 1.175f, 1.56f, 1.7f})
        all.push_back({"colour contrast " + std::to_string(k),
                       [k](const float* s, float* d, std::size_t n) { qvlg::colorContrastRow(k, std::exp(1.0), s, d, n); },
                       [k](const float* s, float* d) { qvlg::colorContrastPixel(k, std::exp(1.0), s, d); }});
    return all;
}

TEST(WrittenOnceForEveryTarget, EveryKernelOnEveryTargetGivesTheBytesOfItsOnePixelForm) {
    everytarget::expectOnePixelBytesOnEveryTarget(kernels());
}

}  // namespace
