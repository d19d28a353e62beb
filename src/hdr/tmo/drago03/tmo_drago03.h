#pragma once
// Adaptive logarithmic mapping (Drago et al. 2003), operator 1 of the classic tone mappers.

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"

// Log-average (exp of the mean of log(Y + 0.0001)) and maximum (from 0) of the luminance.
void calculateLuminance(unsigned int width, unsigned int height, const float* Y, float& avLum, float& maxLum);

// Fills L with the mapped luminance of Y. False (nothing written) for a null plane or a bias
// that is not a positive number. An image without positive luminance maps to 0.
bool tmo_drago03(unsigned int width, unsigned int height, const float* Y, float* L, float maxLum, float avLum,
                 float bias);

// Maps the frame (linear R, G, B in X, Y, Z) in place; pixels without luminance become black.
// nullptr (frame untouched) when the frame is malformed or the bias invalid.
pfs::Frame* tmo_drago03_implement(pfs::Frame* frame, QVHDRTMOSettings settings);
