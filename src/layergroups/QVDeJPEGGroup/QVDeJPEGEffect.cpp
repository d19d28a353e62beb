#include "layergroups/QVDeJPEGGroup/QVDeJPEGEffect.h"

std::vector<QVParameter::Ref> QVDeJPEGEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Area"), 0, 100, 0, identifierForKey("Amount")),
            QVParameter::parameterWithName(QVLocalizedString("Strength"), 0, 100, 50, identifierForKey("Strength"))};
}
