#pragma once
// Brightness-preserving mapping after Miller, Ngai and Miller (1984), operator 7 of the classic
// tone mappers.

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"

// Perceived brightness of a base-10 log luminance x.
float brightness(float x);
float maxElement(const pfs::Array2D* a);
float minElement(const pfs::Array2D* a);

// Maps the frame in place onto [0, 1]. 0 on success; -1 (frame untouched) for a malformed
// frame or when memory runs out. A flat image becomes mid-grey.
int tmo_miller(pfs::Frame* frame, float targetBrightness, float midpointFraction, float floorFraction,
               float transitionSharpness, float colorSaturation);

pfs::Frame* tmo_miller_implement(pfs::Frame* frame, QVHDRTMOSettings settings);
