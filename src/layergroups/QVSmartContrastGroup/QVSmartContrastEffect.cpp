/*
 * Renders contrast in three brightness zones and, apart from that, measures pictures and searches
 * for good pivots. On a render, process scales the sliders to 0..1 and proContrast does all the
 * pixel work. makeGuess runs the same proContrast once per trial pivot, scores each result with
 * getImageContrastFFFF and keeps the record whose score lies closest to a target. The slider keys
 * tie the parameter list, the change check and the render together, so a renamed key must change
 * in all three.
 */
#include "layergroups/QVSmartContrastGroup/QVSmartContrastEffect.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/truncated_kernel_bf.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

namespace {
// Zone contrast sliders with the Offset each of them gates.
constexpr const char* kZones[3][2] = {{"Highlights", "MiddleH"}, {"Midtones", "MiddleM"}, {"Shadows", "MiddleS"}};
}  // namespace

// Row labels repeat from zone to zone, so only the identifiers tell the sliders apart. The default
// Offset of 50 reaches proContrast as 0.5, which puts the pivots at 1, 0.5 and 0.
std::vector<QVParameter::Ref> QVSmartContrastEffect::defaultParameters() {
    std::vector<QVParameter::Ref> list;
    for (const auto& zone : kZones) {
        list.push_back(QVSepparatorParameter::parameterWithName(QVLocalizedString(zone[0]), false));
        list.push_back(
            QVParameter::parameterWithName(QVLocalizedString("Contrast"), 0, 100, 0, identifierForKey(zone[0])));
        list.push_back(
            QVParameter::parameterWithName(QVLocalizedString("Offset"), 0, 100, 50, identifierForKey(zone[1])));
    }
    return list;
}

void QVSmartContrastEffect::parameterChanged(const QVParameter& parameter, bool* notifyParent) const {
    *notifyParent = true;
    for (const auto& zone : kZones) {
        if (parameter.identifier() == identifierForKey(zone[0])) return;
        if (parameter.identifier() == identifierForKey(zone[1])) {
            // While the zone's contrast is 0 its gain is 1 and the pivot cancels out, (x - p) * 1
            // + p = x, so moving the Offset changes no pixel.
            const QVParameter::Ref contrast = parameterForKey(zone[0]);
            *notifyParent = contrast && contrast->isModified();
            return;
        }
    }
}

void QVSmartContrastEffect::proContrast(const float* src, float* dst, std::uint64_t W, std::uint64_t H, float cH,
                                        float oH, float cM, float oM, float cS, float oS) {
    float pH = 2.0f * oH;
    // Up to 0.5 the offset slides the highlight pivot from 0 to 1. Beyond that the pivot stays at
    // 1 and the offset strengthens the contrast instead: oH = 0.75 with cH = 0.4 gives cH = 0.6.
    if (pH > 1.0f) {
        cH = cH * 2.0f * oH;
        pH = 1.0f;
    }
    // Shadows work the other way round: below 0.5 the pivot stays at 0 and the contrast grows,
    // doubling at oS = 0; above 0.5 the pivot climbs toward 1. For example, oS = 0.25 gives t =
    // -0.5 and 1.5 times the contrast.
    const float t = 2.0f * oS - 1.0f;
    float pS = t;
    if (t < 0.0f) {
        pS = 0.0f;
        cS = cS * (1.0f - t);
    }
    const float gH = 1.0f + 0.7f * cH, gM = 1.0f + 0.7f * cM, gS = 1.0f + 0.5f * cS;
    constexpr double e = 2.718281828459045;
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            // Taken before any channel of the pixel is written, which is what lets dst be src.
            const float m = (src[i + 1] + src[i + 2] + src[i + 3]) / 3.0f;
            // The bells peak at m = 0, 0.5 and 1, the middle one half as wide. At m = 0.5, d is 1
            // while s and h are about 0.16 each.
            const float ps = static_cast<float>(m * e), pm = static_cast<float>((m - 0.5) * e * 2.0),
                        ph = static_cast<float>((m - 1.0) * e);
            const float s = clamp01(std::exp(-ps * ps)), d = clamp01(std::exp(-pm * pm)),
                        h = clamp01(std::exp(-ph * ph));
            for (int c = 1; c < 4; ++c) {
                const float x = src[i + c];
                const float xH = (x - pH) * gH + pH, xM = (x - oM) * gM + oM, xS = (x - pS) * gS + pS;
                // Dividing by the summed weights makes this an average, so with all gains at 1 the
                // pixel comes back unchanged but for rounding. The result is not clamped and can
                // leave 0..1.
                dst[i + c] = (xH * h + xM * d + xS * s) / (s + d + h);
            }
        }
    });
}

