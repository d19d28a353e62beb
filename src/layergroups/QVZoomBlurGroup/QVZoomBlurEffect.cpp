#include "layergroups/QVZoomBlurGroup/QVZoomBlurEffect.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/Parallel.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

namespace {
constexpr const char* kCentreCell = "QVVignetteControlCell";
}

std::vector<QVParameter::Ref> QVZoomBlurEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Amount")),
            QVParameter::parameterWithName(QVLocalizedString("Radius"), 0, 100, 50, identifierForKey("Radius")),
            QVParameter::parameterWithName(QVLocalizedString("Transition"), -100, 100, 0, identifierForKey("Softness")),
            QVParameter::parameterWithName(QVLocalizedString("Opacity"), 0, 100, 100, identifierForKey("Opacity")),
            QVSepparatorParameter::parameterWithName("", false),
            QVCustomCellParameter::parameterWithCellClass(kCentreCell,
                                                          {qv::ArchiveValue::real(0.5), qv::ArchiveValue::real(0.5)})};
}

void QVZoomBlurEffect::parameterChanged(const QVParameter& parameter, bool* notifyParent) const {
    const auto* cell = dynamic_cast<const QVCustomCellParameter*>(&parameter);
    if (cell && cell->cellClass() == kCentreCell) {
        *notifyParent = true;
        return;
    }
    applyMainSliderRule(parameter, notifyParent, identifierForKey("Amount"));
}

QVZoomBlurEffect::Point QVZoomBlurEffect::blurCenter() const {
    Point p;
    if (parameters().empty()) return p;
    const auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(parameters().back());
    if (!cell) return p;
    const QVValueList values = cell->values();
    auto number = [&](std::size_t i, double fallback) {
        if (i >= values.size() || !values[i].isNumber()) return fallback;
        const double v = values[i].scalar().numberAsDouble();
        return std::isfinite(v) ? static_cast<double>(static_cast<float>(v)) : fallback;
    };
    p.x = number(0, 0.5);
    p.y = number(1, 0.5);
    return p;
}

float QVZoomBlurEffect::opacityMix(float opacity) {
    const float o = opacity / 100.0f;
    return o < 0.3f ? o / 0.3f * 0.5f : (o - 0.3f) / 0.7f * 0.5f + 0.5f;
}

float QVZoomBlurEffect::growthExponent(float softness) {
    const float t = (softness + 100.0f) * 0.005f;
    const float so = t <= 0.5f ? t + 0.5f : 2.0f * (t - 0.5f) + 1.0f;
    return 2.0f * so;
}

void QVZoomBlurEffect::radiusMap(float* radii, std::uint64_t W, std::uint64_t H, const QVPreprocessor& pre,
                                 Point centre, float amountSlider, float radiusSlider, float softness) {
    const float amount = amountSlider * 0.01f * 30.0f;
    const float rad = 0.35f * (radiusSlider * 0.01f);
    const float p = growthExponent(softness);
    qv::Size original = pre.originalSize();
    qv::Rect crop = pre.cropRect();
    if (!(original.width > 0 && original.height > 0 && crop.width > 0 && crop.height > 0)) {
        original = {static_cast<double>(W), static_cast<double>(H)};
        crop = {0, 0, original.width, original.height};
    }
    const float maxBlur =
        static_cast<float>(amount * (static_cast<float>(W) / 1024.0f) * (original.width / crop.width));
    const float cx = static_cast<float>(centre.x * original.width), cy = static_cast<float>(centre.y * original.height);
    const float ow = static_cast<float>(original.width), oh = static_cast<float>(original.height);
    const float cw = static_cast<float>(crop.width), ch = static_cast<float>(crop.height);
    const float x0 = static_cast<float>(crop.x), y0 = static_cast<float>(crop.y);
    forEachRow(H, [&](std::size_t y) {
        const float Y = ch * static_cast<float>(H - 1 - y) / static_cast<float>(H) + y0;
        for (std::size_t x = 0; x < W; ++x) {
            const float X = static_cast<float>(x) * cw / static_cast<float>(W) + x0;
            const float dist = std::sqrt((cx - X) * (cx - X) / (ow * ow) + (cy - Y) * (cy - Y) / (oh * oh));
            radii[y * W + x] = std::pow(std::max(0.0f, dist - rad), p) * maxBlur + 1.0f;
        }
    });
}

