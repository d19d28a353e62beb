#pragma once
// Gamma operations offered to callers of the tone-mapping operators.

#include <pfs/pfs.h>

// v -> powf(v, gamma) * multiplier for v > 0; 0 otherwise (zero, negative, NaN).
void applyGamma(pfs::Channel* channel, float gamma, float multiplier);
// Raises the luminance (0.2126 R + 0.7152 G + 0.0722 B) to `gamma` keeping the colour ratios;
// pixels without positive luminance become black. Gamma 1 leaves the frame untouched.
void applyGamma(pfs::Frame* frame, float gamma);
