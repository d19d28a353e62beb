#pragma once
// QVWhiteBalanceEffect: colour temperature and tint of a layer through the white-balance filter.
// Its two sliders (-100..100) become a temperature of 10000 K .. 5455 K .. 4000 K and a green
// factor of 2.5 .. 1 .. 0.2. It runs on every render of a RAW image (the camera record is not the
// default one); for other images it is skipped at its defaults. While its group is switched off it
// renders with the defaults. Presets of the older "Color Temperature" group carry the temperature
// in kelvin (2000..6500..20000): the real-parameter conversions translate.

#include <memory>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"
#include "image/QVEVWBFilter.h"

class QVWhiteBalanceEffect : public QVEffect {
    QV_EFFECT_CLASS(QVWhiteBalanceEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool bypassOnDefaultParametersForCamData(const QVCamData& camData) const override;
    // A temperature stored with another default (the kelvin form of old documents) goes back to
    // the slider form.
    void prepareForCamData(const QVCamData& camData) override;
    // The filter keeps the input's A, pixel by pixel, so the effect also works in place.
    bool writesAlpha() const override { return true; }
    bool canProcessInPlace() const override { return true; }

    // Slider values to the filter's temperature and tint.
    static float filterTemperature(float sliderValue);
    static float filterTint(float sliderValue);

    QVParameter::Ref getRealTemperatureParameter() const;
    void applyRealTemperatureParameter(const QVParameter& preset, bool prepareUndo);
    QVParameter::Ref getRealTintParameter() const;
    void applyRealTintParameter(const QVParameter& preset, bool prepareUndo);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;

private:
    QVEVWBFilter filter_;
};
