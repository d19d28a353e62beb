/*
 * Renders three detail effects, clarity, structure and micro structure, on ARGB float images. Each
 * process reads its sliders by identifier, copies the input when the amount is neutral, and
 * otherwise turns the slider values into kernel settings that take the render ratio into account.
 * Structure mixes detail over a guided-filter base. Micro structure boosts luma against a smoothed
 * base, holds the boost back near edges of the image below, and scales R, G and B by the change in
 * luma. In these two, a kernel that reports failure raises std::bad_alloc.
 */
#include "layergroups/QVStructureGroup/QVStructureEffects.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "foundation/Log.h"
#include "kernels/VL_Effects.h"
#include "kernels/guided_filter.h"
#include "kernels/split_image_to_details.h"
#include "layergroups/QVMixLanes.h"
#include "layergroups/QVLayerGroupsSupport.h"

using namespace qvlg;

// ---- Clarity -----------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVNewHDRCompressionClarityEffect::defaultParameters() {
    // The group begun here runs through the structure effect's Middle and ends with the End in the
    // micro structure list, so the three lists depend on that order.
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Clarity"), 0, 100, 0, identifierForKey("Clarity"), true)};
}

void QVNewHDRCompressionClarityEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                               const QVImage::Ref&, QVPreprocessor& pre) {
    // The slider's 0 to 100 becomes 0 to 1.3. Zero stays exactly 0, which makes the exact
    // comparison below sound.
    const float amount = parameterValue("Clarity") * 0.013f;
    if (amount == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    // processImage hands separate buffers; the kernel leaves A to it.
    VLFX_ClarityARGBFFFF(output->data(), input->data(), static_cast<int>(input->imageWidth()),
                         static_cast<int>(input->imageHeight()), amount, renderRatio(pre));
}

// ---- Structure ---------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVNewHDRCompressionStructureEffect::defaultParameters() {
    // process looks values up by identifier, not by title: Softness sets the filter's radius
    // through LStructureR, and Boost its epsilon through LStructureEPS.
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("HDR Look"), "hdr_look_icon", true),
            QVParameter::parameterWithNameForLayers("Amount", -100, 100, 0, identifierForKey("Structure"), false, false,
                                                    true, {{0, 20.0f}}),
            QVParameter::parameterWithName(QVLocalizedString("Softness"), 0, 100, 50, identifierForKey("LStructureR"),
                                           true),
            QVParameter::parameterWithName(QVLocalizedString("Boost"), 0, 100, 50, identifierForKey("LStructureEPS"),
                                           true)};
}

// Maps the amount to a detail gain, with 1 at the neutral 0. Negative amounts are halved first, so
// -100 gives s = 0 and gain 0, and -50 gives 0.5. Positive ones climb faster: 50 gives 4 and 100
// gives 7.
float QVNewHDRCompressionStructureEffect::detailGain(float a) {
    float s = a / 100.0f;
    if (s < 0.0f) s *= 0.5f;
    s += 0.5f;
    return s > 0.5f ? (s - 0.5f) * 2.0f * 3.0f + 1.0f : 2.0f * s;
}

// Two straight lines that meet at the slider's middle: 0 gives 0.2, 50 gives 2 and 100 gives 4.
// Changing one line alone would put a jump at 50.
float QVNewHDRCompressionStructureEffect::radiusFactor(float f) {
    const float g = f * 0.01f;
    return g <= 0.5f ? g * 3.6f + 0.2f : (g - 0.5f) * 4.0f + 2.0f;
}

// Same shape as radiusFactor: 0 gives 0.1, 50 gives 1 and 100 gives 2.
float QVNewHDRCompressionStructureEffect::epsFactor(float o) {
    const float t = o * 0.01f;
    return t <= 0.5f ? t * 1.8f + 0.1f : (t - 0.5f) * 2.0f + 1.0f;
}

void QVNewHDRCompressionStructureEffect::mixDetail(const float* src, const float* base, float* dst, std::size_t count,
                                                   float gain) {
    mixDetailRow(src, base, dst, count, gain);
}

void QVNewHDRCompressionStructureEffect::mixDetailCoefficients(const float* src, const float* A, const float* B,
                                                               float* dst, std::size_t count, float gain) {
    mixDetailCoefficientsRow(src, A, B, dst, count, gain);
}

void QVNewHDRCompressionStructureEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                                 const QVImage::Ref&, QVPreprocessor& pre) {
    const float a = parameterValue("Structure");
    // Repeats the first steps of detailGain to find the neutral point; keep the two in step. An
    // amount of 0 lands exactly on 0.5, where the gain would be 1.
    float s = a / 100.0f;
    if (s < 0.0f) s *= 0.5f;
    s += 0.5f;
    if (s == 0.5f) {
        copyPixels(*input, *output);
        return;
    }
    // The radius grows with image width, so the effect covers the same share of the picture at
    // different sizes. With Softness 50, ratio 1 and W = 2260 it is 2 * 2 * 0.09 * 128 = 46.08;
    // Boost 50 gives an epsilon of 0.04.
    const float rf = radiusFactor(parameterValue("LStructureR"));
    const float ef = epsFactor(parameterValue("LStructureEPS"));
    const float k = detailGain(a);
    const std::uint64_t W = input->imageWidth();
    const float ratio = renderRatio(pre);
    const float* in = input->data();
    float* out = output->data();
    // The detail is mixed over the edge-preserving base as the filter hands it out; the filter
    // is done with a pixel of the input by then, so the output may be the input.
    // The mix keeps the input's A, so the filter leaves A alone.
    // The base is formed from the filter's coefficients as it is mixed; they apply to the input.
    const bool ran = guided_filter_rgb_coefficient_pieces(
        in, W, input->imageHeight(), rf * 2.0f * 0.09f * 128.0f * ratio * static_cast<float>(W) / 2260.0f, ef * 0.04f, 0,
        [&](std::size_t y, std::size_t x, std::size_t count, const float*, const float* A, const float* B) {
            // The filter hands out runs of count pixels starting at column x of row y; the factor
            // 4 turns pixels into floats. With W = 100, y = 2 and x = 5, the run starts at float
            // 820.
            const std::size_t first = (y * W + x) * 4;
            mixDetailCoefficients(in + first, A, B, out + first, count, k);
        });
    if (!ran) throw std::bad_alloc();
}

