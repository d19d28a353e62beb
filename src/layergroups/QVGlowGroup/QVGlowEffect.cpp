/*
 * Keeps the pixels whose channel sum passes a limit, blurs them with three box means and screens
 * the tinted grey result over the picture. process converts the sliders and picks one of two
 * routes by picture size: runs of rows for large pictures, whole planes of colour lanes for the
 * others. glowScreenPixels is a third route, which blurs in a buffer its caller provides. All
 * three finish reading src's bright pixels for a row before they overwrite that row, which lets
 * out be src.
 */
#include "layergroups/QVGlowGroup/QVGlowEffect.h"

#include <algorithm>
#include <new>

#include "kernels/BoxMeanThriceRows.h"
#include "kernels/work_plane.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVGlowGroup/QVHalo.h"
#include "layergroups/QVGlowGroup/QVHaloLanes.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVGlowEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Amount"), true),
            QVParameter::parameterWithName(QVLocalizedString("Smoothness"), -100, 100, 0, identifierForKey("Smooth"), true),
            QVParameter::parameterWithName(QVLocalizedString("Brightness"), -100, 100, 0, identifierForKey("Threshold"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithNameGradientColors(QVLocalizedString("Warmth"), -100, 100, 0,
                                                         identifierForKey("GlowWarmth"),
                                                         {hexColor("#2d23f7", 0.65f), hexColor("#fd9003", 0.65f)}, true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

namespace {

// brightRow's colour lanes: three floats a pixel.
void brightColoursRow(const float* src, float* bright, std::size_t count, float limit) {
    for (std::size_t i = 0; i < count; ++i) {
        const float* s = src + i * 4;
        float* d = bright + i * 3;
        // Comparing the sum with three times the threshold tests the channels' mean. With a limit
        // of 1.5, (0.9, 0.5, 0.2) sums to 1.6 and is kept whole, while (0.5, 0.5, 0.5) is dropped
        // because the test is strict. A NaN sum fails it and gives black.
        const bool on = s[1] + s[2] + s[3] > limit;
        d[0] = on ? s[1] : 0.0f, d[1] = on ? s[2] : 0.0f, d[2] = on ? s[3] : 0.0f;
    }
}

}  // namespace

bool QVGlowEffect::glowScreenInRuns(const float* src, float* out, std::uint32_t width, std::uint32_t height,
                                    std::int32_t radius, float amount, float threshold, float warmth, std::size_t stepRows) {
    const std::size_t W = width;
    const float limit = 3.0f * threshold;
    float f[3];
    warmthFactors(warmth, f);
    // The blur's rows hold src's bright pixels before any piece of theirs is screened over, so out
    // may be src.
    // Only the colour lanes are blurred: the halo's A is never read.
    qv::kern::BoxMeanThriceRows halo(static_cast<int>(width), static_cast<int>(height), 3, std::max(radius, 0), 1,
                                     [&](std::size_t y, float* row, float*) { brightRow(src + y * W * 4, row, W, limit); },
                                     stepRows);
    // ready is asked first, so when the blur could not be set up no row is produced and out is
    // untouched.
    return halo.ready() &&
           halo.rowsTo(static_cast<int>(height), [&](int y, int x, std::size_t count, const float* blurred, const float*) {
               // Blurred rows arrive in pieces: count pixels from column x of row y. The offset is
               // for four floats a pixel, while blurred holds three.
               const std::size_t first = (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4;
               screenRowOfColours(src + first, blurred, out + first, count, amount, f);
           });
}

bool QVGlowEffect::glowScreenOfColours(const float* src, float* out, std::uint32_t width, std::uint32_t height,
                                       std::int32_t radius, float amount, float threshold, float warmth) {
    const std::size_t W = width, floats = W * height * 3;
    const float limit = 3.0f * threshold;
    qv::kern::WorkPlane bright = qv::kern::allocWorkPlane(floats), halo = qv::kern::allocWorkPlane(floats);
    // Up to the end of the blur nothing is written to out, so a false return leaves the picture as
    // it was.
    if (!bright || !halo) return false;
    forEachRow(height, [&](std::size_t y) { brightColoursRow(src + y * W * 4, bright.get() + y * W * 3, W, limit); });
    if (!threeBoxMeansOfColours(bright.get(), halo.get(), static_cast<int>(width), static_cast<int>(height),
                                std::max(radius, 0)))
        return false;
    // The blur has used this plane as scratch and its result is in halo, so the memory can go
    // before screening starts.
    bright.reset();
    float f[3];
    warmthFactors(warmth, f);
    forEachRow(height, [&](std::size_t y) {
        screenRowOfColours(src + y * W * 4, halo.get() + y * W * 3, out + y * W * 4, W, amount, f);
    });
    return true;
}

void QVGlowEffect::glowScreenPixels(const float* src, float* dst, float* out, std::uint32_t width, std::uint32_t height,
                                    std::int32_t radius, float amount, float threshold, float warmth,
                                    std::size_t spareFloats) {
    const std::size_t W = width, floats = W * height * 4;
    const float limit = 3.0f * threshold;
    // Blurred in place unless the picture is small (see threeBoxMeans): a second full plane
    // would be fresh memory. With a spare plane the bright pixels go there, so the third pass
    // ends in dst.
    qv::kern::WorkPlane spare;
    // Radius 0 needs no second plane. When the allocation fails, spare stays null and the bright
    // pixels go to dst, where the blur then works in place.
    if (radius > 0 && floats <= spareFloats) spare = qv::kern::allocWorkPlane(floats);
    float* bright = spare ? spare.get() : dst;
    forEachRow(height, [&](std::size_t y) { brightRow(src + y * W * 4, bright + y * W * 4, W, limit); });
    // A negative radius skips the blur, and the bright pixels are screened as they are. In that
    // case no spare was taken either, so they are already in dst.
    if (radius >= 0) threeBoxMeans(bright, dst, spare.get(), static_cast<int>(width), static_cast<int>(height), radius);
    spare.reset();
    float f[3];
    warmthFactors(warmth, f);
    // dst may be out as well: each row of the glow is read only while that same row is written.
    forEachRow(height, [&](std::size_t y) { screenRow(src + y * W * 4, dst + y * W * 4, out + y * W * 4, W, amount, f); });
}

void QVGlowEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                           QVPreprocessor& pre) {
    const float amount = parameterValue("Amount") * 0.01f;
    // Both pieces have the same slope and meet at 3: slider values -100, 0 and 100 give 2, 3 and
    // 4.
    const float ts = (parameterValue("Smooth") + 100.0f) * 0.005f;
    const float smooth = ts <= 0.5f ? 2.0f * ts + 2.0f : 2.0f * (ts - 0.5f) + 3.0f;
    // A higher slider lowers the threshold, so more pixels glow: 0 gives 0.5, a channel sum above
    // 1.5. At -100 the sum must exceed 3, which only values above 1 can reach; at 100 any positive
    // sum passes.
    const float threshold = 1.0f - (parameterValue("Threshold") + 100.0f) * 0.005f;
    // Maps -100..100 to -1..1, the range in which warmthFactors stays between 0 and 1.
    const float warmth = (parameterValue("GlowWarmth") + 100.0f) * 0.01f - 1.0f;
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    // A large picture's glow is made a run of rows at a time instead of in a plane of its own.
    if (W * H * 4 > kHaloSpareFloats) {
        // The limit is 16777216 floats, so a picture of 2048 x 2048 pixels still takes the route
        // below. A false return becomes an exception, so a failed glow is not taken for a finished
        // one.
        if (!glowScreenInRuns(input->data(), output->data(), static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                              haloRadius(W, smooth, pre), amount, threshold, warmth))
            throw std::bad_alloc();
        return;
    }
    // The two planes hold three floats a pixel each, together 96 MiB for 2048 x 2048 pixels.
    if (!glowScreenOfColours(input->data(), output->data(), static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                             haloRadius(W, smooth, pre), amount, threshold, warmth))
        throw std::bad_alloc();
}
