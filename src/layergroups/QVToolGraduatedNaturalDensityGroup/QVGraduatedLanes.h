#pragma once
// The exposures of Top & Bottom Lighting (QVToolGraduatedNaturalDensityEffect) on rows of ARGB
// pixels, each colour through the darkness curve at scale 0.9 and offset 0.5 and limited to 0..1.
// Each takes the row's whole vectors in the widest the processor has and returns how many pixels
// that is; the caller takes the rest a pixel at a time (clamp01 of CExposure::apply). A of each
// pixel taken is src's.

#include <cstddef>

namespace qvlg {

// Under one factor, read from its table of results over the first table index (`entries` floats).
std::size_t graduatedTableRow(const float* table, int entries, const float* src, float* dst, std::size_t n);

// Under one factor: the curve's inverse V at that factor, then its last step `outputs`
// (ExposureOutputs, clamped), each of `entries` floats.
std::size_t graduatedExposeRow(const float* V, const float* outputs, int entries, float factor, const float* src,
                               float* dst, std::size_t n);

// Across the ramp: pixel x at position (along[x] + across + oH / 2) / oH, its weight w by
// blendFunction(position, s, b), its factor w fT + (1 - w) fB.
struct GraduatedRamp {
    const float* along;
    float across, oH, s, b, fT, fB;
    const float* V;
    const float* outputs;
    int entries;
};
std::size_t graduatedRampRow(const GraduatedRamp& ramp, const float* src, float* dst, std::size_t n);

}  // namespace qvlg
