#pragma once
// Photoreceptor-based mapping (Reinhard and Devlin 2005), operator 0 of the classic tone mappers.

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"

// Maps R, G, B in place from their luminance Y and normalises the result onto [0, 1]. False
// (nothing written) for an empty image or a missing plane. A flat result (every written value
// equal) is left unnormalised rather than divided by zero.
bool tmo_reinhard05(unsigned int width, unsigned int height, float* R, float* G, float* B, const float* Y,
                    float overallBrightness, float chromaticAdaptation, float lightAdaptation);

// nullptr (frame untouched) when the frame is malformed or memory runs out.
pfs::Frame* tmo_reinhard05_implement(pfs::Frame* frame, QVHDRTMOSettings settings);
