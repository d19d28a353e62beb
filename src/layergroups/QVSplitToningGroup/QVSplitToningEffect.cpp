#include "layergroups/QVSplitToningGroup/QVSplitToningEffect.h"

#include <cmath>

#include "foundation/Dispatch.h"
#include "layergroups/QVAdjustmentEight.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningPreset.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningSixteen.h"

using namespace qvlg;

namespace {

constexpr const char* kPresetKeys[7] = {"HighlightsHue", "HighlightsSaturation", "HighlightsProt", "Balance",
                                        "ShadowsHue",    "ShadowsSaturation",    "Amount"};
constexpr double kPresets[8][7] = {{232, 52, 100, 80, 220, 100, 11}, {198, 7, 48, -64, 220, 53, 65},
                                   {21, 55, 64, 0, 220, 56, 30},     {226, 35, 79, 0, 31, 64, 25},
                                   {34, 61, 0, 0, 232, 55, 25},      {287, 35, 100, 80, 128, 32, 100},
                                   {24, 41, 100, 58, 12, 60, 45},    {24, 0, 20, 41, 24, 100, 30}};

QVColor swatch(double hue, double saturation) {
    const float s = static_cast<float>(saturation / 100.0);
    return QVColorWithHSB(static_cast<float>(hue / 360.0), s, 0.5f + 0.5f * s);
}

// HSL tone colour at the pixel's lightness.
void toneColor(float hue, float F, float L, float T[3]) {
    if (F == 0.0f) {
        T[0] = T[1] = T[2] = L;
        return;
    }
    hslToRGB(HSLT<float>{hue, F, L}, T, T + 1, T + 2);
}

}  // namespace

