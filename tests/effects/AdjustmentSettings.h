/*
 * Holds slider values by group identifier and writes one chosen row of them onto a live group.
 * applySetting finds the row and offers each value to the group's effects, while the entry named
 * "curve" is handed to applyCurveSetting, which builds tone curves instead of setting a number.
 * Parameters that a row does not name keep their present value, so applying row 1 after row 0 on
 * the same group mixes the two; start from a fresh group for a pure setting.
 */
#pragma once
// Middle settings of every adjustment group (each group switched on and moved about half way),
// shared by the stack tests, the contact sheet and the speed benchmark.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "layergroups/QVLayerGroups.h"

namespace lgtest {

using Settings = std::vector<std::pair<std::string, float>>;  // parameter identifier, value

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. Every entry needs both rows, because applySetting indexes them without a bounds
// check.
inline const std::map<std::string, std::vector<Settings>>& adjustmentSettings() {
    // Two settings per group: a middle one (first) and a strong one.
    static const std::map<std::string, std::vector<Settings>> table = {
        {"QVStructureGroup", {{{"QVNewHDRCompressionStructureEffect_Structure", 40}}, {{"QVNewHDRCompressionClarityEffect_Clarity", 80}}}},
        {"QVSmartBlurGroup", {{{"QVSmartBlurEffect_Medium", 50}, {"QVSmartBlurEffect_Large", 30}}, {{"QVSmartBlurEffect_Medium", 100}, {"QVSmartBlurEffect_Large", 100}, {"QVSmartBlurEffect_Amount", 100}}}},
        {"QVDepthGroup", {{{"QVDepthEffect_Amount1", 50}}, {{"QVDepthEffect_Amount1", 100}, {"QVDepthEffect_Saturation1", 80}, {"QVDepthEffect_GlowWarmth1", 60}}}},
        {"QVColorGroupS", {{{"Saturation", 30}, {"QVVibranceEffectS_Vibrance", 30}, {"QVColorContrastEffect_ColorContrast", 50}, {"QVWhiteBalanceEffect_Temperature", 20}},
                           {{"Saturation", -80}, {"QVWhiteBalanceEffect_Temperature", -60}, {"QVWhiteBalanceEffect_Tint", 50}}}},
        {"QVDetailsGroup", {{{"QVDetailsEffect_Overall_Small_Detail", 50}, {"QVDetailsEffect_Overall_Medium_Detail", 30}},
                            {{"QVDetailsEffect_Overall_Small_Detail", 100}, {"QVDetailsEffect_Overall_Large_Detail", 100}, {"QVDetailsEffect_Masking", 0}}}},
        {"QVGlowGroup", {{{"QVGlowEffect_Amount", 50}}, {{"QVGlowEffect_Amount", 100}, {"QVGlowEffect_Threshold", 80}, {"QVGlowEffect_GlowWarmth", 70}}}},
        {"QVToolGraduatedNaturalDensityGroup", {{{"QVToolGraduatedNaturalDensityEffect_Upper", -50}, {"QVToolGraduatedNaturalDensityEffect_Lower", 30}},
                                                {{"QVToolGraduatedNaturalDensityEffect_Upper", -100}, {"QVToolGraduatedNaturalDensityEffect_Rotation", 40}, {"QVToolGraduatedNaturalDensityEffect_Blend", 80}}}},
        {"QVCurveGroup", {{{"curve", 1}}, {{"curve", 2}}}},
        {"QVColorFilterGroup", {{{"QVChannelsEffect_sBlue", 50}, {"QVChannelsEffect_Green", 50}}, {{"QVChannelsEffect_sRed", -100}, {"QVChannelsEffect_sYellow", -100}, {"QVChannelsEffect_Blue", 100}}}},
        {"QVSplitToningGroup", {{{"QVSplitToningEffect_HighlightsHue", 40}, {"QVSplitToningEffect_HighlightsSaturation", 50}, {"QVSplitToningEffect_ShadowsHue", 220}, {"QVSplitToningEffect_ShadowsSaturation", 50}},
                                {{"QVSplitToningEffect_HighlightsHue", 30}, {"QVSplitToningEffect_HighlightsSaturation", 100}, {"QVSplitToningEffect_HighlightsProt", 0}, {"QVSplitToningEffect_ShadowsHue", 250}, {"QVSplitToningEffect_ShadowsSaturation", 100}}}},
        {"QVVignetteGroup", {{{"QVVignetteEffect_Amount", -50}}, {{"QVVignetteEffect_Amount", -100}, {"QVVignetteEffect_Midpoint", 20}, {"QVVignetteEffect_CenterBrightness", 60}}}},
        {"QVFinalGroup", {{{"QVFinalEffect_amount", 50}}, {{"QVFinalEffect_amount", 20}}}},
    };
    return table;
}

// An S curve (1) or a strong lift with a cooler blue (2) on the tone curve cell.
inline void applyCurveSetting(const QVGroup::Ref& group, int which) {
    // Relies on the curve cell being the first parameter of the group's first effect; with another
    // order the cast gives null and the next line dereferences it.
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(group->effects()[0]->parameters()[0]);
    // A local list is edited and handed back through updateValues, so slots not assigned below
    // return with the curve the cell already held.
    QVValueList values = cell->values();
    if (which == 1) {
        values[0] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0}, {0.25, 0.18}, {0.75, 0.85}, {1, 1}}, 0.5));
    } else {
        // Black rises from 0 to 0.05 and the middle from 0.5 to 0.7, while white stays at 1.
        values[0] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0.05}, {0.5, 0.7}, {1, 1}}, 0.4));
        values[3] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0}, {0.5, 0.4}, {1, 1}}, 0.5));
    }
    cell->updateValues(values, false);
}

// Puts setting `which` (0 middle, 1 strong) on the group; true when the table knows the group.
inline bool applySetting(const QVGroup::Ref& group, int which) {
    const auto it = adjustmentSettings().find(group->identifier());
    if (it == adjustmentSettings().end()) return false;
    // `which` must be 0 or 1; a negative number would turn into a huge index.
    for (const auto& [identifier, value] : it->second[static_cast<std::size_t>(which)]) {
        if (identifier == "curve") {
            applyCurveSetting(group, static_cast<int>(value));
            continue;
        }
        // There is no break after a match, so every effect that has the identifier gets the value.
        // An identifier that no effect has is passed over silently, so true means the group is in
        // the table, not that each value landed.
        for (const auto& e : group->effects())
            if (auto p = e->parameterWithIdentifier(identifier)) p->setValue(value);
    }
    return true;
}

}  // namespace lgtest
