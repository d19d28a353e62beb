#include "layergroups/QVZoomBlurGroup/QVZoomBlurEffect.h"

#include <algorithm>
#include <cmath>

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
void tentPass(const float* src, float* dst, const float* radii, std::uint64_t W, std::uint64_t H, bool vertical) {
    const std::int64_t w = static_cast<std::int64_t>(W), h = static_cast<std::int64_t>(H);
    forEachRow(H, [&](std::size_t yy) {
        const std::int64_t y = static_cast<std::int64_t>(yy);
        for (std::int64_t x = 0; x < w; ++x) {
            const float r = radii[y * w + x];
            const std::int64_t reach = std::isfinite(r) ? static_cast<std::int64_t>(std::ceil(std::min(r, 1e6f))) : 1;
            float sum[3] = {0, 0, 0}, weights = 0;
            for (std::int64_t j = -reach; j <= reach; ++j) {
                const float a = static_cast<float>(j < 0 ? -j : j);
                if (!(a < r)) continue;
                const float wt = 1.0f - a / r;
                const std::int64_t sx = vertical ? x : std::clamp<std::int64_t>(x + j, 0, w - 1);
                const std::int64_t sy = vertical ? std::clamp<std::int64_t>(y + j, 0, h - 1) : y;
                const float* s = src + (sy * w + sx) * 4;
                sum[0] += s[1] * wt, sum[1] += s[2] * wt, sum[2] += s[3] * wt;
                weights += wt;
            }
            float* d = dst + (y * w + x) * 4;
            for (int c = 0; c < 3; ++c) {
                const float v = sum[c] / weights;
                d[c + 1] = vertical ? v : clamp01(v);
            }
        }
    });
}
}  // namespace

void QVZoomBlurEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor& pre) {
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const std::size_t n = pixelCount(*input);
    Plane C = needImagePlane(*input), T = needImagePlane(*input), R = needPlane(n);
    copyPixels(input->data(), C.get(), n);
    radiusMap(R.get(), W, H, pre, blurCenter(), parameterValue("Amount"), parameterValue("Radius"),
              parameterValue("Softness"));
    float* out = output->data();
    tentPass(C.get(), T.get(), R.get(), W, H, true);
    tentPass(T.get(), out, R.get(), W, H, false);
    tentPass(out, T.get(), R.get(), W, H, true);
    tentPass(T.get(), out, R.get(), W, H, false);
    const float mix = opacityMix(parameterValue("Opacity"));
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4)
            for (int c = 1; c < 4; ++c) out[i + c] = C[i + c] + mix * (out[i + c] - C[i + c]);
    });
}
