#pragma once
// QVDirtAndScratchesGroup ("Texture Overlay"): a texture laid over the picture. Only older documents and presets bring
// it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVDirtAndScratchesGroup : public QVGroup {
    QV_GROUP_CLASS(QVDirtAndScratchesGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
