#pragma once
// QVCurveEffect ("Tone Curve"): a master curve on R, G and B, then one curve per channel. Its one
// parameter is a custom cell ("QVToneCurveCell") whose values are the four QVToneCurves in the
// order "rgb", "r", "g", "b". Each curve becomes a 65535-step table, kept until that curve
// changes. Levels outside [0, 1] keep their excess (1.3 becomes curve(1) + 0.3); A passes.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"
#include "layergroups/QVCurveGroup/QVToneCurve.h"

class QVCurveEffect : public QVEffect {
    QV_EFFECT_CLASS(QVCurveEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool canProcessInPlace() const override { return true; }

    static const std::vector<std::string>& curveIdentifiers();
    // Position in curveIdentifiers(); -1 when unknown.
    static std::int64_t curveIndexForIdentifier(const std::string& identifier);
    // The current curve under the identifier (the identity when the values hold none).
    QVToneCurve::Ref curveWithIdentifier(const std::string& identifier) const;
    // The table of the current curve, built once per change of that curve.
    QVToneCurveTable::Ref curveTableWithIdentifier(const std::string& identifier);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;

private:
    struct Cached {
        QVToneCurve::Ref curve;
        QVToneCurveTable::Ref table;
    };
    std::mutex cacheMutex_;
    std::map<std::string, Cached> cache_;
};
