#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVToolGraduatedNaturalDensityEffect.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/exposure.h"
#include "layergroups/QVExposureOutputs.h"
#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVGraduatedLanes.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVToolGraduatedNaturalDensityEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("Quandrel"), "quandrel_icon", true),
            QVParameter::parameterWithName(QVLocalizedString("Top"), -100, 100, 0, identifierForKey("Upper"), true),
            QVParameter::parameterWithName(QVLocalizedString("Bottom"), -100, 100, 0, identifierForKey("Lower"), true),
            QVParameter::parameterWithName(QVLocalizedString("Blend"), 0, 100, 33, identifierForKey("Blend"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("Orientation"), "orientation_icon", true),
            QVParameter::parameterWithName(QVLocalizedString("Shift"), 0, 100, 50, identifierForKey("Shift"), true),
            QVParameter::parameterWithName(QVLocalizedString("Rotation"), -90, 90, 0, identifierForKey("Rotation"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

namespace {
float theta(float v) { return (v + 90.0f) * 0.017453292f + (-1.5707964f); }
}  // namespace

double QVToolGraduatedNaturalDensityEffect::rotation() const { return theta(parameterValue("Rotation")); }
double QVToolGraduatedNaturalDensityEffect::shift() const { return parameterValue("Shift") * 0.01f; }
double QVToolGraduatedNaturalDensityEffect::blend() const { return parameterValue("Blend") * 0.01f; }

float QVToolGraduatedNaturalDensityEffect::exposureFactor(float v) {
    const float t = (v + 100.0f) * 0.005f;
    return t <= 0.5f ? 0.24000001f * t + 0.88f : 0.3599999f * (t - 0.5f) + 1.0f;
}

float QVToolGraduatedNaturalDensityEffect::blendFunction(float p, float s, float b) {
    if (b < 0.00001f) return p < s ? 1.0f : 0.0f;
    if (p < s - b / 2.0f) return 1.0f;
    if (p > s + b / 2.0f) return 0.0f;
    return clamp01((s - p) / b + 0.5f);
}

void QVToolGraduatedNaturalDensityEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                                  const QVImage::Ref&, QVPreprocessor& pre) {
    const float fT = exposureFactor(parameterValue("Upper")), fB = exposureFactor(parameterValue("Lower"));
    const float b = parameterValue("Blend") * 0.01f, sh = parameterValue("Shift") * 0.01f;
    const float th = theta(parameterValue("Rotation"));
    const float sn = std::sin(th), cs = std::cos(th);
    const float s = 0.5f - (0.5f - sh) * cs;
    const qv::Rect crop = pre.cropRect();
    const qv::Size original = pre.originalSize();
    const std::size_t W = input->imageWidth(), H = input->imageHeight();
    const float oW = static_cast<float>(original.width), oH = static_cast<float>(original.height);
    const float top = static_cast<float>(original.height - crop.y - crop.height);
    const float* in = input->data();
    float* out = output->data();
    // Each column's share of the position across the line; each row adds its own.
    std::vector<float> along(W);
    for (std::size_t x = 0; x < W; ++x) {
        const float X = static_cast<float>(static_cast<double>(static_cast<float>(x) / static_cast<float>(W) *
                                                               static_cast<float>(crop.width)) + crop.x);
        along[x] = (X - oW * 0.5f) * sn;
    }
    // A pixel's value reaches the exposure curve only as a table index, so under one factor the
    // exposure is a table over that index, one for the top factor and one for the bottom.
    const CExposure& curve = exposureCurveDarkness();
    const float* C = curve.curve().data();
    const float* V = curve.inverse().data();
    static const ExposureOutputs clampedOutputs(exposureCurveDarkness(), 0.9f, 0.5f, true);
    auto across = [&](std::size_t y) {
        const float Y = static_cast<float>(static_cast<double>(static_cast<float>(y) / static_cast<float>(H) *
                                                               static_cast<float>(crop.height)) + top);
        return cs * (Y - oH * 0.5f);
    };
    auto factor = [&](float w) { return w * fT + (1.0f - w) * fB; };
    // The position runs monotonically along a row and the blend never rises with it: equal
    // weights at both ends hold for the whole row. Such a row under the top or the bottom factor
    // alone (0 or 1 here; -1 for a row across the ramp) reads its exposures from that factor's table.
    auto uniformFactor = [&](std::size_t y) {
        if (!W) return -1;
        const float a = across(y);
        const float wFirst = blendFunction((along[0] + a + oH * 0.5f) / oH, s, b);
        if (blendFunction((along[W - 1] + a + oH * 0.5f) / oH, s, b) != wFirst) return -1;
        const float e = factor(wFirst);
        return e == fT ? 0 : (e == fB ? 1 : -1);
    };
    // A table costs as much as a small region's whole pass, and a region inside the ramp needs
    // neither: each is built only when a row takes it, its entries shared out among the workers.
    bool needed[2] = {false, false};
    for (std::size_t y = 0; y < H && !(needed[0] && needed[1]); ++y)
        if (const int t = uniformFactor(y); t >= 0) needed[t] = true;
    std::vector<float> tables[2];
    for (int k = 0; k < 2; ++k) {
        if (!needed[k]) continue;
        const float e = k == 0 ? fT : fB;
        tables[k].resize(CExposure::N);
        float* table = tables[k].data();
        qv::parallel_rows(CExposure::N, [&](std::size_t t0, std::size_t t1) {
            for (std::size_t t = t0; t < t1; ++t)
                table[t] = clamp01((C[CExposure::tableIndex(e * V[t] * 65535.0f)] - 0.5f) / 0.9f + 0.5f);
        }, 4096);
    }
    forEachRow(H, [&](std::size_t y) {
        const float acrossRow = across(y);
        auto position = [&](std::size_t x) { return (along[x] + acrossRow + oH * 0.5f) / oH; };
        const float* src = in + y * W * 4;
        float* dst = out + y * W * 4;
        // Whole vectors of pixels first, the rest one at a time, each the bytes of the one-pixel form.
        std::size_t x = 0;
        const int uniform = uniformFactor(y);
        if (uniform >= 0) {
            x = graduatedTableRow(tables[uniform].data(), CExposure::N, src, dst, W);
        } else if (W && blendFunction(position(0), s, b) == blendFunction(position(W - 1), s, b)) {
            // A row across the ramp whose ends weigh alike (a level line's rows) is under one
            // factor throughout.
            x = graduatedExposeRow(V, clampedOutputs.data(), CExposure::N, factor(blendFunction(position(0), s, b)), src, dst, W);
        } else {
            x = graduatedRampRow(GraduatedRamp{along.data(), acrossRow, oH, s, b, fT, fB, V, clampedOutputs.data(), CExposure::N},
                                 src, dst, W);
        }
        for (; x < W; ++x) {
            const float ex = factor(blendFunction(position(x), s, b));
            for (int c = 1; c < 4; ++c) dst[x * 4 + c] = clamp01(apply_exposure(src[x * 4 + c], ex, 0.9f, 0.5f));
        }
    });
}
