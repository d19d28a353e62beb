#pragma once
// Panel-only entries of an effect's parameter list: they stand where their cells stand in the
// adjustment panel, never go into presets and always have the value 0 and the empty identifier.
// Subclasses: QVSepparatorParameter, QVGroupingParameter, QVPicWithTitleParameter.

#include <memory>
#include <string>

#include "effects/QVParameter.h"

class QVUIElementParameter : public QVParameter {
    QV_PARAMETER_CLASS(QVUIElementParameter)
    bool canBeAddedToPreset() const override { return false; }
    // The value of a panel-only entry stays 0.
    void setValue(float) override {}
    void setUndoableValue(float) override {}
};
