#include "layergroups/QVLayerGroups.h"

#include <mutex>
#include <tuple>

#include "effects/QVClassRegistry.h"
#include "layergroups/QVLegacyGroups.h"
#include "presets/QVPresetArchive.h"

namespace {

// One adjustment group class with the effect classes it makes.
template <typename Group, typename... Effects>
struct GroupEntry {
    static void registerClasses() {
        QVRegisterGroupClass<Group>();
        (QVRegisterEffectClass<Effects>(), ...);
    }
    static constexpr const char* name = Group::ClassName;
};

// The adjustment groups a new layer carries after its tone groups, in processing order; their
// registration and the new-layer stack both come from this list. (The structure group and its
// effects are registered with the tone groups.)
using AdjustmentGroups = std::tuple<
    GroupEntry<QVStructureGroup>, GroupEntry<QVSmartBlurGroup, QVSmartBlurEffect>, GroupEntry<QVDepthGroup, QVDepthEffect>,
    GroupEntry<QVColorGroupS, QVSaturationEffect, QVVibranceEffectS, QVColorContrastEffect, QVWhiteBalanceEffect>,
    GroupEntry<QVDetailsGroup, QVDetailsEffect>, GroupEntry<QVGlowGroup, QVGlowEffect>,
    GroupEntry<QVToolGraduatedNaturalDensityGroup, QVToolGraduatedNaturalDensityEffect>,
    GroupEntry<QVCurveGroup, QVCurveEffect>, GroupEntry<QVColorFilterGroup, QVChannelsEffect>,
    GroupEntry<QVSplitToningGroup, QVSplitToningEffect>, GroupEntry<QVVignetteGroup, QVVignetteEffect>,
    GroupEntry<QVFinalGroup, QVFinalEffect>>;

template <typename... Entries>
std::vector<const char*> namesOf(std::tuple<Entries...>*) {
    return {Entries::name...};
}

void QVRegisterAdjustmentGroupClasses() {
    // Values kept in custom-cell parameter lists.
    QVToneCurve::registerArchiveClasses();
    QVColorFilterPreset::registerArchiveClasses();
    std::apply([](auto... entry) { (decltype(entry)::registerClasses(), ...); }, AdjustmentGroups{});
    // Effects that only groups of older documents hold.
    (QVRegisterEffectClass<QVHueEffect>(), QVRegisterEffectClass<QVVibranceEffect>(),
     QVRegisterEffectClass<QVSmartSaturationEffect>(), QVRegisterEffectClass<QVBrightnessEffect>(),
     QVRegisterEffectClass<QVDirtAndScratchesEffect>());
}

}  // namespace

void QVRegisterLayerGroupClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        QVRegisterEffectModelClasses();
        QVRegisterGroupClass<QVNewHDRCompressionGroup>();
        QVRegisterEffectClass<QVNewHDRCompressionEffect>();
        QVRegisterEffectClass<QVRawDenoiseColorEffect>();
        QVRegisterEffectClass<QVDenoiseCoarseEffect>();
        QVRegisterEffectClass<QVDenoiseEffect>();
        QVRegisterEffectClass<QVSmoothAreaEffect>();
        QVRegisterEffectClass<QVHMSFilterEffect>();

        QVRegisterGroupClass<QVToneGroup>();
        QVRegisterEffectClass<QVDynBrightnessEffect>();
        QVRegisterEffectClass<QVNewHDRCompressionHSEffect>();
        QVRegisterEffectClass<QVNewHDRCompressionShadowsEffect>();
        QVRegisterEffectClass<QVBlackWhiteClippingEffect>();
        QVRegisterEffectClass<QVContrastEffect>();

        QVRegisterGroupClass<QVStructureGroup>();
        QVRegisterEffectClass<QVNewHDRCompressionClarityEffect>();
        QVRegisterEffectClass<QVNewHDRCompressionStructureEffect>();
        QVRegisterEffectClass<QVNewHDRCompressionMStructureEffect>();

        QVRegisterAdjustmentGroupClasses();
        QVRegisterLegacyGroupClasses();
    });
}

namespace {
// Presets store tone curves and swatch presets; their reader runs this before decoding, also in
// a process that makes no layer.
const bool kOfferedToPresetReader = (QVPresetArchive::offerValueClassRegistration(&QVRegisterLayerGroupClasses), true);
}  // namespace

std::vector<std::string> QVNewLayerGroupClassNames(std::int64_t layerIndex) {
    std::vector<std::string> names;
    if (layerIndex == 0) names.emplace_back(QVNewHDRCompressionGroup::ClassName);
    names.emplace_back(QVToneGroup::ClassName);
    for (const char* name : namesOf(static_cast<AdjustmentGroups*>(nullptr))) names.emplace_back(name);
    return names;
}

std::vector<QVGroup::Ref> QVMakeNewLayerGroups(std::int64_t layerIndex) {
    QVRegisterLayerGroupClasses();
    std::vector<QVGroup::Ref> groups;
    for (const std::string& name : QVNewLayerGroupClassNames(layerIndex)) {
        QVGroup::Ref group = QVMakeGroup(name);
        if (!group) continue;
        if (name == QVNewHDRCompressionGroup::ClassName) group->setExpanded(false);
        group->setupEffectsToDefaultValuesForLayerIndex(layerIndex);
        groups.push_back(std::move(group));
    }
    return groups;
}
