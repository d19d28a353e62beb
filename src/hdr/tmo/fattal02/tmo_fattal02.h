#pragma once
// Gradient-domain compression (Fattal et al. 2002), operator 6 of the classic tone mappers.

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"

// Maps the frame in place and returns it; nullptr (frame untouched) on failure.
pfs::Frame* tmo_fattal02_implement(pfs::Frame* frame, QVHDRTMOSettings settings);
