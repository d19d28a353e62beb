/*
 * Gives the texture overlay group its localized title and, on each call, a newly made effect to
 * hold.
 */
#include "layergroups/QVDirtAndScratchesGroup/QVDirtAndScratchesGroup.h"

#include "layergroups/QVDirtAndScratchesGroup/QVDirtAndScratchesEffect.h"

std::string QVDirtAndScratchesGroup::name() const { return QVLocalizedString("Texture Overlay"); }

std::vector<QVEffect::Ref> QVDirtAndScratchesGroup::defaultEffects() const {
    return {std::make_shared<QVDirtAndScratchesEffect>()};
}
