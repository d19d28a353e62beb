#include "layergroups/QVToneGroup/QVToneEffects.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "kernels/FastGaussianPairRows.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "layergroups/QVAdjustmentFour.h"
#include "layergroups/QVLayerGroupsSupport.h"
#include "layergroups/QVLegacyEffectsSupport.h"
#include "layergroups/QVToneGroup/QVToneLanes.h"

using namespace qvlg;

// ---- Smart Tone --------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVDynBrightnessEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Smart Tone"), -100, 100, 0,
                                           identifierForKey("DynBrightness"), true)};
}

void QVDynBrightnessEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                    QVPreprocessor& pre) {
    const float v = parameterValue("DynBrightness");
    const float c = v != 0.0f ? (v + 100.0f) * 0.01f - 1.0f : 0.0f;
    qvlegacy::adaptiveLift(input->data(), output->data(), input->imageWidth(), input->imageHeight(), c,
                           renderRatio(pre), qvlegacy::LiftGain::Plain, /*shift*/ false);
}

// ---- Highlights and midtones -------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVNewHDRCompressionHSEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithName(QVLocalizedString("Highlights"), -100, 100, 0, identifierForKey("Highlights"),
                                           true),
            QVParameter::parameterWithName(QVLocalizedString("Midtones"), -100, 100, 0, identifierForKey("Midtones"),
                                           true)};
}

void QVNewHDRCompressionHSEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                          QVPreprocessor& pre) {
    const float h = -1.5f * parameterValue("Highlights") / 100.0f;
    const float m = parameterValue("Midtones") / 100.0f;
    if (h == 0.0f && m == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    // The kernel leaves A alone: in place it stays, otherwise processImage copies it afterwards.
    // Without its work planes it makes nothing (or only its first stage): a failure, not a result.
    if (!VLFX_TonalMap(input->data(), output->data(), static_cast<int>(input->imageWidth()),
                       static_cast<int>(input->imageHeight()), h, m, 1.0f - m, renderRatio(pre)))
        throw std::bad_alloc();
}

// ---- Shadows -----------------------------------------------------------------------------------------

namespace {
// Rows after which the blurred rows fail, for tests; -1: never.
std::atomic<long long> shadowsBlurFailsAfter{-1};
}  // namespace

void QVNewHDRCompressionShadowsEffect::failBlurAfterRowsForTests(long long rows) { shadowsBlurFailsAfter = rows; }

std::vector<QVParameter::Ref> QVNewHDRCompressionShadowsEffect::defaultParameters() {
    return {QVParameter::parameterWithNameForLayers("Shadows", -100, 100, 0, identifierForKey("Shadows"), false, false,
                                                    true, {{0, 0.0f}})};
}

namespace {

// The darkness curve's table as the Shadows lift reads it: every entry already through the last
// operations of CExposure::apply at scale 0.8 and offset 0.5, (C - 0.5) / 0.8 + 0.5, once for
// the table instead of once a value.
const float* shadowsLiftTable() {
    static const qvlg::ExposureOutputs table(exposureCurveDarkness(), 0.8f, 0.5f, false);
    return table.data();
}

}  // namespace

void QVNewHDRCompressionShadowsEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                               const QVImage::Ref&, QVPreprocessor& pre) {
    const float b = 0.2f * parameterValue("Shadows") / 100.0f;
    if (b == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const int w = static_cast<int>(W), h = static_cast<int>(H);
    const float ratio = renderRatio(pre);
    const float tf = 10.0f * ratio * static_cast<float>(W) / 2260.0f;
    const int t = tf >= 0.0f && tf < 1.0e9f ? static_cast<int>(tf) : 0;
    const float* in = input->data();
    float* out = output->data();

    // The neighbourhood's brightness and the dark-region mask, both blurred, made a run of rows at
    // a time as the guided filter asks for the lifted rows. The brightness is the mean of R, G and
    // B blurred as one plane: the blur is linear, so that is the mean of the blurred channels up to
    // float rounding (the sums run in another order), for a quarter of the blur and no whole
    // blurred picture.
    qv::kern::FastGaussianPairRows blurred(w, h, t, [&](std::size_t y, float* gray, float* mask) {
        shadowsGrayMaskRow(in + y * W * 4, gray, mask, W);
    });
    // The blur's rings are taken before anything is written, so a shortage leaves the output as it was.
    if (!blurred.ready()) throw std::bad_alloc();
    // The exposure lift, stronger where the neighbourhood is dark, made as the blurred rows come.
    // The filter leaves A alone (the result's A is 1), so A carries the mask to the blend.
    const CExposure& curve = exposureCurveDarkness();
    const float* const V = curve.inverse().data();
    const float* const T = shadowsLiftTable();
    std::atomic<bool> blurFailed{false};
    auto lift = [&](std::size_t y0, std::size_t y1, const std::function<float*(std::size_t)>& rowOf) {
        const long long failAfter = shadowsBlurFailsAfter.load();
        if (static_cast<int>(y0) != blurred.made() || (failAfter >= 0 && static_cast<long long>(y1) > failAfter))
            blurFailed = true;
        const bool ok = !blurFailed && blurred.rowsTo(static_cast<int>(y1), [&](int y, int x0, std::size_t count,
                                                                                  const float* g, const float* m) {
            const float* s = in + (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x0)) * 4;
            float* row = rowOf(static_cast<std::size_t>(y)) + static_cast<std::size_t>(x0) * 4;
            // A colour a vector, A replaced by the mask.
            shadowsLiftRow(V, T, CExposure::N, s, row, g, m, count, b);
        });
        if (!ok) blurFailed = true;
        // The rings go back once the last row is made: a small picture has all its rows made before
        // the filter takes its other planes, which may then be these.
        if (y1 == H) blurred.release();
    };
    // The lifted picture is sharpened against its guided filter (formed here from the filter's
    // coefficients) and blended in by the mask as the filter hands out its pieces; the input's rows
    // are read for the last time when they are lifted and at their pieces, so the output may be
    // the input. The filter works on R, G and B only: its A would carry the mask, which the
    // blend takes unfiltered, and the result's A is 1.
    const bool ran = guided_filter_rgb_made_runs(
        W, H, ratio * 46.08f * static_cast<float>(W) / 2260.0f, 0.04f, 0, lift,
        [&](std::size_t y, std::size_t x, std::size_t count, const float* e, const float* A, const float* B) {
            // Once a run of rows could not be made, the filter goes on over rows never written:
            // the output keeps what it holds from there on, and the failure is reported below.
            if (blurFailed.load(std::memory_order_relaxed) || count == 0) return;
            const std::size_t first = (y * W + x) * 4;
            // The coefficients come three floats a pixel (R, G, B).
            shadowsBlendRow(in + first, out + first, e, A, B, count);
        });
    if (!ran || blurFailed) throw std::bad_alloc();
}