float QVSmartContrastEffect::getImageContrastFFFF(const float* px, int width, int height) {
    if (width <= 0 || height <= 0) return 0.0f;
    const std::size_t W = static_cast<std::size_t>(width), H = static_cast<std::size_t>(height);
    auto L = [&](std::size_t x, std::size_t y) {
        const float* p = px + (y * W + x) * 4;
        return luma(p[1], p[2], p[3]);
    };
    // Each row has its own slot, so the row callbacks share no running sum and the total does not
    // depend on the order in which they run.
    std::vector<float> rows(H);
    forEachRow(H, [&](std::size_t y) {
        const std::size_t u = y > 0 ? y - 1 : 0, d = y + 1 < H ? y + 1 : H - 1;
        float sum = 0;
        for (std::size_t x = 0; x < W; ++x) {
            const std::size_t l = x > 0 ? x - 1 : 0, r = x + 1 < W ? x + 1 : W - 1;
            // The three samples on a side weigh the same. In a 2x2 picture whose luma steps from 0
            // to 1 between the columns, gx is 3 and gy is 0 everywhere, so the measure returns 3;
            // it is not limited to 1.
            const float gy = (L(l, u) + L(x, u) + L(r, u)) - (L(l, d) + L(x, d) + L(r, d));
            const float gx = (L(r, u) + L(r, y) + L(r, d)) - (L(l, u) + L(l, y) + L(l, d));
            sum += gx * gx + gy * gy;
        }
        rows[y] = sum;
    });
    double total = 0;
    for (float r : rows) total += r;
    return std::sqrt(static_cast<float>(total / (static_cast<double>(W) * static_cast<double>(H))));
}

float QVSmartContrastEffect::getImageGlobalContrastFFFF(const float* px, int width, int height) {
    if (width <= 0 || height <= 0) return 0.0f;
    const std::size_t W = static_cast<std::size_t>(width), H = static_cast<std::size_t>(height);
    std::vector<float> grey(W * H), smooth(W * H);
    for (std::size_t i = 0; i < W * H; ++i) grey[i] = (px[i * 4 + 1] + px[i * 4 + 2] + px[i * 4 + 3]) / 3.0f;
    truncated_kernel_bf_gray(grey.data(), smooth.data(), W, H, static_cast<float>(width / 2), 0.2f);
    // Quadrant means of the smoothed grey (rows split at height / 2, columns at width / 2).
    const std::size_t hy = H / 2, hx = W / 2;
    float quad[16] = {};
    for (std::size_t qy = 0; qy < 2; ++qy)
        for (std::size_t qx = 0; qx < 2; ++qx) {
            // The second half takes the odd row or column: W = 5 splits into columns 0..1 and
            // 2..4. With W = 1 or H = 1 the first half is empty, and the count check below gives
            // it a mean of 0.
            const std::size_t y0 = qy ? hy : 0, y1 = qy ? H : hy, x0 = qx ? hx : 0, x1 = qx ? W : hx;
            double sum = 0;
            for (std::size_t y = y0; y < y1; ++y)
                for (std::size_t x = x0; x < x1; ++x) sum += smooth[y * W + x];
            const std::size_t count = (y1 - y0) * (x1 - x0);
            const float mean = count ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
            float* q = quad + (qy * 2 + qx) * 4;
            q[0] = 0.0f, q[1] = q[2] = q[3] = mean;
        }
    // The four means form a 2x2 ARGB picture, so the ordinary gradient measure can compare them.
    return getImageContrastFFFF(quad, 2, 2);
}

