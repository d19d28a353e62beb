/*
 * Turns the two slider values into the numbers the white-balance filter takes, and translates the
 * same settings to and from presets. On a render, process reads both sliders, maps each through
 * its own two-piece line and hands the results to the filter. The getReal and applyReal pairs work
 * on the stored parameters instead: temperature is rescaled between slider and kelvin form, tint
 * is fitted from the preset's range into the effect's own.
 */
#include "layergroups/QVColorGroupS/QVWhiteBalanceEffect.h"

#include <cstring>

#include "layergroups/QVAdjustmentSupport.h"

using namespace qvlg;

namespace {
constexpr float kKelvinMin = 2000, kKelvinDefault = 6500, kKelvinMax = 20000;

// The minimum alone tells the two forms apart: the slider form starts at -100, the kelvin form at
// exactly kKelvinMin, so the float comparison is exact.
bool inKelvin(const QVParameter& p) { return p.minValue() == kKelvinMin; }

void store(const QVParameter::Ref& p, float v, bool prepareUndo) {
    if (prepareUndo) p->setUndoableValue(v);
    else p->setValue(v);
}
}  // namespace

std::vector<QVParameter::Ref> QVWhiteBalanceEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithNameGradientColors(QVLocalizedString("Temperature"), -100, 100, 0,
                                                         identifierForKey("Temperature"),
                                                         {hexColor("#2d23f7", 0.5f), hexColor("#fd9003", 0.5f)}, true),
            QVParameter::parameterWithNameGradientColors(
                QVLocalizedString("Tint"), -100, 100, 0, identifierForKey("Tint"),
                {hexColor("#38f90c", 0.5f), hexColor("#888888", 0.5f), hexColor("#ff009c", 0.5f)}, true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

// Compares raw bytes, so a record differing from the default in even one byte keeps the effect
// running at its defaults.
bool QVWhiteBalanceEffect::bypassOnDefaultParametersForCamData(const QVCamData& camData) const {
    const QVCamData plain = QVDefaultCamData();
    return std::memcmp(&camData, &plain, sizeof(QVCamData)) == 0;
}

// A nonzero default marks the kelvin form, since the slider's default is 0. The stored value is
// dropped, not converted.
void QVWhiteBalanceEffect::prepareForCamData(const QVCamData&) {
    const QVParameter::Ref t = parameterForKey("Temperature");
    if (!t || t->defaultValue() == 0.0f) return;
    t->setMinValue(-100);
    t->setMaxValue(100);
    t->setValue(0);
    t->setDefaultValue(0);
}

// Two lines of different slope that meet at the middle: v = 0 gives t = 0.5 and 10000 - 4545 =
// 5455, where the second line starts.
float QVWhiteBalanceEffect::filterTemperature(float v) {
    const float t = (v + 100.0f) / 200.0f;
    return t <= 0.5f ? 10000.0f - 9090.0f * t : 5455.0f - 2910.0f * (t - 0.5f);
}

float QVWhiteBalanceEffect::filterTint(float v) {
    const float n = (v + 100.0f) / 200.0f;
    return n <= 0.5f ? 2.5f - 3.0f * n : 1.0f - 1.6f * (n - 0.5f);
}

void QVWhiteBalanceEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                   QVPreprocessor&) {
    // Only a group that is switched off falls back to the defaults; an effect on its own renders
    // its values.
    const bool own = !group() || isParentGroupEnabled();
    // A missing parameter counts as 0, the slider's middle.
    auto value = [&](const char* key) {
        const QVParameter::Ref p = parameterForKey(key);
        return p ? (own ? p->value() : p->defaultValue()) : 0.0f;
    };
    const float K = filterTemperature(value("Temperature"));
    const float G = filterTint(value("Tint"));
    filter_.filterNormalImage(input.get(), output.get(), K, G, 0.0f, true);
}

QVParameter::Ref QVWhiteBalanceEffect::getRealTemperatureParameter() const {
    const QVParameter::Ref own = parameterForKey("Temperature");
    if (!own || inKelvin(*own)) return own;
    // Works on a copy, so the effect's own parameter keeps its slider range.
    QVParameter::Ref k = own->copy();
    const float v = own->value();
    k->setDefaultValue(kKelvinDefault);
    k->setMinValue(kKelvinMin);
    k->setMaxValue(kKelvinMax);
    // Each side has its own scale, as 6500 is not midway: -50 gives 4250 and 50 gives 13250.
    k->setValue(v < 0 ? kKelvinDefault + (v / 100.0f) * 4500.0f : kKelvinDefault + (v / 100.0f) * 13500.0f);
    return k;
}

void QVWhiteBalanceEffect::applyRealTemperatureParameter(const QVParameter& q, bool prepareUndo) {
    const QVParameter::Ref own = parameterForKey("Temperature");
    if (!own) return;
    float w = q.value();
    if (!inKelvin(*own)) {
        // A preset default at either end of the kelvin range would divide by zero.
        const float below = q.defaultValue() - kKelvinMin, above = kKelvinMax - q.defaultValue();
        // The preset's own default becomes slider 0. With 6500 as default, 4250 gives 2250 / 4500
        // * 100 - 100 = -50.
        if (w < q.defaultValue()) w = below > 0 ? (w - kKelvinMin) / below * 100.0f - 100.0f : -100.0f;
        else w = above > 0 ? (w - q.defaultValue()) / above * 100.0f : 100.0f;
    }
    store(own, w, prepareUndo);
}

QVParameter::Ref QVWhiteBalanceEffect::getRealTintParameter() const {
    const QVParameter::Ref own = parameterForKey("Tint");
    return own ? own->copy() : nullptr;
}

void QVWhiteBalanceEffect::applyRealTintParameter(const QVParameter& q, bool prepareUndo) {
    const QVParameter::Ref own = parameterForKey("Tint");
    if (!own) return;
    const float w = q.value();
    float v;
    // Each side of the default is scaled separately, so default lands on default. For a preset of
    // 0..1 with default 0.5, 0.75 gives l = 0.5 and slider 50. An empty upper side gives the
    // default.
    if (w < q.defaultValue()) {
        const float span = q.defaultValue() - q.minValue();
        const float l = span > 0 ? (w - q.minValue()) / span : 0.0f;
        v = own->minValue() + (own->defaultValue() - own->minValue()) * l;
    } else {
        const float span = q.maxValue() - q.defaultValue();
        const float l = span > 0 ? (w - q.defaultValue()) / span : 0.0f;
        v = own->defaultValue() + (own->maxValue() - own->defaultValue()) * l;
    }
    store(own, v, prepareUndo);
}
