#include "layergroups/QVCurveGroup/QVCurveGroup.h"

#include "effects/QVClassRegistry.h"

std::string QVCurveGroup::name() const { return QVLocalizedString("Tone Curve"); }

// Made by class name; an unregistered class leaves the group empty rather than holding nothing.
std::vector<QVEffect::Ref> QVCurveGroup::defaultEffects() const {
    if (QVEffect::Ref e = QVMakeEffect("QVCurveEffect")) return {e};
    return {};
}