float QVSmartContrastEffect::getImageClampingRateFFFF(const float* px, int width, int height) {
    if (width <= 0 || height <= 0) return 0.0f;
    const std::size_t W = static_cast<std::size_t>(width), H = static_cast<std::size_t>(height);
    std::vector<std::uint64_t> rows(H);
    forEachRow(H, [&](std::size_t y) {
        std::uint64_t n = 0;
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            bool clipped = false;
            // A pixel counts once however many of its channels are clipped: 3 such pixels out of
            // 12 give 0.25.
            for (int c = 1; c < 4; ++c) clipped |= px[i + c] <= 0.01f || px[i + c] >= 0.99f;
            n += clipped;
        }
        rows[y] = n;
    });
    std::uint64_t total = 0;
    for (auto n : rows) total += n;
    return static_cast<float>(static_cast<double>(total) / (static_cast<double>(W) * static_cast<double>(H)));
}

void QVSmartContrastEffect::makeGuess(GuessRecord* result, const float* src, float* dst, int width, int height,
                                      GuessRecord start) {
    if (!result || width <= 0 || height <= 0) return;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Every trial overwrites dst, which may be src, so all of them start from this copy.
    const std::vector<float> copy(src, src + n);
    auto measure = [&](const GuessRecord& r) {
        proContrast(copy.data(), dst, width, height, r.highlights, r.highlightsOffset, r.midtones, r.midtonesOffset,
                    r.shadows, r.shadowsOffset);
        return getImageContrastFFFF(dst, width, height);
    };
    // Sweeps one offset over k * 0.05 (k = 0..19, summed in float), calling visit(measure, record).
    auto sweep = [&](GuessRecord r, float GuessRecord::*offset, auto&& visit) {
        float v = 0.0f;
        for (int k = 0; k < 20; ++k, v += 0.05f) {
            r.*offset = v;
            visit(measure(r), r);
        }
    };

    // This sweep only finds the range of scores at full highlight contrast. The target t1 is its
    // midpoint, and the next sweep renders the same 20 trials again to pick one.
    GuessRecord record = start;
    record.highlights = 1.0f;
    float largest = 0.0f, smallest = 1.0f;
    sweep(record, &GuessRecord::highlightsOffset,
          [&](float c, const GuessRecord&) { largest = std::max(largest, c), smallest = std::min(smallest, c); });
    const float t1 = (largest + smallest) / 2.0f;

    GuessRecord best = start;
    // The starting score is taken from the record, not measured, and competes with the trials: if
    // it is closest to the target, the starting settings stay.
    float bestMeasure = start.contrast;
    GuessRecord h = best;
    h.highlights = 1.0f;
    sweep(h, &GuessRecord::highlightsOffset, [&](float c, const GuessRecord& r) {
        // On a tie the later, larger offset wins.
        if (std::fabs(c - t1) <= std::fabs(bestMeasure - t1)) best = r, bestMeasure = c;
    });
    const float step2 = bestMeasure;

    GuessRecord m = best;
    m.midtones = 1.0f;
    largest = 0.0f, smallest = 1.0f;
    sweep(m, &GuessRecord::midtonesOffset,
          [&](float c, const GuessRecord&) { largest = std::max(largest, c), smallest = std::min(smallest, c); });
    // The target lies halfway between the largest score and the average of the smallest and the
    // first stage's score: 0.4, 0.2 and 0.3 give 0.325. If no midtone trial comes as close as the
    // first stage did, its record is kept.
    const float t2 = 0.5f * largest + 0.25f * (smallest + step2);
    sweep(m, &GuessRecord::midtonesOffset, [&](float c, const GuessRecord& r) {
        if (std::fabs(c - t2) <= std::fabs(bestMeasure - t2)) best = r, bestMeasure = c;
    });
    best.contrast = bestMeasure;
    *result = best;
}

void QVSmartContrastEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                    QVPreprocessor&) {
    auto v = [this](const char* key) { return parameterValue(key) / 100.0f; };
    proContrast(input->data(), output->data(), input->imageWidth(), input->imageHeight(), v("Highlights"), v("MiddleH"),
                v("Midtones"), v("MiddleM"), v("Shadows"), v("MiddleS"));
}
