#pragma once
// Time-dependent visual adaptation (Pattanaik et al. 2000), operator 5 of the classic tone mappers.

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"
#include "hdr/core/pfstmo.h"

class VisualAdaptationModel {
public:
    VisualAdaptationModel() { setAdaptation(60.0f, 60.0f); }

    void setAdaptation(float cone, float rod);
    // Both luminances 5 x the log-average of Y.
    void setAdaptation(const pfs::Array2D* Y);
    // Advances the state by dt seconds towards the targets.
    void calculateAdaptation(float coneTarget, float rodTarget, float dt);
    void calculateAdaptation(const pfs::Array2D* Y, float dt);

    float getAcone() const { return coneAdaptation; }
    float getArod() const { return rodAdaptation; }
    float getBcone() const { return coneBleach; }
    float getBrod() const { return rodBleach; }

    float coneAdaptation;
    float rodAdaptation;
    float coneBleach;
    float rodBleach;
};

// exp(mean of log(Y + 0.0001)) - 0.0001.
float calculateLogAvgLuminance(const pfs::Array2D* Y);
float sigma_response_cone(float A);
float sigma_response_rod(float A);
float model_response(float I, float sigma);
void calculateLocalAdaptation(const pfstmo::Array2DBase<float>& Y, int x, int y, float& cone, float& rod);
void pattanaik00_multiplyChannels(pfs::Array2D* X, pfs::Array2D* Y, pfs::Array2D* Z, float m);

// Maps R, G, B in place (every value in [0, 1]); pixels without luminance become black. False
// for an empty image, a missing plane or model.
bool tmo_pattanaik00(unsigned int width, unsigned int height, float* R, float* G, float* B, const float* Y,
                     const VisualAdaptationModel* model, bool local);

pfs::Frame* tmo_pattanaik00_implement(pfs::Frame* frame, QVHDRTMOSettings settings);
