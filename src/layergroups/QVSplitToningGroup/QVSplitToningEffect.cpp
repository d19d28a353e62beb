/*
 * Tints highlights and shadows separately and keeps the controls for doing so in step. The
 * sliders, a swatch row or a picked colour set the parameters; process then turns them into one
 * ToningSettings for the whole picture and hands each row to toningRow. Parameter changes also
 * recolour the slider tracks through the main queue. The swatch presets refer back to their
 * effect, so they are attached again whenever the swatch row's value changes or the effect is
 * copied.
 */
#include "layergroups/QVSplitToningGroup/QVSplitToningEffect.h"

#include <cmath>

#include "foundation/Dispatch.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningPreset.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningLanes.h"

using namespace qvlg;

namespace {

// The columns of kPresets follow this order. The swatches also read columns 0, 1, 4 and 5 directly
// as the two hue and saturation pairs, so reordering the keys means changing those indices too.
constexpr const char* kPresetKeys[7] = {"HighlightsHue", "HighlightsSaturation", "HighlightsProt", "Balance",
                                        "ShadowsHue",    "ShadowsSaturation",    "Amount"};
constexpr double kPresets[8][7] = {{232, 52, 100, 80, 220, 100, 11}, {198, 7, 48, -64, 220, 53, 65},
                                   {21, 55, 64, 0, 220, 56, 30},     {226, 35, 79, 0, 31, 64, 25},
                                   {34, 61, 0, 0, 232, 55, 25},      {287, 35, 100, 80, 128, 32, 100},
                                   {24, 41, 100, 58, 12, 60, 45},    {24, 0, 20, 41, 24, 100, 30}};

// Takes degrees and percent. Brightness rises with saturation, so a saturation of 0 shows middle
// grey and 52 gives 0.76.
QVColor swatch(double hue, double saturation) {
    const float s = static_cast<float>(saturation / 100.0);
    return QVColorWithHSB(static_cast<float>(hue / 360.0), s, 0.5f + 0.5f * s);
}

}  // namespace

std::vector<QVParameter::Ref> QVSplitToningEffect::defaultParameters() {
    QVColorFilterPreset::registerArchiveClasses();
    // This is null while no shared pointer owns the effect; attachPresets can supply the reference
    // later.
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
    // The track begins and ends in red because 0 and 360 degrees are the same hue.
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
    // Every row counts, the swatch row too: the flag also enables the row, and its buttons follow
    // it. The swatch row changes no pixel itself; the changed-values check leaves it out.
    *notifyParent = true;
    const std::string& id = parameter.identifier();
    if (id == identifierForKey("HighlightsHue") || id == identifierForKey("HighlightsSaturation")) updateTrackColors(true);
    else if (id == identifierForKey("ShadowsHue") || id == identifierForKey("ShadowsSaturation")) updateTrackColors(false);
}

// Recolours one zone's two sliders: the saturation track runs toward the pure hue, and the hue
// slider shows the colour that hue and saturation make together.
void QVSplitToningEffect::updateTrackColors(bool highlights) const {
    auto hue = std::dynamic_pointer_cast<QVColorParameter>(parameterForKey(highlights ? "HighlightsHue" : "ShadowsHue"));
    auto sat = parameterForKey(highlights ? "HighlightsSaturation" : "ShadowsSaturation");
    if (!hue || !sat) return;
    const float h = hue->value(), s = sat->value() / 100.0f;
    // Weak references keep the queued block from prolonging the parameters' lives; if they are
    // gone when it runs, it does nothing.
    std::weak_ptr<QVColorParameter> weakHue = hue;
    std::weak_ptr<QVParameter> weakSat = sat;
    // Slider cells observe these on the main thread.
    qv::MainQueue::shared().async([weakHue, weakSat, h, s] {
        if (auto p = weakSat.lock()) p->setGradientColors({QVColor::white(1.0f / 3.0f), QVColorWithHSB(h / 360.0f, 1, 1)});
        // Uses the same brightness rule as swatch, so sliders and presets show a given hue and
        // saturation alike. The hue is read again when the block runs, while the saturation is the
        // one captured at the call.
        if (auto p = weakHue.lock()) p->setRepresentedColor(QVColorWithHSB(p->value() / 360.0f, s, 0.5f + 0.5f * s));
    });
}

