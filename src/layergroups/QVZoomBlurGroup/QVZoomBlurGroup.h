#pragma once
// QVZoomBlurGroup ("Lens Blur"): sharp zone around a centre, growing blur towards the edges. Only older documents and
// presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVZoomBlurGroup : public QVGroup {
    QV_GROUP_CLASS(QVZoomBlurGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
