#pragma once
// Gradient-domain compression after Fattal, Lischinski and Werman (2002): the log luminance's
// gradients are attenuated by a factor built over a Gaussian pyramid (large gradients more than
// small ones), and the compressed luminance is the exponential of the Poisson solution of the
// attenuated field, stretched between a black and a white percentile.
//
// Record fields (QVFattal02Settings): param1 alpha, param2 beta, param3 gamma (negative: 0.8),
// saturation, param5 noise (not positive: 0.001 x alpha), param6 detail level (negative: 3 with
// the transform solver, 0 with multigrid), param7 black point and param8 white point (percent of
// pixels allowed to clip), flag9 transform solver (else multigrid), flag10 attenuation
// accumulated over the pyramid levels (else each level's factor alone, as first published).
// Everything is per call; calls may run concurrently.

#include <cstddef>

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"

// Fills L (width x height) from the luminance Y. False (logged) for an empty image, invalid
// percentiles or a solver failure; L is then left as it was. A flat image gives L = 0.
bool tmo_fattal02(std::size_t width, std::size_t height, const float* Y, float* L, float alpha, float beta,
                  float gamma, float noise, int detailLevel, float blackPoint, float whitePoint, bool fftSolver,
                  bool accumulate = true);

// Tone-maps the frame in place (R, G, B in X, Y, Z before and after) and returns it; nullptr
// (logged) for a null frame or one without X, Y, Z channels, or when the operator fails (the
// frame is then unchanged).
pfs::Frame* tmo_fattal02_implement(pfs::Frame* frame, QVHDRTMOSettings settings);