// ---- Micro structure ---------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVNewHDRCompressionMStructureEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("HDR Detail"), "hdr_details_icon", true),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("MicroStructure"),
                                           true),
            QVParameter::parameterWithName(QVLocalizedString("Softness"), 0, 100, 50,
                                           identifierForKey("MicroStructureR"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

namespace {

// Edge guard from the luma of the image below: clamp(12.8 * gradient magnitude) with central
// differences (the pixel itself stands in for a neighbour beyond the border), then blurred.
void edgeGuard(const float* below, float* guard, std::uint64_t W, std::uint64_t H, float blurRadius) {
    // Luma gets its own plane, finished before the gradient pass, because that pass reads the rows
    // above and below its own.
    Plane Y = needPlane(static_cast<std::size_t>(W * H));
    float* y = Y.get();
    forEachRow(H, [&](std::size_t r) {
        for (std::size_t p = r * W; p < (r + 1) * W; ++p) {
            const float* s = below + p * 4;
            y[p] = luma(s[1], s[2], s[3]);
        }
    });
    forEachRow(H, [&](std::size_t r) {
        const std::size_t up = r > 0 ? r - 1 : r, down = r + 1 < H ? r + 1 : r;
        for (std::size_t x = 0; x < W; ++x) {
            const std::size_t left = x > 0 ? x - 1 : x, right = x + 1 < W ? x + 1 : x;
            const float dx = (y[r * W + right] - y[r * W + left]) * 0.5f;
            const float dy = (y[down * W + x] - y[up * W + x]) * 0.5f;
            // A luma difference of 0.1 between the left and right neighbours gives dx = 0.05 and a
            // guard of 0.64; magnitudes of about 0.078 and up reach 1.
            guard[r * W + x] = clamp01(16.0f * 0.8f * std::sqrt(dy * dy + dx * dx));
        }
    });
    VLFX_GaussianBlurF(guard, guard, static_cast<int>(W), static_cast<int>(H), blurRadius);
}

}  // namespace

void QVNewHDRCompressionMStructureEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                                  const QVImage::Ref&, QVPreprocessor& pre) {
    const float m = parameterValue("MicroStructure") * 0.01f;
    if (m == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    const float h = parameterValue("MicroStructureR") * 0.01f;
    // Two lines meeting at 0.1: Softness 0 gives 0.03, 50 gives 0.1 and 100 gives 0.2.
    const float l = h <= 0.5f ? h * 0.14f + 0.03f : (h - 0.5f) * 0.2f + 0.1f;
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const std::size_t n = pixelCount(*input);
    const float ratio = renderRatio(pre);
    const float* in = input->data();

    Plane levels[2];
    // The second level's spatial sigma follows the image width: with Softness 50, ratio 1 and W =
    // 1024 it is 0.1 * 100 = 10 pixels.
    const float sigmaS[2] = {1.0f, l * 100.0f / 1024.0f * ratio * static_cast<float>(W)};
    const float sigmaR[2] = {1.0f, 0.06f};
    if (!split_color_image_to_gray_detail_planes(in, levels, sigmaS, sigmaR, 2, W, H, 0)) throw std::bad_alloc();
    // Y is the luma whose detail is boosted, and Yb the smoother base that detail is measured
    // from.
    const float* Y = levels[0].get();
    const float* Yb = levels[1].get();

    // Boosted luma, weighted by three tonal bumps of the base.
    Plane D = needPlane(n);
    float* d = D.get();
    const float e = 2.7182817f;
    forEachRow(H, [&](std::size_t r) {
        for (std::size_t p = r * W; p < (r + 1) * W; ++p) {
            const float b = Yb[p];
            // The curves centre on bases of 0, 0.5 and 1 and overlap once clamped. At b = 0.25, w1
            // is 2.5 * 0.63, clamped to 1. The larger of them is therefore 1 across 0 to 1 and
            // falls off only beyond that range.
            const float t1 = e * b, t2 = 1.25f * e * (b - 0.5f), t3 = e * (b - 1.0f);
            const float w1 = clamp01(2.5f * std::exp(-(t1 * t1)));
            const float w2 = clamp01(2.0f * std::exp(-(t2 * t2)));
            const float w3 = clamp01(2.0f * std::exp(-(t3 * t3)));
            const float w = std::max(w1, std::max(w2, w3));
            // Spreads luma away from the base. With m = 0.5 and w = 1 the factor is 2.908, so Y =
            // 0.55 over b = 0.5 becomes about 0.645.
            d[p] = clamp01(b + (1.0f + 4.0f * 0.954f * m * w) * (Y[p] - b));
        }
    });

    // A flat guard (full boost everywhere) when there is no image below of the input's size.
    Plane G = needPlane(n);
    float* guard = G.get();
    const QVImage::Ref& below = pre.blendImage();
    // The size must match because edgeGuard walks the image below with the input's W and H. At W =
    // 1024 and ratio 1 its blur radius is 1.5.
    if (below && below->data() && below->imageWidth() == W && below->imageHeight() == H)
        edgeGuard(below->data(), guard, W, H, static_cast<float>(W) * 0.5f * ratio / 1024.0f + 1.0f);
    else
        std::fill(guard, guard + n, 0.0f);

    float* out = output->data();
    forEachRow(H, [&](std::size_t r) {
        for (std::size_t p = r * W; p < (r + 1) * W; ++p) {
            // The guard blends back toward the unboosted luma: 0 keeps d, 1 restores Y. With d =
            // 0.74, Y = 0.55 and guard 0.25, the result is 0.6925.
            const float yf = clamp01(d[p] + (Y[p] - d[p]) * guard[p]);
            // Negative luma is raised to 0 so that the divisor below stays at 0.001 or more.
            const float y = Y[p] < 0.0f ? 0.0f : Y[p];
            // The small offset keeps black finite: Y = 0 with yf = 0 gives a scale of 1. Y = 0.2
            // with yf = 0.4 gives about 1.995.
            const float scale = (yf + 0.001f) / (y + 0.001f);
            const float* s = in + p * 4;
            float* o = out + p * 4;
            // One factor for the three channels keeps their proportions, and so the hue. The
            // products are not clamped and can exceed 1.
            o[1] = s[1] * scale;
            o[2] = s[2] * scale;
            o[3] = s[3] * scale;
            // The output is written opaque, whatever alpha the input had.
            o[0] = 1.0f;
        }
    });
}