void QVSplitToningEffect::attachPresets() {
    auto self = std::dynamic_pointer_cast<QVEffect>(weak_from_this().lock());
    // The swatch row is looked up by its plain identifier, the one it was created with, and not
    // through identifierForKey.
    if (auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(parameterWithIdentifier("SplitToningPreset")))
        for (const auto& v : cell->values())
            if (auto preset = std::dynamic_pointer_cast<QVColorFilterPreset>(v.objectValue())) preset->setEffect(self);
}

void QVSplitToningEffect::observeParameter(QVParameter& parameter, std::string_view key) {
    QVEffect::observeParameter(parameter, key);
    if (key == "colorPickerColor") {
        auto* hue = dynamic_cast<QVColorParameter*>(&parameter);
        if (!hue) return;
        // There are only two colour parameters, so one that is not the highlights hue is taken as
        // the shadows hue.
        const bool highlights = parameter.identifier() == identifierForKey("HighlightsHue");
        const QVParameter::Ref sat = parameterForKey(highlights ? "HighlightsSaturation" : "ShadowsSaturation");
        const QVColor c = hue->colorPickerColor();
        const float mx = std::max({c.red, c.green, c.blue}), mn = std::min({c.red, c.green, c.blue});
        const HSV hsv = rgbToHSV(c.red, c.green, c.blue);
        // A grey has no hue, and a non-finite one falls back to 0; black likewise gets saturation
        // 0 instead of a division by zero. The picked brightness is dropped: (0.8, 0.4, 0.4) gives
        // hue 0 and saturation 50.
        const float h = std::isfinite(hsv.h) ? static_cast<float>(hsv.h / 360.0) : 0.0f;
        const float s = mx > 0.0f ? (mx - mn) / mx : 0.0f;
        hue->setValue(hue->minValue() + (hue->maxValue() - hue->minValue()) * h);
        if (sat) sat->setValue(sat->minValue() + (sat->maxValue() - sat->minValue()) * s);
    } else if (key == kQVParameterKeyValueValue && dynamic_cast<QVCustomCellParameter*>(&parameter)) {
        // The presets the row now holds must refer to this effect.
        attachPresets();
    }
}

void QVSplitToningEffect::copyExtraInto(QVEffect& copy) const {
    // The cast is unchecked, so the copy must be a QVSplitToningEffect.
    auto& other = static_cast<QVSplitToningEffect&>(copy);
    other.attachPresets();
    // Calling parameterChanged here serves only to refresh the copy's track colours, so its answer
    // is discarded.
    bool ignored = true;
    for (const auto& p : other.parameters())
        if (!std::dynamic_pointer_cast<QVCustomCellParameter>(p)) other.parameterChanged(*p, &ignored);
}

// The upper half of the slider adds nothing: 25 gives 0.5, while 50 and 65 both give 1.
float QVSplitToningEffect::amountFactor(float v) {
    const float t = 0.01f * v;
    return t <= 0.5f ? 2.0f * t : 1.0f;
}

// Maps -100..100 onto 0.3..0.7 with 0 at 0.5. Both branches lie on the same straight line and meet
// at 0.5; a Balance of -64 gives t = 0.18 and 0.372.
float QVSplitToningEffect::balanceFactor(float v) {
    const float t = (v + 100.0f) * 0.005f;
    return t <= 0.5f ? 0.3f + 0.4f * t : 0.5f + 0.4f * (t - 0.5f);
}

void QVSplitToningEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                  QVPreprocessor&) {
    const float hH = parameterValue("HighlightsHue") * (1.0f / 360.0f), hS = parameterValue("ShadowsHue") * (1.0f / 360.0f);
    // A full slider gives 0.75, so even the strongest tint leaves a quarter of the original colour
    // in its zone's mix.
    const float sH = 0.0075f * parameterValue("HighlightsSaturation"), sS = 0.0075f * parameterValue("ShadowsSaturation");
    const float p = parameterValue("HighlightsProt") / 100.0f;
    const float bal = balanceFactor(parameterValue("Balance"));
    const float a = amountFactor(parameterValue("Amount"));
    // Everything that is the same for all pixels is worked out once here; the row callbacks only
    // read t.
    const ToningSettings t = toningSettings(hH, hS, sH, sS, p, bal, a);
    const std::size_t W = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    forEachRow(input->imageHeight(), [&](std::size_t y) { toningRow(t, src + y * W * 4, dst + y * W * 4, W); });
}
