#include "layergroups/QVDepthGroup/QVDepthEffect.h"

#include <algorithm>
#include <new>

#include "kernels/BoxMeanThriceRows.h"
#include "kernels/work_plane.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVGlowGroup/QVHalo.h"
#include "layergroups/QVGlowGroup/QVHaloLanes.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVDepthEffect::defaultParameters() {
    std::vector<QVColor> colorize;
    for (const char* hex : {"#161616", "#161616", "#221e21", "#2a2a2a", "#598257", "#81bf1f", "#41648d", "#271edb", "#be2aa7", "#ff0000"})
        colorize.push_back(hexColor(hex, 0.7f));
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Amount1"), true),
            QVParameter::parameterWithName(QVLocalizedString("Smoothness"), -100, 100, 0, identifierForKey("Smooth1"), true),
            QVParameter::parameterWithName(QVLocalizedString("Brightness"), -100, 100, 0, identifierForKey("Threshold1"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithNameGradientColors(QVLocalizedString("Smart Colorize"), -100, 100, 0,
                                                         identifierForKey("Saturation1"), colorize, true),
            QVParameter::parameterWithNameGradientColors(QVLocalizedString("Warmth"), -100, 100, 0,
                                                         identifierForKey("GlowWarmth1"),
                                                         {hexColor("#23b9f7", 0.75f), hexColor("#fd2c03", 0.75f)}, true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

namespace {
// The gain of A and of each colour, tinted by the warmth.
void gainOf(float gain, float warmth, float out[4]) {
    float f[3];
    warmthFactors(warmth, f);
    out[0] = gain, out[1] = f[0] * gain, out[2] = f[1] * gain, out[3] = f[2] * gain;
}
}  // namespace

bool QVDepthEffect::glowOverlayInRuns(const float* src, float* out, std::uint32_t width, std::uint32_t height,
                                      std::int32_t radius, float amount, float gain, float warmth, float saturation,
                                      std::size_t stepRows) {
    const std::size_t W = width;
    float gainVector[4];
    gainOf(gain, warmth, gainVector);
    // The blur reads src's rows in place, each for the last time before any piece at or below it
    // is laid over, so out may be src.
    // Only the colour lanes are blurred: the halo's A is never read.
    qv::kern::BoxMeanThriceRows halo(static_cast<int>(width), static_cast<int>(height), 3, std::max(radius, 0), 1,
                                     qv::kern::BoxMeanThriceRows::Held([&](int, long long y) { return src + y * W * 4; }),
                                     stepRows);
    return halo.ready() &&
           halo.rowsTo(static_cast<int>(height), [&](int y, int x, std::size_t count, const float* blurred, const float*) {
               const std::size_t first = (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4;
               overlayRowOfColours(src + first, blurred, out + first, count, amount, gainVector, saturation);
           });
}

bool QVDepthEffect::glowOverlayOfColours(const float* src, float* out, std::uint32_t width, std::uint32_t height,
                                         std::int32_t radius, float amount, float gain, float warmth, float saturation) {
    const std::size_t W = width, floats = W * height * 3;
    float gainVector[4];
    gainOf(gain, warmth, gainVector);
    qv::kern::WorkPlane colours = qv::kern::allocWorkPlane(floats), halo = qv::kern::allocWorkPlane(floats);
    if (!colours || !halo) return false;
    forEachRow(height, [&](std::size_t y) {
        const float* s = src + y * W * 4;
        float* c = colours.get() + y * W * 3;
        for (std::size_t x = 0; x < W; ++x) c[x * 3] = s[x * 4 + 1], c[x * 3 + 1] = s[x * 4 + 2], c[x * 3 + 2] = s[x * 4 + 3];
    });
    if (!threeBoxMeansOfColours(colours.get(), halo.get(), static_cast<int>(width), static_cast<int>(height),
                                std::max(radius, 0)))
        return false;
    colours.reset();
    forEachRow(height, [&](std::size_t y) {
        overlayRowOfColours(src + y * W * 4, halo.get() + y * W * 3, out + y * W * 4, W, amount, gainVector, saturation);
    });
    return true;
}

void QVDepthEffect::glowOverlayPixels(const float* src, float* dst, float* out, std::uint32_t width, std::uint32_t height,
                                      std::int32_t radius, float amount, float gain, float warmth, float saturation,
                                      std::size_t spareFloats) {
    const std::size_t W = width, floats = W * height * 4;
    float gainVector[4];
    gainOf(gain, warmth, gainVector);
    // The first pass reads the picture; the second and third blur dst in place (rows across
    // first, then only the rows around each band copied, so the effect holds no other
    // picture-sized plane and no worker a ring of whole rows), or through a spare plane when
    // the picture is small (see threeBoxMeans).
    const int r = std::max(radius, 0);
    qv::kern::WorkPlane spare;
    if (r > 0 && floats <= spareFloats) spare = qv::kern::allocWorkPlane(floats);
    threeBoxMeans(src, dst, spare.get(), static_cast<int>(width), static_cast<int>(height), r);
    spare.reset();
    forEachRow(height, [&](std::size_t y) {
        overlayRow(src + y * W * 4, dst + y * W * 4, out + y * W * 4, W, amount, gainVector, saturation);
    });
}

void QVDepthEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                            QVPreprocessor& pre) {
    auto unit = [this](const char* key) { return (parameterValue(key) + 100.0f) * 0.005f; };
    const float amount = parameterValue("Amount1") * 0.01f;
    const float ts = unit("Smooth1"), tk = unit("Threshold1"), tc = unit("Saturation1");
    const float smooth = ts <= 0.5f ? 1.8f * ts + 0.1f : 2.0f * (ts - 0.5f) + 1.0f;
    const float gain = tk <= 0.5f ? 0.79999995f * tk + 0.6f : 2.0f * (tk - 0.5f) + 1.0f;
    const float saturation = tc <= 0.5f ? 0.8f * tc : 3.2f * (tc - 0.5f) + 0.4f;
    const float warmth = (parameterValue("GlowWarmth1") + 100.0f) * 0.01f - 1.0f;
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    // A large picture's glow is made a run of rows at a time instead of in a plane of its own.
    if (W * H * 4 > kHaloSpareFloats) {
        if (!glowOverlayInRuns(input->data(), output->data(), static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                               haloRadius(W, smooth, pre), amount, gain, warmth, saturation))
            throw std::bad_alloc();
        return;
    }
    if (!glowOverlayOfColours(input->data(), output->data(), static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                              haloRadius(W, smooth, pre), amount, gain, warmth, saturation))
        throw std::bad_alloc();
}