namespace {
// One pass of the per-pixel tent filter along columns (vertical) or rows, from src into dst.
//
// The tent of radius r at a pixel weighs its neighbours at distance a < r by 1 - a / r. Over the J
// taps on each side (J the largest whole number below r) that is (S0 - S1 / r) / ((2J + 1) -
// J (J + 1) / r), with S0 the plain sum and S1 the distance-weighted sum of the window. Both come
// from two running sums along the line (of v and of u v at position u), so each pixel costs the
// same whatever its radius. Positions outside the line repeat its end pixels; a value that is not
// a finite number counts as 0, so it cannot spread along the running sums.
void tentPass(const float* src, float* dst, const float* radii, std::uint64_t W, std::uint64_t H, bool vertical) {
    const std::size_t lines = static_cast<std::size_t>(vertical ? W : H);
    const std::int64_t n = static_cast<std::int64_t>(vertical ? H : W);
    auto at = [&](std::size_t line, std::int64_t k) {
        return vertical ? static_cast<std::size_t>(k) * static_cast<std::size_t>(W) + line
                        : line * static_cast<std::size_t>(W) + static_cast<std::size_t>(k);
    };
    // Columns are taken a block at a time, so the reads along them stay within a few cache lines of
    // every row; rows one at a time.
    const std::size_t block = vertical ? 16 : 1;
    const std::size_t blocks = (lines + block - 1) / block;
    qv::parallel_rows(blocks, [&](std::size_t b0, std::size_t b1) {
        // Per worker thread and kept between passes: large blocks freed after each task would come
        // back as fresh pages every time. Every entry but the first row is written before it is read.
        thread_local std::vector<std::int64_t> reach;
        thread_local std::unique_ptr<double[]> P, Q;
        thread_local std::size_t capacity = 0;
        for (std::size_t bi = b0; bi < b1; ++bi) {
            const std::size_t first = bi * block, count = std::min(block, lines - first);
            reach.resize(static_cast<std::size_t>(n) * count);
            std::int64_t maxJ = 0;
            for (std::int64_t k = 0; k < n; ++k)
                for (std::size_t m = 0; m < count; ++m) {
                    const float r = radii[at(first + m, k)];
                    // The whole taps strictly inside the radius; a hostile radius stays bounded.
                    const float rr = std::isfinite(r) ? std::min(std::max(r, 1.0f), static_cast<float>(n) + 1.0f) : 1.0f;
                    const std::int64_t J = static_cast<std::int64_t>(std::ceil(rr)) - 1;
                    reach[static_cast<std::size_t>(k) * count + m] = J;
                    maxJ = std::max(maxJ, J);
                }
            // Running sums over the padded lines: entry t + 1 holds the sums up to padded position t.
            const std::int64_t len = n + 2 * maxJ;
            const std::size_t stride = count * 3;
            const std::size_t needed = static_cast<std::size_t>(len + 1) * stride;
            if (needed > capacity) {
                P.reset(new double[needed]);
                Q.reset(new double[needed]);
                capacity = needed;
            }
            std::fill(P.get(), P.get() + stride, 0.0);
            std::fill(Q.get(), Q.get() + stride, 0.0);
            for (std::int64_t t = 0; t < len; ++t) {
                const std::int64_t k = std::clamp<std::int64_t>(t - maxJ, 0, n - 1);
                const std::size_t o = static_cast<std::size_t>(t) * stride;
                for (std::size_t m = 0; m < count; ++m) {
                    const float* s = src + at(first + m, k) * 4;
                    for (std::size_t c = 0; c < 3; ++c) {
                        const double v = std::isfinite(s[c + 1]) ? static_cast<double>(s[c + 1]) : 0.0;
                        const std::size_t e = o + m * 3 + c;
                        P[e + stride] = P[e] + v;
                        Q[e + stride] = Q[e] + static_cast<double>(t) * v;
                    }
                }
            }
            for (std::int64_t k = 0; k < n; ++k)
                for (std::size_t m = 0; m < count; ++m) {
                    const std::size_t pixel = at(first + m, k);
                    const float* s = src + pixel * 4;
                    float* d = dst + pixel * 4;
                    const std::int64_t J = reach[static_cast<std::size_t>(k) * count + m];
                    if (J == 0) {
                        for (int c = 1; c < 4; ++c) d[c] = vertical ? s[c] : clamp01(s[c]);
                        continue;
                    }
                    const double r = radii[pixel];
                    const std::int64_t t = k + maxJ;  // the pixel's padded position
                    const double wsum = static_cast<double>(2 * J + 1) - static_cast<double>(J * (J + 1)) / r;
                    // Sums up to padded positions t + J, t, t - 1 and t - J - 1.
                    const std::size_t hi = static_cast<std::size_t>(t + J + 1) * stride + m * 3,
                                      mid = static_cast<std::size_t>(t + 1) * stride + m * 3,
                                      before = static_cast<std::size_t>(t) * stride + m * 3,
                                      lo = static_cast<std::size_t>(t - J) * stride + m * 3;
                    const double tt = static_cast<double>(t);
                    for (std::size_t c = 0; c < 3; ++c) {
                        const double s0 = P[hi + c] - P[lo + c];
                        const double s1 = (Q[hi + c] - Q[mid + c]) - tt * (P[hi + c] - P[mid + c]) +
                                          tt * (P[before + c] - P[lo + c]) - (Q[before + c] - Q[lo + c]);
                        const float v = static_cast<float>((s0 - s1 / r) / wsum);
                        d[c + 1] = vertical ? v : clamp01(v);
                    }
                }
        }
    }, 1);
}
}  // namespace

void QVZoomBlurEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor& pre) {
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const std::size_t n = pixelCount(*input);
    // The input as it came, for the final mix: a copy only when the output is the input itself.
    Plane copy;
    const float* C = input->data();
    if (input->data() == output->data()) {
        copy = needImagePlane(*input);
        copyPixels(input->data(), copy.get(), n);
        C = copy.get();
    }
    const qvlegacy::ScratchImage scratch(pre, *input);
    float* T = scratch.get();
    Plane R = needPlane(n);
    Point centre = blurCenter();
    qvlg::centreInPassFrame(pre, &centre.x, &centre.y);
    radiusMap(R.get(), W, H, pre, centre, parameterValue("Amount"), parameterValue("Radius"),
              parameterValue("Softness"));
    float* out = output->data();
    tentPass(C, T, R.get(), W, H, true);
    tentPass(T, out, R.get(), W, H, false);
    tentPass(out, T, R.get(), W, H, true);
    tentPass(T, out, R.get(), W, H, false);
    const float mix = opacityMix(parameterValue("Opacity"));
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4)
            for (int c = 1; c < 4; ++c) out[i + c] = C[i + c] + mix * (out[i + c] - C[i + c]);
    });
}
