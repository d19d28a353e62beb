/*
 * Sets up a group around one white balance effect and exchanges that effect's temperature and tint
 * for their real forms on the way into and out of presets. Both preset methods look the effect up
 * afresh and match parameters by identity, not by name. Whatever does not match goes to QVGroup.
 */
#include "layergroups/QVWhiteBalanceGroup/QVWhiteBalanceGroup.h"

#include "layergroups/QVColorGroupS/QVWhiteBalanceEffect.h"

std::string QVWhiteBalanceGroup::name() const { return QVLocalizedString("Color Temperature"); }

std::vector<QVEffect::Ref> QVWhiteBalanceGroup::defaultEffects() const {
    return {std::make_shared<QVWhiteBalanceEffect>()};
}
std::shared_ptr<QVWhiteBalanceEffect> QVWhiteBalanceGroup::whiteBalanceEffect() const {
    // The first match wins; with no such effect the result is null, which both callers check.
    for (const auto& e : effects())
        if (auto wb = std::dynamic_pointer_cast<QVWhiteBalanceEffect>(e)) return wb;
    return nullptr;
}

QVParameter::Ref QVWhiteBalanceGroup::presetParameterWithParameter(const QVParameter::Ref& parameter) const {
    const auto wb = whiteBalanceEffect();
    // A null parameter goes straight to the base class and is not compared with a key lookup's
    // result.
    if (wb && parameter) {
        if (parameter == wb->parameterForKey("Temperature")) return wb->getRealTemperatureParameter();
        if (parameter == wb->parameterForKey("Tint")) return wb->getRealTintParameter();
    }
    return QVGroup::presetParameterWithParameter(parameter);
}

void QVWhiteBalanceGroup::applyPresetParameter(const QVParameter::Ref& preset, const QVParameter::Ref& target,
                                               bool prepareUndo) {
    const auto wb = whiteBalanceEffect();
    if (wb && preset && target) {
        // The target decides the case, since it is the one that can be the effect's own parameter;
        // preset only supplies the value.
        if (target == wb->parameterForKey("Temperature"))
            return wb->applyRealTemperatureParameter(*preset, prepareUndo);
        if (target == wb->parameterForKey("Tint")) return wb->applyRealTintParameter(*preset, prepareUndo);
    }
    QVGroup::applyPresetParameter(preset, target, prepareUndo);
}
