#pragma once
// QVWhiteBalanceGroup ("Color Temperature"): white balance whose presets carry the temperature in Kelvin. Only older
// documents and presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVWhiteBalanceGroup : public QVGroup {
    QV_GROUP_CLASS(QVWhiteBalanceGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
    // The effect's temperature and tint go into presets in their Kelvin and tint forms, and come
    // back from them the same way; every other parameter follows the base rules.
    QVParameter::Ref presetParameterWithParameter(const QVParameter::Ref& parameter) const override;
    void applyPresetParameter(const QVParameter::Ref& preset, const QVParameter::Ref& target,
                              bool prepareUndo) override;

private:
    std::shared_ptr<class QVWhiteBalanceEffect> whiteBalanceEffect() const;
};