// ---- Whites and blacks -------------------------------------------------------------------------------

namespace {
// The stored keys of the "Whites" and "Blacks" sliders (documents carry them as they are).
constexpr const char* kWhitesKey = "White";
constexpr const char* kBlacksKey = "Black";
}  // namespace

std::vector<QVParameter::Ref> QVBlackWhiteClippingEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithName(QVLocalizedString("Whites"), -100, 100, 0, identifierForKey(kWhitesKey), true),
            QVParameter::parameterWithName(QVLocalizedString("Blacks"), -100, 100, 0, identifierForKey(kBlacksKey), true)};
}

float QVBlackWhiteClippingEffect::clippingAmount(float value) {
    const float u = (value + 100.0f) * 0.005f;
    return u <= 0.5f ? u * 2.00002f - 1.0f : (u - 0.5f) * 1.99998f + 0.00001f;
}

float QVBlackWhiteClippingEffect::averageLuminocityFromImage(const QVImage::Ref& image) {
    if (!image || !image->data()) return 0.0f;
    const std::uint64_t W = image->imageWidth(), H = image->imageHeight();
    const float* px = image->data();
    std::array<std::uint64_t, 256> histogram{};
    std::mutex merge;
    qv::parallel_rows(static_cast<std::size_t>(H), [&](std::size_t y0, std::size_t y1) {
        // One count table per lane, so that neighbouring pixels of one bin do not wait on each
        // other's increments.
        std::array<std::array<std::uint64_t, 256>, 4> local{};
        // Bins a run of pixels at a time; each pixel counts in the table of its place among four.
        constexpr std::size_t kRun = 256;
        std::int32_t bins[kRun];
        for (std::size_t p = y0 * W; p < y1 * W; p += kRun) {
            const std::size_t count = std::min(kRun, y1 * W - p);
            lumaBinRow(px + p * 4, bins, count);
            for (std::size_t k = 0; k < count; ++k) ++local[k % 4][static_cast<std::size_t>(bins[k])];
        }
        std::lock_guard lock(merge);
        for (const auto& lane : local)
            for (std::size_t i = 0; i < 256; ++i) histogram[i] += lane[i];
    }, 16);
    const std::uint64_t half = W * H / 2;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        sum += histogram[i];
        if (sum >= half) return static_cast<float>(i) / 256.0f;
    }
    return 0.0f;
}

void QVBlackWhiteClippingEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                         const QVImage::Ref& thumbnail, QVPreprocessor&) {
    const float whites = clippingAmount(parameterValue(kWhitesKey));
    const float blacks = clippingAmount(parameterValue(kBlacksKey));
    const float median = averageLuminocityFromImage(thumbnail ? thumbnail : input);
    // The kernel writes all four channels of every pixel (A from the input).
    VLFX_BlackWhiteClipping(output->data(), input->data(), static_cast<int>(input->imageWidth()),
                            static_cast<int>(input->imageHeight()), blacks, whites, median);
}

// ---- Contrast ----------------------------------------------------------------------------------------

std::vector<QVParameter::Ref> QVContrastEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Contrast"), -100, 100, 0, identifierForKey("Contrast"),
                                           true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

float QVContrastEffect::contrastFactor(float value) {
    const float u = (value + 100.0f) * 0.005f;
    return u <= 0.5f ? u * 0.45f + 0.775f : (u - 0.5f) * 0.69f + 1.0f;
}

void QVContrastEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor&) {
    const float k = contrastFactor(parameterValue("Contrast"));
    const std::uint64_t W = input->imageWidth();
    const float* in = input->data();
    float* out = output->data();
    // R, G and B spread about 0.5, A as it is, each clamped as clamp01 does.
    forEachRow(input->imageHeight(), [&](std::size_t y) { contrastRow(k, in + y * W * 4, out + y * W * 4, W); });
}