std::vector<QVParameter::Ref> QVSplitToningEffect::defaultParameters() {
    QVColorFilterPreset::registerArchiveClasses();
    auto self = std::dynamic_pointer_cast<QVEffect>(weak_from_this().lock());
    QVValueList presets;
    for (const auto& row : kPresets) {
        QVColorFilterPreset::Values values;
        for (int k = 0; k < 7; ++k) values[identifierForKey(kPresetKeys[k])] = row[k];
        presets.push_back(qv::ArchiveValue::object(
            QVSplitToningPreset::presetWithGradientColors({swatch(row[0], row[1]), swatch(row[4], row[5])}, self, values)));
    }
    auto swatches = QVCustomCellParameter::parameterWithCellClass("QVSplitToningPresetsCell", presets, "SplitToningPreset");
    swatches->setVirtualParameter(true);
    QVParameterOptions hue;
    hue.onGroupBackground = true;
    for (QVColor c : {QVColor{1, 0, 0, 0.75f}, QVColor{1, 1, 0, 0.75f}, QVColor{0, 1, 0, 0.75f}, QVColor{0, 0, 1, 0.75f},
                      QVColor{1, 0, 1, 0.75f}, QVColor{1, 0, 0, 0.75f}})
        hue.gradientColors.push_back(c);
    return {swatches,
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("Highlights"), "highlights_icon", true),
            QVColorParameter::parameterWithName(QVLocalizedString("Tint"), 0, 360, 0, identifierForKey("HighlightsHue"), hue),
            QVParameter::parameterWithName(QVLocalizedString("Saturation"), 0, 100, 0, identifierForKey("HighlightsSaturation"), true),
            QVParameter::parameterWithName(QVLocalizedString("Protection"), 0, 100, 100, identifierForKey("HighlightsProt"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVPicWithTitleParameter::parameterWithName(QVLocalizedString("Shadows"), "shadows_icon", true),
            QVColorParameter::parameterWithName(QVLocalizedString("Tint"), 0, 360, 0, identifierForKey("ShadowsHue"), hue),
            QVParameter::parameterWithName(QVLocalizedString("Saturation"), 0, 100, 0, identifierForKey("ShadowsSaturation"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithName(QVLocalizedString("Balance"), -100, 100, 0, identifierForKey("Balance"), true),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 100, identifierForKey("Amount"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

void QVSplitToningEffect::parameterChanged(const QVParameter& parameter, bool* notifyParent) const {
    // The swatch row only sets other parameters; its presets compare by identity, so its
    // default copy would otherwise always count as a change and the effect would never be skipped.
    if (parameter.identifier() == "SplitToningPreset") return;
    *notifyParent = true;
    const std::string& id = parameter.identifier();
    if (id == identifierForKey("HighlightsHue") || id == identifierForKey("HighlightsSaturation")) updateTrackColors(true);
    else if (id == identifierForKey("ShadowsHue") || id == identifierForKey("ShadowsSaturation")) updateTrackColors(false);
}

void QVSplitToningEffect::updateTrackColors(bool highlights) const {
    auto hue = std::dynamic_pointer_cast<QVColorParameter>(parameterForKey(highlights ? "HighlightsHue" : "ShadowsHue"));
    auto sat = parameterForKey(highlights ? "HighlightsSaturation" : "ShadowsSaturation");
    if (!hue || !sat) return;
    const float h = hue->value(), s = sat->value() / 100.0f;
    std::weak_ptr<QVColorParameter> weakHue = hue;
    std::weak_ptr<QVParameter> weakSat = sat;
    // Slider cells observe these on the main thread.
    qv::MainQueue::shared().async([weakHue, weakSat, h, s] {
        if (auto p = weakSat.lock()) p->setGradientColors({QVColor::white(1.0f / 3.0f), QVColorWithHSB(h / 360.0f, 1, 1)});
        if (auto p = weakHue.lock()) p->setRepresentedColor(QVColorWithHSB(p->value() / 360.0f, s, 0.5f + 0.5f * s));
    });
}

void QVSplitToningEffect::attachPresets() {
    auto self = std::dynamic_pointer_cast<QVEffect>(weak_from_this().lock());
    if (auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(parameterWithIdentifier("SplitToningPreset")))
        for (const auto& v : cell->values())
            if (auto preset = std::dynamic_pointer_cast<QVColorFilterPreset>(v.objectValue())) preset->setEffect(self);
}

void QVSplitToningEffect::observeParameter(QVParameter& parameter, std::string_view key) {
    QVEffect::observeParameter(parameter, key);
    if (key == "colorPickerColor") {
        auto* hue = dynamic_cast<QVColorParameter*>(&parameter);
        if (!hue) return;
        const bool highlights = parameter.identifier() == identifierForKey("HighlightsHue");
        const QVParameter::Ref sat = parameterForKey(highlights ? "HighlightsSaturation" : "ShadowsSaturation");
        const QVColor c = hue->colorPickerColor();
        const float mx = std::max({c.red, c.green, c.blue}), mn = std::min({c.red, c.green, c.blue});
        const HSV hsv = rgbToHSV(c.red, c.green, c.blue);
        const float h = std::isfinite(hsv.h) ? static_cast<float>(hsv.h / 360.0) : 0.0f;
        const float s = mx > 0.0f ? (mx - mn) / mx : 0.0f;
        hue->setValue(hue->minValue() + (hue->maxValue() - hue->minValue()) * h);
        if (sat) sat->setValue(sat->minValue() + (sat->maxValue() - sat->minValue()) * s);
    } else if (key == kQVParameterKeyValueValue && dynamic_cast<QVCustomCellParameter*>(&parameter)) {
        attachPresets();
    }
}

void QVSplitToningEffect::copyExtraInto(QVEffect& copy) const {
    auto& other = static_cast<QVSplitToningEffect&>(copy);
    other.attachPresets();
    bool ignored = true;
    for (const auto& p : other.parameters())
        if (!std::dynamic_pointer_cast<QVCustomCellParameter>(p)) other.parameterChanged(*p, &ignored);
}

float QVSplitToningEffect::amountFactor(float v) {
    const float t = 0.01f * v;
    return t <= 0.5f ? 2.0f * t : 1.0f;
}

float QVSplitToningEffect::balanceFactor(float v) {
    const float t = (v + 100.0f) * 0.005f;
    return t <= 0.5f ? 0.3f + 0.4f * t : 0.5f + 0.4f * (t - 0.5f);
}

namespace {

#ifdef QV_EIGHT_LANES
// What the four-pixel form of colour toning settles before the pixels, for its eight-lane form.
struct ToningLanes {
    float sH, sS, p, bal, a;
    const float* K;
    const qvlg::HueToValueAt* highAt;
    const qvlg::HueToValueAt* shadowAt;
};

// toneColor at each lane's lightness l.
QV_AVX2 inline void toneEight(float F, const qvlg::HueToValueAt* at, __m256 l, __m256 T[3]) {
    if (F == 0.0f) {
        T[0] = T[1] = T[2] = l;
        return;
    }
    __m256 lo, hi;
    qvlg::hslBoundsEight(_mm256_set1_ps(F), l, lo, hi);
    for (int c = 0; c < 3; ++c) T[c] = at[c](lo, hi);
}

// The four-pixel form on eight lanes, for m groups of eight pixels.
QV_AVX2 void toningEights(const ToningLanes& t, const float* src, float* dst, std::size_t m) {
    using namespace qv::kern;
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 keepH = _mm256_set1_ps(1.0f - t.sH), keepS = _mm256_set1_ps(1.0f - t.sS);
    for (std::size_t k = 0; k < m; ++k) {
        __m256 alpha, in[3];
        loadPixelsEight(src + k * 32, alpha, in[0], in[1], in[2]);
        for (__m256& v : in) v = clamp01Eight(v);
        const qvlg::HSLEight hsl = qvlg::rgbToHSLEight(in[0], in[1], in[2]);
        const __m256 l = hsl.l, sat = hsl.s;
        const __m256 Y0 = lumaEight(in[0], in[1], in[2]);
        const __m256 w = clamp01Eight(_mm256_add_ps(
            _mm256_add_ps(_mm256_set1_ps(2.0f * t.bal - 1.0f), _mm256_mul_ps(_mm256_set1_ps(1.5f), _mm256_sub_ps(Y0, half))), half));
        __m256 TH[3], TS[3], mix[3];
        toneEight(1.5f * t.sH, t.highAt, l, TH);
        toneEight(t.sS, t.shadowAt, l, TS);
        for (int c = 0; c < 3; ++c) {
            const __m256 uh = _mm256_add_ps(TH[c], _mm256_mul_ps(sat, _mm256_sub_ps(in[c], TH[c])));
            const __m256 hi = _mm256_add_ps(uh, _mm256_mul_ps(_mm256_sub_ps(in[c], uh), keepH));
            const __m256 us = _mm256_add_ps(TS[c], _mm256_mul_ps(sat, _mm256_sub_ps(in[c], TS[c])));
            const __m256 sh = _mm256_add_ps(us, _mm256_mul_ps(_mm256_sub_ps(in[c], us), keepS));
            mix[c] = _mm256_add_ps(sh, _mm256_mul_ps(_mm256_sub_ps(hi, sh), w));
        }
        const __m256 Cb = _mm256_add_ps(
            _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(-0.1687f), mix[0]), _mm256_mul_ps(_mm256_set1_ps(0.3313f), mix[1])),
            _mm256_mul_ps(half, mix[2]));
        const __m256 Cr = _mm256_sub_ps(
            _mm256_sub_ps(_mm256_mul_ps(half, mix[0]), _mm256_mul_ps(_mm256_set1_ps(0.4187f), mix[1])),
            _mm256_mul_ps(_mm256_set1_ps(0.0813f), mix[2]));
        __m256 X[3] = {_mm256_add_ps(Y0, _mm256_mul_ps(_mm256_set1_ps(1.402f), Cr)),
                       _mm256_sub_ps(_mm256_sub_ps(Y0, _mm256_mul_ps(_mm256_set1_ps(0.34414f), Cb)),
                                     _mm256_mul_ps(_mm256_set1_ps(0.71414f), Cr)),
                       _mm256_add_ps(Y0, _mm256_mul_ps(_mm256_set1_ps(1.772f), Cb))};
        if (t.p < 1.0f)
            for (int c = 0; c < 3; ++c) {
                const __m256 toward =
                    _mm256_add_ps(X[c], _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(t.K[c]), X[c]), Y0), Y0));
                X[c] = _mm256_add_ps(
                    X[c], _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(toward, X[c]), _mm256_set1_ps(1.0f - t.p)), _mm256_set1_ps(t.sH)));
            }
        const __m256 A = _mm256_set1_ps(t.a);
        for (int c = 0; c < 3; ++c) X[c] = clamp01Eight(_mm256_add_ps(in[c], _mm256_mul_ps(_mm256_sub_ps(X[c], in[c]), A)));
        storePixelsEight(dst + k * 32, alpha, X[0], X[1], X[2]);
    }
}
#endif

}  // namespace

void QVSplitToningEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                  QVPreprocessor&) {
    const float hH = parameterValue("HighlightsHue") * (1.0f / 360.0f), hS = parameterValue("ShadowsHue") * (1.0f / 360.0f);
    const float sH = 0.0075f * parameterValue("HighlightsSaturation"), sS = 0.0075f * parameterValue("ShadowsSaturation");
    const float p = parameterValue("HighlightsProt") / 100.0f;
    const float bal = balanceFactor(parameterValue("Balance"));
    const float a = amountFactor(parameterValue("Amount"));
    // The pure highlight colour, softened toward white by the highlight saturation.
    float K[3] = {1, 1, 1};
    if (p < 1.0f) {
        float h6 = 6.0f * hH;
        while (h6 >= 6.0f) h6 -= 6.0f;
        while (h6 < 0.0f) h6 += 6.0f;
        const int i = static_cast<int>(h6);
        const float f = h6 - static_cast<float>(i);
        const float P[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
        for (int c = 0; c < 3; ++c) K[c] = 1.0f + (P[std::min(i, 5)][c] - 1.0f) * sH;
    }
    auto one = [&](const float* s, float* d) {
        const float in[3] = {clamp01(s[1]), clamp01(s[2]), clamp01(s[3])};
        const HSLT<float> hsl = rgbToHSL(in[0], in[1], in[2]);
        if (!std::isfinite(hsl.h) || !std::isfinite(hsl.s) || !std::isfinite(hsl.l)) {
            d[1] = in[0], d[2] = in[1], d[3] = in[2];
            return;
        }
        const float Y0 = luma(in[0], in[1], in[2]);
        const float w = clamp01((2.0f * bal - 1.0f) + 1.5f * (Y0 - 0.5f) + 0.5f);
        float TH[3], TS[3];
        toneColor(hH, 1.5f * sH, hsl.l, TH);
        toneColor(hS, sS, hsl.l, TS);
        float m[3];
        for (int c = 0; c < 3; ++c) {
            const float uh = TH[c] + hsl.s * (in[c] - TH[c]);
            const float hi = uh + (in[c] - uh) * (1.0f - sH);
            const float us = TS[c] + hsl.s * (in[c] - TS[c]);
            const float sh = us + (in[c] - us) * (1.0f - sS);
            m[c] = sh + (hi - sh) * w;
        }
        const float Cb = -0.1687f * m[0] - 0.3313f * m[1] + 0.5f * m[2];
        const float Cr = 0.5f * m[0] - 0.4187f * m[1] - 0.0813f * m[2];
        float X[3] = {Y0 + 1.402f * Cr, Y0 - 0.34414f * Cb - 0.71414f * Cr, Y0 + 1.772f * Cb};
        if (p < 1.0f)
            for (int c = 0; c < 3; ++c) X[c] = X[c] + ((X[c] + (K[c] - X[c]) * Y0 * Y0) - X[c]) * (1.0f - p) * sH;
        for (int c = 0; c < 3; ++c) d[c + 1] = clamp01(in[c] + (X[c] - in[c]) * a);
    };
    const HueToValueAt highAt[3] = {HueToValueAt(hH + 1.0f / 3.0f), HueToValueAt(hH), HueToValueAt(hH - 1.0f / 3.0f)};
    const HueToValueAt shadowAt[3] = {HueToValueAt(hS + 1.0f / 3.0f), HueToValueAt(hS), HueToValueAt(hS - 1.0f / 3.0f)};
    toningsixteen::Settings sixteens{sH, sS, p, bal, a, {K[0], K[1], K[2]}, {}, {}, {}, {}};
    for (int c = 0; c < 3; ++c) {
        sixteens.highForm[c] = highAt[c].form(), sixteens.highHue[c] = highAt[c].hue();
        sixteens.shadowForm[c] = shadowAt[c].form(), sixteens.shadowHue[c] = shadowAt[c].hue();
    }
    // Clamped channels always give a finite HSL, so the four take the one-pixel form's main path;
    // its hue goes unused.
    auto four = [&](const float* s, float* d) {
        using namespace qv::kern;
        __m128 alpha, in[3];
        loadPixelsFour(s, alpha, in[0], in[1], in[2]);
        for (__m128& v : in) v = clamp01Four(v);
        const __m128 half = _mm_set1_ps(0.5f);
        const HSLFour hsl = rgbToHSLFour(in[0], in[1], in[2]);
        const __m128 l = hsl.l, sat = hsl.s;
        const __m128 Y0 = lumaFour(in[0], in[1], in[2]);
        const __m128 w = clamp01Four(_mm_add_ps(_mm_add_ps(_mm_set1_ps(2.0f * bal - 1.0f), _mm_mul_ps(_mm_set1_ps(1.5f), _mm_sub_ps(Y0, half))), half));
        // toneColor at each lane's lightness.
        auto tone = [&](float F, const HueToValueAt* at, __m128 T[3]) {
            if (F == 0.0f) {
                T[0] = T[1] = T[2] = l;
                return;
            }
            __m128 lo, hi;
            hslBoundsFour(_mm_set1_ps(F), l, lo, hi);
            for (int c = 0; c < 3; ++c) T[c] = at[c](lo, hi);
        };
        __m128 TH[3], TS[3], m[3];
        tone(1.5f * sH, highAt, TH);
        tone(sS, shadowAt, TS);
        const __m128 keepH = _mm_set1_ps(1.0f - sH), keepS = _mm_set1_ps(1.0f - sS);
        for (int c = 0; c < 3; ++c) {
            const __m128 uh = _mm_add_ps(TH[c], _mm_mul_ps(sat, _mm_sub_ps(in[c], TH[c])));
            const __m128 hi = _mm_add_ps(uh, _mm_mul_ps(_mm_sub_ps(in[c], uh), keepH));
            const __m128 us = _mm_add_ps(TS[c], _mm_mul_ps(sat, _mm_sub_ps(in[c], TS[c])));
            const __m128 sh = _mm_add_ps(us, _mm_mul_ps(_mm_sub_ps(in[c], us), keepS));
            m[c] = _mm_add_ps(sh, _mm_mul_ps(_mm_sub_ps(hi, sh), w));
        }
        const __m128 Cb = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(-0.1687f), m[0]), _mm_mul_ps(_mm_set1_ps(0.3313f), m[1])),
                                     _mm_mul_ps(half, m[2]));
        const __m128 Cr = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(half, m[0]), _mm_mul_ps(_mm_set1_ps(0.4187f), m[1])),
                                     _mm_mul_ps(_mm_set1_ps(0.0813f), m[2]));
        __m128 X[3] = {_mm_add_ps(Y0, _mm_mul_ps(_mm_set1_ps(1.402f), Cr)),
                       _mm_sub_ps(_mm_sub_ps(Y0, _mm_mul_ps(_mm_set1_ps(0.34414f), Cb)), _mm_mul_ps(_mm_set1_ps(0.71414f), Cr)),
                       _mm_add_ps(Y0, _mm_mul_ps(_mm_set1_ps(1.772f), Cb))};
        if (p < 1.0f)
            for (int c = 0; c < 3; ++c) {
                const __m128 toward = _mm_add_ps(X[c], _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(K[c]), X[c]), Y0), Y0));
                X[c] = _mm_add_ps(X[c], _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(toward, X[c]), _mm_set1_ps(1.0f - p)), _mm_set1_ps(sH)));
            }
        const __m128 A = _mm_set1_ps(a);
        for (int c = 0; c < 3; ++c) X[c] = clamp01Four(_mm_add_ps(in[c], _mm_mul_ps(_mm_sub_ps(X[c], in[c]), A)));
        storePixelsFour(d, alpha, X[0], X[1], X[2]);
    };
    forEachRowOfSixteens(
        *input, *output, one,
        [&](const float* s, float* d, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) four(s + k * 16, d + k * 16);
        },
        [&](const float* s, float* d, std::size_t m) {
#ifdef QV_EIGHT_LANES
            toningEights(ToningLanes{sH, sS, p, bal, a, K, highAt, shadowAt}, s, d, m);
#endif
        },
        [&](const float* s, float* d, std::size_t m) { toningsixteen::groups(sixteens, s, d, m); });
}
