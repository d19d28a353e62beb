#pragma once
// QVDeJPEGEffect ("DeJPEG"): the smoothing of uniform areas of QVSmoothAreaEffect with ordinary
// visible sliders; equal slider values give identical pictures.

#include <vector>

#include "layergroups/QVNewHDRCompressionGroup/QVSmoothAreaEffect.h"

class QVDeJPEGEffect : public QVSmoothAreaEffect {
    QV_EFFECT_CLASS(QVDeJPEGEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
};
