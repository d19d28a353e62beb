#pragma once
// The smart blur's and the structure's last step on rows of ARGB pixels, written once for every
// vector width (QVMixLanes.cpp), and their one-pixel forms, whose bytes every width gives. A
// passes through from the source.

#include <cstddef>

namespace qvlg {

// s + opacity (f - s) for R, G and B of the n pixels of src and filtered, into dst (which may be
// either).
void mixFilteredRow(const float* src, const float* filtered, float* dst, std::size_t n, float opacity);
void mixFilteredPixel(const float* s, const float* f, float* d, float opacity);

// clamp01(b + gain (s - b)) for R, G and B of the n pixels of src and base, into dst (which may be
// either).
void mixDetailRow(const float* src, const float* base, float* dst, std::size_t n, float gain);
void mixDetailPixel(const float* s, const float* b, float* d, float gain);

// The same mixes of a picture given by R, G and B coefficients (three floats a pixel), formed
// from them as they are mixed: filtered = A * I + B (multiply, then add) of the ARGB pixels I; the
// structure's base = A * src + B. dst may be src (or I).
void mixFilteredCoefficientsRow(const float* src, const float* I, const float* A, const float* B, float* dst,
                                std::size_t n, float opacity);
void mixDetailCoefficientsRow(const float* src, const float* A, const float* B, float* dst, std::size_t n, float gain);

}  // namespace qvlg
