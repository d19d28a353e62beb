#pragma once
// QVColorParameter: a slider that stands for a colour. `representedColor` is shown on the cell's
// colour button, `colorPickerColor` is the colour last chosen in the picker; neither is archived.

#include <mutex>

#include "effects/QVParameter.h"

class QVColorParameter : public QVParameter {
    QV_PARAMETER_CLASS(QVColorParameter)
    static std::shared_ptr<QVColorParameter> parameterWithName(std::string name, float minValue, float maxValue,
                                                               float defaultValue, std::string identifier,
                                                               const QVParameterOptions& options = {});

    QVColor representedColor() const;
    void setRepresentedColor(QVColor c);  // notifies "representedColor"
    QVColor colorPickerColor() const;
    void setColorPickerColor(QVColor c);  // notifies "colorPickerColor"

protected:
    void copyInto(QVParameter& to) const override;

private:
    mutable std::mutex colorMutex_;
    QVColor representedColor_{};
    QVColor colorPickerColor_{};
};
